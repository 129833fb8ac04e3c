"""A nonlinear model with sin and sqrt, solved by IPOPT through CasADi.

    python3 examples/nonlinear.py
"""

import kerno_opt as kx


def main():
    # Choose x in [0, 4] and y in [0, 4]: the objective rewards y and the
    # wave sin(x), while a curved budget sqrt(x + 1) + y <= 3 ties them.
    m = kx.Model("wave")
    x = m.variable("x", 0, 4)
    y = m.variable("y", 0, 4)
    m.maximize(kx.sin(x) + 0.5 * y)
    m.add(kx.sqrt(x + 1) + y <= 3, name="curved_budget")
    m.add(x + y >= 1, name="floor")
    print("problem type:", m.problem_type)

    # An NLP goes to IPOPT by default; a start point helps a non-convex model.
    r = m.solve(warm_start=[1.0, 1.0], time_limit=10.0)
    print(f"status: {r.status}, solver: {r.solver}")
    print(f"objective: {r.objective:.4f}")
    print(f"  x = {r.value(x):.4f}, y = {r.value(y):.4f}")
    print("  iterations:", r.iterations, " duals:", r.duals, "(IPOPT reports none)")


if __name__ == "__main__":
    main()
