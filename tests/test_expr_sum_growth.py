"""Sums built term by term: copies of a value share its term lists and the newest copy appends in
place, which nothing may show. Each sequence of terms is built several ways (a loop of +=,
e = e + t, builtin sum(), kerno_opt.sum, from a shared prefix that other values branch from) and
each result is compared whole with a reference written here: linear terms in their order (new
ones appended, a removed one's place taken by the last), constants, quadratic and nonlinear
terms in order. Values held along the way must keep what they were."""
import random
import subprocess
import sys
import textwrap
from decimal import Decimal

import pytest

import kerno_opt as kx
from helpers import child_env

N_VARS = 40


# --- the reference: what each addition makes, and the texts of the values ---

def num_text(v):
    if v != v:
        return "NaN"
    if v == int(v) and abs(v) < 1e16:
        return "-0" if v == 0 and str(v).startswith("-") else str(int(v))
    return format(Decimal(repr(v)), "f")  # the shortest digits, never an exponent


def is_unit(c):
    return abs(c - 1.0) < 1e-15


class Ref:
    """A value as the algebra holds it: kind, linear entries [index, coef] in map order, constant,
    quadratic entries (i, j, coef) and nonlinear entries (coef, node text), both in list order."""

    def __init__(self, kind, terms=(), constant=0.0, quad=(), nl=()):
        self.kind = kind
        self.terms = [list(t) for t in terms]
        self.constant = constant
        self.quad = list(quad)
        self.nl = list(nl)

    def copy(self):
        return Ref(self.kind, self.terms, self.constant, self.quad, self.nl)

    def add_term(self, i, c):
        for p, (k, v) in enumerate(self.terms):
            if k == i:
                s = v + c
                if abs(s) < 1e-15:
                    self.terms[p] = self.terms[-1]
                    self.terms.pop()
                else:
                    self.terms[p][1] = s
                return
        if not abs(c) < 1e-15:
            self.terms.append([i, c])

    def lifted(self):
        r = self.copy()
        r.kind = "nl"
        r.nl = [(c, f"(x{i} * x{j})") for i, j, c in self.quad] + self.nl if self.kind == "quad" else r.nl
        r.quad = []
        return r

    def plus(self, t):
        """self + t, by the rules of the running value's kind (t is one table term, never a Var)."""
        if self.kind == "lin" and t.kind == "quad":
            r = t.copy()  # the quadratic operand's linear part comes first
            for i, c in self.terms:
                r.add_term(i, c)
            r.constant = t.constant + self.constant
            return r
        r = self.lifted() if "nl" in (self.kind, t.kind) else self.copy()
        src = t.lifted() if r.kind == "nl" else t
        for i, c in src.terms:
            r.add_term(i, c)
        r.constant += src.constant
        r.quad += src.quad
        r.nl += src.nl
        return r

    def negated(self):
        return Ref(self.kind, [[i, -c] for i, c in self.terms], -self.constant,
                   [(i, j, -c) for i, j, c in self.quad], [(-c, n) for c, n in self.nl])

    # Texts, as the reprs write them.
    def linear_text(self):
        if not self.terms:
            return num_text(self.constant)
        out = ""
        for p, (i, c) in enumerate(self.terms):
            out += ("-" if c < 0 else "") if p == 0 else (" - " if c < 0 else " + ")
            m = abs(c)
            out += ("" if is_unit(m) else num_text(m) + "*") + f"x{i}"
        if self.constant > 0:
            out += " + " + num_text(self.constant)
        elif self.constant < 0:
            out += " - " + num_text(-self.constant)
        return out

    def nl_text(self):
        nl = self.nl
        if not self.terms and self.constant == 0 and nl:
            c, node = nl[0]
            m = abs(c)
            out = ("-" if c < 0 else "") + ("" if is_unit(m) else num_text(m) + "*") + node
            nl = nl[1:]
        else:
            out = self.linear_text()
        for c, node in nl:
            m = abs(c)
            out += (" + " if c >= 0 else " - ") + ("" if is_unit(m) else num_text(m) + "*") + node
        return out

    def texts(self):
        """The texts that show the whole value: its repr, and for a QuadExpr its lifted form."""
        if self.kind == "lin":
            return (self.linear_text(),)
        if self.kind == "quad":
            lifted = self.lifted()
            lifted.nl.append((-1.0, "sin(0)"))
            return (f"QuadExpr(linear={self.linear_text()}, quad_terms={len(self.quad)})", lifted.nl_text())
        return (self.nl_text(),)


def texts(value):
    if isinstance(value, kx.QuadExpr):
        return (repr(value), repr(value - kx.sin(0)))
    return (repr(value),)


# --- the terms of the tables ---
# ("lin", i, c): c * x_i;  ("two", i, j): x_i + 2 x_j;  ("num", v);  ("quad", i, j, c): c * (x_i * x_j);
# ("sin", i, c): c * sin(x_i). A leading "-" subtracts the term instead of adding it.

def make(spec, x):
    kind, *a = spec
    if kind == "lin":
        return a[1] * x[a[0]]
    if kind == "two":
        return x[a[0]] + 2 * x[a[1]]
    if kind == "num":
        return a[0]
    if kind == "quad":
        return a[2] * (x[a[0]] * x[a[1]])
    return a[1] * kx.sin(x[a[0]])


def ref_of(spec):
    kind, *a = spec
    if kind == "lin":
        return Ref("lin", [[a[0], a[1]]] if a[1] != 0 else [])
    if kind == "two":
        r = Ref("lin", [[a[0], 1.0]])
        r.add_term(a[1], 2.0)  # x + 2*x is 3*x
        return r
    if kind == "num":
        return Ref("lin", constant=float(a[0]))
    if kind == "quad":
        return Ref("quad", quad=[(min(a[0], a[1]), max(a[0], a[1]), a[2])])
    return Ref("nl", nl=[(float(a[1]), f"sin(x{a[0]})")])


def split(step):
    return (-1, step[1:]) if step[0] == "-" else (1, step)


def reference(steps, start=None):
    r = start
    for step in steps:
        sign, spec = split(step)
        t = ref_of(spec) if sign > 0 else ref_of(spec).negated()
        if r is None:  # 0 + t: t with its constant plus 0
            r = t.copy()
            r.constant = r.constant + 0.0
        else:
            r = r.plus(t)
    return r


def fold(steps, x, e=0, augmented=True, held=None):
    """The loop: e += t (or e = e + t), e -= t for a subtracted term; held collects (value, texts)."""
    for k, step in enumerate(steps):
        sign, spec = split(step)
        t = make(spec, x)
        if augmented:
            if sign > 0:
                e += t
            else:
                e -= t
        else:
            e = e + t if sign > 0 else e - t
        if held is not None and k % 7 == 3:
            held.append((e, texts(e)))
    return e


def signed_items(steps, x):
    return [make(spec, x) if sign > 0 else -make(spec, x) for sign, spec in map(split, steps)]


NEW = [("lin", i, float(i % 5 + 1)) for i in range(N_VARS)]
TABLES = {
    "new terms": NEW,
    "merges into existing indices": [("lin", i % 6, c) for i, c in enumerate([1, 2.5, -3, 0.5] * 9)],
    "cancel to zero": [("lin", i, 2.0) for i in range(12)] + [("-", "lin", i, 2.0) for i in (3, 0, 11, 5, 1, 2, 4,
                                                                                               6, 7, 8, 9, 10)],
    "cancel, then add again": [("lin", i, 1.0) for i in range(10)]
    + [("-", "lin", 2, 1.0), ("lin", 2, 4.0), ("lin", 0, -1.0), ("two", 0, 9), ("lin", 9, -2.0), ("lin", 20, 1)],
    "tiny coefficients": [("lin", 1, 1e-16 * 5), ("lin", 1, 2.0), ("lin", 1, -2.0 + 5e-16), ("lin", 2, 0.0),
                          ("lin", 3, 1.0), ("lin", 3, -1.0 + 1e-15)],
    "sub, neg and numbers": [("lin", 0, 1.0), ("num", 2.5), ("-", "lin", 1, 3.0), ("-", "num", 1), ("two", 4, 1),
                             ("-", "two", 5, 4), ("lin", 5, 1.0), ("num", -1.5), ("-", "lin", 0, 1.0)]
    + NEW[10:20],
    "long, past the index and block sizes": [("lin", i % N_VARS, 1.0 + i % 3) for i in range(300)]
    + [("-", "lin", i, 1.0 + i % 3) for i in range(0, N_VARS, 3)],
    "quadratic": [("quad", i, (i * 7) % N_VARS, 1.0 + i % 2) for i in range(30)]
    + [("lin", 3, 2.0), ("num", 1), ("quad", 0, 1, -1.0), ("lin", 3, -2.0), ("two", 1, 2)],
    "linear, then quadratic": NEW[:8] + [("quad", 2, 3, 1.0), ("lin", 4, 1.0), ("lin", 30, 1.0)]
    + [("quad", i, i, 0.5) for i in range(10)] + [("-", "lin", 30, 1.0)],
    "nonlinear": [("sin", i, 1.0 + i % 3) for i in range(25)] + [("lin", 1, 1.0), ("-", "sin", 3, 1.0),
                                                                  ("num", 4), ("-", "lin", 1, 1.0)],
    "linear, quadratic, then nonlinear": NEW[:5] + [("quad", 0, 1, 2.0), ("lin", 6, 1.0), ("sin", 2, -1.0),
                                                    ("quad", 3, 3, 1.0), ("lin", 0, -1.0)]
    + [("sin", i, 1.0) for i in range(10)] + [("-", "lin", 6, 1.0), ("-", "num", 2)],
}
LINEAR = {name for name, steps in TABLES.items() if all(split(s)[1][0] in ("lin", "two", "num") for s in steps)}


@pytest.fixture
def x():
    return kx.Model().variables("x", N_VARS)


WAYS = [(name, way) for name in TABLES for way in ["+=", "e = e + t", "builtin sum", "kx.sum"]
        if way != "kx.sum" or name in LINEAR]  # kx.sum takes linear items only


@pytest.mark.parametrize("name, way", WAYS)
def test_every_way_builds_the_reference_value(x, name, way):
    steps = TABLES[name]
    if way in ("+=", "e = e + t"):
        held = []
        value = fold(steps, x, augmented=way == "+=", held=held)
        for h, seen in held:  # each partial sum is what it was when taken
            assert texts(h) == seen
    elif way == "builtin sum":
        value = sum(signed_items(steps, x))
    else:
        value = kx.sum(signed_items(steps, x))
    assert texts(value) == reference(steps).texts()


@pytest.mark.parametrize("name", TABLES)
@pytest.mark.parametrize("cut", [1, 5, 17])
def test_values_branching_from_one_prefix(x, name, cut):
    steps = TABLES[name]
    cut = min(cut, len(steps) - 1)
    head, tail = steps[:cut], steps[cut:]
    prefix = fold(head, x)
    want_prefix = reference(head).texts()
    # Two branches from the same prefix, the second one first extended past the first.
    a = fold(tail, x, prefix)
    b = fold(tail[::-1], x, prefix)
    assert texts(prefix) == want_prefix
    assert texts(a) == reference(tail, reference(head)).texts()
    assert texts(b) == reference(tail[::-1], reference(head)).texts()
    # The prefix again, after both branches: a new term, a merge into an existing index, a cancellation.
    first = reference(head).terms[0][0] if reference(head).terms else 0
    for extra in [[("lin", 39, 1.0)], [("lin", first, 0.5)], [("-", "lin", first, reference(head).terms[0][1])]
                  if reference(head).terms else [("num", 1)]]:
        c = fold(extra, x, prefix)
        assert texts(c) == reference(extra, reference(head)).texts()
        assert texts(prefix) == want_prefix
    assert texts(a) == reference(tail, reference(head)).texts()  # branches keep theirs too


@pytest.mark.parametrize("name", sorted(LINEAR))
def test_linear_sums_export_alike(name):
    steps = TABLES[name]
    exports = []
    for way in ("+=", "builtin sum", "kx.sum"):
        m = kx.Model()
        y = m.variables("x", N_VARS)
        items = signed_items(steps, y)
        value = fold(steps, y) if way == "+=" else sum(items) if way == "builtin sum" else kx.sum(items)
        m.minimize(value)
        m.add(value <= 3, name="row")
        exports.append(m.to_lp())
    assert exports[0] == exports[1] == exports[2]
    assert " obj:" in exports[0] and " row:" in exports[0]


@pytest.mark.parametrize("kind", ["lin", "quad", "nl"])
def test_a_value_held_by_a_model_keeps_its_terms(kind):
    m = kx.Model()
    y = m.variables("x", N_VARS)
    first = {"lin": ("lin", 7, 3.0), "quad": ("quad", 1, 2, 1.0), "nl": ("sin", 4, 1.0)}[kind]
    steps = [first] + [("lin", i, 1.0) for i in range(10)]
    e = fold(steps, y)
    m.minimize(e)
    m.add(e <= 1, name="c")
    before = (m.to_lp(), m.to_python(), texts(e))
    more = [("lin", i, 2.0) for i in range(5, 25)]
    longer = fold(more, y, e)
    assert (m.to_lp(), m.to_python(), texts(e)) == before
    assert texts(e) == reference(steps).texts()
    assert texts(longer) == reference(more, reference(steps)).texts()


def scaled(r, f):
    return Ref(r.kind, [[i, c * f] for i, c in r.terms], r.constant * f, [(i, j, c * f) for i, j, c in r.quad],
               [(c * f, n) for c, n in r.nl])


def test_derived_values_leave_their_operands(x):
    e = fold(NEW[:12], x)
    q = fold([("quad", 0, 1, 1.0)] + NEW[:12], x)
    n = fold([("sin", 0, 1.0)] + NEW[:12], x)
    refs = [reference(NEW[:12]), reference([("quad", 0, 1, 1.0)] + NEW[:12]), reference([("sin", 0, 1.0)] + NEW[:12])]
    for v, r in zip((e, q, n), refs):
        assert texts(-v) == r.negated().texts()
        assert texts(v) == r.texts()
    derived = [(2 * e, scaled(refs[0], 2.0)), (q * 3, scaled(refs[1], 3.0)), (n * 5, scaled(refs[2], 5.0)),
               (e - e, Ref("lin")), (q + q, refs[1].plus(refs[1])), (n + n, refs[2].plus(refs[2])),
               (e + q, refs[0].plus(refs[1])), (q + n, refs[1].plus(refs[2])), (e + n, refs[0].plus(refs[2]))]
    for v, r in derived:
        assert texts(v) == r.texts()
    assert [texts(v) for v in (e, q, n)] == [r.texts() for r in refs]


@pytest.mark.parametrize("seed", range(8))
def test_random_histories_of_shared_values(x, seed):
    """Values derived at random from earlier ones (mostly from the newest, so that chains grow long
    and branch): every value, old or new, ends as its reference."""
    rng = random.Random(seed)
    pool = [(kx.sum([]), Ref("lin"))]
    for _ in range(700):
        k = len(pool) - 1 - min(int(rng.expovariate(0.5)), len(pool) - 1)
        value, ref = pool[k]
        roll = rng.random()
        if roll < 0.03:
            value, ref = -value, ref.negated()
        elif roll < 0.05:
            value, ref = value * 2, scaled(ref, 2.0)
        else:
            kind = rng.choice(["lin"] * 6 + ["two", "num", "sin", "quad"])
            i, j = rng.randrange(N_VARS), rng.randrange(N_VARS)
            c = rng.choice([1.0, -1.0, 2.0, -2.0, 0.5])
            spec = {"lin": ("lin", i, c), "two": ("two", i, j), "num": ("num", c), "sin": ("sin", i, c),
                    "quad": ("quad", i, j, c)}[kind]
            quad_left = isinstance(value, kx.QuadExpr)
            sub = kind != "quad" and not (quad_left and kind == "two") and rng.random() < 0.3
            step = ("-",) + spec if sub else spec
            value = fold([step], x, value)
            ref = reference([step], ref)
        pool.append((value, ref))
    for value, ref in pool:
        assert texts(value) == ref.texts()


CHILD = textwrap.dedent("""
    import sys, threading
    import kerno_opt as kx
    sys.setswitchinterval(1e-6)
    x = kx.Model().variables("x", 400)
    base = kx.sum([(i + 1) * x[i] for i in range(100)])
    want = repr(base)
    bad = []

    def expected(k, offset):
        coefs = [i + 1.0 for i in range(100)]
        coefs[offset] += 0.5
        parts = ["x%d" % i if c == 1 else "%g*x%d" % (c, i) for i, c in enumerate(coefs)]
        return " + ".join(parts + ["x%d" % j for j in range(k, min(k + 5, 400))])

    def branch(offset):
        for k in range(100, 400):
            e = base
            for j in range(k, min(k + 5, 400)):
                e = e + x[j]
            e = e + 0.5 * x[offset]  # a merge into an index of the shared prefix
            if repr(e) != expected(k, offset) or repr(base) != want:
                bad.append((offset, k))

    threads = [threading.Thread(target=branch, args=(o,)) for o in (0, 3, 50, 99)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print("bad", len(bad), repr(base) == want)
""")


def test_threads_branching_from_one_shared_value():
    out = subprocess.run([sys.executable, "-c", CHILD], capture_output=True, text=True, timeout=120,
                         env=child_env())
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["bad", "0", "True"]
