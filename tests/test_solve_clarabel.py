"""The Clarabel path: the conic rows it writes (zero rows, nonnegative rows,
bound rows, second-order and PSD cones with the sqrt(2) scaling), the status
table, and real solves of a QP, an SOCP and PSD cones of order 2 and 3."""

import math

import pytest

import kerno_opt as kx
from solver_stand_ins import dense, install_clarabel

R2 = math.sqrt(2.0)


def solved(monkeypatch, model, **kw):
    seen = install_clarabel(monkeypatch, **kw)
    result = model.solve(solver="clarabel")
    return seen, result


def test_inequality_row_and_bounds_in_one_nonnegative_cone(monkeypatch):
    m = kx.Model()
    x, y = m.variable("x", 0), m.variable("y", 0)
    m.minimize(x + y)
    m.add(x + y >= 1)
    seen, _ = solved(monkeypatch, m)
    assert dense(seen["A"]) == [[-1.0, -1.0], [-1.0, 0.0], [0.0, -1.0]]
    b = seen["b"].tolist()
    assert b == [-1.0, 0.0, 0.0] and all(math.copysign(1, v) == -1 for v in b[1:])  # -0.0
    assert seen["cones"] == [("NonnegativeConeT", 3)]
    assert seen["q"].tolist() == [1.0, 1.0] and seen["P"].nnz == 0


def test_equality_rows_come_first_in_the_zero_cone(monkeypatch):
    m = kx.Model()
    x, y = m.variable("x", 0, 10), m.variable("y")
    m.minimize(x)
    m.add(x - y <= 2)
    m.add(x + y == 3)
    seen, _ = solved(monkeypatch, m)
    assert dense(seen["A"]) == [[1.0, 1.0], [1.0, -1.0], [1.0, 0.0], [-1.0, 0.0]]
    assert seen["b"].tolist() == [3.0, 2.0, 10.0, 0.0]
    assert seen["cones"] == [("ZeroConeT", 1), ("NonnegativeConeT", 3)]


def test_two_sided_rows_and_rows_without_finite_bounds(monkeypatch):
    m = kx.Model()
    x = m.variable("x")
    m.minimize(x)
    m.add(x <= 5)
    m.add(x >= -1)
    m.add(x <= math.inf)  # no finite side: no row
    seen, _ = solved(monkeypatch, m)
    assert dense(seen["A"]) == [[1.0], [-1.0]]
    assert seen["b"].tolist() == [5.0, 1.0]


def test_second_order_cone_rows(monkeypatch):
    m = kx.Model()
    t, x, y = m.variables("v", 3)
    m.minimize(t)
    m.add_soc_cone([t, x, y])
    seen, _ = solved(monkeypatch, m)
    assert dense(seen["A"]) == [[-1.0, 0.0, 0.0], [0.0, -1.0, 0.0], [0.0, 0.0, -1.0]]
    assert seen["b"].tolist() == [0.0, 0.0, 0.0]
    assert seen["cones"] == [("SecondOrderConeT", 3)]


def test_psd_cone_rows_scale_off_diagonal_entries(monkeypatch):
    m = kx.Model()
    v = m.variables("v", 6)
    m.minimize(v[0])
    m.add_psd_cone([v[5], v[4], v[3], v[2], v[1], v[0]])
    seen, _ = solved(monkeypatch, m)
    A = dense(seen["A"])
    coefficient = [(row.index(next(c for c in row if c)), next(c for c in row if c)) for row in A]
    assert coefficient == [(5, -1.0), (4, -R2), (3, -1.0), (2, -R2), (1, -R2), (0, -1.0)]
    assert seen["cones"] == [("PSDTriangleConeT", 3)]


def test_empty_problem(monkeypatch):
    m = kx.Model()
    m.variable("x")
    seen, _ = solved(monkeypatch, m)
    assert seen["A"].shape == (0, 1) and seen["b"].tolist() == [] and seen["cones"] == []


def test_settings_and_hessian_triangle(monkeypatch):
    m = kx.Model()
    x, y = m.variable("x"), m.variable("y")
    m.minimize(x * x + 3 * (x * y) + y * y)
    seen = install_clarabel(monkeypatch)
    m.solve(solver="clarabel", time_limit=2, verbose=True)
    assert dense(seen["P"]) == [[2.0, 3.0], [0.0, 2.0]]
    assert seen["settings"] == [("verbose", True), ("time_limit", 2.0), ("tol_feas", 1e-9),
                                ("tol_gap_abs", 1e-9), ("tol_gap_rel", 1e-9)]
    m.solve(solver="clarabel")
    assert [k for k, _ in seen["settings"][5:]] == ["verbose", "tol_feas", "tol_gap_abs", "tol_gap_rel"]


@pytest.mark.parametrize(
    "text, status, has_point",
    [
        ("Solved", "optimal", True),
        ("AlmostSolved", "optimal", True),
        ("PrimalInfeasible", "infeasible", False),
        ("AlmostPrimalInfeasible", "infeasible", False),
        ("DualInfeasible", "unbounded", False),
        ("AlmostDualInfeasible", "unbounded", False),
        ("MaxIterations", "time_limit", False),
        ("MaxTime", "time_limit", False),
        ("NumericalError", "unknown", False),
        ("InsufficientProgress", "unknown", False),
        ("solved", "unknown", False),  # case-sensitive
    ],
)
def test_status_table(monkeypatch, text, status, has_point):
    m = kx.Model()
    x = m.variable("x", 0, 1)
    m.maximize(x + 5)
    _, r = solved(monkeypatch, m, status=text, x=[1.0], obj_val=-1.0)
    assert r.status == status and r.solver == "Clarabel" and r.duals is None
    if has_point:
        # -(obj_val + (-5)): the constant counted once with its own sign.
        assert r.primals == [1.0] and r.objective == 6.0
    else:
        assert r.objective is None


def test_unreadable_iterations_give_zero(monkeypatch):
    m = kx.Model()
    m.minimize(m.variable("x", 0, 1))
    _, r = solved(monkeypatch, m, iterations=None)
    assert r.iterations == 0


# --- real Clarabel ----------------------------------------------------------

def test_qp_with_rows():
    # min (x - 3)^2 + (y - 3)^2 s.t. x + y <= 4, x <= 1.5: optimum (1.5, 2.5), 2.5.
    m = kx.Model()
    x, y = m.variable("x", upper=1.5), m.variable("y")
    m.minimize(x * x - 6 * x + 9 + y * y - 6 * y + 9)
    m.add(x + y <= 4)
    r = m.solve(solver="clarabel")
    assert r.objective == pytest.approx(2.5, abs=1e-7)
    assert r.primals == pytest.approx([1.5, 2.5], abs=1e-6)


def test_socp_min_norm_on_a_line():
    # min t with t >= ||(x, y)|| and x + y = 2: the nearest point (1, 1), t = sqrt(2).
    m = kx.Model()
    t, x, y = m.variable("t"), m.variable("x"), m.variable("y")
    m.minimize(t)
    m.add(x + y == 2)
    m.add_soc_cone([t, x, y])
    r = m.solve()
    assert r.solver == "Clarabel" and r.status == "optimal"
    assert r.objective == pytest.approx(R2, abs=1e-7)
    assert r.primals == pytest.approx([R2, 1.0, 1.0], abs=1e-6)


def test_psd_order_two():
    # [[a, b], [b, c]] PSD with b = 1: ac >= 1, so min a + c = 2 at a = c = 1.
    # (Without the sqrt(2) scaling the cone would read b/sqrt(2), giving sqrt(2).)
    m = kx.Model()
    a, b, c = m.variables("m", 3)
    m.minimize(a + c)
    m.add(b == 1)
    m.add_psd_cone([a, b, c])
    r = m.solve()
    assert r.status == "optimal"
    assert r.objective == pytest.approx(2.0, abs=1e-6)
    assert r.primals == pytest.approx([1.0, 1.0, 1.0], abs=1e-5)


def test_psd_order_three_in_column_order():
    # Entries X00, X01, X11, X02, X12, X22 with X01 = 1, X02 = X12 = 0:
    # min X00 + X11 + X22 needs X00 X11 >= 1 and X22 >= 0, so 2 at (1, 1, 0).
    m = kx.Model()
    v = m.variables("m", 6)
    x00, x01, x11, x02, x12, x22 = v
    m.minimize(x00 + x11 + x22)
    m.add(x01 == 1)
    m.add(x02 == 0)
    m.add(x12 == 0)
    m.add_psd_cone(v)
    r = m.solve()
    assert r.objective == pytest.approx(2.0, abs=1e-6)
    assert [r.value(x00), r.value(x11), r.value(x22)] == pytest.approx([1.0, 1.0, 0.0], abs=1e-5)


def test_psd_order_three_all_ones_off_the_diagonal():
    # X = t I + (J - I) has eigenvalues t - 1 (twice) and t + 2: min trace 3.
    m = kx.Model()
    v = m.variables("m", 6)
    m.minimize(v[0] + v[2] + v[5])
    for k in (1, 3, 4):
        m.add(v[k] == 1)
    m.add_psd_cone(v)
    r = m.solve()
    assert r.objective == pytest.approx(3.0, abs=1e-6)


def test_real_time_limit():
    m = kx.Model()
    xs = m.variables("x", 100)
    m.minimize(xs[0])
    m.add_soc_cone(xs)
    m.add(kx.sum(xs[1:]) == 5)
    r = m.solve(time_limit=1e-9)
    assert r.status == "time_limit" and r.objective is None
