"""What a solving path leaves behind after a signal: every path, in child
interpreters, gets a signal from another process at a set moment of its run
(the package's hold on the interpreter lock does not matter then) and reports
how the run ended, how long after the signal, whether the caller's frame and
the Highs objects were freed and whether the SIGINT handler is the caller's
again. The seconds go to the failure messages; only generous bounds are
asserted."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

from helpers import child_env

SANITIZED = bool(os.environ.get("KERNO_SANITIZED"))

PRELUDE = """
import _thread, gc, json, os, signal, subprocess, sys, time, weakref
import highspy
import kerno_opt as kx
from busy_models import dense_qp, market_split, quick_lp, random_lp, rosenbrock_chain

def live_highs():
    gc.collect()
    return sum(isinstance(o, highspy.Highs) for o in gc.get_objects())

class Marker:
    pass

def attempt(run, signame, delay):
    # `marker` lives in this frame, which a kept traceback would keep.
    marker = Marker()
    killer = subprocess.Popen(["sh", "-c", f"sleep {delay}; kill -{signame} {os.getpid()}"])
    start = time.perf_counter()
    try:
        outcome = "finished " + run().status
    except BaseException as e:
        outcome = type(e).__name__
    seconds = round(time.perf_counter() - start - delay, 2)
    killer.wait()
    return outcome, seconds, weakref.ref(marker)

kx.Model().solve()  # HiGHS's banner before anything is read
"""

# path: (set-up, the run); {limit} is the solve's time limit.
PATHS = {
    "highs": ("m = random_lp(1000, 4000, 20)", "m.solve(time_limit={limit})"),
    "highs_qp": ("m = dense_qp(1500)", "m.solve(solver='highs', time_limit={limit})"),
    "shortcut": ("m = random_lp(1000, 4000, 20, integer=True)", "m.solve(time_limit={limit})"),
    "milp": ("m = market_split()", "m.solve(time_limit={limit})"),
    # The caller's frame holds the PersistentHighs, as a user's would.
    "resolve": ("m = market_split()\ndef resolve(limit):\n    ph = kx.PersistentHighs.from_model(model=m, "
                "time_limit=limit)\n    return ph.resolve()", "resolve({limit})"),
    "minimize": ("objective, rows = quick_lp()", "kx.minimize(objective, rows, time_limit={limit})"),
    "osqp": ("m = random_lp(1500, 3000, 10)", "m.solve(solver='osqp', time_limit={limit})"),
    "clarabel": ("m = random_lp(3000, 12000, 40)", "m.solve(solver='clarabel', time_limit={limit})"),
    "ipopt": ("m = rosenbrock_chain()", "m.solve(time_limit={limit}, warm_start=[-1.2] * 1500)"),
    "slsqp": ("m = dense_qp(800)", "m.solve(solver='scipy', time_limit={limit})"),
}

CHILD = """
{prelude}
{handler}
{setup}
before = signal.getsignal(signal.SIGINT)
report = []
for delay in {delays}:
    outcome, seconds, marker = attempt(lambda: {run}, "{signame}", delay)
    gc.collect()
    report.append([outcome, seconds, marker() is None, signal.getsignal(signal.SIGINT) is before])
print("REPORT", json.dumps({{"runs": report, "live_highs": live_highs(), "extra": {extra}}}), flush=True)
"""


def run_paths(paths, signame="INT", handler="", delays=(1.0,), limit=300.0, extra="None", timeout=240):
    """Start one child per path at once; per path the parsed report. `delays`
    (seconds from the start of each run to its signal) may be given per path."""
    children = {}
    for path in paths:
        if SANITIZED and path == "ipopt":
            continue  # CasADi's IPOPT plugin cannot be loaded under AddressSanitizer
        setup, run = PATHS[path]
        code = CHILD.format(prelude=PRELUDE, handler=textwrap.dedent(handler), setup=setup,
                            run=run.format(limit=limit),
                            delays=list(delays.get(path, (1.0,)) if isinstance(delays, dict) else delays), signame=signame, extra=extra)
        children[path] = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE, text=True, env=child_env())
    reports = {}
    for path, child in children.items():
        out, err = child.communicate(timeout=timeout)
        lines = [line for line in out.splitlines() if line.startswith("REPORT ")]
        assert lines, f"{path}: no report; stderr: {err[-2000:]}"
        reports[path] = json.loads(lines[-1][len("REPORT "):])
    return reports


def seconds_of(reports):
    return {path: [r[1] for r in rep["runs"]] for path, rep in reports.items()}


# A handler that raises, with a second Ctrl-C pending meanwhile: the second
# one meets the run as it ends (and, before, left the relay in place for good).
TWICE = """
calls = []
def twice(signum, frame):
    calls.append(signum)
    if len(calls) % 2 == 1:
        _thread.interrupt_main()
    raise KeyboardInterrupt
signal.signal(signal.SIGINT, twice)
"""


def test_ctrl_c_leaves_nothing_behind_on_every_path():
    # Three interrupted resolves (each a new PersistentHighs) used to leave
    # three Highs objects alive: the poll stayed on them, holding the
    # KeyboardInterrupt, whose traceback held the caller's frame.
    reports = run_paths(PATHS, handler=TWICE, delays=(1.0, 1.0, 1.0) , extra="len(calls)")
    latencies = seconds_of(reports)
    for path, rep in reports.items():
        assert [r[0] for r in rep["runs"]] == ["KeyboardInterrupt"] * 3, (path, rep, latencies)
        # frame freed, the caller's handler back
        assert [r[2:] for r in rep["runs"]] == [[True, True]] * 3, (path, rep)
        assert rep["live_highs"] == 0, (path, rep)
        # each Ctrl-C and the second one it made pending were both handled
        assert rep["extra"] == 6, (path, rep)
        assert max(r[1] for r in rep["runs"]) < 10.0, latencies


ALARM = """
def alarm(signum, frame):
    raise TimeoutError("alarm")
signal.signal(signal.SIGALRM, alarm)
"""


def test_every_path_raises_the_exception_of_any_signals_handler():
    # SIGALRM's TimeoutError, not only SIGINT's KeyboardInterrupt: IPOPT
    # returned "unknown" and the relaxation shortcut dropped it. OSQP looks
    # at no signal but SIGINT, so its error comes when OSQP ends (limit 4 s).
    reports = run_paths(PATHS, signame="ALRM", handler=ALARM, limit=4.0)
    latencies = seconds_of(reports)
    for path, rep in reports.items():
        assert rep["runs"] == [["TimeoutError", rep["runs"][0][1], True, True]], (path, rep, latencies)
        assert rep["live_highs"] == 0, (path, rep)
        assert rep["runs"][0][1] < 10.0, latencies


NOOP = """
calls = []
signal.signal(signal.SIGINT, lambda signum, frame: calls.append(signum))
"""


def test_a_handler_that_does_not_raise_lets_each_path_run_on():
    # The handler runs once; every package but OSQP then solves on to its
    # answer (limit 5 s). OSQP, signalled well after its set-up (a second,
    # run alone so that the others do not stretch it), catches SIGINT itself
    # and stops at once: its answer is "unknown", with no point.
    reports = run_paths([p for p in PATHS if p != "osqp"], handler=NOOP, limit=5.0, extra="len(calls)")
    reports.update(run_paths(["osqp"], handler=NOOP, delays=(3.0,), limit=8.0, extra="len(calls)"))
    for path, rep in reports.items():
        (outcome, _, freed, restored), = rep["runs"]
        assert [freed, restored, rep["extra"]] == [True, True, 1], (path, rep)
        if path == "osqp":
            assert outcome == "finished unknown", rep
        else:
            assert outcome.startswith("finished") and outcome != "finished unknown", (path, rep)


# Signals while the model is converted and the package set up, before the
# first iteration: IPOPT's conversion to CasADi takes about a second, OSQP's
# factorisation and Clarabel's set-up about as long.
EARLY = {"ipopt": (0.1, 0.3, 0.5, 0.7, 0.9), "osqp": (0.05, 0.2, 0.4, 0.6), "clarabel": (0.1, 0.4, 0.8, 1.2)}


@pytest.mark.parametrize("path", EARLY)
def test_a_signal_during_conversion_and_set_up_is_not_lost(path):
    # CasADi's operators dropped the KeyboardInterrupt raised inside them,
    # and the solve ran to its end without one.
    reports = run_paths([path], delays=EARLY[path], limit=8.0)
    if not reports:
        pytest.skip("CasADi's IPOPT plugin cannot be loaded under AddressSanitizer")
    rep = reports[path]
    assert [r[0] for r in rep["runs"]] == ["KeyboardInterrupt"] * len(EARLY[path]), (rep, seconds_of(reports))
    assert all(r[2] and r[3] for r in rep["runs"]), rep
