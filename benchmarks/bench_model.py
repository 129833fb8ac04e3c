"""Model building costs: batch variables and Var reprs, time and memory per item, with highspy's
modelling calls (addVariables, addVariable, repr of a highs_var) as the peer.

    PYTHONPATH=build/dev python3 benchmarks/bench_model.py [--sizes 100000 1000000]

RSS growth counts the model's records, the Var objects and the result lists; ratio is
kerno_opt's time per item over the peer's.
"""
import argparse
import gc
import os
import time

import kerno_opt as kx
from measure import peer, ratio

PAGE = os.sysconf("SC_PAGE_SIZE")


def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE


def measure(n, fn):
    """ns per item and RSS bytes per item of fn(n); what it returns is kept until both are read."""
    gc.collect()
    before = rss()
    t0 = time.perf_counter()
    keep = fn(n)
    dt = time.perf_counter() - t0
    grown = rss() - before
    del keep
    return dt * 1e9 / n, grown / n


def batch_variables(n):
    m = kx.Model()
    return m, m.variables("x", n, 0.0, 1.0)


def loop_variables(n):
    m = kx.Model()
    return m, [m.variable("x", 0.0, 1.0) for _ in range(n)]


def var_reprs(n):
    m = kx.Model()
    xs = m.variables("x", n)
    return m, xs, [repr(v) for v in xs]


def highs_works(highspy):
    def model():
        h = highspy.Highs()
        h.setOptionValue("output_flag", False)
        return h

    def batch(n):
        h = model()
        return h, h.addVariables(n, lb=0.0, ub=1.0)

    def loop(n):
        h = model()
        return h, [h.addVariable(0.0, 1.0) for _ in range(n)]

    def reprs(n):
        h = model()
        xs = h.addVariables(n)
        return h, xs, [repr(v) for v in xs]

    return {"Model.variables": batch, "Model.variable in a loop": loop, "variables, then repr each": reprs}


WORKS = {"Model.variables": batch_variables, "Model.variable in a loop": loop_variables,
         "variables, then repr each": var_reprs}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sizes", type=int, nargs="+", default=[10**5, 10**6], help="items per run")
    args = ap.parse_args()
    highspy = peer("highspy")
    if highspy is not None:
        highspy.Highs()  # HiGHS prints its banner once: before the table
    peers = highs_works(highspy) if highspy is not None else {}
    print(f"{'what':<28} {'n':>9} {'ns/item':>10} {'RSS B/item':>11} {'highspy ns/item':>16} "
          f"{'highspy B/item':>15} {'ratio':>6}")
    for n in args.sizes:
        for label, work in WORKS.items():
            ns, b = measure(n, work)
            pns, pb = measure(n, peers[label]) if label in peers else (None, None)
            tail = f"{pns:>16.1f} {pb:>15.1f}" if pns is not None else f"{'-':>16} {'-':>15}"
            print(f"{label:<28} {n:>9} {ns:>10.1f} {b:>11.1f} {tail} {ratio(ns, pns):>6}")
    print("RSS growth counts the model's records, the Var objects and the result lists.")


if __name__ == "__main__":
    main()
