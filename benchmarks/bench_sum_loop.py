"""A sum built by a loop of `+=`, for each expression kind, beside PuLP and Pyomo.

Prints, for each size, the seconds of the loop (best of --repeat; the variables exist beforehand):

    kerno_opt Expr      e += 2.0 * v[i]
    kerno_opt QuadExpr  e += v[i] * v[j]        (j = i + 1, wrapping)
    kerno_opt NlExpr    e += kx.sin(v[i])
    kerno_opt repeats   e += 2.0 * v[i % 1000]      (each term after the first 1000 merges into one there)
    kerno_opt sum()     sum(2.0 * v[i] for i ...)   (Python's builtin sum: 0 + t0 + t1 + ...)
    kerno_opt kx.sum    kx.sum([2.0 * v[i] for i ...])   (one pass, for reference)
    PuLP                e += 2.0 * x[i]
    Pyomo               e += 2.0 * m.x[i]

each starting from e = 0; then the growth of the time per doubling of the size,
(t_b / t_a) ** (1 / log2(n_b / n_a)) (2.00 is linear, 4.00 quadratic), from the first size to the
last ("overall") and between neighbouring sizes ("per step"); and "ko/PuLP", "ko/Pyomo": the Expr
loop's time over the peer's at each size. Then, unless --memory-size is 0, the C++ heap that the
finished value of each loop holds, in bytes per term (glibc's mallinfo2: the allocator's bytes in
use after the loop minus before it; the loop's intermediate values are gone by then). A peer that
is not installed is left out.

    PYTHONPATH=build/dev python3 benchmarks/bench_sum_loop.py [--sizes 10000 20000 40000 80000 100000]
        [--repeat 5] [--memory-size 20000] [--no-peers]
"""
import argparse
import ctypes
import ctypes.util
import gc
import math

import kerno_opt as kx

from measure import best_of, peer, ratio


def kerno_cases(n):
    m = kx.Model()
    v = m.variables("v", n)

    def linear():
        e = 0
        for i in range(n):
            e += 2.0 * v[i]
        return e

    def quadratic():
        e = 0
        for i in range(n):
            e += v[i] * v[(i + 1) % n]
        return e

    def nonlinear():
        e = 0
        for i in range(n):
            e += kx.sin(v[i])
        return e

    def repeats():
        e = 0
        for i in range(n):
            e += 2.0 * v[i % 1000]
        return e

    return {
        "Expr": linear,
        "QuadExpr": quadratic,
        "NlExpr": nonlinear,
        "repeats": repeats,
        "sum()": lambda: sum(2.0 * v[i] for i in range(n)),
        "kx.sum": lambda: kx.sum([2.0 * v[i] for i in range(n)]),
    }, m


def pulp_case(pulp, n):
    x = [pulp.LpVariable(f"x{i}") for i in range(n)]

    def loop():
        e = 0
        for i in range(n):
            e += 2.0 * x[i]
        return e

    return loop, x


def pyomo_case(pyo, n):
    m = pyo.ConcreteModel()
    m.x = pyo.Var(range(n))

    def loop():
        e = 0
        for i in range(n):
            e += 2.0 * m.x[i]
        return e

    return loop, m


def timed(fn, repeat):
    gc.collect()
    return best_of(fn, repeat)


def per_doubling(na, ta, nb, tb):
    if ta is None or tb is None or ta <= 0 or nb == na:
        return "-"
    return f"{(tb / ta) ** (1 / math.log2(nb / na)):.2f}"


def growth(sizes, times):
    """Time growth per doubling between neighbouring sizes, then from the first size to the last."""
    steps = [per_doubling(na, ta, nb, tb)
             for (na, ta), (nb, tb) in zip(zip(sizes, times), zip(sizes[1:], times[1:]))]
    return steps, per_doubling(sizes[0], times[0], sizes[-1], times[-1])


def heap_in_use():
    """Bytes glibc's allocator hands out now (arena chunks and mapped chunks), None elsewhere."""
    path = ctypes.util.find_library("c")
    if not path:
        return None
    libc = ctypes.CDLL(path)
    if not hasattr(libc, "mallinfo2"):
        return None

    class MallInfo2(ctypes.Structure):
        _fields_ = [(name, ctypes.c_size_t) for name in
                    ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks",
                     "uordblks", "fordblks", "keepcost")]

    libc.mallinfo2.restype = MallInfo2
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd


def memory_per_term(n):
    cases, model = kerno_cases(n)
    rows = []
    for name in ("Expr", "QuadExpr", "NlExpr", "repeats", "sum()", "kx.sum"):
        gc.collect()
        before = heap_in_use()
        if before is None:
            print("mallinfo2 is not available here: memory figures are left out")
            return
        value = cases[name]()
        gc.collect()
        rows.append((name, (heap_in_use() - before) / n))
        del value
    print(f"C++ heap held by the finished value, bytes per term, at {n} terms")
    print(f"{'kind':>10} {'bytes/term':>11}")
    for name, b in rows:
        print(f"{name:>10} {b:>11.1f}")
    del model


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sizes", type=int, nargs="+", default=[10_000, 20_000, 40_000, 80_000, 100_000],
                    help="terms per sum (ascending)")
    ap.add_argument("--repeat", type=int, default=5, help="best of this many runs")
    ap.add_argument("--memory-size", type=int, default=20_000, help="terms for the memory figures; 0 skips them")
    ap.add_argument("--no-peers", action="store_true", help="leave PuLP and Pyomo out")
    args = ap.parse_args()
    sizes = sorted(args.sizes)

    pulp = pyo = None
    if not args.no_peers:
        pulp = peer("pulp", "PuLP")
        pyo = peer("pyomo.environ", "Pyomo")

    kinds = ["Expr", "QuadExpr", "NlExpr", "repeats", "sum()", "kx.sum"]
    rows = {k: [] for k in kinds}
    peers = {"PuLP": (pulp, pulp_case), "Pyomo": (pyo, pyomo_case)}
    rows.update({name: [] for name in peers})
    for n in sizes:
        cases, model = kerno_cases(n)
        for k in kinds:
            rows[k].append(timed(cases[k], args.repeat))
        del cases, model
        for name, (package, case) in peers.items():
            if package is None:
                rows[name].append(None)
                continue
            loop, keep = case(package, n)
            rows[name].append(timed(loop, args.repeat))
            del loop, keep

    width = 10
    print("seconds of the loop (e = 0; e += term, n times)")
    print(f"{'loop':>10} " + " ".join(f"{n:>{width}}" for n in sizes) + "   x2 overall | per step")
    for k, ts in rows.items():
        cells = " ".join(f"{t:>{width}.4f}" if t is not None else f"{'-':>{width}}" for t in ts)
        steps, overall = growth(sizes, ts)
        print(f"{k:>10} {cells}   {overall:>10} | " + " ".join(steps))
    print(f"{'ko/PuLP':>10} " + " ".join(f"{ratio(a, b):>{width}}" for a, b in zip(rows["Expr"], rows["PuLP"])))
    print(f"{'ko/Pyomo':>10} " + " ".join(f"{ratio(a, b):>{width}}" for a, b in zip(rows["Expr"], rows["Pyomo"])))
    if args.memory_size > 0:
        print()
        memory_per_term(args.memory_size)


if __name__ == "__main__":
    main()
