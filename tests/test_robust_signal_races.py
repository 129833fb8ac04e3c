"""Signals that meet a run at an awkward moment, each in a child interpreter
with a timeout (a hang is reported as one): another thread changing SIGINT's
C-level action (OSQP) while runs relay handlers, handlers installed during
a run, the wakeup file descriptor while handlers are put back, a handler
that solves with OSQP inside an OSQP solve, a fork while OSQP solves, a
handler's own change while handlers are put back, and a second raising
handler while a run already ends on a first."""

import json
import os
import signal
import subprocess
import sys
import tempfile
import time

import pytest

from busy_models import BLACK_BOX_DRIVERS, BLACK_BOX_OBJECTIVES
from helpers import CTRL_C, SIGACTION, child_env
from test_solve_signals import PATHS, SANITIZED, SMALL

pytestmark = pytest.mark.skipif(os.name != "posix", reason="signals are sent with kill")


def run_children(codes, timeout, at_once=6):
    """Run the child interpreters of `codes` (name -> code), a few at a time;
    per name the report the child printed last ("REPORT <json>"), parsed, or
    a text saying how it failed (hung, or ended without a report)."""
    waiting, running, reports = list(codes.items()), {}, {}
    while waiting or running:
        while waiting and len(running) < at_once:
            name, code = waiting.pop(0)
            out, err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
            proc = subprocess.Popen([sys.executable, "-c", code], stdout=out, stderr=err, env=child_env())
            running[name] = (proc, out, err, time.monotonic())
        time.sleep(0.02)
        for name, (proc, out, err, started) in list(running.items()):
            hung = proc.poll() is None
            if hung and time.monotonic() - started <= timeout:
                continue
            if hung:
                proc.kill()
            proc.wait()
            out.seek(0)
            err.seek(0)
            lines = [line for line in out.read().decode(errors="replace").splitlines() if line.startswith("REPORT ")]
            tail = err.read().decode(errors="replace")[-1500:]
            if hung:
                reports[name] = f"hung: no end within {timeout} s; stderr: {tail}"
            elif lines:
                reports[name] = json.loads(lines[-1][len("REPORT "):])
            else:
                reports[name] = f"ended ({proc.returncode}) without a report; stderr: {tail}"
            out.close()
            err.close()
            del running[name]
    return reports


def solver_paths():
    return [p for p in PATHS if not (SANITIZED and p == "ipopt")]  # CasADi's IPOPT plugin and ASan


# A stale C-level action is never written back: OSQP saves SIGINT's action
# as its solve starts, installs its own handler and puts the saved one back
# as it ends, all without the interpreter lock, on a worker thread here;
# meanwhile the main thread's short calls relay SIGINT's handler, and one
# that read the action inside OSQP's window wrote OSQP's handler back after
# OSQP had put the saved one back: Ctrl-C did nothing for good. The worker
# solves through the module or with osqp directly (a problem that takes
# OSQP a few milliseconds, as the module's does). SIGUSR1 is ignored at C
# level under its Python handler, which stays so.
RACE = SIGACTION + CTRL_C + """
import json, os, signal, threading, time
import numpy as np
import osqp
import scipy.sparse as sp
import kerno_opt as kx
from busy_models import random_lp, tiny
lp = random_lp(20, 20, 4)
n = 20
A = sp.vstack([sp.random(n, n, density=0.2, random_state=1) + sp.identity(n), sp.identity(n)]).tocsc()
bounds = dict(l=np.r_[np.full(n, -np.inf), np.zeros(n)], u=np.r_[np.ones(n), np.full(n, 10.0)])
def module_osqp():
    lp.solve(solver="osqp")
def direct_osqp():
    s = osqp.OSQP()
    s.setup(sp.csc_matrix((n, n)), -np.ones(n), A, verbose=False, eps_abs=1e-8, eps_rel=1e-8, **bounds)
    s.solve(raise_error=False)
def solve_de():
    kx.solve_de(lambda x: sum(x), [(0.0, 1.0)] * 2, max_generations=1)
def highs():
    tiny().solve()
def python():
    sum([1.0, 2.0])
worker_call, main_call = {worker}, {main}
worker_call()
main_call()
signal.signal(signal.SIGUSR1, lambda signum, frame: None)
libc.signal(signal.SIGUSR1, 1)  # SIG_IGN at C level, the Python handler kept
before = action(signal.SIGINT)
stop = threading.Event()
def work():
    while not stop.is_set():
        worker_call()
worker = threading.Thread(target=work)
worker.start()
end = time.monotonic() + {seconds}
while time.monotonic() < end:
    main_call()
stop.set()
worker.join()
after = action(signal.SIGINT)
print("REPORT", json.dumps([after == before, ctrl_c(), action(signal.SIGUSR1)[0]]), flush=True)
"""

# Two seconds of the race met the fault in nearly every run on two cores.
RACE_SECONDS = 2.0

# (the worker's solves, the main thread's calls); the last, the interpreter
# alone on the main thread
RACES = [("module_osqp", "solve_de"), ("module_osqp", "highs"), ("direct_osqp", "solve_de"),
         ("direct_osqp", "highs"), ("direct_osqp", "python")]


@pytest.fixture(scope="module")
def race_reports():
    # Two at a time: each needs both threads running at once.
    codes = {race: RACE.format(worker=race[0], main=race[1], seconds=RACE_SECONDS) for race in RACES}
    return run_children(codes, timeout=60, at_once=2)


@pytest.mark.parametrize("worker, main", RACES)
def test_osqp_on_another_thread_never_leaves_its_sigint_action_behind(race_reports, worker, main):
    # [SIGINT's action as before, what SIGINT then raised, SIGUSR1's action: SIG_IGN]
    assert race_reports[worker, main] == [True, "KeyboardInterrupt", 1]


# A handler installed during the run counts as one set before it: the
# guide's "the first Ctrl-C stops gently, the second aborts" (`gentle`
# installs `abort`), the same for another signal's handler (`gentle`
# installs `usr1` for SIGUSR1, which had none), and a SIGALRM handler the
# objective itself installs. Each of those handlers raises; IPOPT returned
# "unknown" and every black-box driver scored the exception +inf and ran on.
# The signals come from another process, whatever the run does with the
# interpreter lock; the second once `gentle` ran (two pending at once are
# one). A run that does not end on the exception is stopped by SIGTERM,
# whose handler was set before it, some seconds on.
ADOPTED_SEND = """
import os, select, signal, sys, time
pid, first, second, ack = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3], int(sys.argv[4])
if second:
    time.sleep(first)
    os.kill(pid, signal.SIGINT)
    select.select([ack], [], [], 30.0)  # `gentle` ran
    time.sleep(0.3)
    os.kill(pid, getattr(signal, second))
print("sent", flush=True)
time.sleep(6.0)
os.kill(pid, signal.SIGTERM)
"""

ADOPTED = """
import functools, itertools, json, math, os, signal, subprocess, sys, time
import kerno_opt as kx
calls = []
ack_r, ack_w = os.pipe()
def abort(signum, frame):
    calls.append("abort")
    raise RuntimeError("abort")
def usr1(signum, frame):
    calls.append("usr1")
    raise RuntimeError("usr1")
def alarm(signum, frame):
    calls.append("alarm")
    raise TimeoutError("alarm")
def gentle(signum, frame):
    calls.append("gentle")
    signal.signal({installs})
    os.write(ack_w, b".")
class Hung(Exception):
    pass
def rescue(signum, frame):
    raise Hung("the run went on")
signal.signal(signal.SIGINT, gentle)
signal.signal(signal.SIGTERM, rescue)
sender = None
def go():
    global sender
    if sender is None:
        sender = subprocess.Popen([sys.executable, "-c", {send!r}, str(os.getpid()), "{first}", "{second}", str(ack_r)],
                                  stdout=subprocess.PIPE, text=True, pass_fds=[ack_r])
{setup}
{start}
try:
    outcome = "finished " + getattr({run}, "status", "")
except BaseException as e:
    outcome = f"{{type(e).__name__}}: {{e}}"
later = None
try:
    sender.stdout.readline()  # the second signal is out
    time.sleep(0.3)
except BaseException as e:  # a handler's exception after the call
    later = f"{{type(e).__name__}}: {{e}}"
sender.kill()
sender.wait()
print("REPORT", json.dumps({{"outcome": outcome, "later": later, "calls": calls, "stays": {stays}}}), flush=True)
"""

# way: (what `gentle` installs, the second signal, the handler that stays)
WAYS = {
    "gentle_then_abort": ("signal.SIGINT, abort", "SIGINT", "signal.getsignal(signal.SIGINT) is abort"),
    "another_signal": ("signal.SIGUSR1, usr1", "SIGUSR1", "signal.getsignal(signal.SIGUSR1) is usr1"),
}

SOLVER_SETUP = """
from busy_models import dense_qp, market_split, quick_lp, random_lp, rosenbrock_chain
kx.Model().solve()  # HiGHS's banner before anything is read
{setup}
"""

# The signals come from the start of OSQP's own solve (its set-up lets it
# solve on after a Ctrl-C) and of IPOPT's run (not during the conversion).
TRIGGERS = {
    "osqp": """
import osqp.interface
package_solve = osqp.interface.OSQP.solve
def solve(self, *args, **kwargs):
    go()
    return package_solve(self, *args, **kwargs)
osqp.interface.OSQP.solve = solve
""",
    "ipopt": """
import casadi
package_nlpsol = casadi.nlpsol
class Started:
    def __init__(self, solver):
        self.solver = solver
    def __call__(self, *args, **kwargs):
        go()
        return self.solver(*args, **kwargs)
    def __getattr__(self, name):
        return getattr(self.solver, name)
casadi.nlpsol = lambda *args, **kwargs: Started(package_nlpsol(*args, **kwargs))
""",
}


# A black-box objective that installs SIGALRM's handler at its first call;
# the alarm comes 0.3 s into the run.
OWN_ALARM = BLACK_BOX_OBJECTIVES + """
def installing(*args):
    if signal.getsignal(signal.SIGALRM) is not alarm:
        signal.signal(signal.SIGALRM, alarm)
    return {shape}(*args)
KIND = installing
signal.setitimer(signal.ITIMER_REAL, 0.3)
"""


def adopted_child(path, way):
    """The child of one path (a solver path, or "bb:<driver>") and one way
    (a key of WAYS, or "own_alarm:<objective>" for a black-box run)."""
    first = 0.3 if path.startswith("bb:") else 0.5 if path in TRIGGERS else 1.0
    if way.startswith("own_alarm"):  # no signal but the alarm (and SIGTERM)
        installs, second, stays = "signal.SIGINT, gentle", "", "signal.getsignal(signal.SIGALRM) is alarm"
    else:
        installs, second, stays = WAYS[way]
    if path.startswith("bb:"):
        run = BLACK_BOX_DRIVERS[path[3:]]
        setup = BLACK_BOX_OBJECTIVES + "KIND = inside\n"
        if way.startswith("own_alarm"):
            setup = OWN_ALARM.format(shape=way.split(":")[1])
    else:
        setup, run = PATHS[path]
        setup = SOLVER_SETUP.format(setup=setup) + TRIGGERS.get(path, "")
        run = run.format(limit=300.0)
    start = "" if path in TRIGGERS else "go()"
    return ADOPTED.format(installs=installs, send=ADOPTED_SEND, first=first, second=second, setup=setup, start=start,
                          run=run, stays=stays)


ADOPTED_CASES = [(path, way) for path in solver_paths() for way in WAYS] + [
    ("bb:" + driver, way) for driver in BLACK_BOX_DRIVERS
    for way in list(WAYS) + ["own_alarm:inside", "own_alarm:swallowing"]]


@pytest.fixture(scope="module")
def adopted_reports():
    return run_children({case: adopted_child(*case) for case in ADOPTED_CASES}, timeout=60)


@pytest.mark.parametrize("path, way", ADOPTED_CASES)
def test_a_handler_installed_during_the_run_ends_it_with_its_exception(adopted_reports, path, way):
    if way.startswith("own_alarm"):
        expected = {"outcome": "TimeoutError: alarm", "later": None, "calls": ["alarm"], "stays": True}
    else:
        name = {"gentle_then_abort": "abort", "another_signal": "usr1"}[way]
        expected = {"outcome": f"RuntimeError: {name}", "later": None, "calls": ["gentle", name], "stays": True}
        if path == "osqp":
            # The guide's table: OSQP stops at the first SIGINT whatever the
            # handler, which does not raise: "unknown". The second signal
            # comes after the call.
            expected.update(outcome="finished unknown", later=f"RuntimeError: {name}")
    assert adopted_reports[path, way] == expected


# One signal, one wakeup: with signal.set_wakeup_fd in use (asyncio's
# add_signal_handler uses it), a signal that came while a run put its
# handlers back wrote its byte a second time when the run made it pending
# again. Another process sends the signals while short calls run. It sends
# each one once the last one's handler ran (the handler writes to `ack`):
# two signals pending at once would be one for the kernel and for the
# interpreter, under load too. Real-time signals queue: sent at once, each
# is delivered, and none waits for its handler (which runs once for several).
SEND = """
import os, random, select, signal, sys, time
pid, signum, count, ack = map(int, sys.argv[1:5])
gap = float(sys.argv[5])
sent = unanswered = 0
for _ in range(count):
    try:
        os.kill(pid, signum)
    except OSError:  # a full queue of real-time signals: not sent
        continue
    sent += 1
    if ack >= 0:
        if select.select([ack], [], [], 5.0)[0]:
            os.read(ack, 1)
        else:
            unanswered += 1
    time.sleep(random.uniform(0.0, 2.0 * gap))  # at any moment of a call
print(sent, unanswered, flush=True)
"""

WAKEUP = """
import asyncio, functools, itertools, json, math, os, signal, subprocess, sys, time
import kerno_opt as kx
""" + BLACK_BOX_OBJECTIVES + """KIND = between
from busy_models import dense_qp, market_split, quick_lp, random_lp, rosenbrock_chain, tiny
{setup}
def run():
    {run}
run()  # packages imported, HiGHS's banner written
SEND = {send!r}
ack_r, ack_w = os.pipe()
calls = []
def counted(*args):
    calls.append(1)
    os.write(ack_w, b".")
def start():
    arguments = [str(os.getpid()), str({signum}), str({count}), str(ack_r if {acked} else -1), "{gap}"]
    return subprocess.Popen([sys.executable, "-c", SEND] + arguments, stdout=subprocess.PIPE, text=True,
                            pass_fds=[ack_r])
{receive}
sent, unanswered = map(int, sender.stdout.read().split())
sender.wait()
woken = 0
try:
    while chunk := os.read(r, 65536):
        woken += len(chunk)
except BlockingIOError:
    pass
print("REPORT", json.dumps({{"sent": sent, "unanswered": unanswered, "bytes": woken, "calls": len(calls),
                            "runs": runs}}), flush=True)
"""

# The signals' bytes go to a pipe of our own; the handler counts. The other
# real-time signals have handlers too, as in a program that handles several:
# each call then takes longer to put its handlers back, and more signals
# meet one doing it.
PLAIN = """
r, w = os.pipe()
os.set_blocking(r, False)
os.set_blocking(w, False)
signal.set_wakeup_fd(w)
for s in range(signal.SIGRTMIN + 1, signal.SIGRTMAX + 1):
    signal.signal(s, lambda signum, frame: None)
signal.signal({signum}, counted)
sender = start()
runs = 0
while sender.poll() is None:
    run()
    runs += 1
time.sleep(0.2)  # the last handler runs
"""

# asyncio's loop reads its own pipe and calls `counted` once per byte; the
# calls run in the loop, one after the other.
ASYNCIO = """
for s in range(signal.SIGRTMIN + 1, signal.SIGRTMAX + 1):
    signal.signal(s, lambda signum, frame: None)
loop = asyncio.new_event_loop()
loop.add_signal_handler({signum}, counted)
r = loop._ssock.fileno()  # what is left unread in the loop's own pipe
sender = start()
runs = 0
def step():
    global runs
    if sender.poll() is None:
        run()
        runs += 1
        loop.call_soon(step)
    else:
        loop.call_later(0.2, loop.stop)
loop.call_soon(step)
loop.run_forever()
"""


# Short calls of every path (set-up, call): small or tiny models on each
# solver path (the more calls, the more signals meet one putting its
# handlers back), and each black-box driver with a budget of a few
# evaluations.
SHORT = dict({path: ("", run) for path, run in SMALL.items()},
             highs_qp=("q = kx.Model()\nqx = q.variables('x', 2, -1, 1)\nq.minimize(qx[0] * qx[0] + qx[1] * qx[1])",
                       "q.solve(solver='highs')"),
             milp=("mip = kx.Model()\nmy = mip.integer('y', 0, 3)\nmip.add(2 * my <= 5)\nmip.maximize(my)",
                   "mip.solve()"),
             resolve=("ph = kx.PersistentHighs.from_model(model=market_split(1, 8))", "ph.resolve()"),
             osqp=("", "tiny().solve(solver='osqp')"), ipopt=("", "tiny().solve(solver='ipopt')"),
             slsqp=("", "tiny().solve(solver='scipy')"),
             **{"bb:" + driver: ("", call.replace("10**12", "30").replace("10**9", "2"))
                for driver, call in BLACK_BOX_DRIVERS.items()},
             python=("", "sum([1.0, 2.0])"))  # the interpreter alone


# The weighted-sum frontier's call takes long even so: more signals.
COUNTS = {"bb:pareto_weighted_sum": 1000}


def short_paths():
    return [path for path in SHORT if not (SANITIZED and path == "ipopt")]


def wakeup_child(path, receive=PLAIN, signum=signal.SIGINT, count=300, acked=True, gap=0.001):
    setup, run = SHORT[path]
    return WAKEUP.format(setup=setup, run=run, send=SEND, signum=int(signum), count=count, acked=acked, gap=gap,
                         receive=receive.format(signum=int(signum)))


ASYNCIO_PATHS = ["solve_de", "highs", "python"]


@pytest.fixture(scope="module")
def wakeup_reports():
    codes = {path: wakeup_child(path, count=COUNTS.get(path, 300)) for path in short_paths()}
    for path in ("solve_de", "highs", "bb:cmaes_full"):
        codes["queued", path] = wakeup_child(path, signum=signal.SIGRTMIN, count=4000, acked=False, gap=0.0001)
    reports = run_children(codes, timeout=60, at_once=4)
    # One at a time: crowded, the loop's children met a call putting its
    # handlers back far less often.
    reports.update(run_children({("asyncio", path): wakeup_child(path, receive=ASYNCIO, count=1000)
                                 for path in ASYNCIO_PATHS}, timeout=60, at_once=1))
    return reports


@pytest.mark.parametrize("path", short_paths())
def test_each_signal_writes_one_wakeup_byte_on_every_path(wakeup_reports, path):
    report = wakeup_reports[path]
    assert isinstance(report, dict), report
    report.pop("runs")
    # OSQP's own handler takes a SIGINT during its solve; when its solve
    # ends before it looks, the signal is gone (no byte, no handler).
    count, lost = COUNTS.get(path, 300), report["unanswered"] if path == "osqp" else 0
    assert report == {"sent": count, "unanswered": lost, "bytes": count - lost, "calls": count - lost}


@pytest.mark.parametrize("path", ASYNCIO_PATHS)
def test_asyncio_calls_its_signal_callback_once_per_signal(wakeup_reports, path):
    report = wakeup_reports["asyncio", path]
    assert isinstance(report, dict), report
    report.pop("runs")
    # every byte read by the loop: none left in its pipe
    assert report == {"sent": 1000, "unanswered": 0, "bytes": 0, "calls": 1000}


@pytest.mark.parametrize("path", ["solve_de", "highs", "bb:cmaes_full"])
def test_queued_real_time_signals_write_one_byte_each(wakeup_reports, path):
    report = wakeup_reports["queued", path]
    assert isinstance(report, dict), report
    # The handler runs once for the signals pending at once.
    assert report["sent"] > 1000 and 1 <= report["calls"] <= report["sent"], report
    assert report["bytes"] == report["sent"], report


# A handler's solve never waits on its own thread: a SIGALRM handler solves
# while another solve of the same thread is inside the package's Python
# wrapper, after the package's own solve returned (the alarm is raised
# there). With OSQP inside OSQP, the nested solve waited for ever on the
# process's one OSQP turn, which its own thread held.
NESTED = """
import json, signal
import highspy
import osqp.interface
import kerno_opt as kx
from busy_models import dense_qp, random_lp
def answer(r):
    return [r.status, r.objective]
SOLVES = {{"osqp": lambda: dense_qp(20).solve(solver="osqp"), "highs": lambda: random_lp(20, 20, 4).solve()}}
alone = {{name: answer(solve()) for name, solve in SOLVES.items()}}
nested = []
def alarm(signum, frame):
    nested.append(answer(SOLVES["{inner}"]()))
signal.signal(signal.SIGALRM, alarm)
cls, name = {{"osqp": (osqp.interface.OSQP, "solve"), "highs": (highspy.Highs, "run")}}["{outer}"]
package_call = getattr(cls, name)
alarmed = []
def wrapper(self, *args, **kwargs):
    done = package_call(self, *args, **kwargs)
    if not alarmed:  # the outer solve, not the handler's
        alarmed.append(True)
        signal.raise_signal(signal.SIGALRM)  # its handler runs here
    return done
setattr(cls, name, wrapper)
outer = answer(SOLVES["{outer}"]())
print("REPORT", json.dumps({{"alone": alone, "outer": outer, "nested": nested}}), flush=True)
"""

NESTINGS = [("osqp", "osqp"), ("osqp", "highs"), ("highs", "highs"), ("highs", "osqp")]


@pytest.fixture(scope="module")
def nested_reports():
    return run_children({n: NESTED.format(outer=n[0], inner=n[1]) for n in NESTINGS}, timeout=20, at_once=4)


@pytest.mark.parametrize("outer, inner", NESTINGS)
def test_a_handlers_solve_inside_a_solves_package_wrapper_answers_as_alone(nested_reports, outer, inner):
    report = nested_reports[outer, inner]
    assert isinstance(report, dict), report
    alone = report["alone"]
    assert alone["osqp"][0] == alone["highs"][0] == "optimal", alone
    assert [report["outer"], report["nested"]] == [alone[outer], [alone[inner]]]


# Fork: a child forked while another thread was inside an OSQP solve waited
# for ever in its first OSQP solve (the turn was held by a thread the child
# does not have); the same with a multiprocessing pool of the fork start
# method. The child's own work: Ctrl-C and small OSQP solves; after small HiGHS LPs
# on another thread (idle Highs objects kept for reuse), LPs and a MIP.
FORK = CTRL_C + """
import json, multiprocessing, os, signal, threading, time
import osqp.interface
import kerno_opt as kx
from busy_models import dense_qp, market_split, random_lp, tiny
def small_osqp(i=0):
    return dense_qp(20).solve(solver="osqp").status
def small_highs():
    return [tiny().solve().status, random_lp(20, 20, 4).solve().status, market_split(1, 8).solve().status]
def forked(work):
    # The child's answer, or "hung" when it has none within the timeout.
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            text = json.dumps(work())
        except BaseException as e:
            text = json.dumps(repr(e))
        os.write(w, text.encode())
        os._exit(0)
    os.close(w)
    deadline = time.monotonic() + {child_timeout}
    while os.waitpid(pid, os.WNOHANG) == (0, 0):
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            os.close(r)
            return "hung"
        time.sleep(0.02)
    with os.fdopen(r) as f:
        return json.loads(f.read() or '"no answer"')
def pooled(work):
    with multiprocessing.get_context("fork").Pool(2) as pool:
        try:
            return pool.map_async(work, range(3)).get({child_timeout})
        except multiprocessing.TimeoutError:
            return "hung"
{parent}
print("REPORT", json.dumps(report), flush=True)
"""

# The parent's thread is inside OSQP's own solve when the child is made.
IN_OSQP = """
package_solve = osqp.interface.OSQP.solve
solving = threading.Event()
def solve(self, *args, **kwargs):
    solving.set()
    return package_solve(self, *args, **kwargs)
osqp.interface.OSQP.solve = solve
statuses = []
thread = threading.Thread(target=lambda: statuses.append(random_lp(1500, 3000, 10).solve(solver="osqp",
                                                                                           time_limit=3.0).status))
thread.start()
solving.wait()
time.sleep(0.3)
report = {make}
thread.join()
osqp.interface.OSQP.solve = package_solve
report = [report, statuses]
"""

# Children forked while the parent's other thread solves small LPs in a
# loop, at three moments of it. The parent's main thread runs no HiGHS: a
# fork child of a thread that ran HiGHS cannot run a branch and bound (see
# the MIP case below).
AMID_HIGHS = """
stop = threading.Event()
done = [0]
def loop():
    while not stop.is_set():
        tiny().solve()
        done[0] += 1
thread = threading.Thread(target=loop)
thread.start()
while done[0] < 20:
    time.sleep(0.01)
report = []
for _ in range(3):
    report.append(forked(small_highs))
    time.sleep(0.05)
stop.set()
thread.join()
"""

# HiGHS's task scheduler, which the parent's first run built, has no worker
# threads in a fork child: a branch and bound there waits for them for ever.
AFTER_MIP = """
parent = market_split(1, 8).solve(threads=2).status
report = [parent, forked(lambda: market_split(1, 8).solve().status)]
"""

FORK_CASES = {
    # Ctrl-C works in the child at once: the SIGINT listener of the solve the
    # child does not run was left in place.
    "fork_in_osqp": (IN_OSQP.format(make="forked(lambda: [ctrl_c(), small_osqp(), small_osqp(), ctrl_c()])"),
                     [["KeyboardInterrupt", "optimal", "optimal", "KeyboardInterrupt"], ["time_limit"]]),
    "pool_in_osqp": (IN_OSQP.format(make="pooled(small_osqp)"), [["optimal"] * 3, ["time_limit"]]),
    "fork_amid_highs": (AMID_HIGHS, [["optimal"] * 3] * 3),
    "fork_after_mip": (AFTER_MIP, ["optimal", "optimal"]),
}


@pytest.fixture(scope="module")
def fork_reports():
    codes = {name: FORK.format(parent=parent, child_timeout=10) for name, (parent, _) in FORK_CASES.items()
             if not (SANITIZED and name == "fork_amid_highs")}
    return run_children(codes, timeout=60, at_once=4)


@pytest.mark.parametrize("case", [
    "fork_in_osqp", "pool_in_osqp",
    # The sanitizer's allocator (GCC 12's libasan) takes no lock around fork:
    # a child forked while the other thread is inside it waits on its lock
    # for ever.
    pytest.param("fork_amid_highs", marks=pytest.mark.skipif(
        SANITIZED, reason="libasan's allocator is not fork-safe while another thread allocates")),
    pytest.param("fork_after_mip", marks=pytest.mark.xfail(
        reason="HiGHS's own: after any run in the parent, a branch and bound in a fork child waits for ever "
               "(highspy alone does the same)")),
])
def test_a_fork_child_solves_whatever_another_thread_was_doing(fork_reports, case):
    assert fork_reports[case] == FORK_CASES[case][1]


# While handlers are put back (or relayed), a handler's own change stands:
# `changer`, run by a signal during a call, sets the handler of another
# signal that the call relays, and the call put the saved one back over it
# (or installed its relay over it). A POSIX timer sends the changer's
# signal every 200 microseconds during many short calls; after each call in
# which `changer` ran, the other signal's handler must be `mine`. Both
# orders of the two signals' numbers, as the handlers are put back in one.
CHANGE = """
import ctypes, json, signal, time
import kerno_opt as kx
from busy_models import tiny
class Sigevent(ctypes.Structure):  # glibc's struct sigevent, for SIGEV_SIGNAL
    _fields_ = [("value", ctypes.c_void_p), ("signo", ctypes.c_int), ("notify", ctypes.c_int),
                ("pad", ctypes.c_int * 12)]
class Timespec(ctypes.Structure):
    _fields_ = [("sec", ctypes.c_long), ("nsec", ctypes.c_long)]
libc = ctypes.CDLL(None, use_errno=True)
if not hasattr(libc, "timer_create"):  # glibc before 2.34
    libc = ctypes.CDLL("librt.so.1", use_errno=True)
CHANGER, TARGET = signal.{changer}, signal.{target}
def setup(signum, frame):
    pass
def mine(signum, frame):
    pass
changes = [0]
def changer(signum, frame):
    changes[0] += 1
    signal.signal(TARGET, mine)
signal.signal(TARGET, setup)
signal.signal(CHANGER, changer)
def run():
    {run}
run()
timer = ctypes.c_void_p()
CLOCK_MONOTONIC, SIGEV_SIGNAL = 1, 0
assert libc.timer_create(CLOCK_MONOTONIC, ctypes.byref(Sigevent(signo=CHANGER, notify=SIGEV_SIGNAL)),
                         ctypes.byref(timer)) == 0
every = Timespec(0, 200000)
assert libc.timer_settime(timer, 0, ctypes.byref((Timespec * 2)(every, every)), None) == 0
calls = overwritten = 0
end = time.monotonic() + {seconds}
while time.monotonic() < end:
    signal.signal(TARGET, setup)
    before = changes[0]
    run()
    if changes[0] > before:
        calls += 1
        overwritten += signal.getsignal(TARGET) is not mine
libc.timer_delete(timer)
time.sleep(0.05)
print("REPORT", json.dumps({{"overwritten": overwritten, "calls_with_a_change": calls}}), flush=True)
"""

CHANGE_RUNS = {"solve_de": "kx.solve_de(lambda x: sum(x), [(0.0, 1.0)] * 2, max_generations=1)",
               "highs": "tiny().solve()", "python": "sum([1.0, 2.0])"}


@pytest.fixture(scope="module")
def change_reports():
    codes = {(run, changer, target): CHANGE.format(changer=changer, target=target, run=CHANGE_RUNS[run], seconds=1.0)
             for run in CHANGE_RUNS for changer, target in (("SIGUSR1", "SIGUSR2"), ("SIGUSR2", "SIGUSR1"))}
    return run_children(codes, timeout=60, at_once=3)


@pytest.mark.parametrize("changer, target", [("SIGUSR1", "SIGUSR2"), ("SIGUSR2", "SIGUSR1")])
@pytest.mark.parametrize("run", list(CHANGE_RUNS))
def test_a_handlers_own_change_of_another_handler_stands(change_reports, run, changer, target):
    report = change_reports[run, changer, target]
    assert isinstance(report, dict), report
    # Enough calls met a change to tell (the row "python" is the interpreter alone).
    assert report["calls_with_a_change"] >= 50, report
    assert report["overwritten"] == 0, report


# No exception of a handler is dropped: SIGUSR1 and SIGUSR2 come at once
# to the main thread (from a thread holding the interpreter lock throughout,
# as one C call) and both handlers raise. As in CPython, the first handler's
# exception ends the call and the second's signal stays pending: its
# exception comes at the next chance in the caller's code (the next call,
# or at the latest the next explicit check, pthread_kill's). A run that
# already stopped on the first had room for one exception and dropped the
# second. The black-box objective swallows what is raised inside its loop
# of bytecode, where the first handler runs; the second runs at its next
# call, outside. The rows "python_loop" and "python_sleep" are the
# interpreter alone (the first handler runs from its loop, or from the
# sleep's own check).
TWO_RAISING = """
import _thread, functools, itertools, json, math, os, signal, sys, time
import kerno_opt as kx
calls = []
class First(Exception):
    pass
class Second(Exception):
    pass
def first_handler(signum, frame):
    calls.append("usr1")
    raise First
def second_handler(signum, frame):
    calls.append("usr2")
    raise Second
signal.signal(signal.SIGUSR1, first_handler)
signal.signal(signal.SIGUSR2, second_handler)
main = _thread.get_ident()
def send_both(delay):
    time.sleep(delay)
    list(map(signal.pthread_kill, [main] * 2, [signal.SIGUSR1, signal.SIGUSR2]))
def python_loop():
    while True:
        pass
def python_sleep():
    while True:
        time.sleep(0.0005)
{setup}
_thread.start_new_thread(send_both, ({delay},))
try:
    try:
        outcome = "finished " + getattr({run}, "status", "")
    except BaseException as e:
        first = e  # no call in between, so no handler runs here
    time.sleep(0.05)
    signal.pthread_kill(main, 0)  # runs pending handlers
except BaseException as e:
    second = e
raised = [type(e).__name__ for e in (globals().get("first"), globals().get("second")) if e is not None]
handlers = [signal.getsignal(signal.SIGUSR1) is first_handler, signal.getsignal(signal.SIGUSR2) is second_handler]
print("REPORT", json.dumps({{"raised": raised, "calls": calls, "handlers": handlers}}), flush=True)
"""

SPINNING = """
def spinning(*args):
    try:
        for _ in range(1000):
            pass
    except Exception:
        pass
    return next(steps)
KIND = spinning
"""


def two_raising_child(path):
    if path.startswith("python"):
        return TWO_RAISING.format(setup="", run=path + "()", delay=0.3)
    if path.startswith("bb:"):
        return TWO_RAISING.format(setup=BLACK_BOX_OBJECTIVES + SPINNING, run=BLACK_BOX_DRIVERS[path[3:]], delay=0.3)
    setup, run = PATHS[path]
    return TWO_RAISING.format(setup=SOLVER_SETUP.format(setup=setup), run=run.format(limit=4.0), delay=1.0)


TWO_RAISING_PATHS = ["python_loop", "python_sleep"] + solver_paths() + ["bb:" + d for d in BLACK_BOX_DRIVERS]


@pytest.fixture(scope="module")
def two_raising_reports():
    return run_children({path: two_raising_child(path) for path in TWO_RAISING_PATHS}, timeout=60)


@pytest.mark.parametrize("path", TWO_RAISING_PATHS)
def test_a_second_raising_handler_is_raised_after_the_first_as_in_cpython(two_raising_reports, path):
    alone = {"raised": ["First", "Second"], "calls": ["usr1", "usr2"], "handlers": [True, True]}
    assert two_raising_reports["python_loop"] == two_raising_reports["python_sleep"] == alone
    assert two_raising_reports[path] == alone
