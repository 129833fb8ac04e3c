"""Cost of Result.infeasibility_report() on infeasible models of 10^2 to 10^4
constraints, against HiGHS's own IIS (getIis, LP-based) on the same model.

    PYTHONPATH=build/dev python3 benchmarks/bench_diagnostics.py [--rows 100 1000 10000]

The report is quadratic in the number of constraints by design: the deletion
filter runs one bound-propagation test per constraint, and each test visits
every constraint still kept (up to ten rounds), rebuilding the bounds from
scratch. The table shows it: time per constraint grows linearly with the size.
Also timed: sensitivity() and why_detail() on the same result (linear).

Each model has `rows` sparse "<=" rows of three terms over variables in
[0, 10] (all satisfiable at 0) with one conflicting pair, x0 <= 1 and
x0 >= 2, in the middle: the report keeps exactly that pair.

With --dense the models get one more row, last, over every variable
(x1 + ... + x(n-1) <= 10n, never binding). Inside a row each term sums the
other terms afresh, so that one row costs O(n^2) per visit and the report
grows with the cube of the row count (try --rows 250 500 1000 2000).
"""

import argparse
import gc
import sys
import time

import numpy as np

import kerno_opt as kx
from measure import read_status_kb, reset_peak_rss

try:
    import highspy
except ImportError:
    highspy = None

TERMS = 3
pc = time.perf_counter


def instance(rows, seed=11):
    rng = np.random.default_rng(seed)
    n = max(rows // 2, 10)
    cols = np.array([rng.choice(np.arange(1, n), TERMS, replace=False) for _ in range(rows)])
    vals = rng.uniform(0.5, 2.0, (rows, TERMS))
    rhs = rng.uniform(5.0, 20.0, rows)
    return n, cols, vals, rhs


def build(n, cols, vals, rhs, dense=False):
    model = kx.Model("bench")
    x = model.variables("x", n, 0.0, 10.0)
    half = len(rhs) // 2
    for r in range(len(rhs)):
        if r == half:
            model.add(x[0] <= 1.0, name="low_cap")
            model.add(x[0] >= 2.0, name="high_floor")
        model.add(kx.sum([float(vals[r, k]) * x[int(cols[r, k])] for k in range(TERMS)]) <= float(rhs[r]))
    if dense:
        model.add(kx.sum(x[1:]) <= 10.0 * n, name="dense")
    model.minimize(kx.sum(x))
    return model


def highs_iis(n, cols, vals, rhs, dense=False):
    """The same model loaded in bulk on highspy; seconds of run() and of getIis()."""
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    h.setOptionValue("iis_strategy", 2)
    h.addVars(n, np.zeros(n), np.full(n, 10.0))
    h.changeColsCost(n, np.arange(n, dtype=np.int32), np.ones(n))
    m = len(rhs)
    half = m // 2
    idx = np.vstack([cols[:half], [[0, 0, 0]], [[0, 0, 0]], cols[half:]])
    starts, index, value, lower, upper = [0], [], [], [], []
    for r in range(m + 2):
        if r in (half, half + 1):
            index.append(0)
            value.append(1.0)
            lower.append(-np.inf if r == half else 2.0)
            upper.append(1.0 if r == half else np.inf)
        else:
            src = r if r < half else r - 2
            index.extend(int(c) for c in idx[r])
            value.extend(float(v) for v in vals[src])
            lower.append(-np.inf)
            upper.append(float(rhs[src]))
        starts.append(len(index))
    if dense:
        index.extend(range(1, n))
        value.extend([1.0] * (n - 1))
        lower.append(-np.inf)
        upper.append(10.0 * n)
        starts.append(len(index))
    h.addRows(len(lower), np.array(lower), np.array(upper), len(index), np.array(starts[:-1], dtype=np.int32),
              np.array(index, dtype=np.int32), np.array(value))
    t0 = pc()
    h.run()
    t1 = pc()
    status, iis = h.getIis()
    t2 = pc()
    return t1 - t0, t2 - t1, sorted(int(i) for i in iis.row_index_)


def bench(rows, dense):
    n, cols, vals, rhs = instance(rows)
    model = build(n, cols, vals, rhs, dense)
    result = model.solve()
    assert result.status == "infeasible", result.status
    gc.collect()
    have_hwm = reset_peak_rss()
    rss0 = read_status_kb("VmRSS:")
    t0 = pc()
    report = result.infeasibility_report()
    t_report = pc() - t0
    peak_kb = read_status_kb("VmHWM:") - rss0 if have_hwm else float("nan")
    half = rows // 2
    assert report["constraint_indices"] == [half, half + 1], report["constraint_indices"]

    # sensitivity and why_detail need a solution: the same rows without the pair.
    feasible = kx.Model("bench")
    x = feasible.variables("x", n, 0.0, 10.0)
    for r in range(rows):
        feasible.add(kx.sum([float(vals[r, k]) * x[int(cols[r, k])] for k in range(TERMS)]) <= float(rhs[r]))
    feasible.maximize(kx.sum(x))
    solved = feasible.solve()
    t0 = pc()
    solved.sensitivity()
    t_sens = pc() - t0
    t0 = pc()
    solved.why_detail(x[1])
    t_why = pc() - t0

    t_run, t_iis, highs_rows = highs_iis(n, cols, vals, rhs, dense)
    assert highs_rows == [half, half + 1], highs_rows
    return rows + 2 + int(dense), t_report, peak_kb, t_iis, t_run, t_sens, t_why


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--rows", type=int, nargs="+", default=[100, 1_000, 10_000],
                    help="rows of each infeasible model (two more are added: the conflicting pair)")
    ap.add_argument("--dense", action="store_true",
                    help="add one row over every variable to each model (its cost dominates)")
    args = ap.parse_args()
    sizes = args.rows
    if highspy is None:
        sys.exit("highspy is not installed: Model.solve needs it here, so there is nothing to measure")
    highspy.Highs()  # HiGHS prints its banner once: before the table
    print("infeasibility_report(): deletion filter over bound propagation; quadratic in the constraint count"
          + (", cubic with the dense row" if args.dense else ""))
    print(f"{'rows':>8s}{'report s':>11s}{'us/row':>10s}{'ns/row^2':>10s}{'peak MiB':>10s}"
          f"{'HiGHS IIS s':>13s}{'ratio':>8s}{'HiGHS run s':>13s}{'sens ms':>9s}{'why ms':>8s}")
    for size in sizes:
        m, t, peak, t_iis, t_run, t_sens, t_why = bench(size, args.dense)
        print(f"{m:8d}{t:11.4f}{t / m * 1e6:10.2f}{t / m / m * 1e9:10.3f}{peak / 1024:10.2f}"
              f"{t_iis:13.4f}{t / t_iis:8.1f}{t_run:13.4f}{t_sens * 1e3:9.2f}{t_why * 1e3:8.2f}")
    print("ratio = report time / HiGHS getIis time on the same model (HiGHS's IIS is LP-based, not a peer"
          " algorithm, but does the same job).")


if __name__ == "__main__":
    main()
