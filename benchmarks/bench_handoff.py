"""Time to a started HiGHS solve and the hand-off alone: the module against
pyoptinterface, linopy and a bulk highspy build of the same arrays.

    PYTHONPATH=build/dev python3 benchmarks/bench_handoff.py [--help]

A started solve is building the model through each tool's public API, handing
it to HiGHS and running HiGHS with a zero time limit. The hand-off is the
module's PersistentHighs.from_model (standard form, arrays, passModel),
linopy's to_highspy and the bulk build's passModel; pyoptinterface builds
straight into HiGHS, so its hand-off is its build. The module's own share is
its time to a started solve less HiGHS's run and HiGHS's bulk call (both
measured on the bulk build of the same arrays). A peer that is not installed
is skipped. With --memory each model's hand-off runs once more in a child
process that reports its peak memory against the standard form's arrays.

Models: lin-N (x, y free N x N, rows x - y >= i and x + y >= 0, minimise
sum 2x + y), fac-N (the linear part of a facility location model on an
(N+1) x (N+1) grid with N facilities: assignment rows, big-M distance rows,
offset rows and a four-row outer bound of each distance cone), pmed-C (a
p-median MILP on C random points) and knap-K (a K-item knapsack).
"""

import argparse
import gc
import json
import math
import os
import subprocess
import sys
import time

import highspy
import numpy as np
import scipy.sparse as sp

import kerno_opt as kx

pc = time.perf_counter
INF = math.inf
BIG_M = 2 * math.sqrt(2)
ROOT2 = math.sqrt(2)


def have(name):
    try:
        __import__(name)
        return True
    except ImportError:
        return False


# ---------------------------------------------------------------- models
# Each model: kerno(model) builds it through the public API; arrays() gives
# the same model column-wise with numpy (cost, col bounds, row bounds, CSC,
# integrality); poi(model) and linopy() build it in the peers.

class Lin:
    def __init__(self, n):
        self.n, self.name = n, f"lin-{n}"

    def kerno(self):
        n = self.n
        m = kx.Model(self.name)
        x = m.variables("x", n * n)
        y = m.variables("y", n * n)
        for i in range(n):
            for j in range(n):
                k = i * n + j
                m.add(x[k] - y[k] >= i)
        for k in range(n * n):
            m.add(x[k] + y[k] >= 0)
        m.minimize(kx.sum([2 * v for v in x] + y))
        return m

    def arrays(self):
        n2 = self.n * self.n
        k = np.arange(n2)
        cols = np.concatenate([k, k + n2, k, k + n2])
        rows = np.concatenate([k, k, k + n2, k + n2])
        vals = np.concatenate([np.ones(n2), -np.ones(n2), np.ones(n2), np.ones(n2)])
        cost = np.concatenate([np.full(n2, 2.0), np.ones(n2)])
        rl = np.concatenate([(k // self.n).astype(float), np.zeros(n2)])
        return csc(2 * n2, 2 * n2, rows, cols, vals, cost, np.full(2 * n2, -INF), np.full(2 * n2, INF), rl,
                   np.full(2 * n2, INF), np.zeros(2 * n2, np.int32))

    def poi(self, poi, model):
        n = self.n
        x = [model.add_variable() for _ in range(n * n)]
        y = [model.add_variable() for _ in range(n * n)]
        for i in range(n):
            for j in range(n):
                k = i * n + j
                model.add_linear_constraint(x[k] - y[k], poi.Geq, i)
        for k in range(n * n):
            model.add_linear_constraint(x[k] + y[k], poi.Geq, 0.0)
        obj = poi.ExprBuilder()
        for k in range(n * n):
            obj += 2 * x[k] + y[k]
        model.set_objective(obj, poi.ObjectiveSense.Minimize)

    def linopy(self, linopy):
        n = self.n
        m = linopy.Model()
        coords = [np.arange(n), np.arange(n)]
        x = m.add_variables(coords=coords, name="x")
        y = m.add_variables(coords=coords, name="y")
        import xarray as xr
        i = xr.DataArray(np.arange(n, dtype=float), coords=[np.arange(n)], dims=[x.dims[0]])
        m.add_constraints(x - y >= i)
        m.add_constraints(x + y >= 0)
        m.add_objective((2 * x).sum() + y.sum())
        return m


class Fac:
    def __init__(self, n):
        self.n, self.name = n, f"fac-{n}"

    def kerno(self):
        g = f = self.n
        m = kx.Model(self.name)
        cells = (g + 1) * (g + 1) * f
        yv = m.variables("y", 2 * f, 0.0, 1.0)
        s = m.variables("s", cells, 0.0, INF)
        z = m.binaries("z", cells)
        r = m.variables("r", 2 * cells)
        d = m.variable("d")
        m.minimize(d)
        for i in range(g + 1):
            for j in range(g + 1):
                base = (i * (g + 1) + j) * f
                m.add(kx.sum(z[base:base + f]) == 1)
        for i in range(g + 1):
            for j in range(g + 1):
                for q in range(f):
                    c = (i * (g + 1) + j) * f + q
                    r1, r2, sc = r[2 * c], r[2 * c + 1], s[c]
                    m.add(d - sc - BIG_M * z[c] >= -BIG_M)
                    m.add(r1 + yv[2 * q] == i / g)
                    m.add(r2 + yv[2 * q + 1] == j / g)
                    m.add(r1 + r2 - ROOT2 * sc <= 0)
                    m.add(r1 - r2 - ROOT2 * sc <= 0)
                    m.add(r2 - r1 - ROOT2 * sc <= 0)
                    m.add(-1 * r1 - r2 - ROOT2 * sc <= 0)
        return m

    def layout(self):
        g = f = self.n
        cells = (g + 1) * (g + 1) * f
        return g, f, cells, 2 * f, 2 * f + cells, 2 * f + 2 * cells, 2 * f + 4 * cells

    def arrays(self):
        g, f, cells, s0, z0, r0, d = self.layout()
        n = d + 1
        c = np.arange(cells)
        q = c % f
        cell = c // f
        i, j = cell // (g + 1), cell % (g + 1)
        assign = (g + 1) * (g + 1)
        row = assign + 7 * c  # the seven rows of each cell, in the module's order
        r1, r2, sc = r0 + 2 * c, r0 + 2 * c + 1, s0 + c
        parts = [
            (cell, z0 + c, np.ones(cells)),
            (row, np.full(cells, d), np.ones(cells)), (row, sc, -np.ones(cells)), (row, z0 + c, np.full(cells, -BIG_M)),
            (row + 1, r1, np.ones(cells)), (row + 1, 2 * q, np.ones(cells)),
            (row + 2, r2, np.ones(cells)), (row + 2, 2 * q + 1, np.ones(cells)),
        ]
        for k, (a, b) in enumerate([(1, 1), (1, -1), (-1, 1), (-1, -1)]):
            parts += [(row + 3 + k, r1, np.full(cells, float(a))), (row + 3 + k, r2, np.full(cells, float(b))),
                      (row + 3 + k, sc, np.full(cells, -ROOT2))]
        rows = np.concatenate([p[0] for p in parts])
        cols = np.concatenate([p[1] for p in parts])
        vals = np.concatenate([p[2] for p in parts])
        mrows = assign + 7 * cells
        rl = np.full(mrows, -INF)
        ru = np.zeros(mrows)
        rl[:assign] = ru[:assign] = 1.0
        rl[row] = -BIG_M
        ru[row] = INF
        rl[row + 1] = ru[row + 1] = i / g
        rl[row + 2] = ru[row + 2] = j / g
        lo = np.full(n, -INF)
        up = np.full(n, INF)
        lo[:s0], up[:s0] = 0.0, 1.0
        lo[s0:z0] = 0.0
        lo[z0:r0], up[z0:r0] = 0.0, 1.0
        cost = np.zeros(n)
        cost[d] = 1.0
        integ = np.zeros(n, np.int32)
        integ[z0:r0] = 1
        return csc(mrows, n, rows, cols, vals, cost, lo, up, rl, ru, integ)

    def poi(self, poi, model):
        g = f = self.n
        cells = (g + 1) * (g + 1) * f
        yv = [model.add_variable(lb=0.0, ub=1.0) for _ in range(2 * f)]
        s = [model.add_variable(lb=0.0) for _ in range(cells)]
        z = [model.add_variable(domain=poi.VariableDomain.Binary) for _ in range(cells)]
        r = [model.add_variable() for _ in range(2 * cells)]
        d = model.add_variable()
        model.set_objective(d, poi.ObjectiveSense.Minimize)
        for cell in range((g + 1) * (g + 1)):
            e = poi.ExprBuilder()
            for v in z[cell * f:(cell + 1) * f]:
                e += v
            model.add_linear_constraint(e, poi.Eq, 1.0)
        for i in range(g + 1):
            for j in range(g + 1):
                for q in range(f):
                    c = (i * (g + 1) + j) * f + q
                    r1, r2, sc = r[2 * c], r[2 * c + 1], s[c]
                    model.add_linear_constraint(d - sc - BIG_M * z[c], poi.Geq, -BIG_M)
                    model.add_linear_constraint(r1 + yv[2 * q], poi.Eq, i / g)
                    model.add_linear_constraint(r2 + yv[2 * q + 1], poi.Eq, j / g)
                    model.add_linear_constraint(r1 + r2 - ROOT2 * sc, poi.Leq, 0.0)
                    model.add_linear_constraint(r1 - r2 - ROOT2 * sc, poi.Leq, 0.0)
                    model.add_linear_constraint(r2 - r1 - ROOT2 * sc, poi.Leq, 0.0)
                    model.add_linear_constraint(-1 * r1 - r2 - ROOT2 * sc, poi.Leq, 0.0)

    def linopy(self, linopy):
        import xarray as xr
        g = f = self.n
        m = linopy.Model()
        I, J, F, K = (np.arange(g + 1), np.arange(g + 1), np.arange(f), np.arange(2))
        yv = m.add_variables(lower=0.0, upper=1.0, coords=[F, K], dims=["f", "k"], name="y")
        s = m.add_variables(lower=0.0, coords=[I, J, F], dims=["i", "j", "f"], name="s")
        z = m.add_variables(binary=True, coords=[I, J, F], dims=["i", "j", "f"], name="z")
        r = m.add_variables(coords=[I, J, F, K], dims=["i", "j", "f", "k"], name="r")
        d = m.add_variables(name="d")
        m.add_objective(1.0 * d)
        m.add_constraints(z.sum("f") == 1)
        m.add_constraints(d - s - BIG_M * z >= -BIG_M)
        gi = xr.DataArray(I / g, coords=[I], dims=["i"])
        gj = xr.DataArray(J / g, coords=[J], dims=["j"])
        r1, r2 = r.sel(k=0, drop=True), r.sel(k=1, drop=True)
        m.add_constraints(r1 + yv.sel(k=0, drop=True) == gi)
        m.add_constraints(r2 + yv.sel(k=1, drop=True) == gj)
        for a, b in [(1, 1), (1, -1), (-1, 1), (-1, -1)]:
            m.add_constraints(a * r1 + b * r2 - ROOT2 * s <= 0)
        return m


class PMedian:
    def __init__(self, c, p=5, seed=7):
        self.c, self.p, self.name = c, p, f"pmed-{c}"
        pts = np.random.default_rng(seed).random((c, 2))
        self.dist = np.sqrt(((pts[:, None, :] - pts[None, :, :]) ** 2).sum(-1))

    def kerno(self):
        c = self.c
        m = kx.Model(self.name)
        x = m.binaries("x", c * c)
        y = m.binaries("y", c)
        dist = self.dist.tolist()
        m.minimize(kx.sum([dist[i][j] * x[i * c + j] for i in range(c) for j in range(c)]))
        for i in range(c):
            m.add(kx.sum(x[i * c:(i + 1) * c]) == 1)
        for i in range(c):
            for j in range(c):
                m.add(x[i * c + j] - y[j] <= 0)
        m.add(kx.sum(y) == self.p)
        return m

    def arrays(self):
        c = self.c
        k = np.arange(c * c)
        i, j = k // c, k % c
        rows = np.concatenate([i, c + k, c + k, np.full(c, c + c * c)])
        cols = np.concatenate([k, k, c * c + j, c * c + np.arange(c)])
        vals = np.concatenate([np.ones(c * c), np.ones(c * c), -np.ones(c * c), np.ones(c)])
        m = c + c * c + 1
        rl = np.concatenate([np.ones(c), np.full(c * c, -INF), [self.p]])
        ru = np.concatenate([np.ones(c), np.zeros(c * c), [self.p]])
        n = c * c + c
        cost = np.concatenate([self.dist.ravel(), np.zeros(c)])
        return csc(m, n, rows, cols, vals, cost, np.zeros(n), np.ones(n), rl, ru, np.ones(n, np.int32))

    def poi(self, poi, model):
        c = self.c
        x = [model.add_variable(domain=poi.VariableDomain.Binary) for _ in range(c * c)]
        y = [model.add_variable(domain=poi.VariableDomain.Binary) for _ in range(c)]
        obj = poi.ExprBuilder()
        dist = self.dist.tolist()
        for i in range(c):
            for j in range(c):
                obj += dist[i][j] * x[i * c + j]
        model.set_objective(obj, poi.ObjectiveSense.Minimize)
        for i in range(c):
            e = poi.ExprBuilder()
            for v in x[i * c:(i + 1) * c]:
                e += v
            model.add_linear_constraint(e, poi.Eq, 1.0)
        for i in range(c):
            for j in range(c):
                model.add_linear_constraint(x[i * c + j] - y[j], poi.Leq, 0.0)
        e = poi.ExprBuilder()
        for v in y:
            e += v
        model.add_linear_constraint(e, poi.Eq, float(self.p))

    def linopy(self, linopy):
        import xarray as xr
        c = self.c
        m = linopy.Model()
        I = np.arange(c)
        x = m.add_variables(binary=True, coords=[I, I], dims=["i", "j"], name="x")
        y = m.add_variables(binary=True, coords=[I], dims=["j"], name="y")
        dist = xr.DataArray(self.dist, coords=[I, I], dims=["i", "j"])
        m.add_objective((dist * x).sum())
        m.add_constraints(x.sum("j") == 1)
        m.add_constraints(x - y <= 0)
        m.add_constraints(y.sum() == self.p)
        return m


class Knapsack:
    def __init__(self, k, seed=3):
        rng = np.random.default_rng(seed)
        self.k, self.name = k, f"knap-{k}"
        self.w = rng.uniform(1, 100, k)
        self.v = rng.uniform(1, 100, k)
        self.cap = float(self.w.sum() / 3)

    def kerno(self):
        m = kx.Model(self.name)
        x = m.binaries("x", self.k)
        w, v = self.w.tolist(), self.v.tolist()
        m.maximize(kx.sum([vi * xi for vi, xi in zip(v, x)]))
        m.add(kx.sum([wi * xi for wi, xi in zip(w, x)]) <= self.cap)
        return m

    def arrays(self):
        k = self.k
        return csc(1, k, np.zeros(k, int), np.arange(k), self.w, -self.v, np.zeros(k), np.ones(k), np.array([-INF]),
                   np.array([self.cap]), np.ones(k, np.int32))

    def poi(self, poi, model):
        x = [model.add_variable(domain=poi.VariableDomain.Binary) for _ in range(self.k)]
        obj, row = poi.ExprBuilder(), poi.ExprBuilder()
        for vi, wi, xi in zip(self.v.tolist(), self.w.tolist(), x):
            obj += vi * xi
            row += wi * xi
        model.set_objective(obj, poi.ObjectiveSense.Maximize)
        model.add_linear_constraint(row, poi.Leq, self.cap)

    def linopy(self, linopy):
        import xarray as xr
        m = linopy.Model()
        K = np.arange(self.k)
        x = m.add_variables(binary=True, coords=[K], dims=["k"], name="x")
        m.add_objective((xr.DataArray(self.v, coords=[K], dims=["k"]) * x).sum(), sense="max")
        m.add_constraints((xr.DataArray(self.w, coords=[K], dims=["k"]) * x).sum() <= self.cap)
        return m


def csc(m, n, rows, cols, vals, cost, lo, up, rl, ru, integ):
    a = sp.csc_matrix((vals, (rows, cols)), shape=(m, n))
    a.sort_indices()
    return dict(m=m, n=n, starts=a.indptr.astype(np.int32), index=a.indices.astype(np.int32), value=a.data,
                cost=np.asarray(cost, float), lo=lo, up=up, rl=rl, ru=ru, integ=integ)


# ---------------------------------------------------------------- runs

def quiet_highs():
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    return h


def run_bulk(model):
    """(build, bulk call, run) seconds of the bulk highspy path."""
    t0 = pc()
    a = model.arrays()
    t1 = pc()
    h = quiet_highs()
    h.setOptionValue("time_limit", 0.0)
    t2 = pc()
    status = h.passModel(a["n"], a["m"], len(a["value"]), 1, 1, 0.0, a["cost"], a["lo"], a["up"], a["rl"], a["ru"],
                         a["starts"], a["index"], a["value"], a["integ"])
    t3 = pc()
    assert status != highspy.HighsStatus.kError
    h.run()
    t4 = pc()
    return dict(build=t1 - t0, handoff=t3 - t2, run=t4 - t3, nnz=len(a["value"]), n=a["n"], m=a["m"])


def run_kerno(model):
    t0 = pc()
    m = model.kerno()
    t1 = pc()
    m.solve(time_limit=0.0)
    t2 = pc()
    gc.collect()
    t3 = pc()
    kx.PersistentHighs.from_model(model=m, time_limit=0.0)
    t4 = pc()
    return dict(build=t1 - t0, solve=t2 - t1, total=t2 - t0, handoff=t4 - t3)


def run_poi(model):
    import pyoptinterface as poi
    from pyoptinterface import highs
    highs.autoload_library()
    t0 = pc()
    h = highs.Model()
    h.set_model_attribute(poi.ModelAttribute.Silent, True)
    model.poi(poi, h)
    t1 = pc()
    h.set_model_attribute(poi.ModelAttribute.TimeLimitSec, 0.0)
    h.optimize()
    t2 = pc()
    return dict(build=t1 - t0, total=t2 - t0, handoff=t1 - t0)


def run_linopy(model):
    import linopy
    t0 = pc()
    m = model.linopy(linopy)
    t1 = pc()
    h = m.to_highspy()
    t2 = pc()
    h.setOptionValue("output_flag", False)
    h.setOptionValue("time_limit", 0.0)
    h.run()
    t3 = pc()
    return dict(build=t1 - t0, handoff=t2 - t1, total=t3 - t0)


def memory_child(spec):
    """In a child process: peak memory growth of the module's hand-off
    (PersistentHighs.from_model) against the bytes of the standard form's
    arrays, both in MB."""
    code = f"""
import gc, json, sys
sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})
import bench_handoff as b
import kerno_opt as kx
model = b.make_model({spec!r})
a = model.arrays()
n, m, nnz = a["n"], a["m"], len(a["value"])
del a
km = model.kerno()
gc.collect()
def status_kb(key):
    for line in open("/proc/self/status"):
        if line.startswith(key):
            return int(line.split()[1])
before = status_kb("VmRSS:")
open("/proc/self/clear_refs", "w").write("5")
ph = kx.PersistentHighs.from_model(model=km)
peak = status_kb("VmHWM:")
form = 4 * (n + 1) + 12 * nnz + 8 * 3 * n + 8 * 2 * m + 4 * n
print(json.dumps(dict(peak=(peak - before) / 1024, form=form / 2**20)))
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=1800)
    if out.returncode != 0:
        return None
    return json.loads(out.stdout.strip().splitlines()[-1])


def make_model(spec):
    kind, size = spec.split("-")
    return {"lin": Lin, "fac": Fac, "pmed": PMedian, "knap": Knapsack}[kind](int(size))


def fmt(v):
    return f"{'-':>7}" if v is None else f"{v:7.3f}"


def ratio(a, b):
    return "-" if a is None or b is None or b == 0 else f"{a / b:.2f}"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--lin", type=int, nargs="*", default=[112, 158, 224], help="N of the lin-N models")
    ap.add_argument("--fac", type=int, nargs="*", default=[25, 35, 50], help="N of the fac-N models")
    ap.add_argument("--pmedian", type=int, nargs="*", default=[100], help="point counts of the p-median models")
    ap.add_argument("--knapsack", type=int, nargs="*", default=[10000], help="item counts of the knapsacks")
    ap.add_argument("--no-peers", action="store_true", help="skip pyoptinterface and linopy")
    ap.add_argument("--memory", action="store_true", help="also measure the hand-off's peak memory (child process)")
    args = ap.parse_args()

    specs = ([f"lin-{n}" for n in args.lin] + [f"fac-{n}" for n in args.fac] + [f"pmed-{c}" for c in args.pmedian]
             + [f"knap-{k}" for k in args.knapsack])
    peers = [] if args.no_peers else [p for p in ("pyoptinterface", "linopy") if have(p)]
    if not args.no_peers:
        for p in ("pyoptinterface", "linopy"):
            if p not in peers:
                print(f"# {p} is not installed: skipped")

    print("seconds. total: build + hand-off + run (time_limit 0); own: module build + hand-off - HiGHS's bulk call")
    print(f"{'model':<10} {'nnz':>8} | {'kerno':>7} {'build':>7} {'hand':>7} {'own':>7} | {'bulk':>7} {'build':>7} "
          f"{'call':>7} {'run':>7} | {'poi':>7} | {'linopy':>7} {'hand':>7} | {'k/poi':>5} {'own/b.build':>11} {'own/bulk':>8} "
          f"{'ns/nnz':>6}")
    for spec in specs:
        model = make_model(spec)
        gc.collect()
        bulk = run_bulk(model)
        gc.collect()
        k = run_kerno(model)
        gc.collect()
        po = run_poi(model) if "pyoptinterface" in peers else None
        gc.collect()
        li = run_linopy(model) if "linopy" in peers else None
        gc.collect()
        own = k["build"] + k["handoff"] - bulk["handoff"]
        bulk_total = bulk["build"] + bulk["handoff"] + bulk["run"]
        print(f"{spec:<10} {bulk['nnz']:>8} | {fmt(k['total'])} {fmt(k['build'])} {fmt(k['handoff'])} {fmt(own)} | "
              f"{fmt(bulk_total)} {fmt(bulk['build'])} {fmt(bulk['handoff'])} "
              f"{fmt(bulk['run'])} | {fmt(po and po['total'])} | {fmt(li and li['total'])} "
              f"{fmt(li and li['handoff'])} | {ratio(k['total'], po and po['total']):>5} {ratio(own, bulk['build']):>11} "
              f"{ratio(own, bulk_total):>8} "
              f"{k['handoff'] / bulk['nnz'] * 1e9:6.0f}", flush=True)
        if args.memory:
            mem = memory_child(spec)
            if mem:
                print(f"{'':<10} hand-off peak {mem['peak']:.1f} MB, standard form arrays {mem['form']:.1f} MB, "
                      f"ratio {mem['peak'] / mem['form']:.2f}", flush=True)
    print("kerno: Model.solve(time_limit=0) after the build; hand: PersistentHighs.from_model; bulk: numpy arrays, "
          "passModel, run; poi builds straight into HiGHS.")


if __name__ == "__main__":
    main()
