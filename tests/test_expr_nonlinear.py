"""Arithmetic of QuadExpr and NlExpr: quadratic closure, single top nodes, shared trees."""
import pytest

import kerno_opt as ko
from helpers import ev

QUAD = "Unsupported operand type for QuadExpr"
NONLINEAR = "Expected Var, Expr, NlExpr, or numeric for nonlinear operand"


@pytest.mark.parametrize(
    "expr, cls, texts",
    [
        # QuadExpr stays quadratic under linear sums and scaling.
        ("x*y + x*y", "QuadExpr", ["QuadExpr(linear=0, quad_terms=2)"]),
        ("x*y - 2", "QuadExpr", ["QuadExpr(linear=-2, quad_terms=1)"]),
        ("2 + x*y", "QuadExpr", ["QuadExpr(linear=2, quad_terms=1)"]),
        ("x*y + z", "QuadExpr", ["QuadExpr(linear=x2, quad_terms=1)"]),
        ("x*y - z", "QuadExpr", ["QuadExpr(linear=-x2, quad_terms=1)"]),
        ("x*y + (z + 1)", "QuadExpr", ["QuadExpr(linear=x2 + 1, quad_terms=1)"]),
        ("x*y - (z + 1)", "QuadExpr", ["QuadExpr(linear=-x2 - 1, quad_terms=1)"]),
        ("(x*y + x) + (x**2 - x)", "QuadExpr", ["QuadExpr(linear=0, quad_terms=2)"]),
        ("(x*y + x) - x", "QuadExpr", ["QuadExpr(linear=0, quad_terms=1)"]),
        ("-(x*y + x - 1)", "QuadExpr", ["QuadExpr(linear=-x0 + 1, quad_terms=1)"]),
        ("(x*y) * 3", "QuadExpr", ["QuadExpr(linear=0, quad_terms=1)"]),
        ("(x*y + x) * 0", "QuadExpr", ["QuadExpr(linear=0*x0, quad_terms=1)"]),
        ("(x*y + 2*x + 2) / 4", "QuadExpr", ["QuadExpr(linear=0.5*x0 + 0.5, quad_terms=1)"]),
        # Anything else makes one new top node over both whole operands.
        ("(x*y) * z", "NlExpr", ["((x0 * x1) * x2)"]),
        ("(x*y) * (z + 1)", "NlExpr", ["((x0 * x1) * (x2 + 1))"]),
        ("(x*y) * (x*y)", "NlExpr", ["((x0 * x1) * (x0 * x1))"]),
        ("(x + 1) * sin(x)", "NlExpr", ["((x0 + 1) * sin(x0))"]),
        ("(x**2 + 1) / x", "NlExpr", ["((1 + (x0 * x0)) / x0)"]),
        ("x**1 * y", "NlExpr", ["(x0 * x1)"]),
        ("(x**1 + 2) * y", "NlExpr", ["((x0 + 2) * x1)"]),
        ("(x*y) / z", "NlExpr", ["((x0 * x1) / x2)"]),
        ("2 / (x*y)", "NlExpr", ["(2 / (x0 * x1))"]),
        ("0 / (x*y)", "NlExpr", ["(0 / (x0 * x1))"]),
        ("(x*y) / sin(z)", "NlExpr", ["((x0 * x1) / sin(x2))"]),
        ("x*y + sin(z)", "NlExpr", ["(x0 * x1) + sin(x2)"]),
        ("(3*(x*x) + x) + sin(z)", "NlExpr", ["x0 + 3*(x0 * x0) + sin(x2)"]),
        ("x*y - sin(z)", "NlExpr", ["(x0 * x1) - sin(x2)"]),
        ("sin(x) * 2", "NlExpr", ["2*sin(x0)"]),
        ("2 * sin(x)", "NlExpr", ["2*sin(x0)"]),
        ("sin(x) / 4", "NlExpr", ["0.25*sin(x0)"]),
        ("(sin(x) + 1) * 0", "NlExpr", ["0*sin(x0)"]),
        ("sin(x) * y", "NlExpr", ["(sin(x0) * x1)"]),
        ("y * sin(x)", "NlExpr", ["(x1 * sin(x0))"]),
        ("sin(x) * (y + 1)", "NlExpr", ["(sin(x0) * (x1 + 1))"]),
        ("(y + 1) * sin(x)", "NlExpr", ["((x1 + 1) * sin(x0))"]),
        ("3 * (sin(x) + 1) * y", "NlExpr", ["((3 + (3 * sin(x0))) * x1)"]),
        ("sin(x) * sin(y)", "NlExpr", ["(sin(x0) * sin(x1))"]),
        ("sin(x) * (x*y)", "NlExpr", ["(sin(x0) * (x0 * x1))"]),
        ("(x*y) * sin(x)", "NlExpr", ["((x0 * x1) * sin(x0))"]),
        ("1 / sin(x)", "NlExpr", ["(1 / sin(x0))"]),
        ("sin(x) / y", "NlExpr", ["(sin(x0) / x1)"]),
        ("y / sin(x)", "NlExpr", ["(x1 / sin(x0))"]),
        ("(x*y) / sin(x)", "NlExpr", ["((x0 * x1) / sin(x0))"]),
        ("sin(x) / (x*y)", "NlExpr", ["(sin(x0) / (x0 * x1))"]),
        ("sin(x) + sin(x)", "NlExpr", ["sin(x0) + sin(x0)"]),
        ("sin(x) - sin(x)", "NlExpr", ["sin(x0) - sin(x0)"]),
        ("sin(x) - 2", "NlExpr", ["-2 + sin(x0)"]),
        ("2 - sin(x)", "NlExpr", ["2 - sin(x0)"]),
        ("sin(x) + x", "NlExpr", ["x0 + sin(x0)"]),
        ("x + sin(x) - x", "NlExpr", ["sin(x0)"]),
        ("sin(x) - x", "NlExpr", ["-x0 + sin(x0)"]),
        ("(x + 1) - sin(x)", "NlExpr", ["x0 + 1 - sin(x0)"]),
        ("sin(x) + x*y", "NlExpr", ["sin(x0) + (x0 * x1)"]),
        ("sin(x) - 2*(x*y)", "NlExpr", ["sin(x0) - 2*(x0 * x1)"]),
        ("x*y - sin(x)", "NlExpr", ["(x0 * x1) - sin(x0)"]),
        ("(x*y + 1) - (sin(x) + 1)", "NlExpr", ["(x0 * x1) - sin(x0)"]),
        ("-(sin(x) - 2*cos(y) + x)", "NlExpr", ["-x0 - sin(x0) + 2*cos(x1)"]),
        ("sin(x) + True", "NlExpr", ["1 + sin(x0)"]),
    ],
)
def test_results(v, expr, cls, texts):
    r = ev(expr, v)
    assert type(r).__name__ == cls
    assert repr(r) in texts


def test_lifted_quadratic_products_precede_the_other_terms(v):
    x, y, z = v["x"], v["y"], v["z"]
    n = (2 * (x * y) + x**2 + 1) + ko.sin(z)
    assert repr(n) == "1 + 2*(x0 * x1) + (x0 * x0) + sin(x2)"


@pytest.mark.parametrize(
    "expr, message",
    [
        ("x*y - x*y", QUAD),
        ("x**1 - x**1", QUAD),
        ("x*y + 'a'", QUAD),
        ("x*y + None", QUAD),
        ("x*y - None", QUAD),
        ("x*y + 10**400", QUAD),
        ("'a' + x*y", QUAD),
        ("[1] + x*y", QUAD),
        ("x*y * 'a'", NONLINEAR),
        ("'a' * (x*y)", NONLINEAR),
        ("x*y / None", NONLINEAR),
        ("None / (x*y)", NONLINEAR),
        ("sin(x) + 'a'", NONLINEAR),
        ("'a' + sin(x)", NONLINEAR),
        ("sin(x) - None", NONLINEAR),
        ("None - sin(x)", NONLINEAR),
        ("sin(x) * [1]", NONLINEAR),
        ("sin(x) / 'a'", NONLINEAR),
        ("'a' / sin(x)", NONLINEAR),
        ("sin(x) + 10**400", NONLINEAR),
        ("(x*y) / 0", "division by zero"),
        ("(x*y) / -0.0", "division by zero"),
        ("sin(x) / 0", "division by zero"),
        ("sin(x) / 0.0", "division by zero"),
        ("z * (x*y)", "Var can be multiplied by a scalar, Var, or NlExpr"),
        ("(z + 1) * (x*y)", "Expr can be multiplied by a scalar or NlExpr"),
    ],
)
def test_value_errors(v, expr, message):
    with pytest.raises(ValueError) as info:
        ev(expr, v)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "expr",
    ["2 - x*y", "'a' - x*y", "None - x*y", "(x*y) ** 2", "sin(x) ** 2", "2 ** sin(x)", "+(x*y)", "abs(sin(x))",
     "(x*y) // 2", "sin(x) % 2", "x*y < 1", "sin(x) > 1"],
)
def test_interpreter_type_errors(v, expr):
    with pytest.raises(TypeError):
        ev(expr, v)


def test_linear_minus_quadratic_is_served_by_the_linear_side(v):
    x, y, z = v["x"], v["y"], v["z"]
    assert repr(z - x * y) == "QuadExpr(linear=x2, quad_terms=1)"
    assert repr((z + 1) - x * y) == "QuadExpr(linear=x2 + 1, quad_terms=1)"
    assert repr(ko.sin(z) - x * y) == "sin(x2) - (x0 * x1)"


def test_quadratic_entries_survive_cancelling_coefficients(v):
    x, y = v["x"], v["y"]
    q = x * y + -(x * y)
    # Both entries stay; lifted, they show coefficients 1 and -1.
    assert repr(ko.sin(q)) == "sin(((x0 * x1) + (-1 * (x0 * x1))))"


def test_operands_unchanged_and_trees_shared(v):
    x, y = v["x"], v["y"]
    s = ko.sin(x)
    q = x * y + 1
    before = (repr(s), repr(q))
    results = [s + q, s - q, q + s, q - s, s * q, q * s, s / q, q / s, -s, -q, q * 2, s * 2, s - 1, 1 - s]
    assert (repr(s), repr(q)) == before
    del s, q
    assert repr(results[4]) == "(sin(x0) * (1 + (x0 * x1)))"
