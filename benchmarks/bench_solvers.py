"""Model.solve on each non-HiGHS path (OSQP, Clarabel, SLSQP, both IPOPT
adapters): the module's own share of the time against the package's own
solve time, on mid-sized models.

    PYTHONPATH=build/dev python3 benchmarks/bench_solvers.py [--quick | --scale S] [--paths osqp clarabel ...]

The package's time is measured by thin timing wrappers around its heavy
calls (OSQP setup + solve, Clarabel DefaultSolver + solve, scipy's minimize,
CasADi's nlpsol + the solver call). `solve_time` is what the path reports
(from before the package import to after the run); `own` = solve_time minus
the package's time: building the numpy/scipy arrays and the CasADi
expressions, setting up the calls and reading the answer's status. `wall`
adds the standard form and the Result around it. Best of three runs; peak
memory is the growth of the process's high-water mark during the runs.
HiGHS's road has its own benchmark (bench_solve.py).
"""

import argparse
import importlib.util
import time

import numpy as np

import kerno_opt as kx
from measure import ratio, read_status_kb

pc = time.perf_counter


class Clock:
    """Seconds spent inside the package's heavy calls during one solve."""

    def __init__(self):
        self.inside = 0.0

    def timed(self, fn):
        def wrapper(*args, **kwargs):
            t = pc()
            try:
                return fn(*args, **kwargs)
            finally:
                self.inside += pc() - t

        return wrapper


def patch_osqp(clock):
    import osqp

    cls = osqp.OSQP
    saved = (cls.setup, cls.solve)
    cls.setup = clock.timed(cls.setup)
    cls.solve = clock.timed(cls.solve)

    def undo():
        cls.setup, cls.solve = saved

    return undo


def patch_clarabel(clock):
    import clarabel

    real = clarabel.DefaultSolver

    class Timed:
        def __init__(self, *args):
            self.inner = clock.timed(real)(*args)

        def solve(self):
            return clock.timed(self.inner.solve)()

    clarabel.DefaultSolver = Timed

    def undo():
        clarabel.DefaultSolver = real

    return undo


def patch_scipy(clock):
    import scipy.optimize

    real = scipy.optimize.minimize
    scipy.optimize.minimize = clock.timed(real)

    def undo():
        scipy.optimize.minimize = real

    return undo


def patch_casadi(clock):
    import casadi

    real = casadi.nlpsol

    class Timed:
        def __init__(self, inner):
            self.inner = inner

        def __call__(self, **kwargs):
            return clock.timed(self.inner)(**kwargs)

        def stats(self):
            return self.inner.stats()

    def nlpsol(*args):
        return Timed(clock.timed(real)(*args))

    casadi.nlpsol = nlpsol

    def undo():
        casadi.nlpsol = real

    return undo


def rows(m, xs, count, per_row, rng, rhs_scale):
    n = len(xs)
    for _ in range(count):
        cols = rng.choice(n, per_row, replace=False)
        vals = rng.uniform(0.5, 2.0, per_row)
        m.add(kx.sum([float(v) * xs[int(c)] for v, c in zip(vals, cols)]) <= rhs_scale * per_row)


def qp(n, m_rows, seed=1):
    """min sum (x_i^2 + x_i x_{i+1}/4) - c'x over [0, 1]^n with sparse <= rows."""
    rng = np.random.default_rng(seed)
    m = kx.Model("qp")
    xs = m.variables("x", n, 0.0, 1.0)
    c = rng.uniform(0.5, 2.0, n)
    q = xs[0] * xs[0]
    for i in range(1, n):
        q += xs[i] * xs[i] + 0.25 * (xs[i - 1] * xs[i])
    q += kx.sum([-float(ci) * xi for ci, xi in zip(c, xs)])
    m.minimize(q)
    rows(m, xs, m_rows, 10, rng, 0.4)
    return m


def socp(n, cones, seed=2):
    """The QP's rows with second-order cones t_k >= ||(x_a, x_b)||, min sum t - c'x."""
    rng = np.random.default_rng(seed)
    m = kx.Model("socp")
    xs = m.variables("x", n, 0.0, 1.0)
    ts = m.variables("t", cones, 0.0)
    c = rng.uniform(0.5, 2.0, n)
    m.minimize(kx.sum(ts) + kx.sum([-float(ci) * xi for ci, xi in zip(c, xs)]))
    rows(m, xs, n // 5, 10, rng, 0.4)
    for k in range(cones):
        a, b = rng.choice(n, 2, replace=False)
        m.add_soc_cone([ts[k], xs[int(a)], xs[int(b)]])
    return m


def nlp(n, m_rows, seed=3):
    """min sum (sin(x_i) + x_i^2 / 2) over [-2, 2]^n with linear rows and
    one nonlinear row per 50 variables."""
    rng = np.random.default_rng(seed)
    m = kx.Model("nlp")
    xs = m.variables("x", n, -2.0, 2.0)
    obj = kx.sin(xs[0]) + 0.0
    for x in xs[1:]:
        obj = obj + kx.sin(x)
    m.minimize(obj + kx.sum([0.1 * x for x in xs]))
    rows(m, xs, m_rows, 10, rng, 1.0)
    for k in range(0, n, 50):
        m.add(kx.cos(xs[k]) + kx.sqrt(xs[k + 1] + 3) <= 3)
    return m


def measure(model, solver, patch, repeats=3):
    best = None
    hwm0 = read_status_kb("VmHWM")
    for _ in range(repeats):
        clock = Clock()
        undo = patch(clock)
        try:
            t = pc()
            r = model.solve(solver=solver)
            wall = pc() - t
        finally:
            undo()
        row = (wall, r.solve_time, clock.inside, r.status, r.solver)
        if best is None or row[1] < best[1]:
            best = row
    return best, max(0, read_status_kb("VmHWM") - hwm0)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quick", action="store_true", help="models a tenth of the size (--scale 0.1)")
    ap.add_argument("--scale", type=float, default=1.0,
                    help="model size factor: 1 gives 10000 columns for OSQP and Clarabel, 200 for SLSQP, "
                         "2000 for IPOPT")
    ap.add_argument("--paths", nargs="+", choices=["osqp", "clarabel", "slsqp", "ipopt"],
                    default=["osqp", "clarabel", "slsqp", "ipopt"], help="solver paths to run")
    args = ap.parse_args()
    s = 0.1 if args.quick else args.scale
    cases = [
        ("OSQP", "osqp", "osqp", patch_osqp, lambda: qp(int(10000 * s), int(2000 * s)), "QP"),
        ("Clarabel", "clarabel", "clarabel", patch_clarabel, lambda: socp(int(10000 * s), int(2000 * s)), "SOCP"),
        ("SLSQP", "slsqp", "scipy", patch_scipy, lambda: qp(int(200 * s) or 20, int(40 * s) or 4), "QP"),
        ("IPOPT (form)", "ipopt", "casadi", patch_casadi, lambda: qp(int(2000 * s), int(200 * s)), "QP"),
        ("IPOPT (NLP)", "ipopt", "casadi", patch_casadi, lambda: nlp(int(2000 * s), int(200 * s)), "NLP"),
    ]
    cases = [c for c in cases if c[1] in args.paths]
    for package in sorted({c[2] for c in cases}):
        if importlib.util.find_spec(package) is None:
            print(f"{package} is not installed: its path is left out")
    cases = [c for c in cases if importlib.util.find_spec(c[2]) is not None]
    head = (f"{'path':<13} {'model':<5} {'cols':>6} {'rows':>5} {'wall s':>8} {'solve_time':>10} "
            f"{'package s':>9} {'own s':>8} {'own/pkg':>8} {'peak MB':>8}  status")
    print(head)
    print("-" * len(head))
    for name, solver, _, patch, build, kind in cases:
        m = build()
        (wall, solve_time, inside, status, got), peak_kb = measure(m, solver, patch)
        own = solve_time - inside
        print(f"{name:<13} {kind:<5} {m.num_vars:>6} {m.num_constraints:>5} {wall:>8.3f} {solve_time:>10.3f} "
              f"{inside:>9.3f} {own:>8.3f} {ratio(own, inside, 3):>8} "
              f"{peak_kb / 1024:>8.1f}  {status} ({got})")


if __name__ == "__main__":
    main()
