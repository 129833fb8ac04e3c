"""Time of every call that walks an expression tree, on trees whose subtrees are shared.

Squaring e = sin(x), then e = e * e, d times makes d + 1 nodes but 2^d paths: a walk that
enters each distinct node once costs in proportion to d, a plain tree walk to 2^d. For each
depth the script prints the milliseconds of Model.minimize, Model.add, Model.validate,
Model.solve (IPOPT, including the CasADi conversion), kx.minimize, and repr (which must write
each shared subtree out in full, so it is refused past its limit: "refused"). No peer: the
figures show that the walks stay flat as the depth grows.

    PYTHONPATH=build/dev python3 benchmarks/bench_shared_trees.py [--depths 10 20 40 60]
"""
import argparse
import time
import warnings

import kerno_opt as kx


def seconds(fn):
    start = time.perf_counter()
    try:
        fn()
    except ValueError:
        return "refused"
    return f"{(time.perf_counter() - start) * 1e3:.3f}"


def row(depth):
    m = kx.Model()
    x = m.variable("x", 0.5, 1.5)
    e = kx.sin(x)
    for _ in range(depth):
        e = e * e
    return [
        seconds(lambda: m.minimize(e)),
        seconds(lambda: m.add(e <= 1)),
        seconds(m.validate),
        seconds(m.solve),
        seconds(lambda: kx.minimize(e, [x >= 0.5, x <= 1.5])),
        seconds(lambda: repr(e)),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--depths", type=int, nargs="+", default=[10, 20, 40, 60])
    args = parser.parse_args()
    warnings.simplefilter("ignore", RuntimeWarning)
    names = ["depth", "minimize", "add", "validate", "solve", "kx.minimize", "repr"]
    print("".join(f"{n:>13}" for n in names))
    for d in args.depths:
        print(f"{d:>13}" + "".join(f"{v:>13}" for v in row(d)))


if __name__ == "__main__":
    main()
