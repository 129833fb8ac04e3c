"""Trees whose subtrees are shared: squaring e = e * e forty times makes 41
nodes but 2^40 paths. Every walk visits each shared node once, the CasADi
conversion keeps the sharing, and a text that must repeat them is bounded."""

import json
import math
import os
import signal
import subprocess
import sys
import textwrap

import pytest

import kerno_opt as kx
from helpers import REFUSED_DATA, child_env

LIMIT_TEXT = (
    "expression text would exceed 100000000 characters: "
    "a shared subexpression is written out in full wherever it occurs"
)


def squared(base, depth):
    e = base
    for _ in range(depth):
        e = e * e
    return e


def text_length(depth):
    # "sin(x0)" is 7 characters; each squaring adds "(", " * " and ")".
    return 12 * 2**depth - 5


# --- depth 40 on every path, in a child: a tree walk would never end ---------

DEPTH_40 = textwrap.dedent(
    """
    import json, os, warnings
    import kerno_opt as kx

    # AddressSanitizer refuses CasADi's IPOPT plugin; this child has no
    # conftest to skip those steps, so it leaves them out itself.
    IPOPT = not os.environ.get("KERNO_SANITIZED")

    def squared(base, depth):
        e = base
        for _ in range(depth):
            e = e * e
        return e

    def say(name, value):
        print(json.dumps([name, value]), flush=True)

    def refusal(call):
        try:
            call()
        except ValueError as err:
            return str(err)
        return "no refusal"

    warnings.simplefilter("ignore", RuntimeWarning)  # the left-out warnings of the linear paths
    m = kx.Model("sq")
    x = m.variable("x", 0.5, 1.5)
    e = squared(kx.sin(x), 40)
    m.minimize(e)
    say("Model.minimize", m.problem_type)
    m.add(e <= 1, name="c")
    say("Model.add", [m.num_constraints, m.problem_type])
    say("Model.validate", m.validate())
    if IPOPT:
        r = m.solve()
        say("Model.solve", [r.status, r.objective])
    for solver in ["highs", "osqp", "clarabel", "slsqp"]:
        say("Model.solve " + solver, m.solve(solver=solver).status)
    say("PersistentHighs.from_model", kx.PersistentHighs.from_model(model=m).resolve().status)
    if IPOPT:
        r = kx.minimize(e, [e <= 1, x >= 0.5, x <= 1.5])
        say("kx.minimize", [r.status, r.objective])
        say("kx.maximize", kx.maximize(-e, [x >= 0.5, x <= 1.5]).status)
    # minimize() sizes its model by the largest index, here only in the
    # shared bottom of the tree.
    ys = m.variables("y", 5, 0.5, 1.5)
    far = squared(kx.sin(ys[4]), 40)
    if IPOPT:
        say("kx.minimize variables", sorted(kx.minimize(far, [ys[4] >= 0.5]).values()))
    other = kx.Model()
    other.variables("z", 5)
    say("Model.add of another model's variable", refusal(lambda: other.add(far <= 1)))
    say("repr", refusal(lambda: repr(e)))
    say("str of a constraint", refusal(lambda: str(e <= 1)))
    # The exports write no tree: a comment line stands for each nonlinear part.
    say("to_lp", [l for l in m.to_lp().splitlines() if "unsupported" in l])
    say("to_python", [l for l in m.to_python().splitlines() if "unsupported" in l])

    bad = kx.Model()
    y = bad.variable("y", 0.5, 1.5)
    bad.add(squared(kx.sin(y + float("nan")), 40) <= 1)
    say("validate NaN", [(i["category"], i["message"]) for i in bad.validate() if i["severity"] == "ERROR"])
    say("solve NaN", refusal(lambda: bad.solve()))
    """
)

NAN_FINDING = "Nonlinear constraint 'nonlinear_constraint_0' has a NaN inside a nonlinear term"

EXPECTED_40 = {
    "Model.minimize": "NLP",
    "Model.add": [0, "NLP"],
    # The nonlinear constraint is no linear row: x counts as unused.
    "Model.validate": [{"severity": "INFO", "category": "unused_variable",
                        "message": "Variable 'x' is not used in any constraint"}],
    # sin(x)^(2^40) is 0.0 in doubles everywhere in [0.5, 1.5] but at pi/2.
    "Model.solve": ["optimal", 0.0],
    "Model.solve highs": "optimal",
    "Model.solve osqp": "optimal",
    "Model.solve clarabel": "optimal",
    "Model.solve slsqp": "optimal",
    "PersistentHighs.from_model": "optimal",
    "kx.minimize": ["optimal", 0.0],
    "kx.maximize": "optimal",
    "kx.minimize variables": [f"x{i}" for i in range(6)],
    "Model.add of another model's variable": "variable index 5 is not a variable of this model (num_vars is 5); "
                                             "was it made by another Model?",
    "repr": LIMIT_TEXT,
    "str of a constraint": LIMIT_TEXT,
    "to_lp": [r" obj: \ <nonlinear objective: LP export unsupported>",
              r"\ <nonlinear constraints: LP export unsupported>"],
    "to_python": ["# <nonlinear objective: Python-code export unsupported>",
                  "# <nonlinear constraints: Python-code export unsupported>"],
    "validate NaN": [["nan_value", NAN_FINDING]],
    "solve NaN": NAN_FINDING + REFUSED_DATA,
}


# The steps that solve through IPOPT (nonlinear models go there by default).
IPOPT_STEPS = {"Model.solve", "kx.minimize", "kx.maximize", "kx.minimize variables"}


@pytest.fixture(scope="module")
def depth_40():
    try:
        done = subprocess.run([sys.executable, "-c", DEPTH_40], capture_output=True, text=True, timeout=60,
                              env=child_env())
        out, err = done.stdout, done.stderr
    except subprocess.TimeoutExpired as hung:
        out = hung.stdout.decode() if isinstance(hung.stdout, bytes) else (hung.stdout or "")
        err = "timed out after 60 s"
    return dict(json.loads(line) for line in out.splitlines() if line.startswith("[")), err


@pytest.mark.parametrize("name", list(EXPECTED_40))
def test_depth_40_on_every_path(depth_40, name):
    if name in IPOPT_STEPS and os.environ.get("KERNO_SANITIZED"):
        pytest.skip("CasADi's IPOPT plugin cannot be loaded under AddressSanitizer")
    got, err = depth_40
    assert name in got, f"the child never got past the step before {name!r}: {err}"
    assert got[name] == EXPECTED_40[name]


# --- answers at a depth the text can still show ------------------------------

def test_ipopt_answers_of_a_shared_tree():
    # sin(x)^8 <= 0.5^8 is sin(x) <= 0.5: the largest x is pi/6.
    m = kx.Model()
    x = m.variable("x", 0, 1.5)
    m.maximize(x)
    m.add(squared(kx.sin(x), 3) <= 0.5**8)
    r = m.solve()
    assert r.status == "optimal"
    assert r.value(x) == pytest.approx(math.pi / 6, abs=1e-6)
    # sin(x)^8 grows on [0.5, 1.5]: its least value is at 0.5.
    m = kx.Model()
    x = m.variable("x", 0.5, 1.5)
    m.minimize(squared(kx.sin(x), 3))
    r = m.solve()
    assert r.status == "optimal"
    assert r.value(x) == pytest.approx(0.5, abs=1e-6)
    assert r.objective == pytest.approx(math.sin(0.5) ** 8, rel=1e-5)
    r = kx.minimize(squared(kx.sin(x), 3), [x >= 0.5, x <= 1.5])
    assert r.status == "optimal"
    assert r.values()["x0"] == pytest.approx(0.5, abs=1e-6)


@pytest.mark.parametrize("depth", [3, 12])
def test_casadi_keeps_a_shared_subtree_shared(monkeypatch, depth):
    casadi = pytest.importorskip("casadi")
    m = kx.Model()
    x = m.variable("x", 0.5, 1.5)
    m.minimize(squared(kx.sin(x), depth))
    seen = []

    class Stop(Exception):
        pass

    def nlpsol(name, plugin, nlp, opts):
        seen.append(casadi.Function("f", [nlp["x"]], [nlp["f"]]).n_instructions())
        raise Stop

    monkeypatch.setattr(casadi, "nlpsol", nlpsol)
    with pytest.raises(Stop):
        m.solve()
    # The input, one sin, one product per squaring and the output; as a tree,
    # depth 3 alone would take 8 sins and 7 products.
    assert seen == [depth + 3]


# --- the bound on display ------------------------------------------------------

@pytest.fixture
def x():
    return kx.Model().variable("x")


def test_text_of_a_small_shared_tree(x):
    e = squared(kx.sin(x), 2)
    assert repr(e) == "((sin(x0) * sin(x0)) * (sin(x0) * sin(x0)))"
    assert repr(2 * e + 1) == "1 + 2*((sin(x0) * sin(x0)) * (sin(x0) * sin(x0)))"
    assert repr(e <= 1) == "((sin(x0) * sin(x0)) * (sin(x0) * sin(x0))) <= 1"


def test_text_up_to_the_limit_is_written(x):
    e = squared(kx.sin(x), 22)
    text = repr(e)
    assert len(text) == text_length(22) < 100_000_000
    assert text.startswith("(" * 22 + "sin(x0) * sin(x0))") and text.endswith(" * sin(x0)" + ")" * 22)


@pytest.mark.parametrize(
    "make",
    [
        lambda e22: e22 * e22,  # one tree of 2 * 50331643 + 5 characters
        lambda e22: e22 + e22,  # two terms of 50331643 each: the limit is on the whole text
        lambda e22: e22 + e22 <= 1,
    ],
)
def test_text_past_the_limit_is_refused(x, make):
    value = make(squared(kx.sin(x), 22))
    assert text_length(23) > 100_000_000
    with pytest.raises(ValueError) as err:
        repr(value)
    assert str(err.value) == LIMIT_TEXT
    with pytest.raises(ValueError, match="^expression text would exceed"):
        str(value)


@pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="needs signal.setitimer")
def test_signals_are_seen_while_a_long_text_is_written(x):
    # Writing 50 million characters takes a few tenths of a second and runs
    # no bytecode: only the walk's own polling lets a handler run meanwhile.
    # Without it, the signals of a 10 ms timer would coalesce into one
    # handler call after the text is done.
    e = squared(kx.sin(x), 22)
    calls = []

    def count(signum, frame):
        calls.append(signum)

    def stop(signum, frame):
        raise TimeoutError("alarm")

    previous = signal.signal(signal.SIGALRM, count)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.01, 0.01)
        text = repr(e)
        signal.setitimer(signal.ITIMER_REAL, 0)
        assert len(text) == text_length(22)
        assert len(calls) >= 3, f"{len(calls)} handler calls while the text was written"
        del text
        # A handler that raises ends the text with its exception.
        signal.signal(signal.SIGALRM, stop)
        with pytest.raises(TimeoutError, match="alarm"):
            signal.setitimer(signal.ITIMER_REAL, 0.05)
            repr(e)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert repr(squared(kx.sin(x), 1)) == "(sin(x0) * sin(x0))"
