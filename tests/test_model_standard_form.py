"""The standard form of a model, observed in what the HiGHS adapter loads:
columns, integrality, rows (transposed, ascending column indices), the
Hessian, the sign of a maximised model and the limits."""

import math

import pytest

import kerno_opt as kx
from helpers import left_out_text, warns_exactly
from highs_stand_in import Answer, calls, install, last_run
from highs_stand_in import loaded as loaded_part

INF = math.inf


def loaded(monkeypatch, model, answer=None, **options):
    # HiGHS by name: quadratic and nonlinear models have other defaults.
    options.setdefault("solver", "highs")
    log = install(monkeypatch, answer)
    result = model.solve(**options)
    return last_run(log), result


def cols(log):
    """(cost, lower, upper) of each loaded column."""
    return loaded_part(log, "columns")


def rows(log):
    """(lower, upper, indices, values) of each loaded row."""
    return loaded_part(log, "rows")


def hessian(log):
    (dim, count, fmt, (starts, s_type), (rows_, r_type), (vals, v_type)),  = calls(log, "passHessian")
    assert fmt == "kTriangular" and s_type == r_type == "int32" and v_type == "float64"
    assert count == len(vals)
    return dim, starts, rows_, vals


def test_empty_model(monkeypatch):
    log, _ = loaded(monkeypatch, kx.Model())
    assert cols(log) == [] and rows(log) == []
    assert loaded_part(log, "integer") == [] and calls(log, "passHessian") == []


def test_columns_bounds_kinds_and_costs(monkeypatch):
    m = kx.Model()
    x = m.variable("x")
    y = m.integer("y", -2, 7)
    z = m.binary("z")
    w = m.variable("w", 1, 5)
    m.minimize(2 * x - z + 0.5 * w + 9)
    # A fractional y rejects the relaxation shortcut, so the integer solve runs.
    log, r = loaded(monkeypatch, m, Answer(objective=1.5, col_value=[0.0, 0.5, 0.0, 0.0]))
    assert cols(log) == [(2.0, -INF, INF), (0.0, -2.0, 7.0), (-1.0, 0.0, 1.0), (0.5, 1.0, 5.0)]
    assert loaded_part(log, "integer") == [1, 2]
    assert r.objective == 10.5  # HiGHS's value plus the constant
    del y


def test_a_crossed_pair_is_stored_as_given(monkeypatch):
    # Model.solve answers it itself (nothing reaches HiGHS); PersistentHighs
    # loads the form as it is.
    m = kx.Model()
    m.variable("w", 5, 1)
    m.variable("v", 1 + 5e-8, 1)
    m.minimize(kx.sum([]))
    log = install(monkeypatch, None)
    assert m.solve(solver="highs").status == "infeasible"
    assert calls(log, "Highs") == []
    ph = kx.PersistentHighs.from_model(model=m)
    assert ph.col_bounds() == ([5.0, 1 + 5e-8], [1.0, 1.0])
    assert cols(log) == [(0.0, 5.0, 1.0), (0.0, 1 + 5e-8, 1.0)]


def test_no_objective_gives_zero_costs(monkeypatch):
    m = kx.Model()
    m.variables("v", 3, 0, 1)
    log, r = loaded(monkeypatch, m, Answer(objective=0.0))
    assert [c[0] for c in cols(log)] == [0.0, 0.0, 0.0]
    assert r.objective == 0.0


def test_maximised_costs_and_offset_are_negated(monkeypatch):
    # HiGHS minimises -3x with offset -2 and reports v = -3 at x = 1.
    m = kx.Model()
    x = m.variable("x", 0, 1)
    m.maximize(3 * x + 2)
    log, r = loaded(monkeypatch, m, Answer(objective=-3.0, col_value=[1.0], row_dual=[]))
    assert cols(log) == [(-3.0, 0.0, 1.0)]
    assert r.objective == 5.0


def test_rows_by_sense_and_transposed_entries(monkeypatch):
    m = kx.Model()
    x, y, z = m.variables("x", 3)
    m.add(z + 2 * x <= 5)
    m.add(x + y >= 4)
    m.add(3 * y - z == -1)
    m.add(x - x <= 2)  # no terms left: an empty row with its bounds
    m.add(kx.sin(x) <= 1)  # nonlinear: never a row
    with warns_exactly(left_out_text("HiGHS", "nonlinear constraints")):
        log, _ = loaded(monkeypatch, m)
    assert rows(log) == [
        (-INF, 5.0, [0, 2], [2.0, 1.0]),
        (4.0, INF, [0, 1], [1.0, 1.0]),
        (-1.0, -1.0, [1, 2], [3.0, -1.0]),
        (-INF, 2.0, [], []),
    ]


def test_column_entries_follow_constraint_order(monkeypatch):
    # Column x appears in rows 0, 1, 2 whatever order each row's terms were built in.
    m = kx.Model()
    a, b, x = m.variables("v", 3)
    m.add(b + x + a <= 1)
    m.add(x + a <= 2)
    m.add(a + b + x >= 3)
    log, _ = loaded(monkeypatch, m)
    assert [r[2] for r in rows(log)] == [[0, 1, 2], [0, 2], [0, 1, 2]]


def test_hessian_merges_pairs_and_counts_cross_terms_once(monkeypatch):
    # x*y + x*y + x^2: the x^2 entry 2*1 on the diagonal, the merged x*y
    # entry 2 once above it (read as a symmetric matrix it stands for 2xy).
    m = kx.Model()
    x, y = m.variable("x"), m.variable("y")
    m.minimize(x * y + x * y + x * x)
    log, _ = loaded(monkeypatch, m)
    assert hessian(log) == (2, [0, 1, 2], [0, 0], [2.0, 2.0])


def test_maximised_hessian_is_negated(monkeypatch):
    m = kx.Model()
    x, y = m.variable("x"), m.variable("y")
    m.maximize(x * y + x * y + x * x)
    log, _ = loaded(monkeypatch, m)
    assert hessian(log)[3] == [-2.0, -2.0]


def test_cancelled_pair_stays_as_a_zero_entry(monkeypatch):
    m = kx.Model()
    x, y = m.variable("x"), m.variable("y")
    m.minimize(x * y + (-1) * (x * y))
    log, _ = loaded(monkeypatch, m)
    assert hessian(log) == (2, [0, 0, 1], [0], [0.0])


def test_hessian_sorted_by_column_then_row(monkeypatch):
    m = kx.Model()
    a, b, c = m.variables("v", 3)
    m.minimize(c * c + 3 * (b * c) + a * c + 2 * (a * a) + a * b)
    log, _ = loaded(monkeypatch, m)
    assert hessian(log) == (3, [0, 1, 2, 5], [0, 0, 0, 1, 2], [4.0, 1.0, 1.0, 3.0, 2.0])


def test_quadratic_objective_without_products_has_no_hessian(monkeypatch):
    m = kx.Model()
    x = m.variable("x", 0, 1)
    m.minimize(x**1 + 4)
    assert m.problem_type == "QP"
    log, r = loaded(monkeypatch, m, Answer(objective=0.0))
    assert calls(log, "passHessian") == []
    assert cols(log) == [(1.0, 0.0, 1.0)]
    assert r.objective == 4.0


def test_nonlinear_objective_contributes_nothing(monkeypatch):
    m = kx.Model()
    x = m.variable("x", 0, 1)
    m.minimize(kx.sin(x) + 2 * x + 7)
    with warns_exactly(left_out_text("HiGHS", "nonlinear objective")):
        log, r = loaded(monkeypatch, m, Answer(objective=0.0))
    assert cols(log) == [(0.0, 0.0, 1.0)] and calls(log, "passHessian") == []
    assert r.objective == 0.0


def test_variable_of_a_larger_model_is_refused_and_the_model_stays_usable(monkeypatch):
    install(monkeypatch)
    big = kx.Model()
    far = big.variables("b", 5)[4]
    m = kx.Model()
    x = m.variable("x")
    with pytest.raises(ValueError, match=r"variable index 4 .*\(num_vars is 1\)"):
        m.add(x + far <= 1)
    m.add(x <= 1)
    m.solve()
    assert m.num_vars == 1 and m.num_constraints == 1


@pytest.mark.parametrize("objective", ["linear", "quadratic"])
def test_objective_variable_of_a_larger_model_is_refused(monkeypatch, objective):
    install(monkeypatch)
    far = kx.Model().variables("b", 3)[2]
    m = kx.Model()
    x = m.variable("x")
    with pytest.raises(ValueError, match="variable index 2 is not a variable of this model"):
        m.minimize(x + far if objective == "linear" else x * far)
    m.solve()
    assert m.problem_type == "LP"