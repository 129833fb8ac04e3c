"""Speed and memory of the expression algebra, with pyoptinterface and PuLP as peers.

Prints, for lists of 10^4, 10^5 and 10^6 terms, the time per term of kerno_opt.sum on a
prebuilt list [3*x for x in xs] ("sum") and of building that list and summing it ("whole"),
the peak memory per term, and the time per binary operator on small operands; the peers do
the same work in the same run (quicksum / lpSum, x + 2*y) and the ratios are printed.
A peer that is not installed is left out.

    PYTHONPATH=build/dev python3 benchmarks/bench_algebra.py [--sizes 10000 100000] [--repeat 3]
"""
import argparse
import gc
import os
import time
import timeit

import kerno_opt as ko

try:
    import pyoptinterface as poi
except ImportError:
    poi = None
try:
    import pulp
except ImportError:
    pulp = None


def best(fn, repeat):
    times = []
    for _ in range(repeat):
        gc.collect()
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
        del result
    return min(times)


def rss_field(name):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1]) * 1024
    raise RuntimeError(name)


def child_peak(lib_name, n, work):
    """Run one work in a fresh interpreter; its peak resident memory above the set-up level."""
    if not os.path.exists("/proc/self/clear_refs"):
        return None
    import subprocess
    import sys

    out = subprocess.run([sys.executable, __file__, "--child", lib_name, str(n), work],
                         capture_output=True, text=True, env=os.environ)
    return int(out.stdout.strip()) if out.returncode == 0 and out.stdout.strip() else None


def run_child(lib_name, n, work):
    lib = dict(libraries())[lib_name](n)
    gc.collect()
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # the peak restarts from the current size
    base = rss_field("VmRSS")
    result = lib[work]()
    print(rss_field("VmHWM") - base)
    del result


def python_allocations_in_sum(n):
    """Bytes the interpreter allocates while kerno_opt.sum walks a prebuilt list of n terms."""
    import tracemalloc

    lib = kerno_lib(n)
    tracemalloc.start()
    result = lib["sum"]()
    _, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    del result
    return peak


# Each library: make n variables, then the two timed works and the list builder.
def kerno_lib(n):
    m = ko.Model()
    xs = m.variables("x", n)
    items = [3.0 * x for x in xs]
    return {
        "sum": lambda: ko.sum(items),
        "whole": lambda: ko.sum([3.0 * x for x in xs]),
        "list": lambda: [3.0 * x for x in xs],
    }


def poi_lib(n):
    xs = [poi.VariableIndex(i) for i in range(n)]
    items = [3.0 * x for x in xs]
    return {
        "sum": lambda: poi.quicksum(items),
        "whole": lambda: poi.quicksum([3.0 * x for x in xs]),
        "list": lambda: [3.0 * x for x in xs],
    }


def pulp_lib(n):
    xs = [pulp.LpVariable(f"x{i}") for i in range(n)]
    items = [3.0 * x for x in xs]
    return {
        "sum": lambda: pulp.lpSum(items),
        "whole": lambda: pulp.lpSum([3.0 * x for x in xs]),
        "list": lambda: [3.0 * x for x in xs],
    }


def libraries():
    libs = [("kerno_opt", kerno_lib)]
    if poi is not None:
        libs.append(("pyoptinterface", poi_lib))
    if pulp is not None:
        libs.append(("pulp", pulp_lib))
    return libs


def ratio(a, b):
    return f"{a / b:.3f}" if a is not None and b else "-"


def bench_sums(sizes, repeat):
    libs = libraries()
    names = [name for name, _ in libs]
    head = f"{'terms':>9} {'work':>6} " + " ".join(f"{n + ' ns/term':>24}" for n in names)
    head += " " + " ".join(f"{'ko/' + n[:4]:>9}" for n in names[1:])
    print(head)
    mem_rows = []
    for n in sizes:
        results = {}
        mems = {}
        for name, make in libs:
            lib = make(n)
            results[name] = {w: best(lib[w], repeat if name != "pulp" or n <= 10**5 else 1) / n * 1e9
                             for w in ("sum", "whole")}
            del lib
            gc.collect()
        for work in ("sum", "whole"):
            row = f"{n:>9} {work:>6} " + " ".join(f"{results[name][work]:>24.1f}" for name in names)
            row += " " + " ".join(f"{ratio(results['kerno_opt'][work], results[name][work]):>9}"
                                  for name in names[1:])
            print(row)
        for name, _ in libs:
            mems[name] = (child_peak(name, n, "sum"), child_peak(name, n, "list"))
        mem_rows.append((n, mems))
    print()
    print("peak memory per term (fresh interpreter): of the sum itself, and of building the list")
    print(f"{'terms':>9} " + " ".join(f"{n + ' sum':>20} {n + ' list':>20}" for n in names))
    for n, mems in mem_rows:
        cells = []
        for name in names:
            s, lst = mems[name]
            cells.append(f"{(s / n if s is not None else float('nan')):>20.1f} "
                         f"{(lst / n if lst is not None else float('nan')):>20.1f}")
        print(f"{n:>9} " + " ".join(cells))


def bench_operators(repeat):
    m = ko.Model()
    x, y = m.variable("x"), m.variable("y")
    e = x + y
    cases = {
        "kerno_opt": {"x + y": lambda: x + y, "2 * x": lambda: 2 * x, "x + 2*y": lambda: x + 2 * y,
                      "e + x": lambda: e + x, "e * 3": lambda: e * 3, "x * y": lambda: x * y},
    }
    if poi is not None:
        px, py = poi.VariableIndex(0), poi.VariableIndex(1)
        pe = px + py
        cases["pyoptinterface"] = {"x + y": lambda: px + py, "2 * x": lambda: 2 * px,
                                   "x + 2*y": lambda: px + 2 * py, "e + x": lambda: pe + px,
                                   "e * 3": lambda: pe * 3, "x * y": lambda: px * py}
    if pulp is not None:
        qx, qy = pulp.LpVariable("x"), pulp.LpVariable("y")
        qe = qx + qy
        cases["pulp"] = {"x + y": lambda: qx + qy, "2 * x": lambda: 2 * qx, "x + 2*y": lambda: qx + 2 * qy,
                         "e + x": lambda: qe + qx, "e * 3": lambda: qe * 3}
    names = list(cases)
    number = 100_000
    print(f"{'operator':>9} " + " ".join(f"{n + ' ns/op':>22}" for n in names)
          + " " + " ".join(f"{'ko/' + n[:4]:>9}" for n in names[1:]))
    for op in cases["kerno_opt"]:
        t = {}
        for name in names:
            fn = cases[name].get(op)
            t[name] = min(timeit.repeat(fn, number=number, repeat=repeat)) / number * 1e9 if fn else None
        print(f"{op:>9} " + " ".join(f"{t[n]:>22.1f}" if t[n] is not None else f"{'-':>22}" for n in names)
              + " " + " ".join(f"{ratio(t['kerno_opt'], t[n]):>9}" for n in names[1:]))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sizes", type=int, nargs="+", default=[10**4, 10**5, 10**6], help="terms per sum")
    ap.add_argument("--repeat", type=int, default=3, help="best of this many runs")
    ap.add_argument("--child", nargs=3, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        run_child(args.child[0], int(args.child[1]), args.child[2])
        return
    print("peers:", ", ".join(name for name, _ in libraries()[1:]) or "none installed")
    for name, module in (("pyoptinterface", poi), ("pulp", pulp)):
        if module is None:
            print(f"{name} is not installed: its figures are left out")
    print()
    bench_sums(args.sizes, args.repeat)
    print()
    bench_operators(max(args.repeat, 5))
    print()
    n = 10**5
    print(f"Python allocations while kerno_opt.sum walks {n} terms: {python_allocations_in_sum(n)} bytes in all")


if __name__ == "__main__":
    main()
