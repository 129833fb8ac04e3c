"""Ctrl-C during the module's own long loops: each run, in a child interpreter,
ends with KeyboardInterrupt soon after SIGINT and leaves the interpreter (and
any Model it read) usable. Every black-box driver ends the same way with the
exception any signal handler raises, wherever the signal lands."""

import json
import os
import subprocess
import sys

import pytest

from busy_models import BLACK_BOX_DRIVERS, BLACK_BOX_OBJECTIVES
from helpers import SignalChild, child_env, interrupt_children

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


# A signal handler's own exception (an alarm's TimeoutError) during a
# black-box run ends the run with it, on every driver, wherever it lands:
# inside an evaluation (which used to score it +inf and run on), inside one
# that swallows it, between evaluations (a built-in objective runs no
# bytecode) or inside a Model.solve the objective runs.
BLACK_BOX_PRELUDE = """
import functools, itertools, json, math, signal, sys, time
import kerno_opt as kx
""" + BLACK_BOX_OBJECTIVES + """KIND = {kind}
def alarm(signum, frame):
    raise TimeoutError("alarm")
signal.signal(signal.SIGALRM, alarm)
start = time.perf_counter()
signal.setitimer(signal.ITIMER_REAL, 0.3)
try:
    {call}
    outcome = "finished"
except BaseException as e:
    outcome = type(e).__name__ + ": " + str(e)
seconds = time.perf_counter() - start - 0.3
signal.setitimer(signal.ITIMER_REAL, 0)
print("REPORT", json.dumps([outcome, seconds, signal.getsignal(signal.SIGALRM) is alarm]), flush=True)
"""

KINDS = ("inside", "swallowing", "between", "nested")


def run_black_box(cases, timeout=120):
    """(driver, kind) -> (outcome, seconds from the alarm, handler back), a
    few children at a time."""
    reports = {}
    cases = list(cases)
    for k in range(0, len(cases), 8):
        children = {}
        for driver, kind in cases[k:k + 8]:
            code = BLACK_BOX_PRELUDE.format(kind=kind, call=BLACK_BOX_DRIVERS[driver])
            children[driver, kind] = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE,
                                                      stderr=subprocess.PIPE, text=True, env=child_env())
        for case, child in children.items():
            out, err = child.communicate(timeout=timeout)
            lines = [line for line in out.splitlines() if line.startswith("REPORT ")]
            assert lines, (case, err[-2000:])
            reports[case] = json.loads(lines[-1][len("REPORT "):])
    return reports


@pytest.fixture(scope="module")
def black_box_reports():
    return run_black_box((d, k) for d in BLACK_BOX_DRIVERS for k in KINDS)


@pytest.mark.skipif(os.name != "posix", reason="the alarm is SIGALRM")
@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("driver", list(BLACK_BOX_DRIVERS))
def test_a_signal_handlers_exception_ends_every_black_box_run(black_box_reports, driver, kind):
    outcome, seconds, handler_back = black_box_reports[driver, kind]
    assert [outcome, handler_back] == ["TimeoutError: alarm", True], (driver, kind, seconds)
    assert seconds < 1.0, (driver, kind, seconds)  # generous: the checks come every few microseconds


@pytest.mark.skipif(os.name != "posix", reason="the alarm is SIGALRM")
def test_an_objectives_own_exception_still_scores_and_the_run_ends_on_the_alarm_alone():
    # Every evaluation fails: each scores +inf (zeros for ADMM) and the run
    # goes on until the alarm's exception ends it.
    reports = run_black_box((d, "failing") for d in BLACK_BOX_DRIVERS)
    for case, (outcome, seconds, handler_back) in reports.items():
        assert [outcome, handler_back] == ["TimeoutError: alarm", True], (case, seconds)
