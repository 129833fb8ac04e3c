"""Ctrl-C during the module's own long loops: each run, in a child interpreter,
ends with KeyboardInterrupt soon after SIGINT and leaves the interpreter (and
any Model it read) usable."""

import os

import pytest

from helpers import SignalChild, interrupt_children

# The objectives are C callables: they run no bytecode, so only the module's
# own checks can see the signal. `down` answers 0, -1, -2, ... and so keeps
# improving: no stopping test ever ends a run.
PRELUDE = """
import functools, itertools, math
import kerno_opt as kx

def counter():
    return functools.partial(next, itertools.count(0.0, -1.0))

down, down2 = counter(), counter()
B5 = [(-1.0, 1.0)] * 5
"""

CHILD = """
{setup}
print("ready", flush=True)
try:
    {call}
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
{after}
print("usable", kx.solve_de(sum, [(0.0, 1.0)], max_generations=3).evaluations, flush=True)
"""

IIS_SETUP = """
m = kx.Model()
xs = m.variables("x", 30000, 0, 1)
for x in xs:
    m.add(x >= 0.5)
m.add(kx.sum(xs[:2]) <= 0.5)
r = m.solve()
"""

EXPORT_SETUP = """
m = kx.Model()
m.variables("y", 3 * 10**6, 0, 1)
"""

# name: (setup, call, checks after the interrupt, seconds before SIGINT)
CASES = {
    "de": ("", "kx.solve_de(down, B5, max_generations=10**9)", "", 2.0),
    # A Python function's own bytecode sees the signal; the module relies on it.
    "de_python_function": ("", "kx.solve_de(lambda x: down(x), B5, max_generations=10**9)", "", 2.0),
    "pso": ("", "kx.solve_pso(down, B5, max_iterations=10**9)", "", 2.0),
    "sa": ("", "kx.solve_sa(down, B5, max_iterations=10**12, cooling_rate=1.0)", "", 2.0),
    "cmaes_simple": ("", "kx.solve_cmaes(down, B5, max_generations=10**9, tol=-1.0)", "", 2.0),
    "cmaes_full": ("", "kx.solve_cmaes(down, B5, variant='full', max_generations=10**9, tol=-math.inf)", "", 2.0),
    "cmaes_full_400_dims": (
        "",
        "kx.solve_cmaes(down, [(-1.0, 1.0)] * 400, variant='full', max_generations=10**9, tol=-math.inf)",
        "",
        2.0,
    ),
    "portfolio": ("", "kx.solve_portfolio(down, B5, max_evals=10**12)", "", 2.0),
    "parallel_de": ("", "kx.solve_parallel_de(down, B5, max_generations=10**9)", "", 2.0),
    # Two arguments: next() refuses them, every term fails and scores +inf.
    "stochastic": ("", "kx.stochastic_solve(down, B5, [1.0, 2.0], max_generations=10**9)", "", 2.0),
    # max(rho, target) raises TypeError: every answer counts as zeros.
    "admm": ("", "kx.solve_admm([max, max], 3, max_iter=10**12, tol=-1.0)", "", 2.0),
    "pareto_weighted_sum": ("", "kx.pareto_frontier([down, down2], B5, n_points=10**9)", "", 2.0),
    "pareto_nsga2": ("", "kx.pareto_frontier([down, down2], B5, method='nsga2', generations=10**9)", "", 2.0),
    "pareto_nsga3": ("", "kx.pareto_frontier([down, down2], B5, method='nsga3', generations=10**9)", "", 2.0),
    # Sorting and selecting fronts of 40,000 members takes most of each generation.
    "pareto_nsga2_large_fronts": (
        "",
        "kx.pareto_frontier([down, down2], B5, method='nsga2', pop_size=20000, generations=10**9)",
        "",
        2.0,
    ),
    "infeasibility_filter": (
        IIS_SETUP,
        "r.infeasibility_report()",
        "print('after', r.status, m.num_vars, flush=True)",
        2.0,
    ),
    # The export takes about two seconds here: the signal comes sooner.
    "export_python": (
        EXPORT_SETUP,
        "m.to_python()",
        "print('after', m.num_vars, m.to_lp().endswith('End\\n'), flush=True)",
        0.5,
    ),
}

EXPECTED_AFTER = {
    "infeasibility_filter": "after infeasible 30000",
    "export_python": f"after {3 * 10**6} True",
}


def child(name):
    setup, call, after, delay = CASES[name]
    return SignalChild(PRELUDE + CHILD.format(setup=setup, call=call, after=after), delay)


@pytest.fixture(scope="module")
def outcomes():
    # A few children at a time, so that they do not crowd the machine.
    names = list(CASES)
    results = {}
    for k in range(0, len(names), 6):
        results.update(interrupt_children({n: child(n) for n in names[k:k + 6]}))
    return results


@pytest.mark.skipif(os.name != "posix", reason="SIGINT is sent with os.kill")
@pytest.mark.parametrize("name", list(CASES))
def test_sigint_ends_the_run_with_keyboard_interrupt(outcomes, name):
    line, took, lines, err = outcomes[name]
    assert line == "interrupted\n", (line, err)
    # Generous for slow builds; the checks come every few microseconds.
    assert took < 1.0
    if name in EXPECTED_AFTER:
        assert lines[0] == EXPECTED_AFTER[name]
    assert lines[-1] == "usable 40", err
