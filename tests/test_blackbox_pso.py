"""Particle swarm: draw order, evaluation order, swarm sizes, stopping and options."""

import math

import pytest

import kerno_opt as ko
from helpers import Recorder, as_dict, rosenbrock, sphere
from reference import blackbox as ref

INF = math.inf


KEYS = {"pop_size": "pop_size", "max_iterations": "iterations", "tol": "tol", "seed": "seed"}


@pytest.mark.parametrize(
    "f, bounds, options",
    [
        (sphere, [(-5.12, 5.12)] * 2, {}),
        (rosenbrock, [(-2.0, 2.0), (-1.0, 3.0), (0.0, 1.0)], {"max_iterations": 40}),
        (rosenbrock, [(-2.0, 2.0)] * 3, {"max_iterations": 40, "pop_size": 1, "seed": 11}),
        (rosenbrock, [(-2.0, 2.0)] * 3, {"max_iterations": 40, "pop_size": 33, "seed": 0}),
        (sphere, [(-1, 1), (2, 3), (4, 4)], {"max_iterations": 30, "pop_size": 5}),  # a flat pair
        (lambda x: round(sphere(x), 1), [(-3, 3)] * 2, {"tol": 0.5}),
    ],
)
def test_matches_reference_point_for_point(f, bounds, options):
    got, want = Recorder(f), Recorder(f)
    r = ko.solve_pso(got, bounds, **options)
    expected = ref.pso(want, bounds, **{KEYS[k]: v for k, v in options.items()})
    assert got.points == want.points
    assert as_dict(r) == expected
    assert len(got.points) == r.evaluations


def test_velocities_are_drawn_after_all_positions():
    rec = Recorder()
    ko.solve_pso(rec, [(0, 1), (0, 1)], pop_size=3, max_iterations=0)
    rng = ref.Xorshift64(42)
    assert rec.points == [[rng.next_f64(), rng.next_f64()] for _ in range(3)]


@pytest.mark.parametrize("dim, size", [(1, 10), (2, 20), (3, 20), (7, 20)])
def test_default_swarm_size(dim, size):
    r = ko.solve_pso(sphere, [(0, 1)] * dim, max_iterations=0)
    assert (r.evaluations, r.iterations, r.converged) == (size, 1, False)
    assert ko.solve_pso(sphere, [(0, 1)] * dim, max_iterations=0, pop_size=0).evaluations == size


def test_constant_objective_converges_after_ten_iterations():
    r = ko.solve_pso(lambda x: 2.0, [(0, 1)] * 2, pop_size=6)
    assert (r.iterations, r.evaluations, r.converged) == (11, 66, True)
    assert r.history == [2.0] * 11


@pytest.mark.parametrize("tol", [0.0, math.nan])
def test_tolerance_that_never_passes(tol):
    r = ko.solve_pso(lambda x: 2.0, [(0, 1)], pop_size=3, max_iterations=20, tol=tol)
    assert (r.iterations, r.evaluations, r.converged) == (21, 63, False)


def test_single_particle():
    r = ko.solve_pso(sphere, [(-1, 1)] * 2, pop_size=1, max_iterations=50)
    assert r.evaluations == 51 and r.objective == sphere(r.x) <= r.history[0]


def test_positions_stay_in_the_box():
    rec = Recorder()
    b = [(-1.0, 0.5), (2.0, 3.0)]
    r = ko.solve_pso(rec, b, max_iterations=60, tol=0)
    assert len(rec.points) == r.evaluations == 20 * 61
    assert all(lo <= v <= hi for p in rec.points for v, (lo, hi) in zip(p, b))
    assert any(v in (lo, hi) for p in rec.points for v, (lo, hi) in zip(p, b))  # some were clamped


def test_history_never_increases():
    r = ko.solve_pso(rosenbrock, [(-2, 2)] * 4, max_iterations=80)
    assert all(b <= a for a, b in zip(r.history, r.history[1:]))
    assert r.history[-1] == r.objective == rosenbrock(r.x)


def test_empty_bounds_with_explicit_swarm():
    rec = Recorder(lambda x: 1.0)
    r = ko.solve_pso(rec, [], pop_size=3, max_iterations=4, tol=-1)
    assert rec.points == [[]] * 15 and r.evaluations == 15 and r.x == []


def test_empty_swarm_refused_before_any_call():
    rec = Recorder()
    for options in ({}, {"pop_size": 0}):
        with pytest.raises(ValueError, match=r"^bounds must hold at least one \(lower, upper\) pair, or pop_size"):
            ko.solve_pso(rec, [], **options)
    assert rec.points == []


def test_seed_aliases_and_repeatability():
    b = [(-2, 2)] * 3
    assert as_dict(ko.solve_pso(rosenbrock, b, max_iterations=30, seed=0)) == as_dict(
        ko.solve_pso(rosenbrock, b, max_iterations=30, seed=1)
    )
    assert as_dict(ko.solve_pso(rosenbrock, b, max_iterations=30)) == as_dict(
        ko.solve_pso(rosenbrock, b, max_iterations=30, seed=42)
    )


def test_failing_particles_keep_their_start():
    # Evaluations after the start all fail: no personal best moves.
    calls = []

    def f(x):
        calls.append(1)
        if len(calls) > 4:
            raise ValueError("later calls fail")
        return sphere(x)

    r = ko.solve_pso(f, [(-1, 1)], pop_size=4, max_iterations=12)
    assert r.history == [r.history[0]] * 11 and r.converged and r.evaluations == 44


@pytest.mark.parametrize(
    "options, exc, message",
    [
        ({"pop_size": "3"}, TypeError, "'str' object cannot be interpreted as an integer"),
        ({"pop_size": -2}, OverflowError, None),
        ({"max_iterations": 1.5}, TypeError, "'float' object cannot be interpreted as an integer"),
        ({"seed": None}, TypeError, "'NoneType' object cannot be interpreted as an integer"),
        ({"tol": "small"}, TypeError, "must be real number, not str"),
        ({"tol": "x", "seed": "y", "max_iterations": None}, TypeError,
         "'NoneType' object cannot be interpreted as an integer"),
    ],
)
def test_bad_options(options, exc, message):
    rec = Recorder()
    with pytest.raises(exc) as info:
        ko.solve_pso(rec, [(0, 1)], **options)
    if message is not None:
        assert str(info.value) == message
    assert rec.points == []


def test_keys_it_does_not_read_are_ignored():
    b = [(-2, 2)] * 2
    assert as_dict(ko.solve_pso(sphere, b, max_iterations=10, max_generations="x", f="y")) == as_dict(
        ko.solve_pso(sphere, b, max_iterations=10)
    )
