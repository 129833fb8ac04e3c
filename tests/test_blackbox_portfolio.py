"""solve_portfolio: DE, PSO, the simple evolution strategy and SA in turn, best run kept."""
import math
import subprocess
import sys

import pytest

import kerno_opt as ko
from helpers import Recorder, as_tuple, child_env, rastrigin_at_half, rosenbrock, sphere_at_one
from reference.blackbox import Xorshift64, sample

INF = math.inf


def shifted_sphere(x):
    return sum((v - 0.3) ** 2 for v in x) + 0.5


def first_de_point(bounds, seed=42):
    """DE's first initial member: the first dim uniforms of the seed's generator."""
    return sample(Xorshift64(seed), bounds)


def the_four_runs(f, bounds, g):
    """The runs the portfolio makes, as the module functions make them."""
    return [
        ko.solve_de(f, bounds, max_generations=g),
        ko.solve_pso(f, bounds, max_iterations=g, seed=137),
        ko.solve_cmaes(f, bounds, max_generations=g, seed=271),
        ko.solve_sa(f, bounds, max_iterations=10 * g, seed=314),
    ]


@pytest.mark.parametrize(
    "f, bounds, max_evals, g",
    [
        (shifted_sphere, [(-1.0, 1.0)], 0, 50),
        (rastrigin_at_half, [(-2.0, 2.0), (-1.0, 3.0)], 1000, 50),
        (rosenbrock, [(-2.0, 2.0), (-2.0, 2.0)], 1500, 75),
        (lambda x: abs(x[0] - 0.1) + abs(x[1]), [(-1.0, 1.0)] * 3, 1770, 59),
    ],
)
def test_same_calls_as_the_four_module_functions(f, bounds, max_evals, g):
    rec = Recorder(f)
    got = ko.solve_portfolio(rec, bounds, max_evals)
    recs = [Recorder(f) for _ in range(4)]
    results = [
        ko.solve_de(recs[0], bounds, max_generations=g),
        ko.solve_pso(recs[1], bounds, max_iterations=g, seed=137),
        ko.solve_cmaes(recs[2], bounds, max_generations=g, seed=271),
        ko.solve_sa(recs[3], bounds, max_iterations=10 * g, seed=314),
    ]
    calls = [c for r in recs for c in r.points]
    assert rec.points == calls
    # the strictly lowest objective wins; ties keep the earlier run
    best = 0
    for i in (1, 2, 3):
        if results[best].objective > results[i].objective:
            best = i
    assert as_tuple(got) == as_tuple(results[best])


@pytest.mark.parametrize(
    "dim, max_evals, g",
    [(1, None, 500), (2, None, 250), (10, None, 50), (12, None, 50), (1, 0, 50), (1, 499, 50), (1, 10000, 1000),
     (3, 1800, 60)],
)
def test_generation_budget_and_all_failing_objective(dim, max_evals, g):
    """Every run scores +inf: run 1 is returned, and its length shows G. The
    strategy alone stops early: its step shrinks below tol after 336 generations."""
    calls = [0]

    def fail(x):
        calls[0] += 1
        raise RuntimeError("always")

    bounds = [(-1.0, 2.0)] * dim
    r = ko.solve_portfolio(fail, bounds) if max_evals is None else ko.solve_portfolio(fail, bounds, max_evals)
    lam = max(int(3 * math.log(dim)) + 4, 5)
    assert (r.objective, r.converged, r.iterations, r.evaluations) == (INF, False, g + 1, 10 * dim * (g + 1))
    assert r.x == first_de_point(bounds)
    assert calls[0] == 10 * dim * (g + 1) + min(10 * dim, 20) * (g + 1) + 1 + lam * min(g, 336) + 10 * g + 1


def test_constant_objective_returns_the_de_run():
    calls = [0]

    def const(x):
        calls[0] += 1
        return 2.5

    r = ko.solve_portfolio(const, [(0.0, 1.0)] * 3)
    assert (r.objective, r.iterations, r.evaluations, r.converged) == (2.5, 11, 330, True)
    assert r.x == first_de_point([(0.0, 1.0)] * 3)


def test_a_later_run_wins_only_when_strictly_lower():
    # The centre of the box is the optimum: the evolution strategy evaluates it first.
    f = lambda x: abs(x[0]) + abs(x[1])  # noqa: E731
    bounds = [(-1.0, 1.0)] * 2
    r = ko.solve_portfolio(f, bounds, 0)
    runs = the_four_runs(f, bounds, 50)
    assert runs[0].objective > 0.0 and runs[2].objective == 0.0
    first_zero = min(i for i in range(4) if runs[i].objective == 0.0)
    assert as_tuple(r) == as_tuple(runs[first_zero])


def test_nan_answer_scores_inf_and_cannot_win():
    """A NaN from the very first call would otherwise stay DE's best and win."""
    calls = [0]

    def f(x):
        calls[0] += 1
        return math.nan if calls[0] == 1 else shifted_sphere(x)

    r = ko.solve_portfolio(f, [(-1.0, 1.0)] * 2, 0)
    assert math.isfinite(r.objective) and r.objective == shifted_sphere(r.x)
    assert not any(math.isnan(h) for h in r.history)


def test_empty_bounds_refused_before_any_call():
    rec = Recorder(shifted_sphere)
    with pytest.raises(ValueError, match=r"^bounds must hold at least one \(lower, upper\) pair$"):
        ko.solve_portfolio(rec, [])
    assert rec.points == []


@pytest.mark.parametrize(
    "args, kwargs, exc, text",
    [
        (([(0, 1)], None), {}, TypeError, "argument 'max_evals': 'NoneType' object cannot be interpreted as an integer"),
        (([(0, 1)], 5000.0), {}, TypeError, "argument 'max_evals': 'float' object cannot be interpreted as an integer"),
        (([(0, 1)], -1), {}, OverflowError, None),
        (([(0, 1)], "5"), {}, TypeError, "argument 'max_evals': 'str' object cannot be interpreted as an integer"),
        (([(0, 1)],), {"seed": 1}, TypeError, "solve_portfolio() got an unexpected keyword argument 'seed'"),
        (([[0, 1]], "5"), {}, TypeError, "argument 'bounds': 'list' object cannot be converted to 'PyTuple'"),
        (("ab",), {}, TypeError, "argument 'bounds': a str cannot be converted to a list"),
        ((), {}, TypeError, "solve_portfolio() missing 1 required positional argument: 'bounds'"),
        (([(0, 1)], 1, 2), {}, TypeError, "solve_portfolio() takes from 2 to 3 positional arguments but 4 were given"),
    ],
)
def test_argument_errors_before_any_call(args, kwargs, exc, text):
    rec = Recorder(shifted_sphere)
    with pytest.raises(exc) as info:
        ko.solve_portfolio(rec, *args, **kwargs)
    assert type(info.value) is exc
    if text is not None:
        assert str(info.value) == text
    assert rec.points == []


def test_keywords_and_docstring():
    a = ko.solve_portfolio(obj_func=shifted_sphere, bounds=[(-1.0, 1.0)], max_evals=10)
    b = ko.solve_portfolio(shifted_sphere, [(-1.0, 1.0)], 10)
    assert as_tuple(a) == as_tuple(b)
    assert ko.solve_portfolio.__text_signature__ == "(obj_func, bounds, max_evals=5000)"
    assert ko.solve_portfolio.__doc__.endswith(
        "Portfolio solver: run DE + PSO + CMA-ES + SA sequentially, return best.\n"
        "(Sequential to avoid GIL deadlock with Python callbacks.)")


@pytest.fixture(scope="module")
def run_lengths():
    """Calls made by each of the four runs on the interrupt tests' problem."""
    return [r.evaluations for r in the_four_runs(shifted_sphere, [(-1.0, 1.0)], 50)]


@pytest.mark.parametrize("run", [0, 1, 2, 3])
@pytest.mark.parametrize("exc", [KeyboardInterrupt, SystemExit])
def test_interrupt_in_any_run_ends_the_call(run, exc, run_lengths):
    after = sum(run_lengths[:run]) + max(run_lengths[run] // 2, 1)
    calls = [0]

    def f(x):
        calls[0] += 1
        if calls[0] == after:
            raise exc
        return shifted_sphere(x)

    with pytest.raises(exc):
        ko.solve_portfolio(f, [(-1.0, 1.0)], 0)
    assert calls[0] == after


def test_internal_fault_in_objective_ends_the_call():
    calls = [0]

    def f(x):
        calls[0] += 1
        if calls[0] == 700:
            raise ko.InternalFault("inside")
        return 1.0

    with pytest.raises(ko.InternalFault):
        ko.solve_portfolio(f, [(-1.0, 1.0)], 0)
    assert calls[0] == 700


def test_non_numeric_answers_score_inf():
    answers = [None, "x", [1.0], 1 / 3]
    calls = [0]

    def f(x):
        calls[0] += 1
        return answers[calls[0] % 4] if calls[0] < 400 else shifted_sphere(x)

    r = ko.solve_portfolio(f, [(-1.0, 1.0)], 0)
    assert math.isfinite(r.objective)


REPRO = """
import math
import kerno_opt as ko
r = ko.solve_portfolio(lambda x: sum((v - 0.2) ** 2 for v in x) + math.cos(3 * x[0]), [(-2.0, 2.0)] * 2, 600)
print(" ".join([*(v.hex() for v in r.x), *(v.hex() for v in r.history), r.objective.hex(), str(r.evaluations),
                str(r.converged)]))
"""


def test_same_bits_within_and_across_processes():
    f = lambda x: sum((v - 0.2) ** 2 for v in x) + math.cos(3 * x[0])  # noqa: E731
    a = ko.solve_portfolio(f, [(-2.0, 2.0)] * 2, 600)
    b = ko.solve_portfolio(f, [(-2.0, 2.0)] * 2, 600)
    assert as_tuple(a) == as_tuple(b)
    line = " ".join([*(v.hex() for v in a.x), *(v.hex() for v in a.history), a.objective.hex(), str(a.evaluations),
                     str(a.converged)])
    out = subprocess.run([sys.executable, "-c", REPRO], capture_output=True, text=True, check=True,
                         env=child_env()).stdout
    assert out.strip() == line


# What the defaults reach (optimum 0, off the box centre; G is 250 in dim 2
# and 50 in dim 10, so the runs are short): sphere 4.5e-10 (dim 2, by the
# strategy) and 0.035 (dim 10, by the swarm); Rosenbrock 0.0086 (dim 2, by
# annealing) and 9.0 in dim 10, the box centre itself (nothing beats the
# strategy's starting point); Rastrigin 0.32 (dim 2) and 61 (dim 10), local
# minima. The bounds below are those values with some margin.
QUALITY = [
    ("sphere", sphere_at_one, 5.0, 2, 1e-8),
    ("sphere", sphere_at_one, 5.0, 10, 0.1),
    ("rosenbrock", rosenbrock, 5.0, 2, 0.05),
    ("rosenbrock", rosenbrock, 5.0, 10, 9.5),
    ("rastrigin", rastrigin_at_half, 5.12, 2, 1.0),
    ("rastrigin", rastrigin_at_half, 5.12, 10, 80.0),
]


@pytest.mark.parametrize("name, f, half, dim, bound", QUALITY, ids=[f"{q[0]}-{q[3]}" for q in QUALITY])
def test_quality(name, f, half, dim, bound):
    r = ko.solve_portfolio(f, [(-half, half)] * dim)
    assert r.objective < bound
    assert r.objective == f(r.x)
    assert len(r.history) == r.iterations
