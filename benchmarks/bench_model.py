"""Model building costs: batch variables and Var reprs, time and memory per item."""
import gc
import os
import time

import kerno_opt as kx

PAGE = os.sysconf("SC_PAGE_SIZE")


def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE


def measure(label, n, fn):
    gc.collect()
    before = rss()
    t0 = time.perf_counter()
    keep = fn(n)
    dt = time.perf_counter() - t0
    grown = rss() - before
    del keep
    print(f"{label:<28} {n:>9} {dt * 1e9 / n:>10.1f} {grown / n:>13.1f}")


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


if __name__ == "__main__":
    print(f"{'what':<28} {'n':>9} {'ns/item':>10} {'RSS B/item':>13}")
    for n in (10**5, 10**6):
        measure("Model.variables", n, batch_variables)
        measure("Model.variable in a loop", n, loop_variables)
        measure("variables, then repr each", n, var_reprs)
    print("RSS growth counts the model's records, the Var objects and the result lists.")
