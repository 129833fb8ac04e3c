"""Model.solve on random sparse LPs through the public API, broken down into
its stages, against scipy's COO-to-CSC conversion (yardstick for the standard
form) and the same LP built in bulk directly on highspy (the floor).

    PYTHONPATH=build/dev python3 benchmarks/bench_solve.py [--per-row K] [--sizes 100000 1000000]

The LP has K nonzeros per row (default 100) and ten columns per row; HiGHS
runs its interior-point method without crossover in both Model.solve and the
direct build, since simplex needs many minutes on random LPs of this size.

Stages of Model.solve are observed through a timing wrapper around the real
highspy.Highs: its construction marks the end of the standard-form build, its
run() the solver's own time; time spent inside highspy calls is not the
module's own. The wrapper's own per-call cost is measured and taken off.
"""

import argparse
import gc
import os
import subprocess
import sys
import time
import types

import numpy as np

import kerno_opt as kx
from measure import peer, ratio, read_status_kb, reset_peak_rss

try:
    import highspy
except ImportError:
    highspy = None

PER_ROW = 100  # nonzeros per row (--per-row)
COLS_PER_ROW = 10
HIGHS_OPTIONS = {"solver_method": "ipm", "run_crossover": "off"}
REPEATS = 7  # best-of count for the standard form and its yardstick
scipy_sparse = None  # the yardstick, imported in main() when installed
pc = time.perf_counter


def random_lp(nnz, seed=7):
    """max c'x s.t. A x <= b, 0 <= x <= 10 with A >= 0: feasible and bounded."""
    rng = np.random.default_rng(seed)
    m = nnz // PER_ROW
    n = max(m * COLS_PER_ROW, PER_ROW)
    rows = np.repeat(np.arange(m), PER_ROW)
    cols = np.empty(m * PER_ROW, dtype=np.int64)
    for r in range(m):  # distinct columns within a row
        cols[r * PER_ROW:(r + 1) * PER_ROW] = rng.choice(n, PER_ROW, replace=False)
    vals = rng.uniform(0.5, 2.0, m * PER_ROW)
    cost = rng.uniform(1.0, 3.0, n)
    # Around the activity at the upper bounds: about half the rows bind.
    rhs = np.bincount(rows, weights=vals * 10.0, minlength=m) * rng.uniform(0.8, 1.2, m)
    return n, m, rows, cols, vals, cost, rhs


def build_model(n, m, cols, vals, cost, rhs):
    model = kx.Model("bench")
    x = model.variables("x", n, 0.0, 10.0)
    cl, vl = cols.tolist(), vals.tolist()
    for r in range(m):
        s = r * PER_ROW
        model.add(kx.sum([vl[k] * x[cl[k]] for k in range(s, s + PER_ROW)]) <= float(rhs[r]))
    model.maximize(kx.sum([float(c) * xi for c, xi in zip(cost, x)]))
    return model


class Probe:
    """Timing wrapper around the real Highs, installed as `highspy`."""

    def __init__(self):
        self.reset()

    def reset(self):
        self.created = self.run_start = self.run_end = 0.0
        self.inner = 0.0
        self.calls = 0
        self.hwm_at_create = 0

    def module(self):
        probe = self
        real = highspy.Highs

        class TimedHighs(real):
            def __init__(self):
                probe.created = pc()
                probe.hwm_at_create = read_status_kb("VmHWM:")
                super().__init__()

            def run(self):
                probe.run_start = pc()
                r = super().run()
                probe.run_end = pc()
                return r

        def timed(name):
            method = getattr(real, name)

            def wrapper(self, *args):
                t = pc()
                r = method(self, *args)
                probe.inner += pc() - t
                probe.calls += 1
                return r

            return wrapper

        for name in ("setOptionValue", "passModel", "passHessian", "setSolution",
                     "setBasis", "getModelStatus", "getInfoValue", "getSolution", "getBasis"):
            setattr(TimedHighs, name, timed(name))
        mod = types.ModuleType("highspy")
        mod.Highs = TimedHighs
        mod.HighsVarType = highspy.HighsVarType
        mod.HessianFormat = highspy.HessianFormat
        return mod


class Stop(Exception):
    pass


def standard_form_time(model, repeats):
    """Best time from the call of Model.solve to the construction of Highs():
    the standard form and the option reading. A stand-in highspy stops the
    solve there, so the measurement can be repeated cheaply."""
    stamp = [0.0]

    def stop_here():
        stamp[0] = pc()
        raise Stop

    mod = types.ModuleType("highspy")
    mod.Highs = stop_here
    real_module = sys.modules["highspy"]
    sys.modules["highspy"] = mod
    best = float("inf")
    try:
        for _ in range(repeats):
            gc.collect()
            t0 = pc()
            try:
                model.solve()
            except Stop:
                pass
            best = min(best, stamp[0] - t0)
    finally:
        sys.modules["highspy"] = real_module
    return best


def best_of(repeats, fn):
    best = float("inf")
    for _ in range(repeats):
        t0 = pc()
        fn()
        best = min(best, pc() - t0)
    return best


def wrapper_overhead(calls=200_000):
    """Cost per call of the timing wrapper itself, outside the inner timing."""
    inner = [0.0]

    def method(self, *args):
        return None

    def wrapper(self, *args):
        t = pc()
        r = method(self, *args)
        inner[0] += pc() - t
        return r

    t0 = pc()
    for _ in range(calls):
        wrapper(None, 1.0, 2.0, 3)
    total = pc() - t0
    t0 = pc()
    for _ in range(calls):
        method(None, 1.0, 2.0, 3)
    bare = pc() - t0
    return max(total - inner[0] - bare, 0.0) / calls


def direct_highspy(n, m, rows, cols, vals, cost, rhs):
    t0 = pc()
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    h.setOptionValue("solver", HIGHS_OPTIONS["solver_method"])
    h.setOptionValue("run_crossover", HIGHS_OPTIONS["run_crossover"])
    h.addVars(n, np.zeros(n), np.full(n, 10.0))
    h.changeColsCost(n, np.arange(n, dtype=np.int32), -cost)
    starts = np.concatenate(([0], np.cumsum(np.bincount(rows, minlength=m)))).astype(np.int32)
    h.addRows(m, np.full(m, -np.inf), rhs, len(vals), starts, cols.astype(np.int32), vals)
    t1 = pc()
    h.run()
    t2 = pc()
    return t1 - t0, t2 - t1, -h.getInfoValue("objective_function_value")[1]


def bench(nnz, overhead):
    n, m, rows, cols, vals, cost, rhs = random_lp(nnz)
    gc.collect()
    t0 = pc()
    model = build_model(n, m, cols, vals, cost, rhs)
    t_model = pc() - t0

    t_scipy = float("nan")
    if scipy_sparse is not None:
        t_scipy = best_of(REPEATS, lambda: scipy_sparse.coo_matrix((vals, (rows, cols)), shape=(m, n)).tocsc())
    t_form = standard_form_time(model, REPEATS)

    # A plain solve for the total, then the probed one for the breakdown.
    t0 = pc()
    plain = model.solve(**HIGHS_OPTIONS)
    t_total = pc() - t0

    probe = Probe()
    real_module = sys.modules["highspy"]
    sys.modules["highspy"] = probe.module()
    try:
        gc.collect()
        t_start = pc()
        probed = model.solve(**HIGHS_OPTIONS)
        t_end = pc()
    finally:
        sys.modules["highspy"] = real_module
    t_run = probe.run_end - probe.run_start
    t_load = probe.run_start - probe.created
    own = (t_end - t_start) - t_run - probe.inner - probe.calls * overhead
    t_floor_build, t_floor_run, floor_obj = direct_highspy(n, m, rows, cols, vals, cost, rhs)

    arrays_kb = ((n + 1) * 4 + nnz * 12 + n * (3 * 8 + 4) + m * 16) / 1024
    peak_kb = peak_memory_kb(nnz)

    assert plain.status == probed.status == "optimal", (plain.status, probed.status)
    assert abs(plain.objective - floor_obj) <= 1e-6 * max(1.0, abs(floor_obj)), (plain.objective, floor_obj)

    ms = lambda s: f"{s * 1e3:9.1f}"  # noqa: E731
    print(f"\nnnz {nnz:,}  ({m:,} rows x {n:,} cols)   objective {plain.objective:.6f}")
    print(f"  {'stage':44s}{'ms':>9s}{'ns/nnz':>10s}")
    for label, t in [
        ("model building (public API)", t_model),
        ("standard form (best of 7)", t_form),
        ("  yardstick: scipy coo -> csc (best of 7)", t_scipy),
        ("loading into HiGHS (incl. highspy calls)", t_load),
        ("HiGHS run", t_run),
        ("Model.solve total (plain)", t_total),
        ("module's own share of Model.solve", own),
        ("  floor: direct highspy bulk build", t_floor_build),
        ("  floor: direct highspy run", t_floor_run),
    ]:
        print(f"  {label:44s}{ms(t)}{t * 1e9 / nnz:10.1f}")
    print(f"  highspy calls made by the adapter: {probe.calls:,} "
          f"(inside them {probe.inner * 1e3:.1f} ms; wrapper cost taken off {probe.calls * overhead * 1e3:.1f} ms)")
    print(f"  ratio standard form / scipy conversion : {ratio(t_form, t_scipy):>6}   (target <= 1.0)")
    print(f"  ratio own share / direct highspy build : {own / t_floor_build:6.2f}   (target <= 2.0)")
    print(f"  standard-form peak RSS growth {peak_kb / 1024:8.1f} MiB vs arrays {arrays_kb / 1024:8.1f} MiB"
          f"   ratio {peak_kb / arrays_kb:5.2f} (target < 2.0)")
    return t_form


def memory_child(nnz):
    """Peak resident growth while Model.solve builds the standard form: the
    peak is reset just before the call and read when Highs() is made. Run in
    a child with a fixed mmap threshold, so that large arrays get fresh pages
    instead of reusing memory the model building freed."""
    n, m, rows, cols, vals, cost, rhs = random_lp(nnz)
    model = build_model(n, m, cols, vals, cost, rhs)
    del rows, cols, vals
    probe = Probe()
    sys.modules["highspy"] = probe.module()
    gc.collect()
    if not reset_peak_rss():
        print("nan")
        return
    rss0 = read_status_kb("VmRSS:")
    model.solve(time_limit=0.0)
    print(probe.hwm_at_create - rss0)


def peak_memory_kb(nnz):
    env = dict(os.environ, MALLOC_MMAP_THRESHOLD_="65536")
    argv = [sys.executable, __file__, "--per-row", str(PER_ROW), "--memory", str(nnz)]
    out = subprocess.run(argv, env=env, capture_output=True, text=True, check=True).stdout.split()
    return float(out[-1])


def main():
    global PER_ROW, scipy_sparse
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--per-row", type=int, default=PER_ROW, help=f"nonzeros per row (default {PER_ROW})")
    ap.add_argument("--sizes", type=int, nargs="+", default=[100_000, 1_000_000], help="nonzeros of each LP")
    ap.add_argument("--memory", type=int, help=argparse.SUPPRESS)  # the child that reads the peak memory
    args = ap.parse_args()
    PER_ROW = args.per_row
    if highspy is None:
        sys.exit("highspy is not installed: Model.solve drives it here, so there is nothing to measure")
    if args.memory is not None:
        memory_child(args.memory)
        return
    sizes = args.sizes
    scipy_sparse = peer("scipy.sparse", "scipy (the yardstick)")
    print(f"random LP: {PER_ROW} nonzeros per row, {COLS_PER_ROW} columns per row; HiGHS options {HIGHS_OPTIONS}")
    overhead = wrapper_overhead()
    print(f"timing wrapper cost per highspy call: {overhead * 1e9:.0f} ns")
    forms = [(s, bench(s, overhead)) for s in sizes]
    if len(forms) > 1:
        (s0, t0), (s1, t1) = forms[0], forms[-1]
        print(f"\nstandard form scaling: {s1 / s0:.0f}x nonzeros -> {t1 / t0:.1f}x time (linear: {s1 / s0:.0f}x)")


if __name__ == "__main__":
    main()
