"""Cost of the evolution strategies: the full CMA-ES generation per dimension,
and the per-evaluation overhead of solve_cmaes (both variants) against
scipy.optimize.differential_evolution.

Run: PYTHONPATH=build/dev python3 benchmarks/bench_cmaes.py [--quick] [--plan 10:400 40:120 100:20]
                                                            [--dims 2 10 100] [--budget 20000]

Generation cost: full variant on a shifted sphere, tol 0 so every generation
runs; the Python objective's own cost (calling it with a fresh list of floats,
measured here too) is subtracted, leaving sampling, sort, updates and the
eigen-decomposition. Peer: pycma (`cma`) ask/tell with the same population,
its objective cost subtracted the same way.

Overhead per evaluation: `lambda x: 0.0`, total time over evaluations, minus
the cost of calling the lambda with a fresh list (array('d').tolist(), which
builds new float objects as the module does). Peer: scipy's
differential_evolution, polish off, population 10 * dim, the same evaluation
budget, minus the cost of calling the lambda with a numpy array.
Target: the module's overhead at most 0.25 times scipy's at dim 10.
"""
import argparse
import math
import resource
import sys
from array import array

import numpy as np

import kerno_opt as ko
from measure import best_of, ratio

try:
    import cma
except ImportError:  # the peer column stays empty
    cma = None
try:
    from scipy.optimize import differential_evolution
except ImportError:
    differential_evolution = None


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def call_cost_list(f, dim, calls=20000):
    """Seconds per call of f with a fresh list of dim new floats."""
    a = array("d", [0.5] * dim)

    def run():
        for _ in range(calls):
            f(a.tolist())

    return best_of(run) / calls


def call_cost_array(f, dim, calls=20000):
    x = np.full(dim, 0.5)

    def run():
        for _ in range(calls):
            f(x)

    return best_of(run) / calls


def cell(value, digits):
    return "-" if math.isnan(value) else f"{value:.{digits}f}"


def default_lambda(dim):
    return max(int(math.floor(3 * math.log(dim))) + 4, 4)


def generation_cost(plan):
    print("Full CMA-ES generation cost (objective cost subtracted)")
    print(f"{'dim':>5} {'lambda':>6} {'gens':>5} {'module us/gen':>14} {'pycma us/gen':>13} {'ratio':>7} {'peak MB':>8}")
    for dim, gens in plan:
        f = lambda x: sum((v - 1.0) ** 2 for v in x)  # noqa: E731
        lam = default_lambda(dim)
        per_call = call_cost_list(f, dim, calls=5000)
        box = [(-5.0, 5.0)] * dim

        def run_module():
            r = ko.solve_cmaes(f, box, variant="full", max_generations=gens, tol=0.0)
            assert r.iterations == gens + 1

        t = best_of(run_module)
        module_us = (t - (1 + lam * gens) * per_call) / gens * 1e6

        peer_us = math.nan
        if cma is not None:
            fa = lambda x: float(((x - 1.0) ** 2).sum())  # noqa: E731
            per_call_np = call_cost_array(fa, dim, calls=5000)

            def run_peer():
                es = cma.CMAEvolutionStrategy(dim * [0.0], 0.3, {"popsize": lam, "verbose": -9, "bounds": [-5, 5],
                                                                 "seed": 1, "maxiter": gens + 1})
                for _ in range(gens):
                    xs = es.ask()
                    es.tell(xs, [fa(x) for x in xs])

            tp = best_of(run_peer)
            peer_us = (tp - lam * gens * per_call_np) / gens * 1e6
        print(f"{dim:>5} {lam:>6} {gens:>5} {module_us:>14.1f} {cell(peer_us, 1):>13} {ratio(module_us, peer_us):>7} "
              f"{peak_mb():>8.1f}")


def overhead(dims, budget):
    print()
    print("Overhead per evaluation, objective `lambda x: 0.0` (call cost subtracted)")
    print(f"{'optimiser':<18} {'dim':>4} {'evals':>7} {'total us/eval':>14} {'call us':>8} {'overhead us':>12} "
          f"{'scipy overhead us':>18} {'ratio':>7} {'peak MB':>8}")
    f = lambda x: 0.0  # noqa: E731
    for dim in dims:
        box = [(-5.0, 5.0)] * dim
        per_call = call_cost_list(f, dim)

        scipy_over = math.nan
        if differential_evolution is not None:
            np_pop = 10 * dim
            gens = max(budget // np_pop - 1, 1)
            nfev = [0]

            def run_scipy():
                r = differential_evolution(f, box, popsize=10, maxiter=gens, polish=False, tol=0.0, atol=0.0,
                                           init="random", seed=1)
                nfev[0] = r.nfev

            ts = best_of(run_scipy)
            scipy_over = ts / nfev[0] - call_cost_array(f, dim)

        for name, kw in (("es simple", {}), ("cma-es full", {"variant": "full", "tol": 0.0})):
            lam = (max(int(3 * math.log(dim)) + 4, 5) if not kw else default_lambda(dim))
            gens = max(budget // lam, 1)
            if kw and dim >= 100:  # a decomposition per generation: fewer generations
                gens = max(gens // 20, 1)
            evals = [0]

            def run():
                r = ko.solve_cmaes(f, box, max_generations=gens, **kw)
                evals[0] = r.evaluations

            t = best_of(run)
            total = t / evals[0]
            over = total - per_call
            print(f"{name:<18} {dim:>4} {evals[0]:>7} {total * 1e6:>14.3f} {per_call * 1e6:>8.3f} {over * 1e6:>12.3f} "
                  f"{cell(scipy_over * 1e6, 3):>18} {ratio(over, scipy_over, 3):>7} {peak_mb():>8.1f}")


def dim_gens(text):
    dim, gens = text.split(":")
    return int(dim), int(gens)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true",
                        help="smaller runs, rougher numbers (--plan 10:100 40:20 100:4 --budget 4000)")
    parser.add_argument("--plan", type=dim_gens, nargs="+", metavar="DIM:GENS",
                        help="generation cost: dimensions and generations (default 10:400 40:120 100:20)")
    parser.add_argument("--dims", type=int, nargs="+", default=[2, 10, 100], help="overhead: dimensions")
    parser.add_argument("--budget", type=int, help="overhead: evaluations per run (default 20000)")
    args = parser.parse_args()
    plan = args.plan or ([(10, 100), (40, 20), (100, 4)] if args.quick else [(10, 400), (40, 120), (100, 20)])
    budget = args.budget or (4000 if args.quick else 20000)
    print(f"python {sys.version.split()[0]}, numpy {np.__version__}, pycma {getattr(cma, '__version__', 'absent')}")
    if cma is None:
        print("pycma (cma) is not installed: its figures are left out")
    if differential_evolution is None:
        print("scipy is not installed: its figures are left out")
    generation_cost(plan)
    overhead(args.dims, budget)


if __name__ == "__main__":
    main()
