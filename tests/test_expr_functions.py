"""The module functions sum, sin, cos and sqrt."""
import pytest

import kerno_opt as ko

SUM_ITEM = "sum() items must be Var, Expr, or numeric"
NONLINEAR = "Expected Var, Expr, NlExpr, or numeric for nonlinear operand"


@pytest.fixture
def xy():
    m = ko.Model()
    return m.variable("x"), m.variable("y")


def test_sum_of_nothing_is_zero():
    e = ko.sum([])
    assert type(e).__name__ == "Expr" and repr(e) == "0"


def test_sum_merges_terms_and_constants(xy):
    x, y = xy
    assert repr(ko.sum([x, y, 2 * x, 3])) == "3*x0 + x1 + 3"
    assert repr(ko.sum([x, -1 * x])) == "0"
    assert repr(ko.sum([x, 2.5, True])) == "x0 + 3.5"
    assert repr(ko.sum([x + 1, y - 1, -x])) == "x1"
    assert repr(ko.sum(items=[x])) == "x0"


def test_sum_drops_zero_terms_it_adds(xy):
    x, y = xy
    # x*0 holds a zero term; going through sum it is dropped.
    assert repr(x * 0) == "0*x0"
    assert repr(ko.sum([x * 0, y])) == "x1"


def test_sum_accepts_numbers_of_every_kind(xy):
    import numpy as np

    class Index:
        def __index__(self):
            return 4

    x, _ = xy
    assert repr(ko.sum([x, np.float64(0.5), np.int64(2), Index()])) == "x0 + 6.5"


def test_sum_accepts_list_subclasses(xy):
    class Items(list):
        pass

    x, y = xy
    assert repr(ko.sum(Items([x, y]))) == "x0 + x1"


def test_sum_of_many_terms(xy):
    m = ko.Model()
    xs = m.variables("v", 5000)
    e = ko.sum([(i + 1) * xs[i] for i in range(5000)] + [xs[0]] * 3)
    got = {}
    for t in repr(e).split(" + "):
        c, _, name = t.rpartition("*")
        got[name] = float(c) if c else 1.0
    want = {f"x{i}": float(i + 1) for i in range(5000)}
    want["x0"] = 4.0
    assert got == want


@pytest.mark.parametrize(
    "items",
    ["(x, y)", "iter([x])", "x", "None", "'ab'", "{1: 2}"],
)
def test_sum_wants_a_list(xy, items):
    x, y = xy
    with pytest.raises(TypeError) as info:
        ko.sum(eval(items))
    assert str(info.value).startswith("argument 'items': '")
    assert str(info.value).endswith("' object cannot be converted to 'PyList'")


@pytest.mark.parametrize("item", ["x*y", "ko.sin(x)", "[x]", "None", "'a'", "10**400", "x**1"])
def test_sum_refuses_other_items(xy, item):
    x, y = xy
    with pytest.raises(ValueError) as info:
        ko.sum([x, eval(item)])
    assert str(info.value) == SUM_ITEM


def test_sum_argument_errors():
    with pytest.raises(TypeError, match=r"^sum\(\) missing 1 required positional argument: 'items'$"):
        ko.sum()
    with pytest.raises(TypeError, match=r"^sum\(\) takes 1 positional arguments but 2 were given$"):
        ko.sum([], [])
    with pytest.raises(TypeError, match=r"^sum\(\) got an unexpected keyword argument 'start'$"):
        ko.sum([], start=0)


def test_sum_survives_a_list_shrunk_during_the_walk(xy):
    x, y = xy
    items = []

    class Shrinks:
        def __float__(self):
            del items[1:]
            return 1.0

    items.extend([x, Shrinks(), y, y, y])
    # The walk stops at the list's current length.
    assert repr(ko.sum(items)) == "x0 + 1"


def test_sum_does_not_go_past_the_starting_length(xy):
    x, y = xy
    items = []

    class Grows:
        def __float__(self):
            items.append(y)
            return 2.0

    items.extend([x, Grows()])
    assert repr(ko.sum(items)) == "x0 + 2"
    assert len(items) == 3


@pytest.mark.parametrize(
    "fn, arg, text",
    [
        ("sin", "0", "sin(0)"),
        ("sqrt", "4", "sqrt(4)"),
        ("sqrt", "-1", "sqrt(-1)"),
        ("cos", "2.5", "cos(2.5)"),
        ("sin", "True", "sin(1)"),
        ("sin", "x", "sin(x0)"),
        ("cos", "2*x + 1", "cos(((2 * x0) + 1))"),
        ("sqrt", "x - y", "sqrt((x0 + (-1 * x1)))"),
        ("sin", "ko.sin(x)", "sin(sin(x0))"),
        ("cos", "2*ko.sin(x)", "cos((2 * sin(x0)))"),
        ("sqrt", "ko.sin(x) + 1", "sqrt((1 + sin(x0)))"),
        ("sin", "x*y", "sin((x0 * x1))"),
        ("sin", "x**1", "sin(x0)"),
        ("sin", "x**2 + 1", "sin((1 + (x0 * x0)))"),
        ("cos", "ko.sum([])", "cos(0)"),
    ],
)
def test_wrapping_functions(xy, fn, arg, text):
    x, y = xy
    r = getattr(ko, fn)(eval(arg))
    assert type(r).__name__ == "NlExpr"
    assert repr(r) == text


@pytest.mark.parametrize("fn", ["sin", "cos", "sqrt"])
@pytest.mark.parametrize("arg", ["a", None, [1], 10**400])
def test_wrapping_refuses_other_objects(fn, arg):
    with pytest.raises(ValueError) as info:
        getattr(ko, fn)(arg)
    assert str(info.value) == NONLINEAR


@pytest.mark.parametrize("fn", ["sin", "cos", "sqrt"])
def test_wrapping_argument_errors(fn):
    with pytest.raises(TypeError, match=rf"^{fn}\(\) missing 1 required positional argument: 'obj'$"):
        getattr(ko, fn)()
    assert repr(getattr(ko, fn)(obj=1)) == f"{fn}(1)"


def test_signatures_and_docstrings():
    assert ko.sum.__text_signature__ == "(items)"
    assert ko.sum.__doc__ == "Summation helper: kerno.sum([expr1, expr2, ...]) \u2014 accepts Var and Expr objects."
    assert ko.sin.__doc__ == "`sin(x)` \u2014 returns an `NlExpr` wrapping `Sin(x)`."
    assert ko.sqrt.__text_signature__ == "(obj)"
