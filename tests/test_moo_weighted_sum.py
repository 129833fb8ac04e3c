"""Weighted-sum frontier: agreement with a Python model of its differential
evolution runs (seeds, weights, evaluation order), the reported values,
failing and NaN objectives, refused inputs."""
import math

import pytest

import kerno_opt as kx
from helpers import ObjectivesRecorder
from reference.weighted_sum import model_frontier

M64 = (1 << 64) - 1


def pair():
    return [lambda x: x[0] ** 2 + 0.5 * x[1], lambda x: (x[0] - 1.0) ** 2 + (1.0 - x[1]) ** 2]


BOUNDS = [(-1.0, 2.0), (0.0, 1.0)]


def bits(points):
    return [
        (tuple(map(float.hex, p["x"])), tuple(map(float.hex, p["weights"])), tuple(map(float.hex, p["objectives"])))
        for p in points
    ]


@pytest.mark.parametrize("n_points,seed", [(3, 42), (2, 0), (1, M64), (4, 7)])
def test_frontier_matches_the_model_call_for_call(n_points, seed):
    run, model = ObjectivesRecorder(pair()), ObjectivesRecorder(pair())
    got = kx.pareto_frontier(run.fns, BOUNDS, n_points, seed=seed)
    want = model_frontier(model.fns, BOUNDS, n_points, seed)
    assert bits(got) == bits(want)
    assert run.calls == model.calls
    assert all(sorted(p) == ["objectives", "weights", "x"] for p in got)


def test_default_twenty_points_from_weights_0_1_to_1_0():
    got = kx.pareto_frontier([lambda x: x[0], lambda x: 1 - x[0]], [(0.0, 1.0)])
    assert [p["weights"] for p in got] == [[i / 19, 1 - i / 19] for i in range(20)]
    assert got[0]["weights"] == [0.0, 1.0] and got[-1]["weights"] == [1.0, 0.0]


def test_default_seeds_are_42_43_then_142_upwards():
    # The seed changes only the starting populations; 42 is the default.
    fs = pair()
    assert bits(kx.pareto_frontier(fs, BOUNDS, 2)) == bits(kx.pareto_frontier(fs, BOUNDS, 2, seed=42))
    assert bits(kx.pareto_frontier(fs, BOUNDS, 2)) == bits(model_frontier(fs, BOUNDS, 2, 42))
    assert bits(kx.pareto_frontier(fs, BOUNDS, 2, seed=1)) != bits(kx.pareto_frontier(fs, BOUNDS, 2, seed=2))


def test_zero_points_still_run_both_single_objective_searches():
    rec = ObjectivesRecorder(pair())
    assert kx.pareto_frontier(rec.fns, BOUNDS, 0) == []
    model = ObjectivesRecorder(pair())
    model_frontier(model.fns, BOUNDS, 0)
    assert rec.calls == model.calls
    assert {k for k, _ in rec.calls} == {0, 1}


def test_single_point_has_weights_0_1():
    got = kx.pareto_frontier(pair(), BOUNDS, 1)
    assert [p["weights"] for p in got] == [[0.0, 1.0]]


def test_weight_zero_term_of_a_nan_objective_contributes_nothing():
    # Objective 0 answers NaN everywhere; at weights (0, 1) it must not spoil
    # the sum, so the run still minimises objective 1 alone.
    fs = [lambda x: math.nan, lambda x: (x[0] - 0.3) ** 2]
    got = kx.pareto_frontier(fs, [(0.0, 1.0)], 1)
    assert abs(got[0]["x"][0] - 0.3) < 1e-3
    # The direct values are reported as answered.
    assert math.isnan(got[0]["objectives"][0]) and got[0]["objectives"][1] < 1e-6
    want = model_frontier(fs, [(0.0, 1.0)], 1)[0]
    assert got[0]["x"] == want["x"] and got[0]["objectives"][1] == want["objectives"][1]


def test_failures_during_the_runs_score_inf():
    def f1(x):
        if x[0] > 0.9:
            raise RuntimeError("outside")
        return (x[0] - 0.8) ** 2

    fs = [lambda x: x[0], f1]
    got = kx.pareto_frontier(fs, [(0.0, 1.0)], 3)
    assert len(got) == 3 and all(p["x"][0] <= 0.9 for p in got)
    assert bits(got) == bits(model_frontier(fs, [(0.0, 1.0)], 3))


class Unfloatable:
    def __float__(self):
        raise ValueError("no float")


def raising(exc):
    def fail():
        raise exc

    return fail


# Each way an objective can fail at a point, as the report call meets it.
FAILURES = {
    "RuntimeError": raising(RuntimeError("flaky simulation")),
    "KeyError": lambda: {}["missing"],
    "ZeroDivisionError": lambda: 1 / 0,
    "None": lambda: None,
    "str": lambda: "text",
    "__float__ raises": Unfloatable,
}


@pytest.mark.parametrize("fail", FAILURES.values(), ids=FAILURES.keys())
def test_a_failure_at_the_best_point_is_reported_as_inf_and_the_frontier_goes_on(fail):
    # At weights (0, 1) objective 0 does not count, so its failures below 0.5
    # cost nothing during the run; the best point is near 0.2, where the
    # report call of objective 0 fails too.
    def fs():
        return [lambda x: fail() if x[0] < 0.5 else x[0], lambda x: (x[0] - 0.2) ** 2]

    rec, model = ObjectivesRecorder(fs()), ObjectivesRecorder(fs())
    got = kx.pareto_frontier(rec.fns, [(0.0, 1.0)], 5)
    want = model_frontier(model.fns, [(0.0, 1.0)], 5)
    assert len(got) == 5
    first = got[0]["objectives"]
    assert first[0] == math.inf and first[1] < 1e-6 and abs(got[0]["x"][0] - 0.2) < 1e-3
    # Every later point is computed as if nothing had failed.
    assert bits(got) == bits(want)
    assert rec.calls == model.calls


def test_an_objective_failing_on_a_fifth_of_its_calls_still_gives_every_point():
    def fs():
        count = [0]

        def flaky(x):
            count[0] += 1
            if count[0] % 5 == 0:
                raise RuntimeError("flaky simulation")
            return (x[0] - 0.8) ** 2

        return [lambda x: x[0], flaky]

    rec, model = ObjectivesRecorder(fs()), ObjectivesRecorder(fs())
    got = kx.pareto_frontier(rec.fns, [(0.0, 1.0)], 6)
    want = model_frontier(model.fns, [(0.0, 1.0)], 6)
    assert [p["weights"] for p in got] == [[i / 5, 1 - i / 5] for i in range(6)]
    assert bits(got) == bits(want)
    assert rec.calls == model.calls
    # The report calls are the last two of each point; some of them fail.
    assert math.inf in [v for p in got for v in p["objectives"]]


def test_a_non_callable_objective_is_reported_as_inf_at_every_point():
    got = kx.pareto_frontier(["not callable", lambda x: (x[0] - 0.2) ** 2], [(0.0, 1.0)], 3)
    assert [p["objectives"][0] for p in got] == [math.inf] * 3
    assert got[0]["objectives"][1] < 1e-6


class Stop(BaseException):
    pass


@pytest.mark.parametrize("exc", [KeyboardInterrupt, SystemExit, Stop])
def test_a_non_exception_at_the_report_call_ends_the_call(exc):
    # With one point the last two calls are the report calls, objective 0
    # first: objective 0 raises on its last call of a clean run.
    clean = ObjectivesRecorder(pair())
    kx.pareto_frontier(clean.fns, BOUNDS, 1)
    last = sum(k == 0 for k, _ in clean.calls)
    count = [0]

    def f0(x):
        count[0] += 1
        if count[0] == last:
            raise exc()
        return pair()[0](x)

    rec = ObjectivesRecorder([f0, pair()[1]])
    with pytest.raises(exc):
        kx.pareto_frontier(rec.fns, BOUNDS, 1)
    assert rec.calls == clean.calls[:-1]


def test_empty_bounds_refused_before_any_call():
    rec = ObjectivesRecorder(pair())
    with pytest.raises(ValueError) as e:
        kx.pareto_frontier(rec.fns, [])
    assert str(e.value) == (
        "the weighted-sum method needs at least one variable: bounds must hold at least one (lower, upper) pair"
    )
    assert rec.calls == []


def test_three_objectives_refused_by_the_weighted_sum_before_any_call():
    rec = ObjectivesRecorder(pair() + [lambda x: x[0]])
    with pytest.raises(ValueError) as e:
        kx.pareto_frontier(rec.fns, BOUNDS, method="weighted")
    assert str(e.value) == "the weighted-sum method takes exactly 2 objectives (got 3); use method='nsga2' or method='nsga3'"
    assert rec.calls == []


@pytest.mark.parametrize("exc", [KeyboardInterrupt, SystemExit])
def test_non_exception_errors_during_a_run_end_the_call(exc):
    calls = [0]

    def f(x):
        calls[0] += 1
        if calls[0] == 7:
            raise exc()
        return x[0]

    with pytest.raises(exc):
        kx.pareto_frontier([f, lambda x: -x[0]], [(0.0, 1.0)], 2)
    assert calls[0] == 7
