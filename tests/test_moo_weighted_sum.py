"""Weighted-sum frontier: agreement with a Python model of its differential
evolution runs (seeds, weights, evaluation order), the final direct calls,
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


def test_error_at_the_best_point_propagates_and_stops_the_call():
    # At weights (0, 1) objective 0 does not count, so its failures below 0.5
    # cost nothing during the run; the best point is near 0.2, where the
    # direct call of objective 0 raises.
    def f0(x):
        if x[0] < 0.5:
            raise ValueError("boom")
        return x[0]

    rec = ObjectivesRecorder([f0, lambda x: (x[0] - 0.2) ** 2])
    with pytest.raises(ValueError, match="^boom$"):
        kx.pareto_frontier(rec.fns, [(0.0, 1.0)], 5)
    k, x = rec.calls[-1]
    assert k == 0 and abs(x[0] - 0.2) < 1e-3
    # Nothing ran after the failing direct call: no second weighted run.
    model = ObjectivesRecorder([f0, lambda x: (x[0] - 0.2) ** 2])
    with pytest.raises(ValueError):
        model_frontier(model.fns, [(0.0, 1.0)], 5)
    assert rec.calls == model.calls


def test_non_numeric_answer_at_the_best_point_raises_the_conversion_error():
    fs = [lambda x: x[0], lambda x: "text" if x[0] < 0.5 else (x[0] - 0.6) ** 2]
    # Weights (0, 1) minimise objective 1, whose best region is x >= 0.5, so
    # the direct calls succeed there; at weights (1, 0) the best point is
    # near 0, where objective 1 answers a string.
    with pytest.raises(TypeError, match="^must be real number, not str$"):
        kx.pareto_frontier(fs, [(0.0, 1.0)], 2)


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
