"""solve_cmaes: the simple evolution strategy, the full CMA-ES and its restarts.

The reference implementations (reference/cmaes.py) are independent
transcriptions of the algorithms in plain Python floats (the same C math
library underneath), so a module run must match them call for call and bit for bit.
"""
import math
import subprocess
import sys

import pytest

import kerno_opt as ko
import helpers
from helpers import as_tuple, rastrigin_at_half, rosenbrock, sphere_at_one
from reference.cmaes import cma_params, ref_cma, ref_es, ref_jacobi, ref_restarts

INF = math.inf
M64 = (1 << 64) - 1


class Recorder(helpers.Recorder):
    """Also checks that every point arrives as a list."""

    def __call__(self, x):
        assert type(x) is list
        return super().__call__(x)


def shifted_sphere(x):
    return sum((v - 0.7) ** 2 for v in x) + 0.25


# ---------------------------------------------------------------- exactness

SIMPLE_CASES = [
    # bounds, options, lambda for the reference
    ([(-2.0, 3.0), (0.0, 1.0)], dict(max_generations=25), 6),
    ([(-1.0, 1.0)] * 3, dict(max_generations=40, sigma=2.5, seed=7), 7),
    ([(0.0, 10.0)], dict(max_generations=30, pop_size=3, tol=0.2), 3),
    ([(-5.0, 5.0)] * 10, dict(max_generations=8, seed=0), 10),
]


@pytest.mark.parametrize("bounds, opts, lam", SIMPLE_CASES)
def test_simple_matches_reference_call_for_call(bounds, opts, lam):
    rec, ref_rec = Recorder(shifted_sphere), Recorder(shifted_sphere)
    got = ko.solve_cmaes(rec, bounds, **opts)
    want = ref_es(ref_rec, bounds, lam, opts.get("max_generations", 1000), opts.get("sigma", 0.3),
                  opts.get("tol", 1e-8), opts.get("seed", 42))
    assert rec.points == ref_rec.points
    assert as_tuple(got) == want
    assert got.evaluations == len(rec.points)


FULL_CASES = [
    # bounds, options (tol -1 keeps the run going for all generations)
    ([(-2.0, 3.0), (0.0, 1.0)], dict(max_generations=30, tol=-1.0)),
    ([(-1.0, 1.0)] * 3, dict(max_generations=40, sigma=0.8, seed=11, tol=-1.0)),
    ([(-3.0, 3.0)] * 5, dict(max_generations=25, pop_size=9, seed=0)),
    ([(-5.0, 5.0)] * 2, dict(max_generations=400)),
    ([(0.5, 0.6)] * 4, dict(max_generations=60, sigma=1.0, tol=-1.0)),
]


@pytest.mark.parametrize("f", [shifted_sphere, rosenbrock], ids=["sphere", "rosenbrock"])
@pytest.mark.parametrize("bounds, opts", FULL_CASES)
def test_full_matches_reference_call_for_call(f, bounds, opts):
    rec, ref_rec = Recorder(f), Recorder(f)
    got = ko.solve_cmaes(rec, bounds, variant="full", **opts)
    want = ref_cma(ref_rec, bounds, opts.get("pop_size", 0), opts.get("max_generations", 1000),
                   opts.get("seed", 42), 0, opts.get("sigma", 0.3), opts.get("tol", 1e-8))
    assert rec.points == ref_rec.points
    assert as_tuple(got) == want


def test_full_flat_history_stop():
    """With a tiny tol only the flat-history test can stop the run: the best
    value rounds to exactly 0.25 and stays there while sigma < 1e-6."""
    bounds = [(-1.0, 2.0)] * 2
    rec, ref_rec = Recorder(shifted_sphere), Recorder(shifted_sphere)
    got = ko.solve_cmaes(rec, bounds, variant="full", max_generations=3000, tol=1e-300)
    assert got.converged is True and got.iterations < 3001
    assert got.objective == 0.25 and got.history[-20:] == [0.25] * 20
    assert as_tuple(got) == ref_cma(ref_rec, bounds, 0, 3000, 42, 0, 0.3, 1e-300)
    assert rec.points == ref_rec.points


def test_full_ten_dims_matches_reference():
    bounds = [(-5.0, 5.0)] * 10
    rec, ref_rec = Recorder(rastrigin_at_half), Recorder(rastrigin_at_half)
    got = ko.solve_cmaes(rec, bounds, variant="full", max_generations=15, sigma=1.5, tol=-1.0)
    want = ref_cma(ref_rec, bounds, 0, 15, 42, 0, 1.5, -1.0)
    assert rec.points == ref_rec.points
    assert as_tuple(got) == want


def test_jacobi_reference_is_a_decomposition():
    """The reference decomposition itself reconstructs its matrix (guards the reference)."""
    a = [[4.0, 1.0, -2.0], [1.0, 3.0, 0.5], [-2.0, 0.5, 5.0]]
    vals, v = ref_jacobi(a, 3)
    for i in range(3):
        for j in range(3):
            assert sum(v[i][k] * vals[k] * v[j][k] for k in range(3)) == pytest.approx(a[i][j], abs=1e-12)


def test_strategy_parameters_two_dims():
    p = cma_params(2, 6)
    assert (p["lam"], p["mu"]) == (6, 3)
    raw = [math.log(3.5), math.log(3.5) - math.log(2), math.log(3.5) - math.log(3)]
    assert p["w"] == pytest.approx([r / sum(raw) for r in raw], rel=1e-15)
    mueff = 1 / sum((r / sum(raw)) ** 2 for r in raw)
    assert p["c1"] == pytest.approx(2 / (3.3**2 + mueff), rel=1e-15)
    assert p["cs"] == pytest.approx((mueff + 2) / (mueff + 7), rel=1e-15)
    assert p["chin"] == pytest.approx(math.sqrt(2) * (1 - 1 / 8 + 1 / 84), rel=1e-15)
    # the module draws with these parameters: a 6-sample generation matches
    rec, ref_rec = Recorder(shifted_sphere), Recorder(shifted_sphere)
    got = ko.solve_cmaes(rec, [(-1.0, 1.0)] * 2, variant="full", pop_size=6, max_generations=3, tol=-1.0)
    assert as_tuple(got) == ref_cma(ref_rec, [(-1.0, 1.0)] * 2, 6, 3, 42, 0, 0.3, -1.0)


@pytest.mark.parametrize(
    "restarts, opts",
    [(2, dict(max_generations=12)), (3, dict(pop_size=5, seed=0, max_generations=9)),
     (1, dict(max_generations=15, seed=M64))],
)
def test_restarts_match_reference(restarts, opts):
    bounds = [(-2.0, 2.0)] * 3
    rec, ref_rec = Recorder(rastrigin_at_half), Recorder(rastrigin_at_half)
    got = ko.solve_cmaes(rec, bounds, variant="full", restarts=restarts, **opts)
    want = ref_restarts(ref_rec, bounds, opts.get("pop_size", 0), opts["max_generations"], opts.get("seed", 42),
                        restarts, 0.3, 1e-8)
    assert rec.points == ref_rec.points
    assert as_tuple(got) == want


def test_restarts_double_population_shift_seed_and_carry_offset():
    """A positive objective never below tol: three runs, each a full run of its own."""
    bounds = [(-1.0, 2.0)] * 2
    rec = Recorder(shifted_sphere)
    got = ko.solve_cmaes(rec, bounds, variant="full", restarts=2, max_generations=5, seed=3)
    runs = [ko.solve_cmaes(shifted_sphere, bounds, variant="full", pop_size=6 * 2**r, max_generations=5,
                           seed=3 + 7919 * r) for r in range(3)]
    sizes = [1 + 6 * 5, 1 + 12 * 5, 1 + 24 * 5]
    assert [r.evaluations for r in runs] == sizes
    assert len(rec.points) == sum(sizes)
    best = min(range(3), key=lambda r: runs[r].objective)
    assert got.objective == runs[best].objective and got.x == runs[best].x
    assert got.history == runs[best].history
    assert got.evaluations == sum(sizes[: best + 1])


def test_no_restart_once_below_tol():
    rec = Recorder(lambda x: sum(v * v for v in x) - 1.0)
    got = ko.solve_cmaes(rec, [(-1.0, 1.0)] * 2, variant="full", restarts=5)
    # the centre scores -1 < tol: one generation of 6, no restart
    assert (got.iterations, got.evaluations, got.converged) == (2, 7, True)
    assert len(rec.points) == 7


def test_restart_seed_zero_and_one_differ_from_second_run():
    bounds = [(-2.0, 2.0)] * 2
    a = Recorder(rastrigin_at_half)
    b = Recorder(rastrigin_at_half)
    ko.solve_cmaes(a, bounds, variant="full", restarts=1, seed=0, max_generations=4)
    ko.solve_cmaes(b, bounds, variant="full", restarts=1, seed=1, max_generations=4)
    first = 1 + 6 * 4
    assert a.points[:first] == b.points[:first]
    assert a.points[first:] != b.points[first:]


# ---------------------------------------------------------------- edge cases

@pytest.mark.parametrize("dim, lam", [(1, 5), (2, 6), (3, 7), (10, 10)])
def test_simple_default_lambda(dim, lam):
    r = ko.solve_cmaes(shifted_sphere, [(-1.0, 1.0)] * dim, max_generations=1)
    assert r.evaluations == 1 + lam and r.iterations == 2


@pytest.mark.parametrize(
    "dim, pop, lam", [(1, 0, 4), (2, 0, 6), (3, 0, 7), (10, 0, 10), (3, 2, 4), (3, 1, 4), (2, 9, 9)]
)
def test_full_lambda(dim, pop, lam):
    r = ko.solve_cmaes(shifted_sphere, [(-1.0, 1.0)] * dim, variant="full", pop_size=pop, max_generations=1)
    assert r.evaluations == 1 + lam


@pytest.mark.parametrize("variant", [{}, {"variant": "full"}])
def test_zero_generations_is_the_centre(variant):
    rec = Recorder(shifted_sphere)
    r = ko.solve_cmaes(rec, [(0.0, 2.0), (-3.0, 1.0)], max_generations=0, **variant)
    assert rec.points == [[1.0, -1.0]]
    assert (r.x, r.objective, r.iterations, r.evaluations, r.converged) == ([1.0, -1.0], shifted_sphere([1.0, -1.0]),
                                                                             1, 1, False)
    assert r.history == [r.objective]


def test_simple_all_failures_stop_after_336_generations():
    def fail(x):
        raise ValueError("no")

    r = ko.solve_cmaes(fail, [(-1.0, 3.0)] * 2)
    assert (r.objective, r.x, r.iterations, r.evaluations, r.converged) == (INF, [1.0, 1.0], 337, 1 + 6 * 336, True)
    assert r.history == [INF] * 337


def test_simple_tol_at_step_floor_never_stops():
    r = ko.solve_cmaes(lambda x: 1.0, [(-1.0, 1.0)], tol=1e-12, max_generations=700)
    assert (r.iterations, r.converged) == (701, False)


def test_simple_step_is_relative_full_step_is_absolute():
    wide = [(-1000.0, 1000.0)] * 2
    simple, full = Recorder(lambda x: 1.0), Recorder(lambda x: 1.0)
    ko.solve_cmaes(simple, wide, max_generations=1)
    ko.solve_cmaes(full, wide, variant="full", max_generations=1)
    # B = I and D = 1 at first, so a step is sigma 0.3 times a normal, and the
    # generator's normals never exceed sqrt(-2 ln 1e-15) < 8.4
    assert max(abs(v) for p in full.points for v in p) < 0.3 * 8.4
    assert max(abs(v) for p in simple.points for v in p) > 50.0  # 0.3 * width 2000


def test_variant_lowercased_and_restarts_ignored_by_simple():
    bounds = [(-1.0, 1.0)] * 2
    full = as_tuple(ko.solve_cmaes(shifted_sphere, bounds, variant="full", max_generations=20))
    assert as_tuple(ko.solve_cmaes(shifted_sphere, bounds, variant="FULL", max_generations=20)) == full
    assert as_tuple(ko.solve_cmaes(shifted_sphere, bounds, variant="Full", max_generations=20)) == full

    class Text(str):
        def lower(self):
            return "simple"

    assert as_tuple(ko.solve_cmaes(shifted_sphere, bounds, variant=Text("FULL"), max_generations=20)) == full
    simple = as_tuple(ko.solve_cmaes(shifted_sphere, bounds, max_generations=20))
    for other in ["simple", " full", "full ", "ful", "", "cma"]:
        assert as_tuple(ko.solve_cmaes(shifted_sphere, bounds, variant=other, max_generations=20)) == simple
    assert as_tuple(ko.solve_cmaes(shifted_sphere, bounds, restarts=4, max_generations=20)) == simple


def test_full_centre_below_tol_costs_one_generation():
    rec = Recorder(lambda x: 0.0)
    r = ko.solve_cmaes(rec, [(-1.0, 1.0)] * 3, variant="full")
    assert (r.iterations, r.evaluations, r.converged, r.objective) == (2, 1 + 7, True, 0.0)


def test_full_negative_value_in_first_generation_stops():
    r = ko.solve_cmaes(lambda x: x[0], [(-1.0, 1.0)], variant="full", sigma=100.0)
    assert r.iterations == 2 and r.converged is True and r.objective == -1.0


@pytest.mark.parametrize("variant", ["simple", "full"])
def test_empty_bounds(variant):
    rec = Recorder(lambda x: 5.0)
    r = ko.solve_cmaes(rec, [], variant=variant, max_generations=3)
    lam = 5 if variant == "simple" else 4
    if variant == "full":  # the scale test stops it: max(D) is 0
        assert (r.iterations, r.evaluations, r.converged) == (2, 1 + lam, True)
    else:  # sigma only grows or shrinks; three generations of empty points
        assert (r.iterations, r.evaluations) == (4, 1 + 3 * lam)
    assert r.x == [] and rec.points == [[]] * r.evaluations


def test_pop_size_one_simple_is_refused_before_any_call():
    rec = Recorder(shifted_sphere)
    with pytest.raises(ValueError, match="pop_size must be at least 2"):
        ko.solve_cmaes(rec, [(-1.0, 1.0)], pop_size=1)
    assert rec.points == []
    # two offspring are enough: one parent
    r = ko.solve_cmaes(shifted_sphere, [(-1.0, 1.0)], pop_size=2, max_generations=3)
    assert r.evaluations == 7


def test_sigma_above_one_used_once_then_capped():
    """sigma 50 is used as given in the first generation, then capped at 1."""
    r1 = Recorder(lambda x: 1.0)
    ko.solve_cmaes(r1, [(0.0, 1.0)], sigma=50.0, max_generations=2, pop_size=2, seed=5)
    r2 = Recorder(lambda x: 1.0)
    ko.solve_cmaes(r2, [(0.0, 1.0)], sigma=1.0, max_generations=2, pop_size=2, seed=5)
    # first generation: the second offspring reaches the bound only with the wide step
    assert r1.points[1] == r2.points[1] == [0.0]
    assert r1.points[2] == [1.0] and 0.0 < r2.points[2][0] < 1.0
    # equal scores count as successes (below fbest + 1e-12): sigma grows by 5 %,
    # capped at 1.0 in both runs, around the same parent [0.0]
    assert r1.points[3:] == r2.points[3:]


# ---------------------------------------------------------------- objective failures

BAD_ANSWERS = [
    lambda x: 1 / 0,
    lambda x: None,
    lambda x: "1.0",
    lambda x: [1.0],
    lambda x: math.nan,
    "not callable",
]


@pytest.mark.parametrize("variant", ["simple", "full"])
@pytest.mark.parametrize("bad", BAD_ANSWERS, ids=["raises", "none", "str", "list", "nan", "not-callable"])
def test_failed_centre_scores_inf_and_run_goes_on(variant, bad):
    calls = [0]

    def f(x):
        calls[0] += 1
        if calls[0] == 1:
            return bad(x) if callable(bad) else bad()
        return shifted_sphere(x)

    r = ko.solve_cmaes(f, [(-1.0, 2.0)] * 2, variant=variant, max_generations=30)
    assert r.history[0] == INF
    assert math.isfinite(r.objective) and r.objective == min(r.history)
    assert r.objective == shifted_sphere(r.x)


def test_numeric_answers_are_taken_as_floats():
    r = ko.solve_cmaes(lambda x: True, [(0.0, 1.0)], max_generations=0)
    assert r.objective == 1.0 and type(r.objective) is float
    r = ko.solve_cmaes(lambda x: -1, [(0.0, 1.0)], max_generations=0)
    assert r.objective == -1.0


@pytest.mark.parametrize("variant", ["simple", "full"])
@pytest.mark.parametrize("exc", [KeyboardInterrupt, SystemExit])
def test_non_exception_errors_end_the_call(variant, exc):
    calls = [0]

    def f(x):
        calls[0] += 1
        if calls[0] == 3:
            raise exc
        return 1.0

    with pytest.raises(exc):
        ko.solve_cmaes(f, [(-1.0, 1.0)], variant=variant)
    assert calls[0] == 3


def test_internal_fault_in_objective_ends_the_call():
    calls = [0]

    def f(x):
        calls[0] += 1
        raise ko.InternalFault("inside")

    with pytest.raises(ko.InternalFault):
        ko.solve_cmaes(f, [(-1.0, 1.0)], variant="full", restarts=3)
    assert calls[0] == 1


# ---------------------------------------------------------------- arguments

@pytest.mark.parametrize(
    "kwargs, exc, text",
    [
        (dict(pop_size="4"), TypeError, "'str' object cannot be interpreted as an integer"),
        (dict(pop_size=-1), OverflowError, None),
        (dict(max_generations=2.0), TypeError, "'float' object cannot be interpreted as an integer"),
        (dict(sigma="x"), TypeError, "must be real number, not str"),
        (dict(seed=-5), OverflowError, None),
        (dict(tol=None), TypeError, "must be real number, not NoneType"),
        (dict(variant=3), TypeError, "'int' object cannot be converted to 'PyString'"),
        (dict(variant=None), TypeError, "'NoneType' object cannot be converted to 'PyString'"),
        (dict(restarts=1.5), TypeError, "'float' object cannot be interpreted as an integer"),
        # options are read in table order: the first bad one is reported
        (dict(restarts="x", sigma="y", variant=3), TypeError, "must be real number, not str"),
        (dict(variant=3, restarts="x"), TypeError, "'int' object cannot be converted to 'PyString'"),
    ],
)
def test_option_errors_before_any_call(kwargs, exc, text):
    rec = Recorder(shifted_sphere)
    with pytest.raises(exc) as info:
        ko.solve_cmaes(rec, [(0.0, 1.0)], **kwargs)
    assert type(info.value) is exc
    if text is not None:
        assert str(info.value) == text
    assert rec.points == []


@pytest.mark.parametrize(
    "bounds, text",
    [
        ("ab", "argument 'bounds': a str cannot be converted to a list"),
        (5, "argument 'bounds': 'int' object cannot be converted to 'Sequence'"),
        ([[0, 1]], "argument 'bounds': 'list' object cannot be converted to 'PyTuple'"),
        ([(0, 1, 2)], "argument 'bounds': expected tuple of length 2, but got tuple of length 3"),
        ([(0, "a")], "argument 'bounds': must be real number, not str"),
    ],
)
def test_bounds_errors_before_options(bounds, text):
    with pytest.raises(TypeError) as info:
        ko.solve_cmaes(shifted_sphere, bounds, variant=3)
    assert str(info.value) == text


def test_signature_errors_and_unknown_options():
    with pytest.raises(TypeError, match=r"^solve_cmaes\(\) missing 1 required positional argument: 'bounds'$"):
        ko.solve_cmaes(shifted_sphere)
    a = ko.solve_cmaes(shifted_sphere, [(0.0, 1.0)], max_generations=5, unknown="ignored")
    b = ko.solve_cmaes(obj_func=shifted_sphere, bounds=[(0.0, 1.0)], max_generations=5)
    assert as_tuple(a) == as_tuple(b)
    assert ko.solve_cmaes.__doc__.endswith("Solve using CMA-ES (simplified).")
    assert ko.solve_cmaes.__text_signature__ == "(obj_func, bounds, **kwargs)"


# ---------------------------------------------------------------- reproducibility

REPRO = """
import math
import kerno_opt as ko


def fingerprint():
    f = lambda x: sum((v - 0.3) ** 2 for v in x) + math.sin(5 * x[0])
    lines = []
    for kw in [dict(), dict(variant="full"), dict(variant="full", restarts=2, max_generations=40)]:
        r = ko.solve_cmaes(f, [(-2.0, 2.0)] * 3, seed=9, **kw)
        lines.append(" ".join([*(v.hex() for v in r.x), *(v.hex() for v in r.history), r.objective.hex(),
                               str(r.evaluations), str(r.converged)]))
    return "\\n".join(lines)
"""


def test_same_seed_same_bits_within_and_across_processes():
    ns = {}
    exec(REPRO, ns)
    first = ns["fingerprint"]()
    assert ns["fingerprint"]() == first
    out = subprocess.run([sys.executable, "-c", REPRO + "print(fingerprint())"], capture_output=True, text=True,
                         check=True, env=helpers.child_env()).stdout
    assert out.strip() == first
    assert len(first.splitlines()) == 3


@pytest.mark.parametrize("variant", ["simple", "full"])
def test_seed_zero_is_seed_one(variant):
    bounds = [(-1.0, 1.0)] * 2
    a = ko.solve_cmaes(rastrigin_at_half, bounds, variant=variant, seed=0, max_generations=30)
    b = ko.solve_cmaes(rastrigin_at_half, bounds, variant=variant, seed=1, max_generations=30)
    c = ko.solve_cmaes(rastrigin_at_half, bounds, variant=variant, seed=2, max_generations=30)
    assert as_tuple(a) == as_tuple(b) != as_tuple(c)


# ---------------------------------------------------------------- quality

# What the defaults reach (box [-5, 5], Rastrigin [-5.12, 5.12], optimum 0 off
# the centre). Full variant: it stops once the best value is below tol (1e-8),
# which it reaches on the sphere and Rosenbrock in dims 2 and 10; on Rastrigin
# a single run ends in a local minimum (1.99 in dim 2, 6.96 in dim 10), four
# restarts reach 3.7e-9 in dim 2 and 2.98 in dim 10. Simple variant: sphere
# 4e-15 (dim 2) and 2.4e-13 (dim 10); it stalls on Rosenbrock (0.19, 8.2) and
# Rastrigin (1.9, 18.9). The bounds below are those values with some margin.
QUALITY = [
    ("sphere", sphere_at_one, 5.0, 2, {}, 1e-10),
    ("sphere", sphere_at_one, 5.0, 10, {}, 1e-10),
    ("sphere", sphere_at_one, 5.0, 2, {"variant": "full"}, 1e-8),
    ("sphere", sphere_at_one, 5.0, 10, {"variant": "full"}, 1e-8),
    ("rosenbrock", rosenbrock, 5.0, 2, {"variant": "full"}, 1e-8),
    ("rosenbrock", rosenbrock, 5.0, 10, {"variant": "full"}, 1e-8),
    ("rosenbrock", rosenbrock, 5.0, 2, {}, 1.0),
    ("rosenbrock", rosenbrock, 5.0, 10, {}, 20.0),
    ("rastrigin", rastrigin_at_half, 5.12, 2, {"variant": "full", "restarts": 4}, 1e-8),
    ("rastrigin", rastrigin_at_half, 5.12, 10, {"variant": "full", "restarts": 4}, 10.0),
    ("rastrigin", rastrigin_at_half, 5.12, 10, {}, 40.0),
]


@pytest.mark.parametrize("name, f, half, dim, opts, bound", QUALITY,
                         ids=[f"{q[0]}-{q[3]}-{q[4].get('variant', 'simple')}" for q in QUALITY])
def test_quality(name, f, half, dim, opts, bound):
    r = ko.solve_cmaes(f, [(-half, half)] * dim, **opts)
    assert r.objective < bound
    assert r.objective == f(r.x)
    assert all(-half <= v <= half for v in r.x)
    assert r.history == sorted(r.history, reverse=True)
    assert len(r.history) == r.iterations
