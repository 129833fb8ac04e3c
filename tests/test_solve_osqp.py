"""The OSQP adapter: real solves, the arrays handed to setup, and the status
table by OSQP's own texts (the rare ones on a stand-in)."""

import math
import signal

import numpy as np
import pytest

import kerno_opt as kx
from solver_stand_ins import dense, install_osqp

INF = math.inf


def small():
    """2 rows, 3 columns, a cross term: min x^2 + xy + y^2 + 3z s.t. x + y >= 1,
    y - z == 0, bounds x in [0, 4], y free, z <= 2."""
    m = kx.Model()
    x, y, z = m.variable("x", 0, 4), m.variable("y"), m.variable("z", upper=2)
    m.minimize(x * x + x * y + y * y + 3 * z + 7)
    m.add(x + y >= 1)
    m.add(y - z == 0)
    return m


def test_setup_receives_the_bounds_as_identity_rows(monkeypatch):
    seen = install_osqp(monkeypatch, x=[1.0, 0.0, 0.0], y=[1.0, -2.0, 0.5, 0.0, 0.0], obj_val=1.5)
    r = small().solve(solver="osqp", time_limit=3)
    assert seen["order"] == ["P", "q", "A", "l", "u", "verbose", "time_limit", "eps_abs", "eps_rel"]
    assert dense(seen["P"]) == [[2.0, 1.0, 0.0], [0.0, 2.0, 0.0], [0.0, 0.0, 0.0]]  # upper triangle
    assert seen["q"].tolist() == [0.0, 0.0, 3.0]
    assert dense(seen["A"]) == [
        [1.0, 1.0, 0.0],
        [0.0, 1.0, -1.0],
        [1.0, 0.0, 0.0],
        [0.0, 1.0, 0.0],
        [0.0, 0.0, 1.0],
    ]
    assert seen["l"].tolist() == [1.0, 0.0, 0.0, -INF, -INF]
    assert seen["u"].tolist() == [INF, 0.0, 4.0, INF, 2.0]
    assert seen["verbose"] is False and seen["time_limit"] == 3.0
    assert (seen["eps_abs"], seen["eps_rel"]) == (1e-8, 1e-8)
    assert seen["solve_kwargs"] == {"raise_error": False}
    # OSQP's value plus the constant; its multipliers turned into rates of
    # the objective (m + n of them).
    assert r.objective == 8.5 and r.primals == [1.0, 0.0, 0.0]
    assert r.duals == [-1.0, 2.0, -0.5, 0.0, 0.0]
    assert r.iterations == 5


def test_without_options_no_time_limit_is_set(monkeypatch):
    seen = install_osqp(monkeypatch)
    small().solve(solver="osqp", verbose=True)
    assert "time_limit" not in seen and seen["verbose"] is True


def test_linear_objective_gets_the_zero_p(monkeypatch):
    seen = install_osqp(monkeypatch)
    m = kx.Model()
    x, y = m.variable("x", 0, 1), m.variable("y", 0, 1)
    m.minimize(x + y)
    m.solve(solver="osqp")
    assert seen["P"].shape == (2, 2) and seen["P"].nnz == 0


@pytest.mark.parametrize(
    "text, status, has_point",
    [
        ("solved", "optimal", True),
        ("solved inaccurate", "optimal", True),
        ("primal infeasible", "infeasible", False),
        ("primal infeasible inaccurate", "infeasible", False),
        ("dual infeasible", "unbounded", False),
        ("dual infeasible inaccurate", "unbounded", False),
        ("run time limit reached", "time_limit", False),
        ("maximum iterations reached", "time_limit", False),
        ("unsolved", "unknown", False),  # contains "solved" but is no solution
        ("problem non convex", "unknown", False),
        ("Solved", "unknown", False),  # texts are matched whole, case kept
        ("solved ", "unknown", False),
    ],
)
def test_status_table(monkeypatch, text, status, has_point):
    install_osqp(monkeypatch, status=text, x=[2.0], y=[0.0, 0.0], obj_val=4.0)
    m = kx.Model()
    x = m.variable("x", 0, 3)
    m.minimize(x * x)
    r = m.solve()
    assert r.solver == "OSQP" and r.status == status
    assert (r.objective is not None) == has_point and (r.duals is not None) == has_point
    if has_point:
        assert r.primals == [2.0] and r.objective == 4.0
    assert r.iterations == 5


def test_interrupted_hands_the_signal_to_the_handler(monkeypatch):
    # OSQP takes SIGINT itself while it solves; the interpreter's handler
    # decides: the default one raises, one that returns lets a Result through.
    install_osqp(monkeypatch, status="interrupted")
    m = kx.Model()
    m.minimize(m.variable("x", 0, 3) * 2)
    with pytest.raises(KeyboardInterrupt):
        m.solve(solver="osqp")
    seen = []
    previous = signal.signal(signal.SIGINT, lambda signum, frame: seen.append(signum))
    try:
        assert m.solve(solver="osqp").status == "unknown"
    finally:
        signal.signal(signal.SIGINT, previous)
    assert seen == [signal.SIGINT]


def test_unreadable_iteration_count_is_zero(monkeypatch):
    install_osqp(monkeypatch, has_iter=False)
    m = kx.Model()
    m.minimize(m.variable("x") * 2)
    assert m.solve(solver="osqp").iterations == 0


def test_status_that_is_not_a_str_raises(monkeypatch):
    install_osqp(monkeypatch, status=1)
    m = kx.Model()
    m.minimize(m.variable("x"))
    with pytest.raises(TypeError, match="'int' object cannot be converted to 'PyString'"):
        m.solve(solver="osqp")


# --- real OSQP --------------------------------------------------------------

def test_maximised_concave_qp_reports_the_models_value():
    m = kx.Model()
    x = m.variable("x")
    m.maximize(-1 * (x * x) + 4)
    r = m.solve()
    assert r.solver == "OSQP" and r.status == "optimal"
    assert r.objective == pytest.approx(4.0, abs=1e-9) and r.primals == pytest.approx([0.0], abs=1e-6)


def test_dual_count_is_rows_plus_columns():
    r = small().solve(solver="osqp")
    assert r.status == "optimal" and len(r.duals) == 2 + 3


def test_known_optimum_with_bounds_and_rows():
    # min (x - 3)^2 + (y - 3)^2 s.t. x + y <= 4, x <= 1.5: the bound holds x
    # at 1.5, the row y at 2.5: value 2.5.
    m = kx.Model()
    x, y = m.variable("x", upper=1.5), m.variable("y")
    m.minimize(x * x - 6 * x + 9 + y * y - 6 * y + 9)
    m.add(x + y <= 4)
    r = m.solve()
    assert r.objective == pytest.approx(2.5, abs=1e-7)
    assert r.primals == pytest.approx([1.5, 2.5], abs=1e-6)
    # KKT: 2(y - 3) + u = 0 gives the row's multiplier u = 1, then
    # 2(x - 3) + u + w = 0 the bound's w = 2: raising either bound lowers the
    # objective at that rate.
    assert r.duals == pytest.approx([-1.0, -2.0, 0.0], abs=1e-6)


def test_real_time_limit():
    m = kx.Model()
    xs = m.variables("x", 200, 0, 1)
    q = xs[0] * xs[0]
    for i, xi in enumerate(xs[1:]):
        q = q + xi * xi + (i % 5 - 2) * xi
    m.minimize(q)
    m.add(kx.sum(xs) >= 10)
    r = m.solve(time_limit=1e-7)
    assert r.solver == "OSQP" and r.status == "time_limit" and r.objective is None


def test_setup_error_propagates():
    # A concave objective is refused by OSQP's factorisation.
    m = kx.Model()
    x = m.variable("x", -1, 1)
    m.minimize(-1 * (x * x))
    with pytest.raises(Exception) as info:
        m.solve()
    assert type(info.value).__module__.startswith("osqp")
