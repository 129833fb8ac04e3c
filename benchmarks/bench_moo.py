"""Multi-objective costs: NSGA-II/III time per generation against pymoo (when
installed), the scaling of the non-dominated sort, and the hypervolume of the
fronts that pareto_frontier returns at its default budget.

Per-generation time is the module's own: the runs use trivial objectives of
the same shape (same numbers of variables and objectives, a real trade-off
front, next to no arithmetic), so what is timed is selection, variation,
sorting and the calls themselves. pymoo gets the same treatment with a
vectorised trivial problem.

    PYTHONPATH=build/dev python3 benchmarks/bench_moo.py [--pops 100 500] [--sort-sizes 100 400 1600]
                                                         [--seeds 42 1] [--skip-quality]

ratio = kerno_opt's time / pymoo's time. The sort is timed on the C++ kernel,
built here with the system's C++ compiler (skipped without one).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import kerno_opt as kx
from measure import best_of

# ZDT1, DTLZ2 and the hypervolumes belong to the tests, which judge the fronts with them.
sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tests"))
from moo_problems import dtlz2, hv2, hv3, zdt1  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

try:
    import numpy as np
    from pymoo.algorithms.moo.nsga2 import NSGA2
    from pymoo.algorithms.moo.nsga3 import NSGA3
    from pymoo.core.problem import Problem
    from pymoo.optimize import minimize
    from pymoo.util.ref_dirs import get_reference_directions

    HAVE_PYMOO = True
except ImportError:
    HAVE_PYMOO = False


# --- Problems: the real ones for quality, trivial ones of the same shape for timing.


def trivial(name):
    if name == "ZDT1":
        return [lambda x: x[0], lambda x: 1.0 - x[0] + x[1]], [(0.0, 1.0)] * 30
    return [lambda x: x[0], lambda x: x[1], lambda x: 2.0 - x[0] - x[1] + x[2]], [(0.0, 1.0)] * 12


def hypervolume(points):
    return hv2(points, (1.1, 1.1)) if len(points[0]) == 2 else hv3(points, (1.1, 1.1, 1.1))


# --- Timing.


def module_per_generation(name, method, pop, gens):
    fs, bounds = trivial(name)
    run = lambda g: kx.pareto_frontier(fs, bounds, method=method, pop_size=pop, generations=g)
    return (best_of(lambda: run(gens)) - best_of(lambda: run(0))) / gens


def pymoo_algorithm(method, pop, m):
    if method == "nsga2":
        return NSGA2(pop_size=pop)
    return NSGA3(ref_dirs=get_reference_directions("das-dennis", m, n_partitions=12), pop_size=pop)


if HAVE_PYMOO:

    class TrivialProblem(Problem):
        def __init__(self, name):
            self.name = name
            n_var, n_obj = (30, 2) if name == "ZDT1" else (12, 3)
            super().__init__(n_var=n_var, n_obj=n_obj, xl=0.0, xu=1.0)

        def _evaluate(self, x, out, *args, **kwargs):
            if self.name == "ZDT1":
                out["F"] = np.column_stack([x[:, 0], 1.0 - x[:, 0] + x[:, 1]])
            else:
                out["F"] = np.column_stack([x[:, 0], x[:, 1], 2.0 - x[:, 0] - x[:, 1] + x[:, 2]])

    def pymoo_per_generation(name, method, pop, gens):
        problem = TrivialProblem(name)
        m = problem.n_obj
        run = lambda g: minimize(problem, pymoo_algorithm(method, pop, m), ("n_gen", g), seed=1, verbose=False)
        return (best_of(lambda: run(gens + 1)) - best_of(lambda: run(1))) / gens


def generation_table(pops):
    print("Time per generation (trivial objectives of the same shape)")
    print(f"{'problem':<6} {'method':<6} {'pop':>5} {'kerno_opt ms':>13} {'pymoo ms':>10} {'ratio':>7}")
    for name in ("ZDT1", "DTLZ2"):
        for method in ("nsga2", "nsga3"):
            for pop in pops:
                gens = 40 if pop <= 100 else 10
                own = module_per_generation(name, method, pop, gens)
                if HAVE_PYMOO:
                    peer = pymoo_per_generation(name, method, pop, gens)
                    tail = f"{peer * 1e3:>10.3f} {own / peer:>7.3f}"
                else:
                    tail = f"{'-':>10} {'-':>7}"
                print(f"{name:<6} {method:<6} {pop:>5} {own * 1e3:>13.3f} {tail}")
    print("Target: ratio at most 0.2 at population 100.")
    print()


# --- Non-dominated sort scaling, measured on the C++ kernel itself.

SORT_DRIVER = r"""
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include "moo/sorting.h"
#include "metaheuristic/rng.h"
using namespace kx;
int main(int argc, char** argv) {
  for (int a = 1; a < argc; ++a) {
    size_t n = std::strtoull(argv[a], nullptr, 10);
    for (size_t m : {2, 3}) {
      metaheuristic::Xorshift64 rng(7);
      moo::Population pop(n);
      for (auto& ind : pop) for (size_t k = 0; k < m; ++k) ind.objectives.push_back(rng.next_f64());
      double best = 1e30;
      size_t fronts = 0;
      for (int r = 0; r < 5; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        auto f = moo::fast_non_dominated_sort(pop);
        for (const auto& fr : f) moo::crowding_distance(pop, fr);
        double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (dt < best) best = dt;
        fronts = f.size();
      }
      std::printf("%zu %zu %.9f %zu\n", n, m, best, fronts);
    }
  }
}
"""


def core_sources():
    """The kernel's Python-free dependencies (the interrupt hook), where the tree has them."""
    path = os.path.join(ROOT, "src", "core", "interrupt.cpp")
    return [path] if os.path.exists(path) else []


def sort_table(sizes):
    print("Non-dominated sort with crowding distances (random objective values)")
    cxx = shutil.which("c++") or shutil.which("g++")
    rows = {}
    if cxx is None:
        print("  skipped: no C++ compiler to build the kernel driver")
    else:
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "driver.cpp")
            exe = os.path.join(tmp, "driver")
            with open(src, "w") as f:
                f.write(SORT_DRIVER)
            cmd = [cxx, "-O2", "-std=c++20", "-ffp-contract=off", "-I", os.path.join(ROOT, "src"), src,
                   os.path.join(ROOT, "src", "moo", "sorting.cpp"), *core_sources(), "-o", exe]
            subprocess.run(cmd, check=True)
            out = subprocess.run([exe, *map(str, sizes)], check=True, capture_output=True, text=True).stdout
            for line in out.split("\n"):
                if line:
                    n, m, dt, fronts = line.split()
                    rows[(int(n), int(m))] = (float(dt), int(fronts))
    print(f"{'n':>6} {'M':>3} {'fronts':>7} {'kerno_opt ms':>13} {'per n^2 ns':>11} {'pymoo ms':>10} {'ratio':>7}")
    for n in sizes:
        for m in (2, 3):
            if (n, m) not in rows:
                continue
            dt, fronts = rows[(n, m)]
            tail = f"{'-':>10} {'-':>7}"
            if HAVE_PYMOO:
                from pymoo.operators.survival.rank_and_crowding.metrics import calc_crowding_distance
                from pymoo.util.nds.non_dominated_sorting import NonDominatedSorting

                vals = np.random.default_rng(7).random((n, m))

                def peer_sort():
                    for fr in NonDominatedSorting().do(vals):
                        calc_crowding_distance(vals[fr])

                peer = best_of(peer_sort, 5)
                tail = f"{peer * 1e3:>10.3f} {dt / peer:>7.3f}"
            print(f"{n:>6} {m:>3} {fronts:>7} {dt * 1e3:>13.3f} {dt / n / n * 1e9:>11.2f} {tail}")
    print()


# --- Quality at the default budget.


def quality_table(seeds):
    print("Hypervolume at the default budget (pop 100, 250 generations; weighted sum: 20 points)")
    print(f"{'problem':<6} {'method':<13} {'seed':>5} {'kerno_opt':>10} {'pymoo':>8} {'true front':>11} {'seconds':>8}")
    cases = [("ZDT1", None), ("ZDT1", "nsga2"), ("ZDT1", "nsga3"), ("DTLZ2", None), ("DTLZ2", "nsga3")]
    for name, method in cases:
        fs, bounds = zdt1() if name == "ZDT1" else dtlz2()
        true = 0.876667 if name == "ZDT1" else 0.807401
        label = method or ("default (ws)" if name == "ZDT1" else "default (II)")
        for seed in seeds:
            opts = {"seed": seed}
            if method:
                opts["method"] = method
            t0 = time.perf_counter()
            got = kx.pareto_frontier(fs, bounds, **opts)
            dt = time.perf_counter() - t0
            hv = hypervolume([p["objectives"] for p in got])
            peer = "-"
            eff = method or ("nsga2" if name == "DTLZ2" else None)
            if HAVE_PYMOO and eff:
                peer = f"{pymoo_hv(name, eff, seed):.4f}"
            print(f"{name:<6} {label:<13} {seed:>5} {hv:>10.4f} {peer:>8} {true:>11.6f} {dt:>8.2f}")
    print()


def pymoo_hv(name, method, seed):
    from pymoo.problems import get_problem

    problem = get_problem("zdt1") if name == "ZDT1" else get_problem("dtlz2", n_var=12, n_obj=3)
    res = minimize(problem, pymoo_algorithm(method, 100, problem.n_obj), ("n_gen", 250), seed=seed, verbose=False)
    return hypervolume(res.F.tolist())


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--pops", type=int, nargs="+", default=[100, 500],
                    help="population sizes of the per-generation table (40 generations up to 100, else 10)")
    ap.add_argument("--sort-sizes", type=int, nargs="+", default=[100, 400, 1600], help="points to sort")
    ap.add_argument("--seeds", type=int, nargs="+", default=[42, 1], help="seeds of the hypervolume table")
    ap.add_argument("--skip-quality", action="store_true", help="leave out the hypervolume table (the slowest)")
    args = ap.parse_args()
    print(f"pymoo: {'installed' if HAVE_PYMOO else 'not installed (its figures are left out)'}; python {sys.version.split()[0]}")
    print()
    generation_table(args.pops)
    sort_table(args.sort_sizes)
    if not args.skip_quality:
        quality_table(args.seeds)


if __name__ == "__main__":
    main()
