"""The SLSQP path: start point, bound pairs, the one LinearConstraint, the
objective lambdas and their namespaces, the iteration cap from time_limit,
and real solves."""

import math
import warnings

import numpy as np
import pytest

import kerno_opt as kx
from solver_stand_ins import dense, install_scipy_optimize

INF = math.inf


def boxes():
    m = kx.Model()
    a, b, c = m.variable("a"), m.variable("b", 3), m.variable("c", 2, 4)
    m.minimize(a + b + c)
    return m, (a, b, c)


def test_start_point_bounds_and_no_constraints(monkeypatch):
    seen = install_scipy_optimize(monkeypatch)
    m, _ = boxes()
    m.solve(solver="slsqp", verbose=True, warm_start=[9.0, 9.0, 9.0])  # neither is read
    assert seen["x0"] == [0.5, 3.5, 3.0]
    assert list(seen["kwargs"]) == ["method", "bounds"]
    assert seen["kwargs"]["method"] == "SLSQP"
    assert seen["kwargs"]["bounds"] == [(-INF, INF), (3.0, INF), (2.0, 4.0)]
    assert all(type(p) is tuple for p in seen["kwargs"]["bounds"])
    # A linear objective: only q (and the builtins) in its namespace.
    assert sorted(seen["fun"].__globals__) == ["__builtins__", "q"]


# SciPy holds maxiter in a C int: caps beyond 2**31 - 1 are clamped to it.
@pytest.mark.parametrize("time_limit, cap", [(None, None), (2.5, 250), (0.004, 0), (1, 100),
                                             (2.1e7, 2_100_000_000), (21474836.46, 2**31 - 2), (21474836.48, 2**31 - 1),
                                             (2.2e7, 2**31 - 1), (1e300, 2**31 - 1), (INF, 2**31 - 1)])
def test_iteration_cap_from_time_limit(monkeypatch, time_limit, cap):
    seen = install_scipy_optimize(monkeypatch)
    m, _ = boxes()
    m.solve(solver="scipy", **({} if time_limit is None else {"time_limit": time_limit}))
    if cap is None:
        assert "options" not in seen["kwargs"]
    else:
        assert seen["kwargs"]["options"] == {"maxiter": cap}


def test_rows_form_linear_constraints_and_p_is_symmetric(monkeypatch):
    seen = install_scipy_optimize(monkeypatch)
    m = kx.Model()
    x, y = m.variable("x"), m.variable("y")
    m.minimize(x * x + x * y + y * y - x)
    m.add(x + 2 * y <= 4)
    m.add(x >= -5)
    m.solve(solver="slsqp")
    (constraint,) = seen["kwargs"]["constraints"]
    assert dense(constraint.A) == [[1.0, 2.0], [1.0, 0.0]]
    assert constraint.lb.tolist() == [-INF, -5.0] and constraint.ub.tolist() == [4.0, INF]
    names = seen["fun"].__globals__
    assert sorted(names) == ["P", "__builtins__", "np", "q"]
    assert dense(names["P"]) == [[2.0, 1.0], [1.0, 2.0]]
    assert names["q"].tolist() == [-1.0, 0.0]
    # 0.5 x'Px + q'x is the model's objective: at (1, 2) 1 + 2 + 4 - 1 = 6.
    assert seen["fun"](np.array([1.0, 2.0])) == pytest.approx(6.0)


def test_equality_rows_go_in_their_own_constraint(monkeypatch):
    seen = install_scipy_optimize(monkeypatch)
    m = kx.Model()
    x, y, z = m.variables("v", 3, -10, 10)
    m.minimize(x + y + z)
    m.add(y - z == 1)
    m.add(x + 2 * z <= 4)
    m.add(x - y == 2)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        r = m.solve(solver="slsqp")
    inequality, equality = seen["kwargs"]["constraints"]
    assert dense(inequality.A) == [[1.0, 0.0, 2.0]]
    assert (inequality.lb.tolist(), inequality.ub.tolist()) == ([-INF], [4.0])
    assert dense(equality.A) == [[0.0, 1.0, -1.0], [1.0, -1.0, 0.0]]
    assert equality.lb.tolist() == equality.ub.tolist() == [1.0, 2.0]
    # x = y + 2 and z = y - 1 make the sum 3y + 1 and the row 3y <= 4; the
    # box of z gives y >= -9, so the least sum is -26 at (-7, -9, -10).
    assert r.objective == pytest.approx(-26.0, abs=1e-6)


def test_free_rows_are_left_out(monkeypatch):
    seen = install_scipy_optimize(monkeypatch)
    m = kx.Model()
    x, y = m.variable("x", 0, 4), m.variable("y", 0, 4)
    m.minimize(x + 2 * y)
    m.add(x + y <= INF)
    m.add(x + y >= 3)
    m.add(x - y >= -INF)
    m.add(y - x == 1)
    m.add(2 * x + y <= INF)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # SciPy warns about a free row it is given
        r = m.solve(solver="slsqp")
    inequality, equality = seen["kwargs"]["constraints"]
    assert dense(inequality.A) == [[1.0, 1.0]]
    assert (inequality.lb.tolist(), inequality.ub.tolist()) == ([3.0], [INF])
    assert dense(equality.A) == [[-1.0, 1.0]]
    assert equality.lb.tolist() == equality.ub.tolist() == [1.0]
    # y = x + 1 and x + y >= 3 give x >= 1: least x + 2y at (1, 2), value 5.
    assert r.status == "optimal"
    assert r.primals == pytest.approx([1.0, 2.0], abs=1e-6)
    assert r.objective == pytest.approx(5.0, abs=1e-6)


def test_only_free_rows_pass_no_constraints(monkeypatch):
    seen = install_scipy_optimize(monkeypatch)
    m = kx.Model()
    x, y = m.variable("x", 1, 4), m.variable("y", -2, 4)
    m.minimize(x + y)
    m.add(x + y <= INF)
    m.add(x - y >= -INF)
    r = m.solve(solver="slsqp")
    assert list(seen["kwargs"]) == ["method", "bounds"]
    assert r.status == "optimal"
    assert r.primals == pytest.approx([1.0, -2.0], abs=1e-7)
    assert r.objective == pytest.approx(-1.0, abs=1e-7)


def test_missing_nit_gives_zero(monkeypatch):
    install_scipy_optimize(monkeypatch, drop_nit=True)
    m, _ = boxes()
    assert m.solve(solver="slsqp").iterations == 0


# --- real scipy -------------------------------------------------------------

def test_qp_with_cross_terms_and_a_row():
    # min x^2 + xy + y^2 - 3x - 3y s.t. x + y <= 1: by symmetry x = y = 1/2,
    # value 3/4 - 3 = -2.25.
    m = kx.Model()
    x, y = m.variable("x"), m.variable("y")
    m.minimize(x * x + x * y + y * y - 3 * x - 3 * y)
    m.add(x + y <= 1)
    r = m.solve(solver="slsqp")
    assert r.status == "optimal" and r.solver == "SciPy/SLSQP"
    assert r.objective == pytest.approx(-2.25, abs=1e-7)
    assert r.primals == pytest.approx([0.5, 0.5], abs=1e-5)
    assert r.iterations >= 1


def test_maximised_with_a_constant():
    # max -x^2 + 2x + 5: x = 1, value 6; SciPy's fun is -1, the offset -5.
    m = kx.Model()
    x = m.variable("x", -10, 10)
    m.maximize(-1 * (x * x) + 2 * x + 5)
    r = m.solve(solver="slsqp")
    assert r.objective == pytest.approx(6.0, abs=1e-8)
    assert r.primals == pytest.approx([1.0], abs=1e-5)


def test_unsuccessful_run_keeps_its_point():
    # A cap of 0 iterations: SciPy stops at the start point.
    m, (a, b, c) = boxes()
    r = m.solve(solver="slsqp", time_limit=0.004)
    assert r.status == "unknown" and not r.is_optimal
    assert r.primals == [0.5, 3.5, 3.0]
    assert r.objective == pytest.approx(7.0)
    assert r.iterations == 0


@pytest.mark.parametrize("time_limit", [2.2e7, 1e300, INF])
def test_a_time_limit_beyond_the_iteration_range_still_iterates(time_limit):
    # min (x - 1)^2 + (y + 2)^2 written out: (1, -2), value 0.
    m = kx.Model()
    x, y = m.variable("x"), m.variable("y")
    m.minimize(x * x - 2 * x + y * y + 4 * y + 5)
    r = m.solve(solver="slsqp", time_limit=time_limit)
    assert r.status == "optimal"
    assert r.iterations >= 1
    assert r.primals == pytest.approx([1.0, -2.0], abs=1e-6)
    assert r.objective == pytest.approx(0.0, abs=1e-9)
