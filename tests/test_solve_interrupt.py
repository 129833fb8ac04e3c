"""Ctrl-C during long solves and the lock order of Model.solve, each run in a
child process with a timeout so that a run that does not stop, or a
deadlock, fails the test instead of hanging the suite. The seconds from the
signal to the child's report go to the failure messages; only a generous
bound is asserted (benchmarks/bench_interrupt.py prints the figures)."""

import os
import subprocess
import sys
import textwrap

import pytest

import kerno_opt as kx
from helpers import SignalChild, child_env, interrupt_children

SANITIZED = bool(os.environ.get("KERNO_SANITIZED"))

MODELS = """
import kerno_opt as kx
from busy_models import market_split, random_lp, rosenbrock_chain, tiny

tiny().solve()  # HiGHS's banner comes out before the run under test
"""

# The child builds the run, says "ready", runs it and reports how it ended;
# the same interpreter then solves a small model.
CHILD = """
{models}
{setup}
print("ready", flush=True)
try:
    answer = run()
    print("finished", answer.status, flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
print("afterwards", tiny().solve().objective, flush=True)
"""


# Each run below goes on for at least six seconds after its signal on its own
# (OSQP, the shortest, about eight in all), so a stop within this bound came
# from the signal. A stop waits for the package's next poll: Clarabel polls
# once an iteration, after a set-up that takes over a second under the
# sanitizers on two cores.
STOPPED_BY_THE_SIGNAL = 4.0


def interrupt_child(setup, delay=2.0, timeout=90):
    """Run a child, send SIGINT `delay` seconds after it is ready; returns the
    seconds from the signal to the child's report, its lines after "ready"
    and its standard error."""
    code = CHILD.format(models=MODELS, setup=textwrap.dedent(setup))
    children = {"run": SignalChild(code, delay)}
    report, latency, rest, stderr = interrupt_children(children, timeout, timeout)["run"]
    return latency, [report.rstrip("\n")] + rest, stderr


HIGHS_CASES = {
    "milp": "m = market_split()\nrun = lambda: m.solve(time_limit=300.0)",
    "relaxation shortcut": "m = random_lp(1000, 4000, 20, integer=True)\nrun = lambda: m.solve(time_limit=300.0)",
    "resolve": "ph = kx.PersistentHighs.from_model(model=market_split(), time_limit=300.0)\nrun = ph.resolve",
}


@pytest.mark.parametrize("setup", HIGHS_CASES.values(), ids=HIGHS_CASES.keys())
def test_highs_runs_end_with_keyboard_interrupt_at_the_signal(setup):
    latency, lines, stderr = interrupt_child(setup)
    assert lines == ["interrupted", "afterwards 1.0"]
    assert stderr == ""  # nothing printed with verbose off
    assert latency < STOPPED_BY_THE_SIGNAL, f"stopped {latency:.2f} s after the signal"


OTHER_CASES = {
    "osqp": "m = random_lp(1500, 3000, 10)\nrun = lambda: m.solve(solver='osqp', time_limit=300.0)",
    "clarabel": "m = random_lp(3000, 12000, 40)\nrun = lambda: m.solve(solver='clarabel', time_limit=300.0)",
    "ipopt": "m = rosenbrock_chain()\nrun = lambda: m.solve(time_limit=300.0, warm_start=[-1.2] * 1500)",
}


@pytest.mark.parametrize("setup", OTHER_CASES.values(), ids=OTHER_CASES.keys())
def test_other_solvers_end_with_keyboard_interrupt_at_the_signal(setup):
    if SANITIZED and "rosenbrock" in setup:
        pytest.skip("CasADi's IPOPT plugin cannot be loaded under AddressSanitizer")
    latency, lines, stderr = interrupt_child(setup)
    # OSQP and CasADi write a line of their own about the stop; Clarabel
    # stops silently.
    assert [line for line in lines if line != "Solver interrupted"] == ["interrupted", "afterwards 1.0"]
    if "clarabel" in setup:
        assert lines == ["interrupted", "afterwards 1.0"] and stderr == ""
    assert latency < STOPPED_BY_THE_SIGNAL, f"stopped {latency:.2f} s after the signal"


def test_a_handler_that_does_not_raise_lets_the_solve_finish():
    setup = """
    import signal
    seen = []
    signal.signal(signal.SIGINT, lambda *args: seen.append(args[0]))
    m = market_split()
    run = lambda: m.solve(time_limit=3.0)
    """
    _, lines, stderr = interrupt_child(setup)
    assert lines == ["finished time_limit", "afterwards 1.0"]
    assert stderr == ""


TWO_MODELS = """
import sys, threading
import kerno_opt as kx

barrier = threading.Barrier(2)

class SizeOf:
    # A time limit whose conversion reads the other model, once both solves
    # are converting their options.
    def __init__(self, other):
        self.other = other
    def __float__(self):
        barrier.wait(timeout=10)
        return 10.0 + self.other.num_vars

def model():
    m = kx.Model()
    x = m.variable("x", 0, 2)
    m.maximize(x)
    return m

a, b = model(), model()
answers = {}

def use(m, other, key):
    answers[key] = {call}

threads = [threading.Thread(target=use, args=(m, o, k)) for m, o, k in ((a, b, "a"), (b, a, "b"))]
for t in threads:
    t.start()
for t in threads:
    t.join()
print(sorted(answers.items()))
"""

TWO_MODEL_CALLS = {
    "solve": ("(lambda r: (r.status, r.objective))(m.solve(time_limit=SizeOf(other), solver='scipy'))",
              "[('a', ('optimal', 2.0)), ('b', ('optimal', 2.0))]"),
    "from_model": ("kx.PersistentHighs.from_model(model=m, time_limit=SizeOf(other)).num_cols()",
                   "[('a', 1), ('b', 1)]"),
}


@pytest.mark.parametrize("call, expected", TWO_MODEL_CALLS.values(), ids=TWO_MODEL_CALLS.keys())
def test_two_threads_whose_options_read_each_others_model_finish(call, expected):
    code = TWO_MODELS.replace("{call}", call)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=child_env(), timeout=60)
    assert done.stdout.splitlines()[-1] == expected  # after HiGHS's banner
    assert done.returncode == 0


def test_options_are_converted_before_the_lock():
    # A conversion that uses the model it is solving for no longer meets the
    # model's own lock.
    m = kx.Model()
    x = m.variable("x", 0, 3)
    m.maximize(x)

    class Limit:
        def __float__(self):
            return float(m.num_vars)

    r = m.solve(time_limit=Limit())
    assert r.status == "optimal" and r.objective == 3.0
