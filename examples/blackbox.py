"""Black-box minimisation of a Python function: differential evolution, CMA-ES and the portfolio.

    python3 examples/blackbox.py
"""

import math

import kerno_opt as kx


def rosenbrock(x):
    return sum(100.0 * (x[i + 1] - x[i] ** 2) ** 2 + (1.0 - x[i]) ** 2 for i in range(len(x) - 1))


def rastrigin(x):
    # Many local minima; the global one is at (1.5, ..., 1.5).
    return 10.0 * len(x) + sum((v - 1.5) ** 2 - 10.0 * math.cos(2.0 * math.pi * (v - 1.5)) for v in x)


def show(label, r):
    point = ", ".join(f"{round(v, 3) + 0.0:.3f}" for v in r.x)  # + 0.0 shows -0.000 as 0.000
    print(f"{label}: objective {r.objective:.6f} at [{point}]")
    print(f"  evaluations {r.evaluations}, iterations {r.iterations}, converged {r.converged}")


def main():
    box = [(-5.0, 5.0)] * 4  # one (lower, upper) pair per coordinate

    # Every run is reproducible: the seed (default 42) fixes all random draws.
    # DE stops once its best value has stalled for ten generations (tol=1e-8);
    # tol=0 spends the whole budget of generations instead.
    show("solve_de rosenbrock", kx.solve_de(rosenbrock, box, max_generations=1000, tol=0.0, seed=7))
    show("solve_cmaes full rosenbrock", kx.solve_cmaes(rosenbrock, box, variant="full", max_generations=2000))
    # Restarts with a doubled population each time help on a multimodal function.
    show("solve_cmaes full+restarts rastrigin",
         kx.solve_cmaes(rastrigin, box, variant="full", restarts=4, sigma=2.0, max_generations=500))

    # The portfolio runs DE, PSO, CMA-ES and SA one after another and keeps the best.
    r = kx.solve_portfolio(rosenbrock, box, max_evals=20000)
    show("solve_portfolio rosenbrock", r)
    print("  history of best values (first 5):", [round(v, 4) for v in r.history[:5]])

    # An objective that raises scores +inf for that point; the run goes on.
    def fragile(x):
        if x[0] < 0:
            raise ValueError("outside the model's range")
        return (x[0] - 1.0) ** 2 + x[1] ** 2

    show("solve_de with failures", kx.solve_de(fragile, [(-2.0, 2.0)] * 2, tol=0.0, max_generations=200))


if __name__ == "__main__":
    main()
