"""Larger-population DE and the scenario-averaged objective."""

import math

import pytest

import kerno_opt as ko
from helpers import as_dict, rastrigin, sphere

INF = math.inf


B2 = [(-5.12, 5.12), (-1.0, 3.0)]


# --- solve_parallel_de -----------------------------------------------------------


@pytest.mark.parametrize("options, members", [({}, 30), ({"pop_size": 0}, 20), ({"pop_size": 7}, 7)])
def test_parallel_de_population(options, members):
    r = ko.solve_parallel_de(sphere, B2, max_generations=0, **options)
    assert r.evaluations == members


def test_parallel_de_default_generations():
    # Always improving, so no early stop: 30 members x (1 + 1000) generations.
    calls = []

    def falling(x):
        calls.append(1)
        return -float(len(calls))

    r = ko.solve_parallel_de(falling, B2)
    assert r.evaluations == len(calls) == 30 * 1001 and r.converged is False


def test_parallel_de_is_de_with_fifteen_per_dimension():
    want = as_dict(ko.solve_de(rastrigin, B2, pop_size=30, max_generations=60))
    assert as_dict(ko.solve_parallel_de(rastrigin, B2, max_generations=60)) == want
    # f, cr and tol are fixed: giving them changes nothing.
    assert as_dict(ko.solve_parallel_de(rastrigin, B2, max_generations=60, f=0.1, cr=0.2, tol=5.0)) == want
    assert as_dict(ko.solve_parallel_de(rastrigin, B2, max_generations=60, seed=0, pop_size=9)) == as_dict(
        ko.solve_de(rastrigin, B2, max_generations=60, seed=1, pop_size=9)
    )


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda: ko.solve_parallel_de(sphere, [], max_generations=3), ValueError,
         "bounds must hold at least one (lower, upper) pair"),
        (lambda: ko.solve_parallel_de(sphere, [(0, 1)], pop_size=3), ValueError,
         "pop_size must be at least 4 for differential evolution (got 3)"),
        (lambda: ko.solve_parallel_de(sphere, [(0, 1)], pop_size=None), TypeError,
         "'NoneType' object cannot be interpreted as an integer"),
        (lambda: ko.solve_parallel_de(sphere, [(0, 1)], seed="x", max_generations=1.0), TypeError,
         "'float' object cannot be interpreted as an integer"),
        (lambda: ko.solve_parallel_de(sphere, [(0, 1)], max_generations=-1), OverflowError, None),
    ],
)
def test_parallel_de_errors(call, exc, message):
    with pytest.raises(exc) as info:
        call()
    if message is not None:
        assert str(info.value) == message


# --- stochastic_solve -------------------------------------------------------------


class ScenarioRecorder:
    def __init__(self, g):
        self.g = g
        self.calls = []

    def __call__(self, x, s):
        self.calls.append((x, s))
        return self.g(x, s)


def shifted(x, s):
    return sum((v - s["c"]) ** 2 for v in x)


S3 = [{"c": 0.5}, {"c": -1.0}, {"c": 2.0}]


def test_scenario_mean_in_list_order():
    rec = ScenarioRecorder(shifted)
    r = ko.stochastic_solve(rec, B2, S3, max_generations=3)
    assert len(rec.calls) == 3 * r.evaluations == 3 * 20 * 4
    for k in range(0, len(rec.calls), 3):
        (x1, s1), (x2, s2), (x3, s3) = rec.calls[k : k + 3]
        assert (s1, s2, s3) == tuple(S3) and all(a is b for a, b in zip((s1, s2, s3), S3))
        assert x1 == x2 == x3 and x1 is not x2 and x2 is not x3  # a fresh list per call
    assert r.objective == (((0.0 + shifted(r.x, S3[0])) + shifted(r.x, S3[1])) + shifted(r.x, S3[2])) / 3


def test_single_scenario_run_is_de_on_that_scenario():
    s = {"c": 0.25}
    want = ko.solve_de(lambda x: shifted(x, s), B2, max_generations=500, tol=1e-8, f=0.8, cr=0.9)
    assert as_dict(ko.stochastic_solve(shifted, B2, [s])) == as_dict(want)
    assert as_dict(ko.stochastic_solve(shifted, B2, [s], pop_size=0)) == as_dict(want)
    want = ko.solve_de(lambda x: shifted(x, s), B2, max_generations=40, pop_size=6, seed=1)
    assert as_dict(ko.stochastic_solve(shifted, B2, (s,), max_generations=40, pop_size=6, seed=0)) == as_dict(want)


def test_default_generations_are_500():
    n = [0]

    def falling(x, s):
        n[0] += 1
        return -float(n[0])

    r = ko.stochastic_solve(falling, [(0, 1)], [None])
    assert r.evaluations == 10 * 501 and r.converged is False


def test_failing_term_scores_inf_and_the_rest_are_still_called():
    seen = []

    def g(x, s):
        seen.append(s)
        if s == "bad":
            raise RuntimeError("this scenario fails")
        return 1.0

    r = ko.stochastic_solve(g, [(0, 1)], ["ok", "bad", "last"], pop_size=4, max_generations=2)
    assert seen == ["ok", "bad", "last"] * 12
    assert r.objective == INF and r.converged is False


@pytest.mark.parametrize("answer", [math.nan, None, "2"])
def test_nan_or_non_numeric_term_scores_inf(answer):
    r = ko.stochastic_solve(lambda x, s: answer if s else 1.0, [(0, 1)], [0, 1], pop_size=4, max_generations=1)
    assert r.objective == INF and r.history == [INF, INF]


def test_scenarios_are_opaque_and_copied():
    scenarios = [3, "text", None, {"p": 0.9, "weight": 100}]
    seen = []

    def g(x, s):
        seen.append(s)
        scenarios[0] = "replaced"  # the run keeps its own copy of the list
        return 1.0

    r = ko.stochastic_solve(g, [(0, 1)], scenarios, pop_size=4, max_generations=0)
    assert r.objective == 1.0  # no weight is read from a scenario
    assert seen[:4] == [3, "text", None, {"p": 0.9, "weight": 100}] and seen[4:8] == seen[:4]


def test_empty_scenario_list_refused_before_any_call():
    calls = []
    with pytest.raises(ValueError, match="^scenarios must hold at least one scenario$"):
        ko.stochastic_solve(lambda x, s: calls.append(1), [(0, 1)], [])
    assert calls == []


@pytest.mark.parametrize(
    "args, kwargs, exc, message",
    [
        (([(0, 1)], "abc"), {}, TypeError, "argument 'scenarios': a str cannot be converted to a list"),
        (([(0, 1)], 5), {}, TypeError, "argument 'scenarios': 'int' object cannot be converted to 'Sequence'"),
        (([[0, 1]], "abc"), {}, TypeError, "argument 'bounds': 'list' object cannot be converted to 'PyTuple'"),
        (([(0, 1)], "abc"), {"seed": "x"}, TypeError, "argument 'scenarios': a str cannot be converted to a list"),
        (([(0, 1)], [1]), {"pop_size": "x", "max_generations": None}, TypeError,
         "'NoneType' object cannot be interpreted as an integer"),
        (([(0, 1)], []), {"seed": -1}, OverflowError, None),
        (([], [1]), {}, ValueError, "bounds must hold at least one (lower, upper) pair"),
        (([(0, 1)], [1]), {"pop_size": 2}, ValueError, "pop_size must be at least 4 for differential evolution (got 2)"),
    ],
)
def test_stochastic_errors(args, kwargs, exc, message):
    calls = []
    with pytest.raises(exc) as info:
        ko.stochastic_solve(lambda x, s: calls.append(1) or 0.0, *args, **kwargs)
    if message is not None:
        assert str(info.value) == message
    # Only the too-small population is found after its initial evaluations.
    assert len(calls) == (2 if kwargs.get("pop_size") == 2 else 0)


def test_interrupt_in_a_scenario_ends_the_call():
    seen = []

    def g(x, s):
        seen.append(s)
        if s == 2:
            raise KeyboardInterrupt
        return 0.0

    with pytest.raises(KeyboardInterrupt):
        ko.stochastic_solve(g, [(0, 1)], [1, 2, 3])
    assert seen == [1, 2]


def test_signatures():
    assert ko.stochastic_solve.__text_signature__ == "(scenario_func, bounds, scenarios, **kwargs)"
    assert ko.solve_parallel_de.__text_signature__ == "(obj_func, bounds, **kwargs)"
    with pytest.raises(TypeError, match=r"^stochastic_solve\(\) missing 1 required positional argument: 'scenarios'$"):
        ko.stochastic_solve(shifted, B2)
