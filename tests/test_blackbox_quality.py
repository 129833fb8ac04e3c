"""Sanity of the optimisers on standard functions (minimum 0 for all three).

The defaults stop DE and PSO once the best value has moved less than 1e-8 in
10 generations; with 10 * dim members DE reaches that plateau early at dim 10,
so the tight rows there use tol=0 (run every generation). SA keeps its step
at a tenth of the box width, so it finds the basin but not the last digits.
"""

import pytest

import kerno_opt as ko
from helpers import rastrigin, rosenbrock, sphere


FUNCS = {"sphere": (sphere, 5.12), "rosenbrock": (rosenbrock, 5.0), "rastrigin": (rastrigin, 5.12)}
SOLVERS = {"de": ko.solve_de, "pso": ko.solve_pso, "sa": ko.solve_sa, "parallel_de": ko.solve_parallel_de}


@pytest.mark.parametrize(
    "solver, func, dim, options, below",
    [
        # Defaults.
        ("de", "sphere", 2, {}, 1e-4),
        ("pso", "sphere", 2, {}, 1e-3),
        ("sa", "sphere", 2, {}, 1e-2),
        ("parallel_de", "sphere", 2, {}, 1e-6),
        ("pso", "sphere", 10, {}, 1e-6),
        ("sa", "sphere", 10, {}, 5.0),
        ("de", "rosenbrock", 2, {}, 1.0),
        ("pso", "rosenbrock", 2, {}, 0.1),
        ("sa", "rosenbrock", 2, {}, 0.05),
        ("parallel_de", "rosenbrock", 2, {}, 0.5),
        ("pso", "rosenbrock", 10, {}, 10.0),
        ("de", "rastrigin", 2, {}, 5.0),
        ("pso", "rastrigin", 2, {}, 5.0),
        ("sa", "rastrigin", 2, {}, 0.5),
        ("parallel_de", "rastrigin", 2, {}, 8.0),
        # Defaults at dim 10, where the early stop of DE shows (it starts near
        # 31, 19550 and 77; on Rastrigin it stops without improving at all).
        ("de", "sphere", 10, {}, 20.0),
        ("parallel_de", "sphere", 10, {}, 25.0),
        ("de", "rosenbrock", 10, {}, 1e4),
        ("parallel_de", "rosenbrock", 10, {}, 5e3),
        ("sa", "rosenbrock", 10, {}, 200.0),
        ("pso", "rastrigin", 10, {}, 120.0),
        ("sa", "rastrigin", 10, {}, 80.0),
        # Every generation.
        ("de", "sphere", 10, {"tol": 0}, 1e-8),
        ("de", "rosenbrock", 2, {"tol": 0}, 1e-12),
        ("de", "rosenbrock", 10, {"tol": 0}, 0.1),
        ("de", "rastrigin", 10, {"tol": 0}, 50.0),
        ("pso", "rastrigin", 2, {"tol": 0}, 1e-9),
        ("pso", "rastrigin", 10, {"tol": 0}, 15.0),
    ],
)
def test_reaches_near_the_minimum(solver, func, dim, options, below):
    f, half = FUNCS[func]
    r = SOLVERS[solver](f, [(-half, half)] * dim, **options)
    assert r.objective < below
    assert r.objective == f(r.x) and all(-half <= v <= half for v in r.x)


def test_scenario_mean_minimum():
    # The mean of (x - c)^2 over c in {-1, 0.5, 2} is smallest at x = 0.5.
    r = ko.stochastic_solve(lambda x, c: (x[0] - c) ** 2 + (x[1] + c) ** 2, [(-5, 5)] * 2, [-1.0, 0.5, 2.0], tol=0)
    assert abs(r.x[0] - 0.5) < 1e-3 and abs(r.x[1] + 0.5) < 1e-3
    assert abs(r.objective - 2 * 1.5) < 1e-5  # twice the variance of the scenarios
