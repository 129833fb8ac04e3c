"""A mean-variance portfolio (a QP, solved by OSQP) and a nearest point in a triangle (an SOCP, solved by Clarabel).

    python3 examples/qp_and_socp.py
"""

import kerno_opt as kx


def portfolio():
    # Three assets: expected returns and a covariance matrix; trade return against risk.
    names = ["bonds", "shares", "gold"]
    mean = [0.03, 0.08, 0.05]
    cov = [[0.010, 0.002, 0.001],
           [0.002, 0.060, 0.004],
           [0.001, 0.004, 0.030]]
    risk_aversion = 4.0

    m = kx.Model("portfolio")
    w = [m.variable(name, 0.0, 1.0) for name in names]
    # kx.sum takes linear items; quadratic terms are added with the operators.
    risk = 0
    for i in range(3):
        for j in range(3):
            risk = risk + cov[i][j] * (w[i] * w[j])
    m.minimize(risk_aversion * risk - kx.sum([mu * wi for mu, wi in zip(mean, w)]))
    m.add(kx.sum(w) == 1, name="budget")
    print("problem type:", m.problem_type)

    r = m.solve()  # a QP goes to OSQP by default
    print(f"status: {r.status}, solver: {r.solver}")
    print(f"objective: {r.objective:.4f}")
    for name, wi in zip(names, w):
        print(f"  weight of {name}: {r.value(wi):.3f}")


def nearest_point():
    # The point of the triangle x + y <= 2, x >= 0, y >= 0 nearest to (3, 2):
    # minimise t subject to t >= ||(x - 3, y - 2)||, a second-order cone.
    m = kx.Model("nearest")
    x, y = m.variable("x", 0), m.variable("y", 0)
    dx, dy = m.variable("dx"), m.variable("dy")
    t = m.variable("t", 0)
    m.add(dx == x - 3)
    m.add(dy == y - 2)
    m.add(x + y <= 2)
    m.add_soc_cone([t, dx, dy])  # the head comes first: t >= ||(dx, dy)||
    m.minimize(t)

    r = m.solve()  # any model with a cone goes to Clarabel by default
    print(f"status: {r.status}, solver: {r.solver}")
    print(f"distance: {r.objective:.4f}")
    print(f"  nearest point: ({r.value(x):.4f}, {r.value(y):.4f})")


if __name__ == "__main__":
    portfolio()
    print()
    nearest_point()
