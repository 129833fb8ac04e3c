"""Overhead per evaluation of the black-box optimisers, with SciPy's DE as the peer.

Every run minimises the trivial objective `lambda x: 0.0` with a fixed
evaluation budget (the stopping tests are switched off where an option allows
it; the entries with a fixed tolerance are run back to back), so the time per
evaluation is the framework's own cost plus one Python call. The call itself,
with a fresh list (or, for SciPy, a fresh array) of dim floats, is measured
separately and subtracted: "overhead" is what remains.

Target: at dim 10 the module's DE overhead is at most 0.25 x SciPy's.

    PYTHONPATH=build/dev python3 benchmarks/bench_blackbox.py [--budget 40000] [--dims 2 10 100]

ratio = the module's overhead / SciPy DE's overhead at the same dimension.
"""

import argparse
import resource
import time
import timeit

import kerno_opt as ko
from measure import ratio

try:
    import numpy as np
    from scipy.optimize import differential_evolution
except ImportError:
    differential_evolution = None

DIMS = (2, 10, 100)


def zero(x):
    return 0.0


def zero2(x, s):
    return 0.0


def call_cost(dim, fresh):
    """Seconds per call of `zero` with a fresh container of dim floats."""
    x = fresh(dim)
    n = 200_000
    best = min(timeit.repeat(lambda: zero(x.copy()), number=n, repeat=5))
    empty = min(timeit.repeat(lambda: None, number=n, repeat=5))
    return (best - empty) / n


def timed(run, repeat=3):
    best, result = float("inf"), None
    for _ in range(repeat):
        t = time.perf_counter()
        result = run()
        best = min(best, time.perf_counter() - t)
    return best, result


def timed_budget(run, budget, repeat=3):
    """Seconds and evaluations of enough back-to-back runs to fill the budget
    (the entries whose tolerance is fixed stop a constant objective early)."""
    evals = run().evaluations
    k = max(1, -(-budget // evals))
    t, _ = timed(lambda: [run() for _ in range(k)], repeat)
    return t, k * evals


def peak_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--budget", type=int, default=40_000, help="evaluations per run (about)")
    parser.add_argument("--dims", type=int, nargs="+", default=list(DIMS), help="dimensions to run")
    args = parser.parse_args()
    budget = args.budget

    if differential_evolution is None:
        print("scipy is not installed: its figures are left out")
    print(f"budget {budget} evaluations per row; times are the best of 3\n")
    print(f"{'dim':>4} {'optimiser':<18} {'evals':>7} {'us/eval':>8} {'call us':>8} {'overhead us':>11}"
          f" {'scipy ovh us':>12} {'ratio':>6} {'peak MiB':>8}")
    for dim in args.dims:
        np_ = 10 * dim
        gens = max(budget // np_ - 1, 1)
        b = [(-5.0, 5.0)] * dim
        list_call = call_cost(dim, lambda d: [0.5] * d)

        scipy_ovh = None
        if differential_evolution is not None:
            array_call = call_cost(dim, lambda d: np.full(d, 0.5))
            # SciPy: same population (popsize is per dimension), same generations,
            # no polishing; atol < 0 keeps its convergence test from passing.
            t, r = timed(lambda: differential_evolution(
                zero, b, popsize=10, maxiter=gens, polish=False, tol=0, atol=-1, init="random", seed=1))
            scipy_ovh = t / r.nfev - array_call
            print(f"{dim:>4} {'scipy DE (peer)':<18} {r.nfev:>7} {t / r.nfev * 1e6:>8.3f} {array_call * 1e6:>8.3f}"
                  f" {scipy_ovh * 1e6:>11.3f} {'':>12} {'':>6} {peak_mib():>8.1f}")
        peer_cell = f"{scipy_ovh * 1e6:>12.3f}" if scipy_ovh is not None else f"{'-':>12}"

        runs = [
            ("solve_de", lambda: ko.solve_de(zero, b, max_generations=gens, tol=-1)),
            ("solve_parallel_de", lambda: ko.solve_parallel_de(zero, b, pop_size=np_, max_generations=gens)),
            ("solve_pso", lambda: ko.solve_pso(zero, b, pop_size=np_, max_iterations=gens, tol=-1)),
            ("solve_sa", lambda: ko.solve_sa(zero, b, max_iterations=np_ * (gens + 1), cooling_rate=1.0)),
            ("stochastic_solve", lambda: ko.stochastic_solve(zero2, b, [None], max_generations=gens)),
        ]
        for name, run in runs:
            t, evals = timed_budget(run, budget)
            per = t / evals
            ovh = per - list_call
            print(f"{dim:>4} {name:<18} {evals:>7} {per * 1e6:>8.3f} {list_call * 1e6:>8.3f}"
                  f" {ovh * 1e6:>11.3f} {peer_cell} {ratio(ovh, scipy_ovh, 3):>6} {peak_mib():>8.1f}")
        print()


if __name__ == "__main__":
    main()
