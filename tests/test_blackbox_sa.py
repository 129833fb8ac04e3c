"""Simulated annealing: draw order, acceptance, cooling, stopping and options."""

import math

import pytest

import kerno_opt as ko
from helpers import Recorder, as_dict, rastrigin, sphere
from reference import blackbox as ref

INF = math.inf


KEYS = {"max_iterations": "iterations", "seed": "seed", "temp_init": "temp_init", "cooling_rate": "cooling_rate"}


@pytest.mark.parametrize(
    "f, bounds, options",
    [
        (sphere, [(-5.12, 5.12)] * 2, {}),
        (rastrigin, [(-5.12, 5.12)] * 3, {"max_iterations": 3000, "temp_init": 5.0, "seed": 3}),
        (rastrigin, [(-1.0, 2.0), (0.0, 0.5)], {"max_iterations": 2000, "cooling_rate": 0.99}),  # stops cold
        (rastrigin, [(-1.0, 2.0)], {"max_iterations": 500, "cooling_rate": 1.5, "temp_init": 1e-6}),
        (sphere, [(-1, 1), (2, 2)], {"max_iterations": 300}),  # a flat pair
        (lambda x: round(sphere(x)), [(-3, 3)] * 2, {"max_iterations": 400, "temp_init": 0.5}),
    ],
)
def test_matches_reference_point_for_point(f, bounds, options):
    got, want = Recorder(f), Recorder(f)
    r = ko.solve_sa(got, bounds, **options)
    expected = ref.sa(want, bounds, **{KEYS[k]: v for k, v in options.items()})
    assert got.points == want.points
    assert as_dict(r) == expected
    assert len(got.points) == r.evaluations


def test_default_run_makes_every_step():
    r = ko.solve_sa(sphere, [(-1, 1)])
    assert (r.iterations, r.evaluations, r.converged) == (10001, 10001, False)


def test_cooling_below_threshold_stops_the_run():
    # 1.0 * 0.5**k < 1e-8 first at k = 27.
    r = ko.solve_sa(sphere, [(-1, 1)], temp_init=1.0, cooling_rate=0.5)
    assert (r.iterations, r.evaluations, r.converged) == (28, 28, True)


@pytest.mark.parametrize("temp_init, converged", [(100.0, False), (1e-8, False), (9.9e-9, True), (0.0, True)])
def test_no_step(temp_init, converged):
    r = ko.solve_sa(sphere, [(-1, 1)], max_iterations=0, temp_init=temp_init)
    assert (r.iterations, r.evaluations, r.converged) == (1, 1, converged)


@pytest.mark.parametrize(
    "f, moves",
    [
        (lambda x: 1.0, False),  # zero delta at T = 0 is 0/0: rejected
        (lambda x, c=[]: c.append(1) or float(len(c)), False),  # uphill: rejected
        (lambda x, c=[]: c.append(1) or -float(len(c)), True),  # downhill: accepted
    ],
)
def test_zero_temperature(f, moves):
    rec = Recorder(f)
    r = ko.solve_sa(rec, [(-1, 1), (-1, 1)], temp_init=0.0)
    assert (r.iterations, r.evaluations, r.converged) == (2, 2, True)
    assert r.x == rec.points[1 if moves else 0]


def test_zero_delta_is_always_accepted_when_warm():
    # Every candidate is accepted, so each one starts from the one before.
    rec = Recorder(lambda x: 1.0)
    ko.solve_sa(rec, [(-10, 10)], max_iterations=6, temp_init=1e-6, cooling_rate=1.0)
    rng = ref.Xorshift64(42)
    x = [-10 + rng.next_f64() * 20]
    want = [list(x)]
    for _ in range(6):
        y = min(max(x[0] + rng.next_gaussian() * 0.1 * 20, -10.0), 10.0)
        rng.next_f64()  # the acceptance draw (delta is not negative)
        x = [y]
        want.append(list(x))
    assert rec.points == want


def test_cooling_rate_at_least_one_runs_every_step():
    r = ko.solve_sa(sphere, [(-1, 1)], max_iterations=700, temp_init=1e-8, cooling_rate=1.0)
    assert (r.evaluations, r.converged) == (701, False)


def test_empty_bounds_run_on_the_empty_point():
    rec = Recorder(lambda x: 2.0)
    r = ko.solve_sa(rec, [], max_iterations=9)
    assert rec.points == [[]] * 10 and r.x == [] and r.evaluations == 10


def test_history_never_increases_while_the_point_moves_uphill():
    rec = Recorder(rastrigin)
    r = ko.solve_sa(rec, [(-5.12, 5.12)] * 2, max_iterations=2000)
    assert all(b <= a for a, b in zip(r.history, r.history[1:]))
    assert r.objective == rastrigin(r.x) == r.history[-1]
    values = [rastrigin(p) for p in rec.points]
    assert max(values[1000:]) > r.objective  # uphill moves were tried; best is kept


def test_failed_start_is_left_for_the_first_finite_point():
    calls = []

    def f(x):
        calls.append(1)
        return math.nan if len(calls) == 1 else sphere(x)

    r = ko.solve_sa(f, [(-1, 1)], max_iterations=50)
    assert r.history[0] == INF and math.isfinite(r.history[1])
    assert math.isfinite(r.objective)


@pytest.mark.parametrize(
    "options, exc, message",
    [
        ({"max_iterations": "10"}, TypeError, "'str' object cannot be interpreted as an integer"),
        ({"max_iterations": -1}, OverflowError, None),
        ({"seed": 2.0}, TypeError, "'float' object cannot be interpreted as an integer"),
        ({"temp_init": None}, TypeError, "must be real number, not NoneType"),
        ({"cooling_rate": "slow"}, TypeError, "must be real number, not str"),
        ({"cooling_rate": "x", "temp_init": None}, TypeError, "must be real number, not NoneType"),
    ],
)
def test_bad_options(options, exc, message):
    rec = Recorder()
    with pytest.raises(exc) as info:
        ko.solve_sa(rec, [(0, 1)], **options)
    if message is not None:
        assert str(info.value) == message
    assert rec.points == []


def test_seed_aliases():
    b = [(-2, 2)] * 2
    assert as_dict(ko.solve_sa(rastrigin, b, max_iterations=300, seed=0)) == as_dict(
        ko.solve_sa(rastrigin, b, max_iterations=300, seed=1)
    )
