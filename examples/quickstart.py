"""Quickstart: a production-planning LP and a small MILP solved with Model.solve.

    python3 examples/quickstart.py
"""

import kerno_opt as kx


def production_plan():
    # Two products sharing machine time and labour; maximise profit.
    m = kx.Model("production")
    chairs = m.variable("chairs", 0)
    tables = m.variable("tables", 0)
    m.maximize(45 * chairs + 80 * tables)
    m.add(5 * chairs + 20 * tables <= 400, name="machine_hours")
    m.add(10 * chairs + 15 * tables <= 450, name="labour_hours")
    m.add(chairs <= 40, name="chair_demand")

    r = m.solve()
    print(r)
    print("  plan:", r.values())
    print("  profit:", r.objective)
    # Shadow prices: extra profit per extra unit of each resource.
    names = ["machine_hours", "labour_hours", "chair_demand"]
    for name, dual in zip(names, r.duals):
        print(f"  shadow price of {name}: {dual:.4f}")


def knapsack():
    # Pick items of most value within a weight budget.
    items = {"tent": (7, 10), "stove": (3, 4), "lamp": (2, 3), "rope": (1, 1), "camera": (4, 6)}
    m = kx.Model("knapsack")
    take = {name: m.binary(name) for name in items}
    m.maximize(kx.sum([value * take[name] for name, (_, value) in items.items()]))
    m.add(kx.sum([weight * take[name] for name, (weight, _) in items.items()]) <= 10, name="weight")

    r = m.solve()
    print(r)
    print("  packed:", [name for name in items if r.value(take[name]) > 0.5])
    print("  value:", r.objective, " nodes:", r.nodes, " gap:", r.gap)
    print("  duals:", r.duals, "(a MIP reports none)")


if __name__ == "__main__":
    production_plan()
    print()
    knapsack()
