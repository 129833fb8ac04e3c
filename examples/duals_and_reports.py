"""Reading an LP's answer: duals, the sensitivity report and the "why" explanations.

    python3 examples/duals_and_reports.py
"""

import kerno_opt as kx


def main():
    # A bakery makes bread and cake from flour and oven time; maximise profit.
    m = kx.Model("bakery")
    bread = m.variable("bread", 0, 50)
    cake = m.variable("cake", 0, 30)
    m.maximize(3 * bread + 5 * cake)
    m.add(2 * bread + 3 * cake <= 180, name="flour")
    m.add(bread + 2 * cake <= 100, name="oven")
    m.add(bread - cake >= -20, name="mix")

    r = m.solve()
    print(f"status: {r.status}, objective: {r.objective:.4f}")
    print("values:", {name: round(v, 4) for name, v in r.values().items()})

    # One dual per linear constraint, in the order they were added: the change
    # of the objective per unit increase of the constraint's right-hand side.
    print("duals:", [round(d, 4) for d in r.duals])

    report = r.sensitivity()
    print("shadow prices:")
    for index, name, dual in report["shadow_prices"]:
        print(f"  {index} {name}: {dual:.4f}")
    print("most impactful:", [name for _, name, _ in report["most_impactful"]])
    print("active constraints:", [name for _, name in report["active_constraints"]])
    print("variable bounds:", report["variable_bounds"])

    # Why does each variable have its value?
    for var in (bread, cake):
        print("why:", r.why(var))
    detail = r.why_detail(cake)
    print("why_detail:", detail["bound_status"], detail["binding_constraints"])


if __name__ == "__main__":
    main()
