"""Pareto fronts of two and three objectives: weighted sums, NSGA-II and NSGA-III.

    python3 examples/pareto.py
"""

import math

import kerno_opt as kx


def two_objectives():
    # A beam of two layers of thickness x0 and x1: thicker is heavier but bends less.
    weight = lambda x: x[0] + 0.5 * x[1]  # noqa: E731
    deflection = lambda x: 1.0 / (x[0] + 0.1) + 1.0 / (x[1] + 0.1)  # noqa: E731
    bounds = [(0.0, 2.0), (0.0, 2.0)]

    # Two objectives: one weighted-sum optimum (a DE run) per weight, from (0, 1) to (1, 0).
    front = kx.pareto_frontier([weight, deflection], bounds, n_points=5)
    print("weighted sums:", len(front), "points")
    for p in front:
        w = p["weights"]
        f = p["objectives"]
        print(f"  weights ({w[0]:.2f}, {w[1]:.2f}): weight {f[0]:.4f}, deflection {f[1]:.4f}")

    # The same pair by NSGA-II: the non-dominated members of the final population.
    front = kx.pareto_frontier([weight, deflection], bounds, method="nsga2", pop_size=40, generations=100)
    front.sort(key=lambda p: p["objectives"][0])
    print("nsga2:", len(front), "points, all of rank", {p["rank"] for p in front})
    for p in front[:: max(len(front) // 4, 1)]:
        f = p["objectives"]
        print(f"  weight {f[0]:.4f}, deflection {f[1]:.4f}")


def three_objectives():
    # DTLZ2: the true front is the unit sphere's octant, f1^2 + f2^2 + f3^2 = 1.
    def f(i):
        def fi(x):
            g = sum((v - 0.5) ** 2 for v in x[2:])
            v = 1.0 + g
            for xj in x[: 2 - i]:
                v *= math.cos(xj * math.pi / 2)
            if i > 0:
                v *= math.sin(x[2 - i] * math.pi / 2)
            return v

        return fi

    objectives = [f(0), f(1), f(2)]
    bounds = [(0.0, 1.0)] * 7
    # NSGA-III places the survivors along Das-Dennis reference directions (here 6 divisions: 28 directions).
    front = kx.pareto_frontier(objectives, bounds, method="nsga3", pop_size=92, generations=200,
                               das_dennis_divisions=6)
    radii = [math.sqrt(sum(v * v for v in p["objectives"])) for p in front]
    print("nsga3:", len(front), "points; distance from the origin between",
          f"{min(radii):.3f} and {max(radii):.3f} (1 on the true front)")


if __name__ == "__main__":
    two_objectives()
    print()
    three_objectives()
