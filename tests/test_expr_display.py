"""Texts of expression values: number text, reprs, the zero-term rule, tree folding, deep trees."""
import math

import pytest

import kerno_opt as ko


@pytest.mark.parametrize(
    "value, text",
    [
        (2.0, "2"),
        (0.5, "0.5"),
        (-1.5, "-1.5"),
        (1e-7, "0.0000001"),
        (1e21, "1" + "0" * 21),
        (1 / 3, "0.3333333333333333"),
        (0.1 + 0.2, "0.30000000000000004"),
        (123.456, "123.456"),
        (2.0**53 + 2, "9007199254740994"),
        (1e300, "1" + "0" * 300),
        (5e-324, "0." + "0" * 323 + "5"),
        (-0.0, "-0"),
        (0.0, "0"),
        (math.inf, "inf"),
        (-math.inf, "-inf"),
        (math.nan, "NaN"),
    ],
)
def test_number_text(value, text):
    assert repr(ko.sin(value)) == f"sin({text})"
    # An Expr without terms prints its constant alone (sum starts from +0.0,
    # so -0.0 comes out as 0 there).
    assert repr(ko.sum([value])) == (text if text != "-0" else "0")


def test_var_repr_keeps_the_name_unescaped():
    m = ko.Model()
    assert repr(m.variable("a'b")) == "Var('a'b')"
    assert str(m.variable("")) == "Var('')"


@pytest.mark.parametrize(
    "expr, texts",
    [
        ("2*x - w - 4.5", ["2*x0 - x3 - 4.5", "-x3 + 2*x0 - 4.5"]),
        ("w * 0.0", ["0*x3"]),
        ("-1 * y", ["-x1"]),
        ("w * 1", ["x3"]),
        ("w * 1.0000000000000002", ["x3"]),
        ("w * 0.9999999999999999", ["x3"]),
        ("w * 1.5", ["1.5*x3"]),
        ("w * -1", ["-x3"]),
        ("w * -1.0000000000000002", ["-x3"]),
        ("w * -2 + 0.0", ["-2*x3"]),
        ("w - 0.0", ["x3"]),
        ("w + ko.sum([-0.0])", ["x3"]),
        ("x * float('nan')", ["NaN*x0"]),
        ("x * float('inf')", ["inf*x0"]),
        ("x * -float('inf')", ["-inf*x0"]),
        ("ko.sum([])", ["0"]),
    ],
)
def test_expr_display(v, expr, texts):
    assert repr(eval(expr, {"ko": ko}, v)) in texts


def test_zero_term_rule_of_add_term(v):
    x = v["x"]
    assert repr(ko.sum([x, -1.0 * x])) == "0"
    assert repr(ko.sum([x, (-1 + 5e-16) * x])) == "0"  # |sum| below 1e-15
    assert repr(ko.sum([2e-15 * x, -1e-15 * x])) == "0.000000000000001*x0"  # exactly 1e-15 stays
    assert repr(ko.sum([5e-16 * x])) == "0"  # a fresh tiny coefficient never enters
    assert repr(ko.sum([0.0 * x, -0.0 * x])) == "0"
    assert repr(ko.sum([x * math.nan])) == "NaN*x0"  # NaN stays
    assert repr(x - x) == "0"
    assert repr(x + (-1 * x)) == "0"


def test_quad_repr(v):
    x, y = v["x"], v["y"]
    assert repr(x * y) == "QuadExpr(linear=0, quad_terms=1)"
    assert repr(x**2 + 2 * x + 1) == "QuadExpr(linear=2*x0 + 1, quad_terms=1)"
    assert repr(x * y + x * y) == "QuadExpr(linear=0, quad_terms=2)"
    assert repr(x * y + -(x * y)) == "QuadExpr(linear=0, quad_terms=2)"
    assert str(x * y) == repr(x * y)


@pytest.mark.parametrize(
    "expr, text",
    [
        ("ko.sin(x)", "sin(x0)"),
        ("-2 * ko.sin(x)", "-2*sin(x0)"),
        ("-ko.sin(x)", "-sin(x0)"),
        ("ko.sin(x) * 0.5", "0.5*sin(x0)"),
        ("ko.sin(x) + 3", "3 + sin(x0)"),
        ("ko.sin(x) - 1", "-1 + sin(x0)"),
        ("y * ko.sin(x)", "(x1 * sin(x0))"),
        ("ko.sin(x) + ko.cos(y)", "sin(x0) + cos(x1)"),
        ("ko.sin(x) - 2*ko.cos(y)", "sin(x0) - 2*cos(x1)"),
        # Scaling by NaN makes the constant NaN too; a NaN coefficient takes " - ".
        ("ko.sin(x) * float('nan')", "NaN - NaN*sin(x0)"),
        ("ko.sin(x) + float('nan') * ko.cos(x)", "NaN + sin(x0) - NaN*cos(x0)"),
        ("x + ko.sin(x) * -1.0000000000000002", "x0 - sin(x0)"),
        ("ko.sqrt(x) / y", "(sqrt(x0) / x1)"),
    ],
)
def test_nl_display(v, expr, text):
    assert repr(eval(expr, {"ko": ko}, v)) == text


@pytest.mark.parametrize(
    "expr, texts",
    [
        # The lifted value folded into one tree, left to right.
        ("x", ["sin(x0)"]),  # Var(0) itself, no unit product
        ("-x", ["sin((-1 * x0))"]),
        ("x * 1.0000000000000002", ["sin(x0)"]),
        ("x + 2*y + 3 + ko.sin(z)", ["sin((((x0 + (2 * x1)) + 3) + sin(x2)))",
                                     "sin(((((2 * x1) + x0) + 3) + sin(x2)))"]),
        ("x - 2*ko.sin(y)", ["sin((x0 + (-2 * sin(x1))))"]),
        ("x + float('nan')", ["sin((x0 + NaN))"]),  # NaN is not zero
        ("-(-x)", ["sin(x0)"]),  # constant -0.0 counts as zero
        ("x - x", ["sin(0)"]),
        ("-(x - x)", ["sin(-0)"]),
        ("x**2 + 1", ["sin((1 + (x0 * x0)))"]),
        ("2 * (x * y)", ["sin((2 * (x0 * x1)))"]),
        ("x**1", ["sin(x0)"]),
        ("x*y - x", ["sin(((-1 * x0) + (x0 * x1)))"]),
    ],
)
def test_fold_into_one_tree(v, expr, texts):
    assert repr(ko.sin(eval(expr, {"ko": ko}, v))) in texts


def test_shared_trees_survive_release(v):
    x = v["x"]
    s = ko.sin(x)
    a = s + 1
    b = s * 2
    c = ko.cos(s)
    del s, a
    assert repr(b) == "2*sin(x0)"
    del b
    assert repr(c) == "cos(sin(x0))"


DEPTH = 1_000_000


def test_very_deep_unary_chain(v):
    n = ko.sin(v["x"])
    for _ in range(DEPTH - 1):
        n = ko.sin(n)
    text = repr(n)
    assert text == "sin(" * DEPTH + "x0" + ")" * DEPTH
    c = n <= 1
    assert repr(c).endswith(" <= 1")
    del text, c
    del n  # released without recursion


def test_very_deep_binary_chains(v):
    x, y = v["x"], v["y"]
    right = ko.sin(y)
    left = ko.sin(y)
    for _ in range(DEPTH):
        right = x * right  # Mul(Var, tree): nested on the right
        left = left / x  # Div(tree, Var): nested on the left
    assert repr(right) == "(x0 * " * DEPTH + "sin(x1)" + ")" * DEPTH
    assert repr(left) == "(" * DEPTH + "sin(x1)" + " / x0)" * DEPTH
    both = right + left
    del right, left
    assert len(repr(both)) == 2 * (7 * DEPTH + 7) + 3
    del both


def test_wide_sum_folds_into_a_deep_chain():
    m = ko.Model()
    xs = m.variables("x", 200_000)
    n = ko.sin(ko.sum(xs))
    text = repr(n)
    assert text.startswith("sin(" + "(" * (len(xs) - 1) + "x0 + x1)")
    assert text.endswith(" + x199999))")
    del n, text


def test_very_deep_tree_is_walked_for_its_variables(monkeypatch):
    # minimize() sizes its temporary model by walking every tree for the
    # largest variable index; the CasADi step is stopped at its first call.
    casadi = pytest.importorskip("casadi")
    m = ko.Model()
    x = m.variable("x")
    y = m.variables("y", 8)[7]
    n = ko.sin(y)
    for _ in range(DEPTH - 1):
        n = ko.sin(n)
    seen = []

    class Stop(Exception):
        pass

    class RecordingSX:
        @staticmethod
        def sym(name, count, *rest):
            seen.append(count)
            raise Stop

    monkeypatch.setattr(casadi, "SX", RecordingSX)
    with pytest.raises(Stop):
        ko.minimize(x, [n <= 1])
    assert seen == [9]  # x0 .. x8: the index 8 sits at the bottom of the tree
