"""Latency from a signal to the exception of its handler, per solving path.

Each case runs in a fresh interpreter that builds a model the solver needs far longer than the
run lasts, says "ready", and solves; the script sends the signal `--delay` seconds later and
prints the seconds until the child reports how the solve ended. The signals: SIGINT with the
interpreter's own handler ("int": KeyboardInterrupt), SIGALRM with a handler that raises
TimeoutError ("alrm"), and SIGINT with a handler that does not raise ("noop": the solve should
run on, so the line shows how it ended). `--early` sends SIGINT during the conversion and set-up
instead, at several delays, and counts the tries whose signal was lost (the solve finished).
The last column says whether the SIGINT handler in force before the solve is back after it.

    PYTHONPATH=build/dev python3 benchmarks/bench_interrupt.py [--paths highs osqp] [--signals int alrm]
    PYTHONPATH=build/dev python3 benchmarks/bench_interrupt.py --early [--tries 8]
    PYTHONPATH=build/dev python3 benchmarks/bench_interrupt.py --black-box [--tries 5]

`--black-box` times the black-box drivers instead: an alarm 0.3 s into each run, whose handler raises
TimeoutError, lands inside an evaluation ("inside": the objective sleeps), inside one that catches it
("swallowing"), between evaluations ("between": a built-in objective, no bytecode) or inside a
`Model.solve` the objective runs ("nested"); the figure is the median, over `--tries` runs in one
interpreter, of the milliseconds from the alarm's due time to the exception out of the driver.
"""
import argparse
import os
import selectors
import signal
import subprocess
import sys
import textwrap
import time

TESTS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests")
sys.path.insert(0, TESTS)
# The tests' objectives and driver calls, for the same runs.
from busy_models import BLACK_BOX_DRIVERS, BLACK_BOX_OBJECTIVES  # noqa: E402

# The tests' busy models, so the figures are for the runs the tests stop.
MODELS = """
import signal, sys
import kerno_opt as kx
from busy_models import dense_qp, market_split, quick_lp, random_lp, rosenbrock_chain
"""

CASES = {
    "highs": "m = random_lp(1000, 4000, 20)\nrun = lambda: m.solve(time_limit=60.0)",
    "highs-pdlp": "m = random_lp(3000, 12000, 40)\nrun = lambda: m.solve(time_limit=30.0, solver_method='pdlp')",
    "highs-qp": "m = dense_qp(1500)\nrun = lambda: m.solve(solver='highs', time_limit=60.0)",
    "highs-mip": "m = market_split()\nrun = lambda: m.solve(time_limit=60.0)",
    "resolve": "ph = kx.PersistentHighs.from_model(model=market_split(), time_limit=60.0)\nrun = ph.resolve",
    "minimize": "objective, rows = quick_lp()\nrun = lambda: kx.minimize(objective, rows, time_limit=60.0)",
    "osqp": "m = random_lp(1500, 3000, 10)\nrun = lambda: m.solve(solver='osqp', time_limit=60.0)",
    "clarabel": "m = random_lp(3000, 12000, 40)\nrun = lambda: m.solve(solver='clarabel', time_limit=60.0)",
    "ipopt": "m = rosenbrock_chain()\nrun = lambda: m.solve(time_limit=60.0, warm_start=[-1.2] * 1500)",
    "slsqp": "m = dense_qp(800)\nrun = lambda: m.solve(solver='scipy', time_limit=600.0)",
}

# Conversion and set-up take about a second on these; a signal in them must not be lost.
EARLY = {
    "ipopt": "m = rosenbrock_chain()\nrun = lambda: m.solve(time_limit=8.0, warm_start=[-1.2] * 1500)",
    "osqp": "m = random_lp(1500, 3000, 10)\nrun = lambda: m.solve(solver='osqp', time_limit=8.0)",
    "clarabel": "m = random_lp(3000, 12000, 40)\nrun = lambda: m.solve(solver='clarabel', time_limit=8.0)",
}

HANDLERS = {
    "int": "",
    "alrm": "def alarm(*args):\n    raise TimeoutError('alarm')\nsignal.signal(signal.SIGALRM, alarm)",
    "noop": "signal.signal(signal.SIGINT, lambda *args: None)",
}

CHILD = """
{models}
{handler}
{setup}
before = signal.getsignal(signal.SIGINT)
print("ready", flush=True)
try:
    answer = run()
    print("finished", answer.status, flush=True)
except BaseException as e:
    print(type(e).__name__, flush=True)
print("restored", signal.getsignal(signal.SIGINT) is before, flush=True)
"""


BLACK_BOX_CHILD = """
import functools, itertools, math, signal, statistics, time
import kerno_opt as kx
""" + BLACK_BOX_OBJECTIVES + """KIND = {kind}
fired = []
def alarm(signum, frame):
    fired.append(time.perf_counter())
    raise TimeoutError("alarm")
signal.signal(signal.SIGALRM, alarm)
seconds, answers = [], set()
for _ in range({tries}):
    fired.clear()
    due = time.perf_counter() + 0.3
    signal.setitimer(signal.ITIMER_REAL, 0.3)
    try:
        {call}
        answers.add("finished")
    except BaseException as e:
        answers.add(type(e).__name__)
    end = time.perf_counter()
    signal.setitimer(signal.ITIMER_REAL, 0)
    if fired:
        seconds.append(end - due)
print(f"{{statistics.median(seconds) * 1e3 if seconds else float('nan'):.3f}} {{'/'.join(sorted(answers))}}", flush=True)
"""


def black_box(tries, timeout):
    """Milliseconds from the alarm to the exception out of each driver."""
    kinds = ("inside", "swallowing", "between", "nested")
    print(f"{'driver':19} " + " ".join(f"{k:>20}" for k in kinds) + "   (ms from the alarm to the exception)")
    for driver, call in BLACK_BOX_DRIVERS.items():
        cells = []
        for kind in kinds:
            code = BLACK_BOX_CHILD.format(kind=kind, call=call, tries=tries)
            try:
                lines = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                                       timeout=timeout).stdout.splitlines()
                out = lines[-1].split() if lines else []  # after HiGHS's banner
            except subprocess.TimeoutExpired:
                out = ["-", "timed out"]
            cells.append(f"{out[0]:>7} {out[1][:12]:>12}" if len(out) >= 2 else f"{'-':>20}")
        print(f"{driver:19} " + " ".join(cells), flush=True)


def read_line(proc, buffer, timeout):
    end = time.monotonic() + timeout
    with selectors.DefaultSelector() as sel:
        sel.register(proc.stdout, selectors.EVENT_READ)
        while b"\n" not in buffer[0]:
            left = end - time.monotonic()
            if left <= 0 or not sel.select(left):
                return ""
            chunk = os.read(proc.stdout.fileno(), 65536)
            if not chunk:
                return ""
            buffer[0] += chunk
    line, buffer[0] = buffer[0].split(b"\n", 1)
    return line.decode()


def run_child(setup, handler, signum, delay, timeout):
    code = CHILD.format(models=MODELS, handler=HANDLERS[handler], setup=textwrap.dedent(setup))
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in [env.get("PYTHONPATH", ""), TESTS] if p)
    proc = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    buffer = [b""]
    try:
        while (line := read_line(proc, buffer, 300)) not in ("ready", ""):
            pass
        if line != "ready":
            return "not ready", 0.0, ""
        time.sleep(delay)
        sent = time.monotonic()
        proc.send_signal(signum)
        while (line := read_line(proc, buffer, timeout)) and not (
                line.startswith("finished") or line.endswith("Error") or line.endswith("Interrupt")):
            pass  # a solver's own line about the stop
        latency = time.monotonic() - sent
        restored = read_line(proc, buffer, 30)
        return line or "no answer", latency, restored
    finally:
        proc.kill()
        proc.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--paths", nargs="+", default=list(CASES), choices=list(CASES))
    parser.add_argument("--signals", nargs="+", default=list(HANDLERS), choices=list(HANDLERS))
    parser.add_argument("--delay", type=float, default=2.0, help="seconds from ready to the signal")
    parser.add_argument("--timeout", type=float, default=90.0, help="seconds to wait for the child's answer")
    parser.add_argument("--early", action="store_true", help="signal during conversion and set-up instead")
    parser.add_argument("--tries", type=int, default=6,
                        help="early signals per path, spread over 0.05 to 0.8 s (--black-box: runs per driver)")
    parser.add_argument("--black-box", action="store_true", help="time the black-box drivers instead")
    args = parser.parse_args()

    if args.black_box:
        black_box(args.tries, args.timeout)
        return

    if args.early:
        print(f"{'path':10} {'tries':>5} {'lost':>5}  answers")
        for path in [p for p in args.paths if p in EARLY]:
            answers = []
            for k in range(args.tries):
                delay = 0.05 + 0.75 * k / max(1, args.tries - 1)
                line, _, _ = run_child(EARLY[path], "int", signal.SIGINT, delay, args.timeout)
                answers.append(line)
            lost = sum(1 for a in answers if a.startswith("finished"))
            print(f"{path:10} {args.tries:5d} {lost:5d}  {', '.join(sorted(set(answers)))}", flush=True)
        return

    print(f"{'path':11} {'signal':6} {'seconds':>8}  {'answer':26} handler back")
    for path in args.paths:
        for handler in args.signals:
            signum = signal.SIGALRM if handler == "alrm" else signal.SIGINT
            line, latency, restored = run_child(CASES[path], handler, signum, args.delay, args.timeout)
            print(f"{path:11} {handler:6} {latency:8.2f}  {line:26} {restored.replace('restored ', '')}", flush=True)


if __name__ == "__main__":
    main()
