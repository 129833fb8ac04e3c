"""Pieces every black-box entry shares: generator, bounds, objective calls, results."""

import contextlib
import io
import math
import os
import subprocess
import sys
from collections import namedtuple

import numpy as np
import pytest

import kerno_opt as ko
from helpers import Recorder, sphere
from reference.blackbox import Xorshift64

INF = math.inf


# Every entry that takes (objective, bounds, **kwargs); stochastic_solve gets
# one scenario so that it calls the objective once per point.
ENTRIES = {
    "solve_de": lambda f, b, **kw: ko.solve_de(f, b, **kw),
    "solve_pso": lambda f, b, **kw: ko.solve_pso(f, b, **kw),
    "solve_sa": lambda f, b, **kw: ko.solve_sa(f, b, **kw),
    "solve_parallel_de": lambda f, b, **kw: ko.solve_parallel_de(f, b, **kw),
    "stochastic_solve": lambda f, b, **kw: ko.stochastic_solve(lambda x, s: f(x), b, [None], **kw),
}


# --- generator --------------------------------------------------------------


@pytest.mark.parametrize(
    "seed, expected",
    [
        (1, [1082269761, 1152992998833853505, 11177516664432764457]),
        (0, [1082269761, 1152992998833853505, 11177516664432764457]),
        (42, [45454805674, 11532217803599905471, 10021416941527320954]),
    ],
)
def test_reference_generator_sequences(seed, expected):
    # The reference generator is what the parity tests compare against.
    rng = Xorshift64(seed)
    assert [rng.next_u64() for _ in range(3)] == expected
    assert Xorshift64(42).next_f64() == (45454805674 >> 11) * 2.0**-53
    assert Xorshift64(42).next_index(10) == 4


@pytest.mark.parametrize("seed, first", [(42, 45454805674), (0, 1082269761), (1, 1082269761)])
def test_start_point_is_first_draw(seed, first):
    rec = Recorder()
    ko.solve_sa(rec, [(0, 1), (5, 5)], max_iterations=0, seed=seed)
    # (0, 1) takes the first uniform; (5, 5) is exactly 5 whatever it draws.
    assert rec.points == [[(first >> 11) * 2.0**-53, 5.0]]


def test_sample_consumes_one_draw_per_coordinate():
    rec = Recorder()
    ko.solve_sa(rec, [(0, 1), (5, 5), (0, 1)], max_iterations=0)
    rng = Xorshift64(42)
    u = [rng.next_f64() for _ in range(3)]
    assert rec.points == [[u[0], 5.0, u[2]]]


# --- clamping (seen through the DE trials) ------------------------------------


def trial_points(bounds, objective=lambda x: 0.0, **kw):
    rec = Recorder(objective)
    pop = kw.setdefault("pop_size", 5)
    ko.solve_de(rec, bounds, max_generations=3, tol=-1.0, **kw)
    return rec.points[:pop], rec.points[pop:]


def test_clamp_of_nan_gives_lower():
    # F = NaN makes every mutated coordinate NaN.
    _, trials = trial_points([(0, 1), (3, 4)], f=math.nan, cr=1.0)
    assert trials and all(x == [0.0, 3.0] for x in trials)


def test_clamp_limits_both_sides():
    # A huge F throws every mutated coordinate far outside the box; rising
    # values keep every trial out, so the partners always differ.
    count = iter(range(10**6))
    _, trials = trial_points([(0, 1)], lambda x: next(count), f=1e300, cr=1.0)
    assert {x[0] for x in trials} == {0.0, 1.0}


# --- bounds conversion --------------------------------------------------------


class FloatLike:
    def __init__(self, v):
        self.v = v

    def __float__(self):
        return self.v


class IndexLike:
    def __index__(self):
        return 3


class BadFloat:
    def __float__(self):
        raise ValueError("no float here")


class NoLenSequence:
    """A sequence whose length cannot be read; it is still iterated."""

    def __len__(self):
        raise RuntimeError("no length")

    def __getitem__(self, i):
        if i < 2:
            return (i, i + 1)
        raise IndexError(i)


class SignalLenSequence(NoLenSequence):
    """Reading the length raises an error that must end the call."""

    def __init__(self, exc):
        self.exc = exc

    def __len__(self):
        raise self.exc


Pair = namedtuple("Pair", "lo hi")


@pytest.mark.parametrize(
    "bounds, message",
    [
        ("ab", "argument 'bounds': a str cannot be converted to a list"),
        (5, "argument 'bounds': 'int' object cannot be converted to 'Sequence'"),
        ({0: 1}, "argument 'bounds': 'dict' object cannot be converted to 'Sequence'"),
        (None, "argument 'bounds': 'NoneType' object cannot be converted to 'Sequence'"),
        ([[0, 1]], "argument 'bounds': 'list' object cannot be converted to 'PyTuple'"),
        ([(0, 1), 7], "argument 'bounds': 'int' object cannot be converted to 'PyTuple'"),
        ([(0, 1, 2)], "argument 'bounds': expected tuple of length 2, but got tuple of length 3"),
        ([(0,)], "argument 'bounds': expected tuple of length 2, but got tuple of length 1"),
        ([("a", 1)], "argument 'bounds': must be real number, not str"),
        ([(0, None)], "argument 'bounds': must be real number, not NoneType"),
    ],
)
def test_bad_bounds(bounds, message):
    rec = Recorder()
    with pytest.raises(TypeError) as info:
        ko.solve_de(rec, bounds)
    assert str(info.value) == message
    assert rec.points == []


def test_bounds_float_error_is_the_cause():
    with pytest.raises(TypeError) as info:
        ko.solve_de(sphere, [(0, "x")])
    assert type(info.value.__cause__) is TypeError
    assert str(info.value.__cause__) == "must be real number, not str"


@pytest.mark.parametrize("exc", [KeyboardInterrupt, SystemExit])
def test_interrupt_while_reading_the_bounds_length_ends_the_call(exc):
    rec = Recorder()
    with pytest.raises(exc):
        ko.solve_sa(rec, SignalLenSequence(exc), max_iterations=0)
    assert rec.points == []


def test_bounds_error_other_than_type_error_passes_unchanged():
    with pytest.raises(ValueError, match="^no float here$"):
        ko.solve_de(sphere, [(0, BadFloat())])


@pytest.mark.parametrize("entry", sorted(ENTRIES))
def test_bounds_error_comes_before_options(entry):
    rec = Recorder()
    with pytest.raises(TypeError, match="^argument 'bounds': "):
        ENTRIES[entry](rec, [[0, 1]], pop_size="bad", max_generations="bad", max_iterations="bad", seed="bad")
    assert rec.points == []


# Every driver, each with a short budget; all of them take the objective (or
# the objectives) as a Recorder.
DRIVERS = {
    "solve_de": lambda f, b, **kw: ko.solve_de(f, b, max_generations=3, **kw),
    "solve_pso": lambda f, b, **kw: ko.solve_pso(f, b, max_iterations=3, **kw),
    "solve_sa": lambda f, b, **kw: ko.solve_sa(f, b, max_iterations=20, **kw),
    "solve_cmaes": lambda f, b, **kw: ko.solve_cmaes(f, b, max_generations=3, **kw),
    "solve_cmaes full": lambda f, b, **kw: ko.solve_cmaes(f, b, variant="full", max_generations=3, **kw),
    "solve_cmaes restarts": lambda f, b, **kw: ko.solve_cmaes(f, b, variant="full", restarts=2,
                                                              max_generations=3, **kw),
    "solve_portfolio": lambda f, b: ko.solve_portfolio(f, b, 0),
    "solve_parallel_de": lambda f, b, **kw: ko.solve_parallel_de(f, b, max_generations=3, **kw),
    "stochastic_solve": lambda f, b, **kw: ko.stochastic_solve(lambda x, s: f(x), b, [None], max_generations=3,
                                                               **kw),
    "pareto_frontier": lambda f, b, **kw: ko.pareto_frontier([f, f], b, n_points=2, **kw),
    "pareto_frontier nsga2": lambda f, b, **kw: ko.pareto_frontier([f, f, f], b, pop_size=4, generations=2, **kw),
    "pareto_frontier nsga3": lambda f, b, **kw: ko.pareto_frontier([f, f, f, f], b, pop_size=4, generations=2,
                                                                   das_dennis_divisions=2, **kw),
}

NAN = math.nan

# A pair no search can run in, and the tail of its message.
UNSEARCHABLE = [
    ((NAN, 1.0), "(nan, 1.0): a bound is not finite"),
    ((0, NAN), "(0.0, nan): a bound is not finite"),
    ((-INF, 1), "(-inf, 1.0): a bound is not finite"),
    ((0, INF), "(0.0, inf): a bound is not finite"),
    ((-INF, INF), "(-inf, inf): a bound is not finite"),
    ((INF, -INF), "(inf, -inf): a bound is not finite"),
    ((5, -5), "(5.0, -5.0): lower is above upper"),
    ((1.0, 1.0 - 2**-52), "(1.0, 0.9999999999999998): lower is above upper"),
    ((-1e308, 1e308), "(-1e+308, 1e+308): the width upper - lower is not finite"),
    ((-9e307, 9e307), "(-9e+307, 9e+307): the width upper - lower is not finite"),
]


@pytest.mark.parametrize("driver", sorted(DRIVERS))
@pytest.mark.parametrize("pair, tail", UNSEARCHABLE, ids=[t for _, t in UNSEARCHABLE])
def test_unsearchable_pair_is_refused_before_any_call(driver, pair, tail):
    rec = Recorder()
    with pytest.raises(ValueError) as info:
        DRIVERS[driver](rec, [(0, 1), pair, (2, 3)])
    assert type(info.value) is ValueError
    assert str(info.value) == "bounds[1] = " + tail
    assert rec.points == []


@pytest.mark.parametrize("driver", sorted(DRIVERS))
def test_first_unsearchable_pair_is_named(driver):
    rec = Recorder()
    with pytest.raises(ValueError) as info:
        DRIVERS[driver](rec, [(4, 3), (NAN, 0)])
    assert str(info.value) == "bounds[0] = (4.0, 3.0): lower is above upper"
    assert rec.points == []


@pytest.mark.parametrize("driver", sorted(set(DRIVERS) - {"solve_portfolio"}))
def test_unsearchable_pair_comes_before_options(driver):
    # pareto_frontier falls back to a default for an option of the wrong
    # type; that rule does not reach the bounds.
    rec = Recorder()
    with pytest.raises(ValueError, match=r"^bounds\[0\] = \(0\.0, inf\): a bound is not finite$"):
        DRIVERS[driver](rec, [(0, INF)], seed="bad", tol="bad", sigma="bad", temp_init="bad", method=5)
    assert rec.points == []


def test_pair_checks_run_in_list_order_with_the_conversion():
    # Each pair is checked as it is read: a bad value before a malformed item
    # is the error reported, and the other way round.
    with pytest.raises(ValueError, match=r"^bounds\[0\] = \(5\.0, -5\.0\): lower is above upper$"):
        ko.solve_sa(sphere, [(5, -5), [0, 1]])
    with pytest.raises(TypeError, match="^argument 'bounds': 'list' object cannot be converted to 'PyTuple'$"):
        ko.solve_sa(sphere, [[0, 1], (5, -5)])
    # The check reads the converted floats.
    with pytest.raises(ValueError, match=r"^bounds\[1\] = \(3\.0, 0\.25\): lower is above upper$"):
        ko.solve_sa(sphere, [(0, 1), (IndexLike(), FloatLike(0.25))])


@pytest.mark.parametrize("driver", sorted(DRIVERS))
def test_flat_and_widest_finite_pairs_are_searched_inside_the_box(driver):
    # lower == upper is one fixed value; a width near the largest float still
    # samples finite points, and bounds whose sum overflows still have their
    # centre (where CMA-ES starts and NSGA probes) inside.
    box = [(2.5, 2.5), (-0.8e308, 0.8e308), (1e308, 1.7e308), (-1.7e308, -1e308), (0, 1)]
    rec = Recorder(lambda x: x[4])
    out = DRIVERS[driver](rec, box)
    points = rec.points + ([p["x"] for p in out] if isinstance(out, list) else [out.x])
    assert rec.points and all(len(p) == len(box) for p in points)
    assert all(lo <= v <= hi for p in points for v, (lo, hi) in zip(p, box))


@pytest.mark.parametrize(
    "bounds, box",
    [
        (((0, 1), (2, 3)), [(0.0, 1.0), (2.0, 3.0)]),
        ([Pair(1, 2)], [(1.0, 2.0)]),
        ([(FloatLike(0.25), IndexLike())], [(0.25, 3.0)]),
        ([(np.float64(-1.5), np.int64(2))], [(-1.5, 2.0)]),
        (NoLenSequence(), [(0.0, 1.0), (1.0, 2.0)]),
    ],
)
def test_accepted_bounds(bounds, box):
    rec = Recorder()
    ko.solve_sa(rec, bounds, max_iterations=0)
    expected = [lo + u * (hi - lo) for (lo, hi), u in zip(box, draws(42, len(box)))]
    assert rec.points == [expected]


def draws(seed, n):
    rng = Xorshift64(seed)
    return [rng.next_f64() for _ in range(n)]


# --- objective calls ------------------------------------------------------------


class Answer:
    def __init__(self, v):
        self.v = v

    def __float__(self):
        return self.v


def raising(x):
    raise ZeroDivisionError("boom")


@pytest.mark.parametrize(
    "obj_func, score",
    [
        (raising, INF),
        (lambda x: None, INF),
        (lambda x: "1.5", INF),
        (lambda x: [1.0], INF),
        (5, INF),  # not callable
        (lambda: 1.0, INF),  # wrong arity
        (lambda x: 3, 3.0),
        (lambda x: True, 1.0),
        (lambda x: -1.0, -1.0),
        (lambda x: 2**80, float(2**80)),
        (lambda x: math.nan, INF),  # NaN never passes for a value
        (lambda x: INF, INF),
        (lambda x: -INF, -INF),
        (lambda x: np.float64(2.5), 2.5),
        (lambda x: Answer(0.125), 0.125),
        (lambda x: Answer(math.nan), INF),
        (lambda x: BadFloat(), INF),
    ],
)
def test_objective_answers(obj_func, score):
    r = ko.solve_sa(obj_func, [(0, 1)], max_iterations=0)
    assert type(r.objective) is float
    assert r.objective == score


def test_each_call_gets_a_new_list():
    seen = []

    def keep_and_spoil(x):
        seen.append(x)
        v = sphere(x)
        x[:] = [1e9] * len(x)  # has no effect on the run
        return v

    spoiled = ko.solve_de(keep_and_spoil, [(-1, 1), (-2, 2)], max_generations=5)
    plain = ko.solve_de(sphere, [(-1, 1), (-2, 2)], max_generations=5)
    assert len({id(x) for x in seen}) == len(seen) == spoiled.evaluations
    assert all(type(x) is list for x in seen)
    assert (spoiled.x, spoiled.history) == (plain.x, plain.history)


class Stop(BaseException):
    pass


class FloatInterrupt:
    def __float__(self):
        raise KeyboardInterrupt


@pytest.mark.parametrize("entry", sorted(ENTRIES))
@pytest.mark.parametrize(
    "make, exc",
    [
        (lambda: KeyboardInterrupt(), KeyboardInterrupt),
        (lambda: SystemExit(3), SystemExit),
        (lambda: Stop("halt"), Stop),
    ],
)
def test_non_exception_errors_end_the_call(entry, make, exc):
    calls = []

    def f(x):
        calls.append(x)
        if len(calls) == 3:
            raise make()
        return sphere(x)

    with pytest.raises(exc) as info:
        ENTRIES[entry](f, [(0, 1), (0, 1)], seed=5)
    assert len(calls) == 3
    if exc is SystemExit:
        assert info.value.code == 3


@pytest.mark.parametrize("entry", sorted(ENTRIES))
def test_interrupt_from_answer_conversion_ends_the_call(entry):
    calls = []

    def f(x):
        calls.append(x)
        return FloatInterrupt()

    with pytest.raises(KeyboardInterrupt):
        ENTRIES[entry](f, [(0, 1)])
    assert len(calls) == 1


@pytest.mark.parametrize("entry", sorted(ENTRIES))
def test_failing_objective_never_stops_a_run(entry):
    calls = []

    def f(x):
        calls.append(x)
        raise RuntimeError("always")

    r = ENTRIES[entry](f, [(0, 1), (0, 1)], max_generations=15, max_iterations=15, pop_size=6)
    assert r.objective == INF and r.converged is False
    assert len(calls) == r.evaluations and r.evaluations > 6


def test_a_run_inside_a_callback():
    def outer(x):
        return ko.solve_sa(lambda y: (y[0] - x[0]) ** 2, [(0, 1)], max_iterations=20).objective + x[0]

    r = ko.solve_pso(outer, [(0, 1)], pop_size=3, max_iterations=3)
    assert r.evaluations == 12 and 0 <= r.objective < 1


# --- BlackBoxResult -------------------------------------------------------------


def constant(v):
    return lambda x: v


def test_result_getters_and_repr():
    # A constant objective converges after 10 generations: 11 x 10 evaluations.
    r = ko.solve_de(constant(1.5), [(0, 1)], pop_size=10)
    assert repr(r) == str(r) == "BlackBoxResult(obj=1.500000, evals=110, converged=true)"
    assert (r.objective, r.iterations, r.evaluations, r.converged) == (1.5, 11, 110, True)
    assert type(r.iterations) is int and type(r.converged) is bool
    assert r.history == [1.5] * 11 and len(r.x) == 1 and 0 <= r.x[0] < 1


@pytest.mark.parametrize(
    "value, text",
    [
        (INF, "inf"),
        (-INF, "-inf"),
        (0.0078125, "0.007812"),  # exact tie goes to even
        (0.0234375, "0.023438"),  # exact tie goes to even (upwards)
        (1e-9, "0.000000"),
        (-0.0, "-0.000000"),
        (1e20, "100000000000000000000.000000"),
        (-2.5, "-2.500000"),
        (0.1, "0.100000"),
        (123456.0000005, format(123456.0000005, ".6f")),
    ],
)
def test_repr_objective_text(value, text):
    r = ko.solve_sa(constant(value), [(0, 1)], max_iterations=0)
    assert repr(r) == f"BlackBoxResult(obj={text}, evals=1, converged=false)"


def test_repr_of_a_failed_run():
    r = ko.solve_pso(raising, [(0, 1)], max_iterations=3)
    assert repr(r) == "BlackBoxResult(obj=inf, evals=40, converged=false)"


def test_result_lists_are_fresh_copies():
    r = ko.solve_de(sphere, [(0, 1), (0, 1)], max_generations=3)
    a, b = r.x, r.x
    assert a == b and a is not b
    a.append(9.0)
    r.history.append(9.0)
    assert len(r.x) == 2 and len(r.history) == r.iterations == 4


@pytest.mark.parametrize("attr", ["x", "objective", "iterations", "evaluations", "converged", "history"])
def test_result_is_read_only(attr):
    r = ko.solve_sa(sphere, [(0, 1)], max_iterations=1)
    with pytest.raises(AttributeError):
        setattr(r, attr, 1)


def test_result_class():
    assert ko.BlackBoxResult.__doc__ == "Black-box result returned from metaheuristic solvers."
    with pytest.raises(TypeError, match="^No constructor defined for BlackBoxResult$"):
        ko.BlackBoxResult()
    for name in ("x", "objective", "iterations", "evaluations", "converged", "history"):
        assert getattr(ko.BlackBoxResult, name).__doc__ is None
    r = ko.solve_sa(sphere, [(0, 1)], max_iterations=1)
    assert not hasattr(r, "__dict__") or r.__dict__ == {}


# --- reproducibility ---------------------------------------------------------------

RUNS = """
import math, kerno_opt as ko
def rastrigin(x):
    return 10 * len(x) + sum(v * v - 10 * math.cos(2 * math.pi * v) for v in x)
b = [(-5.12, 5.12)] * 3
runs = [
    ko.solve_de(rastrigin, b, max_generations=40, seed=9),
    ko.solve_pso(rastrigin, b, max_iterations=40, seed=9),
    ko.solve_sa(rastrigin, b, max_iterations=500, seed=9),
    ko.solve_parallel_de(rastrigin, b, max_generations=40, seed=9),
    ko.stochastic_solve(lambda x, s: rastrigin(x) + s, b, [0.5, 1.5], max_generations=40, seed=9),
]
for r in runs:
    print([v.hex() for v in r.x], [v.hex() for v in r.history], r.evaluations, r.converged)
"""


def run_fingerprints():
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        exec(RUNS, {})
    return out.getvalue()


def test_same_seed_same_bits_in_one_process():
    first = run_fingerprints()
    assert first.count("\n") == 5
    assert run_fingerprints() == first


FUNCTION_TYPE_LOOKUP_INTERRUPTED = '''
import sys
# Whether anything imported types at start-up depends on the interpreter's
# site set-up; the look-up must find it unimported either way.
sys.modules.pop("types", None)

class Refuse:
    def find_spec(self, name, path=None, target=None):
        if name == "types":
            raise KeyboardInterrupt

sys.meta_path.insert(0, Refuse())
import kerno_opt as ko
try:
    ko.solve_de(lambda x: 0.0, [(0.0, 1.0)], max_generations=1)
except KeyboardInterrupt:
    print("interrupted")
'''


def test_interrupt_while_looking_up_the_function_type_ends_the_call():
    # The look-up happens once per process, so it is seen in a fresh one.
    env = dict(os.environ, PYTHONPATH=os.path.dirname(ko.__file__))
    child = subprocess.run([sys.executable, "-c", FUNCTION_TYPE_LOOKUP_INTERRUPTED], capture_output=True,
                           text=True, timeout=60, env=env)
    assert (child.returncode, child.stdout) == (0, "interrupted\n")


def test_same_seed_same_bits_across_processes():
    env = dict(os.environ, PYTHONPATH=os.path.dirname(ko.__file__))
    other = subprocess.run([sys.executable, "-c", RUNS], capture_output=True, text=True, check=True, env=env)
    assert other.stdout == run_fingerprints()
