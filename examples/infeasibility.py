"""Finding out why a model has no solution: the infeasibility report.

    python3 examples/infeasibility.py
"""

import kerno_opt as kx


def main():
    # A shift plan: three workers, each for at most 12 hours, must cover 30
    # hours, while the wage budget allows only 20 hours in all.
    m = kx.Model("shifts")
    hours = [m.variable(f"h_{name}", 0, 12) for name in ("ann", "bob", "cid")]
    m.add(kx.sum(hours) >= 30, name="cover")
    m.add(kx.sum(hours) <= 20, name="budget")
    m.add(hours[0] - hours[1] <= 2, name="fairness")
    m.minimize(kx.sum(hours))

    r = m.solve()
    print(f"status: {r.status}, objective: {r.objective}")

    # The report is computed from the model's linear constraints alone (bound
    # propagation and a deletion filter), so it names a small conflicting set.
    report = r.infeasibility_report()
    print("conflicting constraints:", report["constraint_names"], "at", report["constraint_indices"])
    print(report["explanation"])
    for line in report["suggestions"]:
        print("suggestion:", line)


if __name__ == "__main__":
    main()
