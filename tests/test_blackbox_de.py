"""Differential evolution: draw order, evaluation order, stopping and options."""

import math

import pytest

import kerno_opt as ko
from helpers import Recorder, as_dict, rastrigin, sphere
from reference import blackbox as ref

INF = math.inf


# Module options -> reference keyword names.
KEYS = {"pop_size": "pop_size", "max_generations": "generations", "f": "F", "cr": "CR", "tol": "tol", "seed": "seed"}

BOX3 = [(-3.0, 2.0), (0.0, 1.0), (1.0, 4.0)]


@pytest.mark.parametrize(
    "f, bounds, options",
    [
        (sphere, [(-5.12, 5.12)] * 2, {}),
        (sphere, BOX3, {"max_generations": 30}),
        (rastrigin, BOX3, {"max_generations": 30, "cr": 0.0}),
        (rastrigin, BOX3, {"max_generations": 30, "cr": 1.0, "seed": 7}),
        (rastrigin, BOX3, {"max_generations": 30, "cr": math.nan}),
        (sphere, BOX3, {"max_generations": 20, "f": 0.0}),
        (rastrigin, BOX3, {"max_generations": 30, "f": 1.7, "pop_size": 4, "seed": 2**64 - 1}),
        (rastrigin, [(-1, 1), (2, 3), (0, 0)], {"max_generations": 25, "pop_size": 6}),  # a flat pair
        (lambda x: round(sphere(x), 1), BOX3, {"tol": 0.5, "pop_size": 7}),
        (rastrigin, [(-5.12, 5.12)] * 10, {"max_generations": 15}),
    ],
)
def test_matches_reference_point_for_point(f, bounds, options):
    got, want = Recorder(f), Recorder(f)
    r = ko.solve_de(got, bounds, **options)
    expected = ref.de(want, bounds, **{KEYS[k]: v for k, v in options.items()})
    assert got.points == want.points
    assert as_dict(r) == expected
    assert len(got.points) == r.evaluations


def test_initial_population_is_drawn_before_it_is_evaluated():
    rec = Recorder()
    ko.solve_de(rec, [(0, 1), (0, 1)], pop_size=5, max_generations=0)
    rng = ref.Xorshift64(42)
    assert rec.points == [[rng.next_f64(), rng.next_f64()] for _ in range(5)]


def test_no_generation():
    rec = Recorder()
    r = ko.solve_de(rec, [(0, 1)] * 3, max_generations=0)
    assert (r.iterations, r.evaluations, r.converged, len(r.history)) == (1, 30, False, 1)
    assert r.objective == min(sphere(p) for p in rec.points) == r.history[0]
    assert r.x in rec.points


def test_constant_objective_converges_after_ten_generations():
    r = ko.solve_de(lambda x: 4.0, [(0, 1)] * 2)
    assert (r.iterations, r.evaluations, r.converged) == (11, 220, True)


@pytest.mark.parametrize("tol", [0.0, -1.0, math.nan])
def test_tolerance_that_never_passes(tol):
    r = ko.solve_de(lambda x: 4.0, [(0, 1)], pop_size=5, max_generations=25, tol=tol)
    assert (r.iterations, r.evaluations, r.converged) == (26, 130, False)


def test_default_population_and_seed_aliases():
    b = [(-2, 2), (-1, 3)]
    plain = as_dict(ko.solve_de(rastrigin, b, max_generations=20))
    assert as_dict(ko.solve_de(rastrigin, b, max_generations=20, pop_size=0)) == plain
    assert as_dict(ko.solve_de(rastrigin, b, max_generations=20, pop_size=20, seed=42)) == plain
    assert as_dict(ko.solve_de(rastrigin, b, max_generations=20, seed=0)) == as_dict(
        ko.solve_de(rastrigin, b, max_generations=20, seed=1)
    )
    assert as_dict(ko.solve_de(rastrigin, b, max_generations=20, seed=3)) != plain


def test_history_never_increases():
    r = ko.solve_de(rastrigin, [(-5.12, 5.12)] * 4, max_generations=60)
    assert all(b <= a for a, b in zip(r.history, r.history[1:]))
    assert r.history[-1] == r.objective == rastrigin(r.x)


def test_equal_trial_replaces_but_is_no_new_best():
    # Every trial of a constant objective ties its target: it replaces it (the
    # second generation draws from the trials) but the best stays member 0.
    rec = Recorder(lambda x: 3.0)
    r = ko.solve_de(rec, [(0, 1), (0, 1)], pop_size=4, max_generations=2)
    assert r.x == rec.points[0] and r.objective == 3.0
    replaced = ref.de(lambda x: 3.0, [(0, 1), (0, 1)], pop_size=4, generations=2)
    assert replaced["x"] == r.x
    # Had the trials been dropped, the targets after the first would differ
    # (they draw from the population changed in place).
    kept = Recorder(lambda x: 3.0 if len(kept.points) < 4 else 4.0)
    ko.solve_de(kept, [(0, 1), (0, 1)], pop_size=4, max_generations=2)
    assert kept.points[:5] == rec.points[:5] and kept.points[5:] != rec.points[5:]


def test_first_nan_answer_does_not_stay_best():
    # A NaN answer scores +inf, so the finite answers decide the run.
    calls = []

    def f(x):
        calls.append(1)
        return math.nan if len(calls) == 1 else sphere(x)

    def g(x, calls=[]):
        calls.append(1)
        return INF if len(calls) == 1 else sphere(x)

    r = ko.solve_de(f, [(-1, 1), (-1, 1)], max_generations=50)
    assert math.isfinite(r.objective) and r.objective == sphere(r.x)
    assert not any(math.isnan(v) for v in r.history)
    assert as_dict(r) == as_dict(ko.solve_de(g, [(-1, 1), (-1, 1)], max_generations=50))


def test_nan_answers_everywhere_are_a_failed_run():
    r = ko.solve_de(lambda x: math.nan, [(0, 1)], pop_size=5, max_generations=12)
    assert (r.objective, r.converged, r.evaluations) == (INF, False, 65)


@pytest.mark.parametrize("pop_size", [1, 2, 3])
def test_population_too_small(pop_size):
    rec = Recorder()
    with pytest.raises(ValueError, match=rf"^pop_size must be at least 4 for differential evolution \(got {pop_size}\)$"):
        ko.solve_de(rec, [(0, 1), (0, 1)], pop_size=pop_size)
    # The initial population is still drawn and evaluated first.
    assert len(rec.points) == pop_size
    # Without a generation no partner is drawn: nothing to refuse.
    r = ko.solve_de(sphere, [(0, 1), (0, 1)], pop_size=pop_size, max_generations=0)
    assert (r.evaluations, r.iterations) == (pop_size, 1)


@pytest.mark.parametrize("options", [{}, {"pop_size": 5}, {"pop_size": 5, "max_generations": 0}])
def test_empty_bounds_refused_before_any_call(options):
    rec = Recorder()
    with pytest.raises(ValueError, match=r"^bounds must hold at least one \(lower, upper\) pair$"):
        ko.solve_de(rec, [], **options)
    assert rec.points == []


@pytest.mark.parametrize(
    "options, exc, message",
    [
        ({"pop_size": "5"}, TypeError, "'str' object cannot be interpreted as an integer"),
        ({"pop_size": 5.0}, TypeError, "'float' object cannot be interpreted as an integer"),
        ({"pop_size": -1}, OverflowError, None),
        ({"max_generations": None}, TypeError, "'NoneType' object cannot be interpreted as an integer"),
        ({"f": "0.5"}, TypeError, "must be real number, not str"),
        ({"cr": None}, TypeError, "must be real number, not NoneType"),
        ({"seed": 2**64}, OverflowError, None),
        ({"seed": 1.0}, TypeError, "'float' object cannot be interpreted as an integer"),
        ({"tol": [1]}, TypeError, "must be real number, not list"),
        # Read in table order: the first bad option is the one reported.
        ({"tol": "x", "pop_size": "y"}, TypeError, "'str' object cannot be interpreted as an integer"),
        ({"tol": "x", "cr": None}, TypeError, "must be real number, not NoneType"),
    ],
)
def test_bad_options(options, exc, message):
    rec = Recorder()
    with pytest.raises(exc) as info:
        ko.solve_de(rec, [(0, 1)], **options)
    if message is not None:
        assert str(info.value) == message  # options get no argument prefix
    assert rec.points == []


def test_option_conversions_and_unknown_keys():
    b = [(-2, 2), (-1, 3)]
    want = as_dict(ko.solve_de(rastrigin, b, pop_size=8, max_generations=15, f=0.5, cr=1.0, tol=0.0, seed=3))
    got = ko.solve_de(rastrigin, b, pop_size=True * 8, max_generations=15, f=True / 2, cr=1, tol=0, seed=3, popsize=99)
    assert as_dict(got) == want


def test_argument_errors():
    with pytest.raises(TypeError, match=r"^solve_de\(\) missing 1 required positional argument: 'bounds'$"):
        ko.solve_de(sphere)
    with pytest.raises(TypeError, match=r"^solve_de\(\) takes 2 positional arguments but 3 were given$"):
        ko.solve_de(sphere, [(0, 1)], 5)
    r = ko.solve_de(bounds=[(0, 1)], obj_func=sphere, max_generations=0)
    assert r.evaluations == 10
    assert ko.solve_de.__text_signature__ == "(obj_func, bounds, **kwargs)"
