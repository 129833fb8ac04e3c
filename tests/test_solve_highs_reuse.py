"""Small LPs solve on Highs objects that earlier solves used: whatever came
before (other models, options, warm bases, refused models, other threads),
a solve answers exactly what it answers first thing in a new process."""

import json
import subprocess
import sys
import threading

import pytest

import kerno_opt as kx
from helpers import child_env
from instances import INSTANCES
from mps import build_model, read_mps


def production():
    m = kx.Model("production")
    c, t = m.variable("chairs", 0), m.variable("tables", 0)
    m.maximize(45 * c + 80 * t)
    m.add(5 * c + 20 * t <= 400, name="machine")
    m.add(10 * c + 15 * t <= 450, name="labour")
    return m


def netlib(name):
    return build_model(kx, read_mps(INSTANCES / f"{name}.mps"))[0]


def at_least(name, bound):
    """x in [0, 10], x >= bound, minimise x: infeasible past 10."""
    m = kx.Model(name)
    x = m.variable("x", 0, 10)
    m.add(x >= bound)
    m.minimize(x)
    return m


def unbounded():
    m = kx.Model("unbounded")
    x, y = m.variable("x", 0), m.variable("y", 0)
    m.add(x - y <= 1)
    m.maximize(x + y)
    return m


def integral_relaxation():
    # The LP relaxation's vertex is integral: the relaxation shortcut answers.
    m = kx.Model("shortcut")
    x, y = m.integer("x", 0, 10), m.integer("y", 0, 10)
    m.add(x + 2 * y <= 8)
    m.add(3 * x + y <= 9)
    m.maximize(x + y)
    return m


def with_basis():
    # From a PersistentHighs, whose object is its own: the case's first solve
    # in a process is still the first on an object of the module's.
    basis = kx.PersistentHighs.from_model(model=production()).resolve().basis()
    return production(), {"basis": basis}


# name -> (model, solve keywords)
CASES = {
    "production": lambda: (production(), {}),
    "afiro": lambda: (netlib("afiro"), {}),
    "sc50a": lambda: (netlib("sc50a"), {}),
    "blend": lambda: (netlib("blend"), {}),
    "kb2": lambda: (netlib("kb2"), {}),
    "share2b": lambda: (netlib("share2b"), {}),
    "infeasible": lambda: (at_least("infeasible", 11), {}),
    "unbounded": lambda: (unbounded(), {}),
    "shortcut": lambda: (integral_relaxation(), {}),
    "ipm": lambda: (netlib("afiro"), {"solver_method": "ipm"}),
    "no_presolve": lambda: (netlib("sc50a"), {"presolve": False}),
    "threads": lambda: (production(), {"threads": 1}),
    "basis": with_basis,
}

REFUSED_TEXT = "HiGHS passModel refused the model: row 0 has the lower bound 1e+25"


def shown(read):
    """What a caller reads, or the text of the refusal (no point, no basis)."""
    try:
        return read()
    except ValueError as err:
        return f"ValueError: {err}"


def answer(name):
    """Everything a caller reads of one solve of CASES[name], but its time."""
    model, keywords = CASES[name]()
    r = model.solve(**keywords)
    got = {key: shown(lambda: getattr(r, key))
           for key in ("status", "objective", "primals", "duals", "iterations", "nodes", "gap", "solver")}

    def basis():
        b = r.basis()
        return [b.valid, [int(s) for s in b.col_status], [int(s) for s in b.row_status]]

    got["basis"] = shown(basis)
    return got


def refuse():
    with pytest.raises(ValueError) as err:
        at_least("refused", 1e25).solve()
    assert str(err.value) == REFUSED_TEXT


# The child solves its case first, on a new object; then every case, with a
# refused model in between, and its own case again on a used object.
CHILD = """
import json, sys
import test_solve_highs_reuse as t
name = sys.argv[1]
first = t.answer(name)
for other in t.CASES:
    t.answer(other)
    if other == "kb2":
        t.refuse()
print(json.dumps([first, t.answer(name), t.answer(name)]))
"""


@pytest.fixture(scope="module")
def fresh():
    """Per case: its first answer in a new process, then two after the others."""
    children = {name: subprocess.Popen([sys.executable, "-c", CHILD, name], stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, env=child_env(), text=True)
                for name in CASES}
    answers = {}
    for name, child in children.items():
        out, err = child.communicate(timeout=300)
        assert child.returncode == 0, err
        answers[name] = json.loads(out.strip().splitlines()[-1])
    return answers


def test_cases_are_what_they_claim(fresh):
    got = {name: (a[0]["status"], a[0]["objective"]) for name, a in fresh.items()}
    assert got["production"] == ("optimal", 2200.0)
    assert got["infeasible"][0] == "infeasible" and got["unbounded"][0] == "unbounded"
    assert got["shortcut"] == ("optimal", 5.0) and fresh["shortcut"][0]["nodes"] == 0
    assert got["afiro"][0] == "optimal" and got["afiro"][1] == pytest.approx(-464.753142857, rel=1e-9)
    # The options reach HiGHS, so that one left over from an earlier solve would show.
    iterations = {name: a[0]["iterations"] for name, a in fresh.items()}
    assert (iterations["production"], iterations["basis"]) == (2, 0)
    assert iterations["no_presolve"] != iterations["sc50a"] and iterations["ipm"] != iterations["afiro"]


@pytest.mark.parametrize("name", list(CASES))
def test_a_used_object_answers_as_a_new_one(fresh, name):
    first, later, again = fresh[name]
    assert later == first
    assert again == first


def test_this_process_answers_as_a_new_one(fresh):
    for name in CASES:
        assert answer(name) == fresh[name][0], name


def test_solves_on_threads_answer_as_a_new_one(fresh):
    names = ["production", "afiro", "sc50a", "infeasible", "shortcut", "kb2"]
    wrong = []

    def work(offset):
        for i in range(24):
            name = names[(i + offset) % len(names)]
            got = answer(name)
            if got != fresh[name][0]:
                wrong.append((name, got))

    threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert wrong == []


def test_a_time_limit_counts_only_its_own_solve():
    # HiGHS's run clock belongs to its object and adds up over its runs:
    # after many solves a limit shorter than their sum still lets one run.
    m = production()
    for _ in range(2000):
        assert m.solve().status == "optimal"
    r = m.solve(time_limit=0.02)
    assert (r.status, r.objective) == ("optimal", 2200.0)
