"""Arithmetic of Var and Expr: sums, differences, products, quotients, negation, power."""
import pytest

import kerno_opt as ko
from helpers import ev

LINEAR = "Unsupported operand type \u2014 use Var, Expr, or numeric"
VAR_PRODUCT = "Var can be multiplied by a scalar, Var, or NlExpr"
EXPR_PRODUCT = "Expr can be multiplied by a scalar or NlExpr"
NONLINEAR = "Expected Var, Expr, NlExpr, or numeric for nonlinear operand"


@pytest.mark.parametrize(
    "expr, cls, texts",
    [
        ("x + x", "Expr", ["2*x0"]),
        ("x - x", "Expr", ["0"]),
        ("(x + 1) - x", "Expr", ["1"]),
        ("-(x - x)", "Expr", ["-0"]),
        ("-x", "Expr", ["-x0"]),
        ("-w", "Expr", ["-x3"]),
        ("x + 2*y - 3", "Expr", ["x0 + 2*x1 - 3", "2*x1 + x0 - 3"]),
        ("2 - x", "Expr", ["-x0 + 2"]),
        ("2 + x", "Expr", ["x0 + 2"]),
        ("x + True", "Expr", ["x0 + 1"]),
        ("x - 2.5", "Expr", ["x0 - 2.5"]),
        ("w * 0", "Expr", ["0*x3"]),
        ("0 * (x + 2)", "Expr", ["0*x0"]),
        ("x * -1", "Expr", ["-x0"]),
        ("x / 0.5", "Expr", ["2*x0"]),
        ("(3*x) / 10", "Expr", ["0.30000000000000004*x0"]),
        ("(x - y) / 4", "Expr", ["0.25*x0 - 0.25*x1", "-0.25*x1 + 0.25*x0"]),
        ("x + y - x", "Expr", ["x1"]),
        ("(x + 1) + (y - 1)", "Expr", ["x0 + x1", "x1 + x0"]),
        ("1 - (x + 1)", "Expr", ["-x0"]),
        ("-(2*x + 3)", "Expr", ["-2*x0 - 3"]),
        ("x * y", "QuadExpr", ["QuadExpr(linear=0, quad_terms=1)"]),
        ("x ** 2", "QuadExpr", ["QuadExpr(linear=0, quad_terms=1)"]),
        ("x ** 1", "QuadExpr", ["QuadExpr(linear=x0, quad_terms=0)"]),
        ("x ** True", "QuadExpr", ["QuadExpr(linear=x0, quad_terms=0)"]),
        ("pow(x, 2, 7)", "QuadExpr", ["QuadExpr(linear=0, quad_terms=1)"]),
        ("pow(x, 1, None)", "QuadExpr", ["QuadExpr(linear=x0, quad_terms=0)"]),
        ("x + x*y", "QuadExpr", ["QuadExpr(linear=x0, quad_terms=1)"]),
        ("(x + 1) + x*y", "QuadExpr", ["QuadExpr(linear=x0 + 1, quad_terms=1)"]),
        ("x - x*y", "QuadExpr", ["QuadExpr(linear=x0, quad_terms=1)"]),
        ("(2*x + 1) - x**1", "QuadExpr", ["QuadExpr(linear=x0 + 1, quad_terms=0)"]),
        ("2 / x", "NlExpr", ["(2 / x0)"]),
        ("0 / x", "NlExpr", ["(0 / x0)"]),
        ("x / y", "NlExpr", ["(x0 / x1)"]),
        ("(x + 1) / x", "NlExpr", ["((x0 + 1) / x0)"]),
        ("x / (y + 2)", "NlExpr", ["(x0 / (x1 + 2))"]),
        ("x / (x*y)", "NlExpr", ["(x0 / (x0 * x1))"]),
        ("x / ko.sin(y)", "NlExpr", ["(x0 / sin(x1))"]),
        ("(2*x) / (3*y)", "NlExpr", ["((2 * x0) / (3 * x1))"]),
        ("1 / (2*x)", "NlExpr", ["(1 / (2 * x0))"]),
        ("x * ko.sin(y)", "NlExpr", ["(x0 * sin(x1))"]),
        ("(x + 1) * ko.sin(y)", "NlExpr", ["((x0 + 1) * sin(x1))"]),
        ("x + ko.sin(y)", "NlExpr", ["x0 + sin(x1)"]),
        ("x - ko.sin(y)", "NlExpr", ["x0 - sin(x1)"]),
        ("(2*x + 1) - ko.sin(y)", "NlExpr", ["2*x0 + 1 - sin(x1)"]),
        ("(x - 1) + 2*ko.sin(y)", "NlExpr", ["x0 - 1 + 2*sin(x1)"]),
    ],
)
def test_results(v, expr, cls, texts):
    r = ev(expr, v)
    assert type(r).__name__ == cls
    assert repr(r) in texts
    assert str(r) == repr(r)


def test_products_store_smaller_index_first(v):
    m = ko.Model()
    vs = m.variables("a", 6)
    a2, a5 = vs[2], vs[5]
    # Both orders give one entry over the pair; lifting shows it as (x2 * x5).
    assert repr(ko.sin(a5 * a2)) == "sin((x2 * x5))"
    assert repr(ko.sin(a2 * a5)) == "sin((x2 * x5))"
    assert repr(ko.sin(a5 * a5)) == "sin((x5 * x5))"
    assert repr(ko.sin(a5 ** 2)) == "sin((x5 * x5))"


def test_two_times_expr_equals_expr_times_two(v):
    e = v["x"] - 3 * v["y"] + 0.5
    assert repr(2 * e) == repr(e * 2) == repr(e + e)


def test_operands_never_change(v):
    x, y = v["x"], v["y"]
    e = x + 2 * y
    before = repr(e)
    for f in (lambda: e + x, lambda: e - y, lambda: e * 3, lambda: e / 2, lambda: -e, lambda: 1 - e,
              lambda: e + x * y, lambda: e - ko.sin(x), lambda: e <= 3):
        f()
    assert repr(e) == before


@pytest.mark.parametrize(
    "expr, message",
    [
        ("x + 'a'", LINEAR),
        ("'a' + x", LINEAR),
        ("x - None", LINEAR),
        ("None - x", LINEAR),
        ("[1] + x", LINEAR),
        ("(x + 1) + 'a'", LINEAR),
        ("'a' - (x + 1)", LINEAR),
        ("x + 10**400", LINEAR),
        ("10**400 - x", LINEAR),
        ("x * None", VAR_PRODUCT),
        ("x * (y + 1)", VAR_PRODUCT),
        ("x * (x * y)", VAR_PRODUCT),
        ("'a' * x", VAR_PRODUCT),
        ("[1] * x", VAR_PRODUCT),
        ("x * 10**400", VAR_PRODUCT),
        ("(x + 1) * y", EXPR_PRODUCT),
        ("(x + 1) * (y + 1)", EXPR_PRODUCT),
        ("(x + 1) * (x * y)", EXPR_PRODUCT),
        ("(x + 1) * 'a'", EXPR_PRODUCT),
        ("x / 0", "division by zero"),
        ("x / -0.0", "division by zero"),
        ("x / False", "division by zero"),
        ("(x + 1) / 0.0", "division by zero"),
        ("x / 'a'", NONLINEAR),
        ("'a' / x", NONLINEAR),
        ("(x + 1) / None", NONLINEAR),
        ("x / 10**400", NONLINEAR),
        ("x ** 3", "Only power of 1 or 2 supported for variables"),
        ("x ** 0", "Only power of 1 or 2 supported for variables"),
        ("x ** -1", "Only power of 1 or 2 supported for variables"),
    ],
)
def test_value_errors(v, expr, message):
    with pytest.raises(ValueError) as info:
        ev(expr, v)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "expr",
    [
        "x ** 2.0", "2 ** x", "x ** y", "(x + 1) ** 2", "x ** 2**31", "x ** (-2**31 - 1)", "pow(x, 2, 2.5)",
        "pow(x, 2, 2**40)", "pow(2, 3, x)", "x ** '2'", "+x", "abs(x)", "x // 2", "x % 2", "~x",
        "+(x + 1)", "(x + 1) // 2", "x < 1", "x > y", "1 < x",
    ],
)
def test_interpreter_type_errors(v, expr):
    with pytest.raises(TypeError):
        ev(expr, v)


def test_power_at_32_bit_limits_is_refused_by_value(v):
    # In range of a signed 32-bit integer: converted, then refused by value.
    for k in (2**31 - 1, -(2**31)):
        with pytest.raises(ValueError, match="Only power of 1 or 2"):
            v["x"] ** k


def test_index_and_float_objects(v):
    import numpy as np

    class Index:
        def __index__(self):
            return 2

    class Real:
        def __float__(self):
            return 2.5

    x = v["x"]
    assert repr(x + Real()) == "x0 + 2.5"
    assert repr(Real() - x) == "-x0 + 2.5"
    assert repr(x * Index()) == "2*x0"
    assert repr(x ** Index()) == "QuadExpr(linear=0, quad_terms=1)"
    assert repr(x ** np.int64(1)) == "QuadExpr(linear=x0, quad_terms=0)"
    assert repr(x * np.float64(1.5)) == "1.5*x0"
    assert repr(np.float64(1.5) * x) == "1.5*x0"
    assert repr(x - np.int32(4)) == "x0 - 4"
    with pytest.raises(TypeError):
        x ** Real()


class Stop(BaseException):
    pass


def raising(exc, protocol):
    """An operand whose number conversion raises exc."""

    def convert(self):
        raise exc()

    return type("Raising", (), {protocol: convert})()


# Every place an operand is converted: the number slots of each class, both
# orders, the comparisons, sum, sin/cos/sqrt (through __float__ or __index__),
# and the power exponent and modulus (through __index__ only).
OPERAND_SITES = [
    (expr, protocol)
    for expr in [
        "x + b", "b + x", "x - b", "b - x", "x * b", "b * x", "x / b", "b / x",
        "(x + 1) + b", "b - (x + 1)", "(x + 1) * b", "(x + 1) / b", "b / (x + 1)",
        "x * y + b", "b + x * y", "x * y - b", "x * y * b", "x * y / b", "b / (x * y)",
        "ko.sin(x) + b", "b - ko.sin(x)", "ko.sin(x) * b", "ko.sin(x) / b", "b / ko.sin(x)",
        "x <= b", "b >= x", "(x + 1) == b", "x * y <= b", "ko.sin(x) >= b", "x != b",
        "ko.sum([x, b])", "ko.sin(b)", "ko.cos(b)", "ko.sqrt(b)",
    ]
    for protocol in ("__float__", "__index__")
] + [("x ** b", "__index__"), ("pow(x, 2, b)", "__index__")]


@pytest.mark.parametrize("exc", [KeyboardInterrupt, SystemExit, Stop])
@pytest.mark.parametrize("expr, protocol", OPERAND_SITES)
def test_interrupts_in_operand_conversion_propagate(v, expr, protocol, exc):
    with pytest.raises(exc):
        ev(expr, {**v, "b": raising(exc, protocol)})


def test_ordinary_conversion_errors_still_mean_no_number(v):
    with pytest.raises(ValueError) as info:
        v["x"] + raising(ArithmeticError, "__float__")
    assert str(info.value) == LINEAR
    with pytest.raises(TypeError):
        v["x"] ** raising(ArithmeticError, "__index__")


def test_augmented_assignment_rebinds(v):
    x = v["x"]
    e = x
    e += 1
    assert e is not x and repr(e) == "x0 + 1" and repr(x) == "Var('x')"


def test_nan_and_inf_operands(v):
    x = v["x"]
    assert repr(x * float("nan")) == "NaN*x0"
    assert repr(x + float("inf")) == "x0 + inf"
    assert repr(x - float("inf")) == "x0 - inf"
    assert repr(x / float("inf")) == "0*x0"


@pytest.mark.parametrize(
    "expr, text",
    [
        # Reflected rules reached with an expression on the left only by a direct call.
        ("x.__rsub__(ko.sin(y))", "-x0 + sin(x1)"),
        ("(x + 1).__rsub__(ko.sin(y))", "-x0 - 1 + sin(x1)"),
        ("x.__rsub__(x * y)", "QuadExpr(linear=-x0, quad_terms=1)"),
        ("(x + 1).__rsub__(x * y)", "QuadExpr(linear=-x0 - 1, quad_terms=1)"),
        ("(x + 1).__rsub__(y)", "-x0 + x1 - 1"),
        ("x.__rsub__(y)", "x1 - x0"),  # a Var on the left takes the forward rule: y - x
        ("x.__rtruediv__(ko.sin(y))", "(sin(x1) / x0)"),
        ("(x + 1).__rtruediv__(y)", "(x1 / (x0 + 1))"),
        ("x.__radd__(y)", "x1 + x0"),
    ],
)
def test_direct_reflected_calls(v, expr, text):
    assert repr(ev(expr, v)) == text
