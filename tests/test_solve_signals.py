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

import kerno_opt as kx
from busy_models import dense_qp, market_split, quick_lp, random_lp, rosenbrock_chain, tiny  # noqa: F401 (SMALL runs)
from helpers import CTRL_C, SIGACTION, child_env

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
# Imported before any signal: an import that Ctrl-C stops leaves numpy's
# extension half-loaded, and every later import of scipy fails ("cannot
# load module more than once per process"), Python's own way (seen under
# AddressSanitizer, where scipy's first import outlasts the second before
# the signal).
import clarabel, osqp, scipy.optimize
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


# A handler's own change stands: the usual "the first Ctrl-C stops gently,
# the second one aborts" installs another handler during the run, and the
# run used to put the first one back when it ended.
HANDOVER = """
def second(signum, frame):
    raise KeyboardInterrupt
def first(signum, frame):
    signal.signal(signal.SIGINT, second)  # the next Ctrl-C aborts
    raise KeyboardInterrupt
signal.signal(signal.SIGINT, first)
"""


def test_a_handler_installed_during_the_run_stays_on_every_path():
    reports = run_paths(PATHS, handler=HANDOVER, extra="signal.getsignal(signal.SIGINT) is second")
    for path, rep in reports.items():
        (outcome, _, freed, first_back), = rep["runs"]
        assert [outcome, freed, first_back, rep["extra"]] == ["KeyboardInterrupt", True, False, True], (path, rep)


# Nothing stays installed, whatever handlers raise: with SIGINT come twelve
# more signals whose handlers raise while a run relays them; the run stops on
# the first and the others meet it as it puts the handlers back (giving up
# after eight tries left a relay installed for good). Each handler runs
# once, and every one is the caller's again afterwards.
#
# All thirteen are sent in one step, by a thread that holds the interpreter
# lock throughout (one C call, no bytecode in between), to the main thread
# alone: sent one by one, or to the process (whose signal any thread may
# take, and a descheduled one takes late), a signal that comes while the
# SIGINT handler is being entered runs its own handler at the first line of
# that one, which then never runs its body and the run ends on the other's
# exception instead (the interpreter's own way with handlers, seen under
# load). Signals sent to one thread all reach it before it runs on.
BURST = """
SIGNALS = [signal.SIGUSR1, signal.SIGUSR2] + [signal.SIGRTMIN + i for i in range(10)]
calls = []
def raising(signum, frame):
    calls.append(signum)
    if signal.getsignal(signum) is not raising:  # relayed: a run is on
        raise RuntimeError(signum)
for s in SIGNALS:
    signal.signal(s, raising)
def interrupt(signum, frame):
    calls.append(signum)
    raise KeyboardInterrupt
signal.signal(signal.SIGINT, interrupt)
sent = _thread.allocate_lock()
sent.acquire()
MAIN = _thread.get_ident()
def send_all(delay):
    time.sleep(delay)
    list(map(signal.pthread_kill, [MAIN] * 13, [signal.SIGINT] + SIGNALS))
    sent.release()
def settled():
    # Every signal sent, then the handlers still pending run (after one
    # raised, the interpreter looks again only when asked).
    sent.acquire()
    signal.pthread_kill(_thread.get_ident(), 0)
    return [sorted(calls) == sorted([signal.SIGINT] + SIGNALS),
            all(signal.getsignal(s) is raising for s in SIGNALS) and signal.getsignal(signal.SIGINT) is interrupt]
"""

BURST_CHILD = """
{prelude}
{handler}
{setup}
try:
    {run}
    outcome = "finished"
except BaseException as e:
    outcome = type(e).__name__
print("REPORT", json.dumps([outcome] + settled()), flush=True)
"""


def test_raising_handlers_pending_as_the_run_ends_leave_no_relay_on_any_path():
    children = {}
    for path, (setup, run) in PATHS.items():
        if SANITIZED and path == "ipopt":
            continue
        sender = "_thread.start_new_thread(send_all, (1.0,))\n"
        code = BURST_CHILD.format(prelude=PRELUDE, handler=BURST, setup=setup + "\n" + sender,
                                  run=run.format(limit=300.0))
        children[path] = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE, text=True, env=child_env())
    for path, child in children.items():
        out, err = child.communicate(timeout=240)
        lines = [line for line in out.splitlines() if line.startswith("REPORT ")]
        assert lines, (path, err[-2000:])
        report = json.loads(lines[-1][len("REPORT "):])
        if path == "osqp" and report[0] == "RuntimeError":
            # OSQP's own handler takes the SIGINT; when the other signals are
            # already pending as its solve returns, the first of their
            # handlers ends the run before OSQP's answer is read, and that
            # SIGINT stays OSQP's. Every handler is the caller's again all
            # the same.
            assert report[2] is True, (path, out, err[-2000:])
            continue
        assert report == ["KeyboardInterrupt", True, True], (path, out, err[-2000:])


# Small runs of every path, for the cases below that need the run itself
# and not a signal during it.
SMALL = {
    "highs": "tiny().solve()",
    "highs_qp": "dense_qp(40).solve(solver='highs')",
    "shortcut": "random_lp(20, 20, 4, integer=True).solve()",
    "milp": "market_split(1, 8).solve()",
    "resolve": "kx.PersistentHighs.from_model(model=market_split(1, 8)).resolve()",
    "minimize": "kx.minimize(*quick_lp(20, 20, 4))",
    "osqp": "random_lp(20, 20, 4).solve(solver='osqp')",
    "clarabel": "random_lp(20, 20, 4).solve(solver='clarabel')",
    "ipopt": "rosenbrock_chain(5).solve()",
    "slsqp": "dense_qp(40).solve(solver='scipy')",
    "solve_de": "kx.solve_de(lambda x: sum(x), [(0.0, 1.0)] * 2, max_generations=5)",
}


def small_runs():
    return {path: run for path, run in SMALL.items() if not (SANITIZED and path == "ipopt")}


def run_child(code, timeout=240):
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=child_env(),
                           timeout=timeout)
    lines = [line for line in child.stdout.splitlines() if line.startswith("REPORT ")]
    assert lines, child.stderr[-3000:]
    return json.loads(lines[-1][len("REPORT "):])


# Dispositions the run did not set are left as found: signal.signal()
# registers the interpreter's C handler again, so a C library's own choice
# for a signal that also has a Python handler (SIG_IGN set with libc's
# signal(), here) was gone after any solve on the main thread.
C_ACTIONS = SIGACTION + """
import json, signal
import kerno_opt as kx
from busy_models import dense_qp, market_split, quick_lp, random_lp, rosenbrock_chain, tiny

def actions():
    return {{int(s): action(s) for s in signal.valid_signals()}}

tiny().solve()  # HiGHS's banner, and packages imported, before the first reading
signal.signal(signal.SIGUSR1, lambda signum, frame: None)
libc.signal(signal.SIGUSR1, 1)  # SIG_IGN at C level, the Python handler kept
signal.signal(signal.SIGUSR2, lambda signum, frame: None)
report = {{}}
for path, run in {runs}.items():
    before = actions()
    eval(run)
    after = actions()
    report[path] = [after[signal.SIGUSR1][0], sorted(s for s in before if before[s] != after[s])]
print("REPORT", json.dumps(report), flush=True)
"""


def test_every_path_leaves_each_signals_c_level_action_as_found():
    report = run_child(C_ACTIONS.format(runs=small_runs()))
    assert report == {path: [1, []] for path in small_runs()}


# A solve on a thread that is the first to import `threading` (one started
# with _thread, from C or by an embedding application): threading then takes
# that thread for the main one, the solve raised "signal only works in main
# thread of the main interpreter", and the real main thread got no relays
# afterwards (IPOPT swallowed a handler's exception again).
FIRST_IMPORT = """
import _thread, json, signal, sys, time
first = "threading" not in sys.modules
worker = {{}}
done = _thread.allocate_lock()
done.acquire()
def work():
    try:
        import kerno_opt as kx
        from busy_models import dense_qp, market_split, quick_lp, random_lp, rosenbrock_chain, tiny
        for path, run in {runs}.items():
            r = eval(run)
            worker[path] = getattr(r, "status", "finished")
    except BaseException as e:
        worker["error"] = repr(e)
    finally:
        done.release()
_thread.start_new_thread(work, ())
done.acquire()
import threading
import kerno_opt as kx
from busy_models import rosenbrock_chain
def alarm(signum, frame):
    raise TimeoutError("alarm")
signal.signal(signal.SIGALRM, alarm)
main = {{"threading_mistaken": threading.main_thread().ident != threading.get_ident()}}
steps = iter(range(0, -10**9, -1))
def slow(x):
    time.sleep(0.0005)  # the alarm lands here
    return next(steps)
for name, run in [("solve_de", lambda: kx.solve_de(slow, [(0.0, 1.0)] * 2, max_generations=10**9)),
                  ("ipopt", lambda: rosenbrock_chain().solve(warm_start=[-1.2] * 1500))][:{main_runs}]:
    signal.setitimer(signal.ITIMER_REAL, 0.5)
    try:
        main[name] = "finished " + getattr(run(), "status", "")
    except BaseException as e:
        main[name] = repr(e)
    signal.setitimer(signal.ITIMER_REAL, 0)
print("REPORT", json.dumps({{"first": first, "worker": worker, "main": main}}), flush=True)
"""


def test_a_solve_on_a_thread_that_first_imports_threading_runs_and_the_main_thread_keeps_its_relays():
    runs = small_runs()
    report = run_child(FIRST_IMPORT.format(runs=runs, main_runs=1 if SANITIZED else 2))
    statuses = {path: getattr(eval(run), "status", "finished") for path, run in runs.items()}  # here, on the main thread
    main = {"threading_mistaken": True, "solve_de": "TimeoutError('alarm')"}
    if not SANITIZED:
        main["ipopt"] = "TimeoutError('alarm')"
    assert report == {"first": True, "worker": statuses, "main": main}


# Ctrl-C never goes deaf after OSQP on threads: OSQP saves the C-level
# SIGINT action as its solve starts and puts it back as it ends, with the
# interpreter lock released. Two solves that overlapped (A starts first, B
# ends last) left OSQP's own C handler installed for good. The calls here
# overlap; how their solves then take turns is the module's business.
OSQP_THREADS = SIGACTION + CTRL_C + """
import json, os, signal, threading, time
import kerno_opt as kx
from busy_models import random_lp

def sigint_action():
    return action(signal.SIGINT)[0]

models = {"A": random_lp(1500, 3000, 10), "B": random_lp(1500, 3000, 10)}
windows, statuses = {}, {}
a_called = threading.Event()
def solve(name, limit):
    if name == "B":
        a_called.wait()
        time.sleep(0.3)
    else:
        a_called.set()
    start = time.perf_counter()
    statuses[name] = models[name].solve(solver="osqp", time_limit=limit).status
    windows[name] = [start, time.perf_counter()]
before = sigint_action()
threads = [threading.Thread(target=solve, args=("A", 1.0)), threading.Thread(target=solve, args=("B", 2.5))]
for t in threads:
    t.start()
for t in threads:
    t.join()
after = sigint_action()
(a0, a1), (b0, b1) = windows["A"], windows["B"]
print("REPORT", json.dumps([statuses, a0 < b0 < min(a1, b1), after == before, ctrl_c(), windows]), flush=True)
"""


def test_overlapping_osqp_solves_on_two_threads_leave_ctrl_c_working():
    statuses, overlapping_calls, action_back, heard, windows = run_child(OSQP_THREADS)
    assert [statuses, overlapping_calls, action_back, heard] == [
        {"A": "time_limit", "B": "time_limit"}, True, True, "KeyboardInterrupt"], windows
