"""The term map behind Expr: one entry per variable, the zero rule, erasures in large maps."""
import random
import re

import pytest

import kerno_opt as ko

TERM = re.compile(r"(?:^(-?)|\s([+-])\s)(?:([0-9.]+|inf|NaN)\*)?x(\d+)")


def parse(text):
    """{index: coefficient} of an Expr text with terms (unit coefficients read as +-1)."""
    terms = {}
    end = 0
    for m in TERM.finditer(text):
        assert m.start() == end, text
        sign = -1.0 if "-" in (m.group(1) or "") + (m.group(2) or "") else 1.0
        index = int(m.group(4))
        assert index not in terms, "one entry per variable"
        terms[index] = sign * (float(m.group(3)) if m.group(3) else 1.0)
        end = m.end()
    return terms, text[end:]


def reference(pairs):
    """add_term applied in order to a dict."""
    out = {}
    for i, c in pairs:
        v = out.get(i, 0.0) + c
        if abs(v) < 1e-15:
            out.pop(i, None)
        else:
            out[i] = v
    return out


def same(got, want):
    assert got.keys() == want.keys()
    for i, c in want.items():
        assert got[i] == c or (abs(abs(c) - 1) < 1e-15 and got[i] == (1.0 if c > 0 else -1.0)), (i, got[i], c)


@pytest.mark.parametrize("seed", range(6))
def test_random_sums_match_add_term_on_a_dict(seed):
    rng = random.Random(seed)
    m = ko.Model()
    xs = m.variables("x", 300)
    pairs = []
    for _ in range(rng.choice([5, 40, 2000])):
        i = rng.randrange(len(xs))
        c = rng.choice([1.0, -1.0, 0.5, 2.0, -3.25, 1e-16, rng.uniform(-2, 2)])
        pairs.append((i, c))
        if rng.random() < 0.4:
            pairs.append((i, -c))  # cancels, erasing the entry
    e = ko.sum([c * xs[i] for i, c in pairs])
    want = reference(pairs)
    if not want:
        assert repr(e) == "0"
        return
    got, rest = parse(repr(e))
    assert rest == ""
    same(got, want)


def test_erasing_every_entry_of_a_large_map():
    m = ko.Model()
    xs = m.variables("x", 1000)
    order = list(range(1000))
    random.Random(7).shuffle(order)
    e = ko.sum(xs) - ko.sum([xs[i] for i in order[:999]])
    assert repr(e) == f"x{order[999]}"
    # Subtraction goes through the same map: the rest of the map stays reachable.
    e2 = ko.sum(xs)
    for i in order[:500]:
        e2 = e2 - xs[i]
    got, _ = parse(repr(e2))
    assert sorted(got) == sorted(order[500:])
    assert set(got.values()) == {1.0}
    e3 = e2 + ko.sum([2 * xs[i] for i in order])
    got3, _ = parse(repr(e3))
    assert got3 == {i: (3.0 if i in set(order[500:]) else 2.0) for i in range(1000)}


@pytest.mark.parametrize("seed", range(3))
def test_cancelling_scattered_indices(seed):
    # Scattered indices collide in the index of the map; erasing must keep
    # every other entry reachable.
    rng = random.Random(seed)
    m = ko.Model()
    xs = m.variables("x", 100_000)
    chosen = rng.sample(range(len(xs)), 3000)
    e = ko.sum([xs[i] for i in chosen])
    gone = set(rng.sample(chosen, 2000))
    e = ko.sum([e] + [-1 * xs[i] for i in gone])
    # Adding every chosen index again must find the survivors, not add twins.
    e = ko.sum([e] + [xs[i] for i in chosen])
    got, rest = parse(repr(e))
    assert rest == ""
    assert got == {i: (1.0 if i in gone else 2.0) for i in chosen}


def test_copies_are_independent():
    m = ko.Model()
    xs = m.variables("x", 50)
    big = ko.sum(xs)
    derived = [big - xs[i] for i in range(50)]
    assert parse(repr(big))[0] == {i: 1.0 for i in range(50)}
    for i, d in enumerate(derived):
        got, _ = parse(repr(d))
        assert i not in got and len(got) == 49
