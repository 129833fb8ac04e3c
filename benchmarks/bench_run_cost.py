"""The fixed cost of one solve: a tiny LP's `Model.solve` and a `resolve` after
one cost change, against highspy doing the same work in the same run.

    PYTHONPATH=build/dev python3 benchmarks/bench_run_cost.py [--calls 2000] [--repeat 5]

The LP is the README's production model (two columns, two rows). highspy's
`Model.solve` counterpart makes a `Highs()`, sets `output_flag`, passes the
column-wise model with `passModel`, runs it and reads the model status, the
solution (values and duals), the objective, the iteration count and the basis;
its `resolve` counterpart changes one cost on a loaded `Highs`, runs it and
reads the same. The module's `Model.solve` of an LP this small runs on a
Highs object an earlier solve used (docs/solving.md), so the highspy side's
`Highs()` is work the module does not repeat. Each figure is microseconds per call, best of `--repeat`
loops of `--calls` calls, the two sides alternating; "ratio" is kerno_opt's
divided by highspy's (target <= 1.1). The time is the calling thread's CPU
time (HiGHS solves a model this small on it), which other processes on a
busy machine disturb far less than the wall clock; `--wall` takes the wall
clock instead. "no handlers" repeats the rows with
every Python-level signal handler set to SIG_DFL, which shows what watching
the handlers costs.
"""

import argparse
import signal
import sys
import time

import numpy as np

import kerno_opt as kx
from measure import peer, ratio

pc = time.thread_time


def production():
    m = kx.Model("production")
    chairs = m.variable("chairs", 0)
    tables = m.variable("tables", 0)
    m.maximize(45 * chairs + 80 * tables)
    m.add(5 * chairs + 20 * tables <= 400, name="machine_hours")
    m.add(10 * chairs + 15 * tables <= 450, name="labour_hours")
    return m


COST = np.array([-45.0, -80.0])
LOWER, UPPER = np.zeros(2), np.full(2, np.inf)
ROW_LOWER, ROW_UPPER = np.full(2, -np.inf), np.array([400.0, 450.0])
STARTS, INDEX = np.array([0, 2, 4], dtype=np.int32), np.array([0, 1, 0, 1], dtype=np.int32)
VALUE = np.array([5.0, 10.0, 20.0, 15.0])
INTEGRALITY = np.zeros(2, dtype=np.int32)


def read_back(highspy, h):
    status = h.getModelStatus()
    sol = h.getSolution()
    values, duals = list(sol.col_value), list(sol.row_dual)
    objective = h.getInfoValue("objective_function_value")[1]
    h.getInfoValue("simplex_iteration_count")
    h.getBasis()
    return status == highspy.HighsModelStatus.kOptimal, -objective, values, duals


def highspy_solve(highspy):
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    h.passModel(2, 2, 4, 1, 1, 0.0, COST, LOWER, UPPER, ROW_LOWER, ROW_UPPER, STARTS, INDEX, VALUE, INTEGRALITY)
    h.run()
    return read_back(highspy, h)


def per_call(fn, calls, repeat, loops):
    best = float("inf")
    for _ in range(repeat):
        t0 = pc()
        for _ in range(calls):
            fn()
        best = min(best, pc() - t0)
    loops.append(best)
    return best / calls


def rows(highspy, calls, repeat):
    m = production()
    ph = kx.PersistentHighs.from_model(model=m)
    ph.resolve()
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    h.passModel(2, 2, 4, 1, 1, 0.0, COST, LOWER, UPPER, ROW_LOWER, ROW_UPPER, STARTS, INDEX, VALUE, INTEGRALITY)
    h.run()
    flip = [0]

    def ours_resolve():
        flip[0] ^= 1
        ph.update_col_costs([0], [45.0 + flip[0]])
        r = ph.resolve()
        r.status, r.objective, r.primals, r.duals, r.iterations, r.basis()

    def peer_resolve():
        flip[0] ^= 1
        h.changeColCost(0, -(45.0 + flip[0]))
        h.run()
        read_back(highspy, h)

    def ours_solve():
        r = m.solve()
        r.status, r.objective, r.primals, r.duals, r.iterations, r.basis()

    r = m.solve()
    ok, objective, values, duals = highspy_solve(highspy)
    assert ok and r.status == "optimal" and abs(r.objective - objective) < 1e-9, (r.objective, objective)
    out = []
    for name, ours, theirs in (("Model.solve", ours_solve, lambda: highspy_solve(highspy)),
                               ("resolve", ours_resolve, peer_resolve)):
        a, b = [], []
        for _ in range(repeat):  # alternate the sides so that drift hits both
            per_call(ours, calls, 1, a)
            per_call(theirs, calls, 1, b)
        out.append((name, min(a) / calls, min(b) / calls))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--calls", type=int, default=2000)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--wall", action="store_true", help="wall-clock time instead of the thread's CPU time")
    args = ap.parse_args()
    if args.wall:
        global pc
        pc = time.perf_counter
    highspy = peer("highspy")
    if highspy is None:
        sys.exit("highspy drives the module's LP solves: nothing to compare")
    kx.Model().solve()  # HiGHS's banner before the table
    print(f"{'case':<14} {'handlers':<12} {'kerno_opt':>10} {'highspy':>10} {'ratio':>6}  (us per call, target <= 1.1)")
    for label in ("as found", "no handlers"):
        if label == "no handlers":
            for s in signal.valid_signals():
                if callable(signal.getsignal(s)):
                    signal.signal(s, signal.SIG_DFL)
        for name, ours, theirs in rows(highspy, args.calls, args.repeat):
            print(f"{name:<14} {label:<12} {ours * 1e6:>10.1f} {theirs * 1e6:>10.1f} {ratio(ours, theirs):>6}")


if __name__ == "__main__":
    main()
