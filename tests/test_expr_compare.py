"""Comparisons: constraint records, their normal forms and texts, and the hash and truth consequences."""
import pytest

import kerno_opt as ko
from helpers import ev

RHS = "RHS must be a number, Var, or Expr"
NONLINEAR = "Expected Var, Expr, NlExpr, or numeric for nonlinear operand"


@pytest.mark.parametrize(
    "expr, texts",
    [
        ("x + 2*y <= 5", ["x0 + 2*x1 <= 5", "2*x1 + x0 <= 5"]),
        ("x + 3 >= 5", ["x0 >= 2"]),
        ("x <= y", ["x0 - x1 <= -0"]),
        ("x <= 0", ["x0 <= 0"]),
        ("x + y <= x + 4", ["x1 <= 4"]),
        ("x <= x", ["0 <= -0"]),
        ("3 <= x", ["x0 >= 3"]),
        ("3 >= x", ["x0 <= 3"]),
        ("3 == x", ["x0 == 3"]),
        ("x == y + 1", ["x0 - x1 == 1"]),
        ("2*x - 1 >= y - 1", ["2*x0 - x1 >= -0"]),
        ("2*x + 1 >= y - 1", ["2*x0 - x1 >= -2"]),
        ("x - 1 == 0", ["x0 == 1"]),
        ("x == True", ["x0 == 1"]),
        ("x <= float('inf')", ["x0 <= inf"]),
        ("x >= float('nan')", ["x0 >= NaN"]),
        ("x*0 <= 1", ["0*x0 <= 1"]),
        ("x**1 <= 3", ["x0 <= 3"]),
        ("x**1 + 2 <= 3", ["x0 <= 1"]),
        ("x**1 <= y", ["x0 - x1 <= -0"]),
        ("x**1 + y >= z", ["x0 + x1 - x2 >= -0"]),
        ("x*y >= 1", ["(x0 * x1) >= 1"]),
        ("x*y + x <= 2", ["x0 + (x0 * x1) <= 2"]),
        ("x*y == x*y", ["(x0 * x1) - (x0 * x1) == -0"]),
        ("x*y <= y", ["-x1 + (x0 * x1) <= -0"]),
        ("x*y <= ko.sin(x)", ["(x0 * x1) - sin(x0) <= -0"]),
        ("ko.sin(x) <= 1", ["sin(x0) <= 1"]),
        ("ko.sin(x) + 2 <= 3", ["sin(x0) <= 1"]),
        ("ko.sin(x) >= x", ["-x0 + sin(x0) >= -0"]),
        ("ko.sin(x) == x*y", ["sin(x0) - (x0 * x1) == -0"]),
        ("x <= ko.sin(y)", ["x0 - sin(x1) <= -0"]),
        ("x + 1 >= ko.sin(y) + 3", ["x0 - sin(x1) >= 2"]),
        ("0.5 <= ko.sin(x)", ["sin(x0) >= 0.5"]),
        ("x*y == 1", ["(x0 * x1) == 1"]),
        ("1 == x*y", ["(x0 * x1) == 1"]),
    ],
)
def test_constraint_texts(v, expr, texts):
    c = ev(expr, v)
    assert type(c).__name__ == "Constraint"
    assert repr(c) in texts
    assert str(c) == repr(c)


@pytest.mark.parametrize(
    "expr, message",
    [
        ("x <= x*y", RHS),
        ("x + 1 == x*y", RHS),
        ("x == None", RHS),
        ("x == 'a'", RHS),
        ("None == x", RHS),
        ("x >= [1]", RHS),
        ("x <= 10**400", RHS),
        ("x != x*y", RHS),
        ("x != None", RHS),
        ("x*y <= None", NONLINEAR),
        ("x*y == 'a'", NONLINEAR),
        ("x**1 <= 'a'", NONLINEAR),
        ("ko.sin(x) <= None", NONLINEAR),
        ("ko.sin(x) != 'a'", NONLINEAR),
        ("10**400 >= ko.sin(x)", NONLINEAR),
    ],
)
def test_refused_comparisons(v, expr, message):
    with pytest.raises(ValueError) as info:
        ev(expr, v)
    assert str(info.value) == message


@pytest.mark.parametrize("expr", ["x < 1", "x > y", "1 < x", "x*y < 1", "ko.sin(x) > 0", "(x + 1) < x"])
def test_strict_comparisons_are_not_offered(v, expr):
    with pytest.raises(TypeError):
        ev(expr, v)


TRUTH = "a constraint has no truth value: write 0 <= x <= 1 as two constraints, or use the variable's bounds"


@pytest.mark.parametrize(
    "expr",
    [
        "bool(x == y)",
        "0 <= x <= 1",  # (0 <= x) and (x <= 1) would lose the first constraint
        "x <= y <= z",
        "x in [y]",
        "'yes' if x <= 1 else 'no'",
        "not (x >= 1)",
        "x != y",  # != is the negated truth of ==
        "3 != x",
        "x * y != x",
        "ko.sin(x) != 1",
        "[x] == [y]",
    ],
)
def test_constraints_have_no_truth_value(v, expr):
    with pytest.raises(TypeError) as info:
        ev(expr, v)
    assert str(info.value) == TRUTH


def test_constraints_still_build_display_hash_and_add(v):
    x, y, m = v["x"], v["y"], v["m"]
    c = x == y
    assert hash(c) == hash(c)
    d = x == y
    assert len({c, d}) == 2
    assert (c == d) is False and (c == c) is True  # identity
    assert x in [x]  # the identity test of `in` comes before ==
    with pytest.raises(ValueError, match=RHS):
        x in [None, x]
    m.add(c, name="k")
    assert repr(c) == "x0 - x1 == -0"
    assert m.num_constraints == 1


@pytest.mark.parametrize("expr", ["x", "x + 1", "x * y", "ko.sin(x)"])
def test_expression_classes_are_unhashable(v, expr):
    e = ev(expr, v)
    with pytest.raises(TypeError, match="unhashable"):
        hash(e)
    with pytest.raises(TypeError):
        {e}
    assert type(e).__hash__ is None


def test_records_keep_no_name_and_operands_unchanged(v):
    x, y = v["x"], v["y"]
    e = x + 2 * y + 3
    before = repr(e)
    c = e <= 10
    assert repr(e) == before
    assert ":" not in repr(c)
