"""NSGA-II and NSGA-III: draw-for-draw agreement with a plain Python model of
the algorithm, evaluation order and counts, degenerate objectives, limits."""
import math
import subprocess
import sys
import textwrap

import pytest

import kerno_opt as kx
from helpers import ObjectivesRecorder, child_env
from moo_problems import dtlz2
from reference.blackbox import Xorshift64
from reference.nsga import dominates, model_run

INF = math.inf


# --- Objectives and helpers.


def two_objectives():
    return [lambda x: x[0] + 0.1 * x[1] ** 2, lambda x: (1.0 - x[0]) ** 2 + x[1] * (1.0 + x[2] if len(x) > 2 else 1.0)]


def three_objectives():
    return dtlz2(m=3)[0]


def bits(points):
    return [
        (tuple(map(float.hex, p["x"])), tuple(map(float.hex, p["objectives"])), p["rank"], float.hex(p["crowding"]))
        for p in points
    ]


# --- Draw-for-draw agreement.

CASES = [
    # (method, objectives, bounds, pop_size, generations, seed, divisions)
    ("nsga2", two_objectives, [(0.0, 1.0), (-1.0, 2.0), (0.0, 0.5)], 8, 6, 42, 12),
    ("nsga2", two_objectives, [(0.0, 1.0), (0.0, 1.0)], 7, 5, 9, 12),  # odd N: second child dropped
    ("nsga2", three_objectives, [(0.0, 1.0)] * 4, 10, 5, 3, 12),
    ("nsga3", three_objectives, [(0.0, 1.0)] * 4, 10, 6, 5, 4),
    ("nsga3", three_objectives, [(0.0, 1.0)] * 3, 9, 4, 77, 3),
    ("nsga3", two_objectives, [(0.0, 1.0), (0.0, 1.0), (0.0, 1.0)], 12, 5, 1, 5),
]


@pytest.mark.parametrize("method,make,bounds,n,gens,seed,h", CASES)
def test_run_matches_the_model_bit_for_bit(method, make, bounds, n, gens, seed, h):
    rec_run = ObjectivesRecorder(make())
    got = kx.pareto_frontier(
        rec_run.fns, bounds, method=method, pop_size=n, generations=gens, seed=seed, das_dennis_divisions=h
    )
    rec_model = ObjectivesRecorder(make())
    want = model_run(rec_model.fns, bounds, n, gens, seed, method, h)
    assert bits(got) == bits(want)
    # Same calls, same points, same order: probe, population, N offspring per generation.
    assert rec_run.calls == rec_model.calls
    m = len(rec_run.fns)
    assert len(rec_run.calls) == m * (1 + n * (gens + 1))


def test_every_returned_member_is_non_dominated_with_rank_zero():
    objs = three_objectives()
    got = kx.pareto_frontier(objs, [(0.0, 1.0)] * 5, pop_size=30, generations=20, method="nsga2")
    assert got and all(p["rank"] == 0 for p in got)
    fs = [p["objectives"] for p in got]
    assert not any(dominates(a, b) for a in fs for b in fs)
    # The reported values are the objectives at the reported points.
    for p in got:
        assert p["objectives"] == [f(p["x"]) for f in objs]


def test_result_dicts_have_the_four_keys():
    got = kx.pareto_frontier(two_objectives(), [(0.0, 1.0)] * 2, method="nsga2", pop_size=6, generations=1)
    for p in got:
        assert sorted(p) == ["crowding", "objectives", "rank", "x"]
        assert type(p["rank"]) is int and type(p["crowding"]) is float
        assert all(type(v) is float for v in p["x"] + p["objectives"])


# --- Evaluation order and counts.


def test_zero_generations_returns_the_initial_first_front():
    rec = ObjectivesRecorder(two_objectives())
    bounds = [(0.0, 1.0), (2.0, 4.0)]
    got = kx.pareto_frontier(rec.fns, bounds, method="nsga2", pop_size=6, generations=0, seed=11)
    assert len(rec.calls) == 2 * (1 + 6)
    # Probe at the midpoint first, each objective in list order.
    assert rec.calls[0] == (0, [0.5, 3.0]) and rec.calls[1] == (1, [0.5, 3.0])
    # The initial points are the generator's samples in order.
    rng = Xorshift64(11)
    points = [[lo + rng.next_f64() * (hi - lo) for lo, hi in bounds] for _ in range(6)]
    assert [c[1] for c in rec.calls[2::2]] == points
    objs = [[f(x) for f in two_objectives()] for x in points]
    front = [i for i in range(6) if not any(dominates(objs[j], objs[i]) for j in range(6))]
    assert [p["x"] for p in got] == [points[i] for i in front]


def test_odd_population_makes_exactly_n_offspring_per_generation():
    rec = ObjectivesRecorder(two_objectives())
    kx.pareto_frontier(rec.fns, [(0.0, 1.0)] * 3, method="nsga2", pop_size=5, generations=3)
    assert len(rec.calls) == 2 * (1 + 5 * 4)


def test_default_population_and_generations_for_three_objectives():
    count = [0]

    def f(x):
        count[0] += 1
        return x[0]

    got = kx.pareto_frontier([f, lambda x: 1 - x[0], lambda x: x[0] ** 2], [(0.0, 1.0)], generations=0, n_points=3)
    # 5 * max(n_points, 2) members, one probe.
    assert count[0] == 1 + 15
    assert len(got) == 15


def test_same_seed_same_bits_in_another_process():
    code = textwrap.dedent(
        """
        import math, kerno_opt as kx
        fs = [lambda x: x[0], lambda x: (1 - x[0]) ** 2 + x[1], lambda x: math.sin(3 * x[1]) + x[0] * x[1]]
        for m in ("nsga2", "nsga3"):
            r = kx.pareto_frontier(fs, [(0.0, 1.0), (0.0, 1.0)], method=m, pop_size=12, generations=15, seed=5)
            print([(list(map(float.hex, p["x"])), float.hex(p["crowding"])) for p in r])
        """
    )
    runs = [subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                           env=child_env()).stdout for _ in "ab"]
    assert runs[0] == runs[1] and runs[0].count("\n") == 2
    fs = [lambda x: x[0], lambda x: (1 - x[0]) ** 2 + x[1], lambda x: math.sin(3 * x[1]) + x[0] * x[1]]
    here = kx.pareto_frontier(fs, [(0.0, 1.0), (0.0, 1.0)], method="nsga2", pop_size=12, generations=15, seed=5)
    assert runs[0].splitlines()[0] == str([(list(map(float.hex, p["x"])), float.hex(p["crowding"])) for p in here])


def test_different_seeds_give_different_runs():
    run = lambda s: kx.pareto_frontier(two_objectives(), [(0.0, 1.0)] * 2, method="nsga2", pop_size=8, generations=3, seed=s)
    assert bits(run(1)) != bits(run(2))


# --- Degenerate objectives.


def test_constant_objectives_return_everyone_with_two_boundary_members():
    got = kx.pareto_frontier([lambda x: 1.0, lambda x: 2.0], [(0.0, 1.0)], method="nsga2", pop_size=6, generations=2)
    assert len(got) == 6
    # Equal values keep their order: the first and the last member are the ends.
    assert [p["crowding"] for p in got] == [INF, 0.0, 0.0, 0.0, 0.0, INF]


@pytest.mark.parametrize("method", ["nsga2", "nsga3"])
def test_always_failing_objectives_score_inf_and_the_run_goes_on(method):
    def boom(x):
        raise RuntimeError("no")

    got = kx.pareto_frontier([boom, lambda x: None, "not callable"], [(0.0, 1.0)], method=method, pop_size=5, generations=2)
    assert len(got) == 5
    assert all(p["objectives"] == [INF, INF, INF] and p["crowding"] == INF for p in got)


def test_nan_answers_score_inf_so_they_cannot_dominate():
    # Without the mapping, NaN in the first position would tie and (nan, 1)
    # would dominate (0, 2); as +inf the two are incomparable.
    answers = iter([0.0, 0.0] + [math.nan, 1.0, 0.0, 2.0, 5.0, 5.0, 6.0, 6.0])
    fns = [lambda x: next(answers), lambda x: next(answers)]
    # Objective calls alternate 0, 1 per point, so one shared iterator serves both.
    got = kx.pareto_frontier(fns, [(0.0, 1.0)], method="nsga2", pop_size=4, generations=0)
    assert [p["objectives"] for p in got] == [[INF, 1.0], [0.0, 2.0]]


def test_empty_bounds_give_empty_points():
    rec = ObjectivesRecorder([lambda x: 1.0, lambda x: 2.0, lambda x: 3.0])
    got = kx.pareto_frontier(rec.fns, [], pop_size=4, generations=2)
    assert len(got) == 4 and all(p["x"] == [] for p in got)
    assert all(c[1] == [] for c in rec.calls) and len(rec.calls) == 3 * (1 + 4 * 3)


# --- Errors that end the call.


@pytest.mark.parametrize("exc", [KeyboardInterrupt, SystemExit])
def test_non_exception_errors_end_the_run(exc):
    calls = [0]

    def f(x):
        calls[0] += 1
        if calls[0] == 5:
            raise exc()
        return x[0]

    with pytest.raises(exc):
        kx.pareto_frontier([f, lambda x: -x[0], lambda x: x[0]], [(0.0, 1.0)], pop_size=4, generations=3)
    assert calls[0] == 5


def test_nsga3_refuses_a_reference_set_above_the_limit_before_any_call():
    called = []
    fs = [lambda x, k=k: called.append(k) or 0.0 for k in range(60)]
    # C(63, 59) = 595665 directions of 60 values: within the count limit,
    # above the 32000000 values.
    assert math.comb(63, 59) == 595665
    with pytest.raises(ValueError) as e:
        kx.pareto_frontier(fs, [(0.0, 1.0)], das_dennis_divisions=4)
    assert str(e.value) == (
        "NSGA-III would need 595665 reference directions for 60 objectives and das_dennis_divisions=4; "
        "the limit is 1000000 directions and 32000000 values in all: lower das_dennis_divisions"
    )
    with pytest.raises(ValueError, match=r"^NSGA-III would need more than 1000000 reference directions for 20 "):
        kx.pareto_frontier(fs[:20], [(0.0, 1.0)])
    assert called == []


def test_nsga2_with_many_objectives_builds_no_reference_directions():
    # NSGA-III would need C(31, 19) > 1e8 directions here.
    fs = [lambda x, k=k: (x[0] - k / 20) ** 2 for k in range(20)]
    got = kx.pareto_frontier(fs, [(0.0, 1.0)], method="nsga2", pop_size=4, generations=1)
    assert 1 <= len(got) <= 4


def test_nsga3_at_the_largest_allowed_set_still_runs():
    # 3 objectives and 1412 divisions: C(1414, 2) = 998991 directions.
    assert math.comb(1414, 2) == 998991
    got = kx.pareto_frontier(three_objectives(), [(0.0, 1.0)] * 3, method="nsga3", pop_size=4, generations=0,
                             das_dennis_divisions=1412)
    assert got
