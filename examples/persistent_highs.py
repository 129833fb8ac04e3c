"""Re-solving a loaded LP after small changes with PersistentHighs.

    python3 examples/persistent_highs.py
"""

import kerno_opt as kx


def shipped(r):
    # A Result of resolve() has no variable names: its primals are read by column index.
    return [round(v, 4) for v in r.primals]


def main():
    # Two plants ship to one market: meet demand at the least cost.
    m = kx.Model("shipping")
    north = m.variable("north", 0, 80)
    south = m.variable("south", 0, 80)
    m.minimize(4 * north + 6 * south)
    m.add(north + south >= 100, name="demand")

    ph = kx.PersistentHighs.from_model(model=m)  # loads the model once; HiGHS presolve is off
    print("columns:", ph.num_cols(), " rows:", ph.num_rows())

    r = ph.resolve()
    print(f"base: status {r.status}, cost {r.objective:.2f}, shipped {shipped(r)}")

    # The north plant gets dearer: change its cost in place and solve again.
    # Costs are those of the minimisation HiGHS holds (a maximised model's are negated).
    ph.update_col_costs([0], [7.0])
    r = ph.resolve()
    print(f"north costs 7: status {r.status}, cost {r.objective:.2f}, shipped {shipped(r)}")

    # Demand rises to 150 (row 0 gets the bounds [150, inf]) and south's capacity to 120.
    ph.update_row_bounds([0], [150.0], [float("inf")])
    ph.update_col_bounds([1], [0.0], [120.0])
    r = ph.resolve()
    print(f"demand 150:   status {r.status}, cost {r.objective:.2f}, shipped {shipped(r)}")

    # A matrix coefficient: each unit from north now counts twice toward demand.
    ph.update_matrix_coeffs([0], [0], [2.0])
    r = ph.resolve()
    print(f"north counts 2: status {r.status}, cost {r.objective:.2f}, shipped {shipped(r)}")
    print("costs now:", ph.col_costs(), " column bounds:", ph.col_bounds())


if __name__ == "__main__":
    main()
