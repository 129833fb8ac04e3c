"""PersistentHighs change-and-resolve loop against the same loop written
directly on highspy, on random sparse LPs.

    PYTHONPATH=build/dev python3 benchmarks/bench_persistent.py [--cols 100 1000 10000] [--rounds N]

Each round changes five costs, one column bound, one row bound and one
matrix coefficient, then solves again and reads status, objective, point,
duals, iteration count and basis. Both loops start from the same LP with
HiGHS's presolve off and make the same changes in the same order, so HiGHS
does the same work; the objectives are checked to agree. Loading is not
timed. The difference per round is what the module adds (argument
conversion, mirrors, the Result).
"""

import argparse
import resource
import sys
import time

import numpy as np

import kerno_opt as kx

try:
    import highspy
except ImportError:
    highspy = None

PER_ROW = 8
REPEATS = 3  # best of, alternating the two loops
pc = time.perf_counter


def random_lp(n, seed=11):
    """max c'x s.t. A x <= b, 0 <= x <= 10 with A >= 0, m = n / 2 rows."""
    rng = np.random.default_rng(seed)
    m = max(n // 2, 1)
    cols = np.stack([rng.choice(n, PER_ROW, replace=False) for _ in range(m)])
    vals = rng.uniform(0.5, 2.0, (m, PER_ROW))
    cost = rng.uniform(1.0, 3.0, n)
    rhs = rng.uniform(5.0, 20.0, m)
    return n, m, cols, vals, cost, rhs


def changes(n, m, cols, rounds, seed=5):
    """The same change sequence for both loops (HiGHS minimises -c)."""
    rng = np.random.default_rng(seed)
    out = []
    for _ in range(rounds):
        cj = rng.choice(n, 5, replace=False).tolist()
        cc = (-rng.uniform(1.0, 3.0, 5)).tolist()
        bj = int(rng.integers(n))
        bu = float(rng.uniform(2.0, 10.0))
        ri = int(rng.integers(m))
        ru = float(rng.uniform(5.0, 20.0))
        ki = int(rng.integers(m))
        kj = int(cols[ki, rng.integers(PER_ROW)])
        kv = float(rng.uniform(0.5, 2.0))
        out.append((cj, cc, bj, bu, ri, ru, ki, kj, kv))
    return out


def build_model(n, m, cols, vals, cost, rhs):
    model = kx.Model("bench")
    x = model.variables("x", n, 0.0, 10.0)
    for r in range(m):
        model.add(kx.sum([float(v) * x[int(j)] for j, v in zip(cols[r], vals[r])]) <= float(rhs[r]))
    model.maximize(kx.sum([float(c) * xi for c, xi in zip(cost, x)]))
    return model


def ours(model, seq):
    ph = kx.PersistentHighs.from_model(model=model)
    ph.resolve()  # the first solve is not part of the loop
    objectives = []
    t0 = pc()
    for cj, cc, bj, bu, ri, ru, ki, kj, kv in seq:
        ph.update_col_costs(cj, cc)
        ph.update_col_bounds([bj], [0.0], [bu])
        ph.update_row_bounds([ri], [-np.inf], [ru])
        ph.update_matrix_coeffs([ki], [kj], [kv])
        r = ph.resolve()
        objectives.append(r.objective)
        r.status, r.primals, r.duals, r.iterations, r.basis()
    return pc() - t0, objectives


def direct(n, m, cols, vals, cost, rhs, seq):
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    h.setOptionValue("presolve", "off")
    h.addVars(n, np.zeros(n), np.full(n, 10.0))
    h.changeColsCost(n, np.arange(n, dtype=np.int32), -cost)
    starts = np.arange(0, m * PER_ROW, PER_ROW, dtype=np.int32)
    order = np.argsort(cols, axis=1)
    idx = np.take_along_axis(cols, order, 1).astype(np.int32).ravel()
    val = np.take_along_axis(vals, order, 1).ravel()
    h.addRows(m, np.full(m, -np.inf), rhs, m * PER_ROW, starts, idx, val)
    h.run()
    objectives = []
    t0 = pc()
    for cj, cc, bj, bu, ri, ru, ki, kj, kv in seq:
        for j, c in zip(cj, cc):
            h.changeColCost(j, c)
        h.changeColBounds(bj, 0.0, bu)
        h.changeRowBounds(ri, -np.inf, ru)
        h.changeCoeff(ki, kj, kv)
        h.run()
        status = str(h.getModelStatus())
        objectives.append(-h.getInfoValue("objective_function_value")[1])
        sol = h.getSolution()
        list(sol.col_value), list(sol.row_dual), h.getInfoValue("simplex_iteration_count")[1], h.getBasis()
        del status
    return pc() - t0, objectives


def rounds_for(n):
    return 60 if n <= 2000 else 15


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cols", type=int, nargs="+", default=[100, 1000, 10000], help="columns of each LP")
    ap.add_argument("--rounds", type=int, help="change-and-resolve rounds (default 60, 15 above 2000 columns)")
    args = ap.parse_args()
    if highspy is None:
        sys.exit("highspy is not installed: PersistentHighs drives it, so there is nothing to measure")
    highspy.Highs()  # HiGHS prints its banner once: before the table
    print(f"{'cols':>6} {'rows':>6} {'rounds':>6} {'ours/round':>12} {'highspy/round':>14} {'ratio':>6} "
          f"{'added/round':>12} {'peak RSS':>9}")
    for n in args.cols:
        n, m, cols, vals, cost, rhs = random_lp(n)
        rounds = args.rounds or rounds_for(n)
        seq = changes(n, m, cols, rounds)
        model = build_model(n, m, cols, vals, cost, rhs)
        t_ours = t_peer = float("inf")
        for _ in range(REPEATS):
            tp, obj_peer = direct(n, m, cols, vals, cost, rhs, seq)
            to, obj_ours = ours(model, seq)
            if not np.allclose(obj_ours, obj_peer, rtol=1e-7, atol=1e-7):
                raise SystemExit(f"objectives differ at {n} columns")
            t_ours, t_peer = min(t_ours, to), min(t_peer, tp)
        per_o, per_p = t_ours / rounds, t_peer / rounds
        peak_mb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
        print(f"{n:>6} {m:>6} {rounds:>6} {per_o * 1e3:>10.3f}ms {per_p * 1e3:>12.3f}ms {per_o / per_p:>6.2f} "
              f"{(per_o - per_p) * 1e6:>10.1f}us {peak_mb:>7.1f}MB")


if __name__ == "__main__":
    main()
