"""minimize and maximize: the temporary model of free variables x0..xk, the
route by objective kind (HiGHS, OSQP, IPOPT for nonlinear terms), the two
options read, and the argument errors."""

import math
import sys

import pytest

import kerno_opt as kx
from helpers import runtime_warnings
from highs_stand_in import calls, install


@pytest.fixture
def xyz():
    m = kx.Model()
    return m.variable("a", 0, 1), m.variable("b", 5, 6), m.variable("c", 7, 8)


def test_constant_objective_gets_one_free_variable():
    r = kx.minimize(5)
    assert r.solver == "HiGHS" and r.objective == 5.0
    assert r.var_names_list == ["x0"]


def test_variables_up_to_the_largest_index_are_free(xyz):
    # The Var's own bounds (7..8) play no part: only its index counts.
    _, _, c = xyz
    r = kx.minimize(c, [c >= 2])
    assert r.var_names_list == ["x0", "x1", "x2"]
    assert r.value(c) == pytest.approx(2.0) and r.objective == pytest.approx(2.0)
    assert list(r.values()) == ["x0", "x1", "x2"]


def test_linear_goes_to_highs_with_the_models_duals(xyz):
    x, y, _ = xyz
    r = kx.maximize(5 * x + 4 * y, [6 * x + 4 * y <= 24, x + 2 * y <= 6, x >= 0, y >= 0])
    assert r.solver == "HiGHS" and r.objective == pytest.approx(21.0)
    assert r.duals == pytest.approx([0.75, 0.5, 0.0, 0.0], abs=1e-9)


def test_maximize_with_constant(xyz):
    x = xyz[0]
    r = kx.maximize(3 * x + 2, [x <= 1, x >= 0])
    assert r.objective == 5.0 and r.primals == [1.0]


@pytest.mark.parametrize("maximize", [False, True])
def test_quadratic_goes_to_osqp(xyz, maximize):
    x, y, _ = xyz
    q = x * x + x * y + y * y - 3 * x - 3 * y
    r = kx.maximize(-1 * q) if maximize else kx.minimize(q)
    assert r.solver == "OSQP" and r.status == "optimal"
    assert r.objective == pytest.approx(3.0 if maximize else -3.0, abs=1e-7)
    assert r.primals == pytest.approx([1.0, 1.0], abs=1e-6)


def test_quadratic_without_products_goes_to_osqp(xyz):
    x = xyz[0]
    r = kx.minimize(x**1, [x >= 1])
    assert r.solver == "OSQP" and r.objective == pytest.approx(1.0, abs=1e-7)


def test_nonlinear_objective_goes_to_ipopt(xyz):
    x = xyz[0]
    r = kx.minimize(-1 * kx.sin(x), [x >= 0, x <= 3])
    assert r.solver == "Ipopt" and r.objective == pytest.approx(-1.0, abs=1e-8)
    assert r.primals == pytest.approx([math.pi / 2], abs=1e-5)


def test_quadratic_objective_with_a_nonlinear_constraint_goes_to_ipopt(xyz):
    # min (x - 2)^2 with sin(x) <= 1/2 on [0, 1]: the sine row holds x at pi/6.
    x = xyz[0]
    r = kx.minimize(x * x - 4 * x + 4, [kx.sin(x) <= 0.5, x >= 0, x <= 1])
    assert r.solver == "Ipopt"
    assert r.primals == pytest.approx([math.pi / 6], abs=1e-6)
    assert r.objective == pytest.approx((math.pi / 6 - 2) ** 2, abs=1e-7)


def test_linear_objective_with_a_nonlinear_constraint_goes_to_ipopt(xyz):
    x = xyz[0]
    r = kx.maximize(x + 1, [kx.sqrt(x) <= 2])
    assert r.solver == "Ipopt" and r.objective == pytest.approx(5.0, abs=1e-7)


def test_options_read_and_ignored(monkeypatch, xyz):
    log = install(monkeypatch)
    x = xyz[0]
    kx.minimize(x, [x >= 0], time_limit=10, solver="osqp", gap=0.5)
    assert calls(log, "setOptionValue") == [("output_flag", False), ("time_limit", 10.0)]
    log = install(monkeypatch)
    kx.maximize(x, [x <= 1], verbose=True)
    assert calls(log, "setOptionValue") == []


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda x: kx.minimize(x, 5), TypeError,
         "argument 'constraints': 'int' object cannot be converted to 'Sequence'"),
        (lambda x: kx.minimize(x, [x]), TypeError,
         "argument 'constraints': 'Var' object cannot be converted to 'Constraint'"),
        (lambda x: kx.minimize(x, "ab"), TypeError, "argument 'constraints': "),
        (lambda x: kx.maximize("x"), ValueError, "Expected Var, Expr, QuadExpr, NlExpr, or numeric value"),
        (lambda x: kx.minimize(None), ValueError, "Expected Var, Expr, QuadExpr, NlExpr, or numeric value"),
        (lambda x: kx.minimize(x, verbose="yes"), TypeError, "'str' object cannot be converted to 'PyBool'"),
        (lambda x: kx.minimize(x, time_limit=None), TypeError, "must be real number, not NoneType"),
        (lambda x: kx.minimize(), TypeError, "minimize() missing 1 required positional argument: 'objective'"),
    ],
)
def test_errors_come_before_any_solver_import(monkeypatch, xyz, call, error, message):
    for name in ("highspy", "osqp", "casadi"):
        monkeypatch.setitem(sys.modules, name, None)
    with pytest.raises(error) as info:
        call(xyz[0])
    assert str(info.value).startswith(message)


def test_constraints_none_and_tuples_are_accepted(xyz):
    x = xyz[0]
    assert kx.minimize(x + 1, None).status == "unbounded"  # x0 is free
    r = kx.minimize(x, (x >= 3, x <= 4))
    assert r.objective == pytest.approx(3.0)


@pytest.mark.parametrize("solve", [kx.minimize, kx.maximize])
@pytest.mark.parametrize("protocol", ["__float__", "__index__"])
def test_interrupt_in_the_objective_number_propagates(monkeypatch, xyz, solve, protocol):
    for name in ("highspy", "osqp", "casadi"):
        monkeypatch.setitem(sys.modules, name, None)

    def interrupt(self):
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        solve(type("Interrupting", (), {protocol: interrupt})(), [xyz[0] >= 1])


@pytest.mark.parametrize("objective", ["linear", "quadratic"])
def test_a_nonlinear_record_without_nonlinear_terms_is_a_row(xyz, objective):
    # x ** 1 >= y compares a QuadExpr without products with a Var; as in
    # Model.add it is the linear row x - y >= 0, which holds x at 1 or more.
    x, y, _ = xyz
    goal = x + y if objective == "linear" else x * x + y
    r, texts = runtime_warnings(lambda: kx.minimize(goal, [x**1 >= y, y >= 1, x >= 0]))
    assert texts == [] and r.solver == ("HiGHS" if objective == "linear" else "OSQP")
    assert r.primals == pytest.approx([1.0, 1.0], abs=1e-6)
    assert r.objective == pytest.approx(2.0, abs=1e-6)
