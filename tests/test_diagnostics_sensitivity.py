"""Result.sensitivity(): shadow prices, the largest duals, active constraints
and bound positions, on real solves and on solver answers set by hand."""

import math
import operator

import pytest

import kerno_opt as kx
from highs_stand_in import Answer, install

INF = math.inf
KEYS = ["shadow_prices", "most_impactful", "active_constraints", "variable_bounds"]
SENSES = {"<=": operator.le, ">=": operator.ge, "==": operator.eq}


def approx_report(report):
    """The report with every float wrapped for a tolerant comparison."""
    return {k: [tuple(pytest.approx(v) if isinstance(v, float) else v for v in t) for t in report[k]] for k in KEYS}


def test_method_declaration():
    assert kx.Result.sensitivity.__text_signature__ == "($self)"
    assert kx.Result.sensitivity.__doc__ == (
        "Get sensitivity analysis: shadow prices, active constraints, bound status.")


def test_real_lp():
    # max x + 2y, x + y <= 5, x, y in [0, 4]: x = 1, y = 4. One more unit on cap
    # buys one more x, so its dual is 1; the slack rows have dual 0.
    m = kx.Model("s")
    x = m.variable("x", 0, 4)
    y = m.variable("y", 0, 4)
    m.maximize(x + 2 * y)
    m.add(x + y <= 5, name="cap")
    m.add(x - y <= 10)
    m.add(y >= 1, name="floor")
    r = m.solve()
    report = r.sensitivity()
    assert list(report) == KEYS
    assert report == approx_report({
        "shadow_prices": [(0, "cap", 1.0), (1, "c1", 0.0), (2, "floor", 0.0)],
        "most_impactful": [(0, "cap", 1.0), (1, "c1", 0.0), (2, "floor", 0.0)],
        "active_constraints": [(0, "cap")],
        "variable_bounds": [("x", "between"), ("y", "at_upper")],
    })
    assert all(type(t[0]) is int and type(t[2]) is float for t in report["shadow_prices"])


def test_milp_has_primals_but_no_duals():
    m = kx.Model()
    n = m.integer("n", 0, 10)
    m.maximize(n)
    m.add(2 * n <= 7, name="half")
    r = m.solve()
    assert r.duals is None and r.primals == pytest.approx([3.0])
    assert r.sensitivity() == {
        "shadow_prices": [],
        "most_impactful": [],
        "active_constraints": [],
        "variable_bounds": [("n", "between")],
    }


@pytest.fixture
def six_rows():
    """x in [0, 10] and six constraints, the third unnamed; x is set to 2."""
    m = kx.Model()
    x = m.variable("x", 0, 10)
    m.add(x <= 5, name="a")
    m.add(x >= 0, name="b")
    m.add(x <= 2)
    m.add(x >= 1, name="d")
    m.add(x == 2, name="e")
    m.add(2 * x <= 7, name="f")
    return m


def test_most_impactful_is_a_stable_cut_of_five(monkeypatch, six_rows):
    install(monkeypatch, Answer(col_value=[2.0], row_dual=[1.0, -3.0, 2.0, 3.0, 0.5, 0.0]))
    report = six_rows.solve().sensitivity()
    assert report == {
        "shadow_prices": [(0, "a", 1.0), (1, "b", -3.0), (2, "c2", 2.0), (3, "d", 3.0), (4, "e", 0.5),
                          (5, "f", 0.0)],
        "most_impactful": [(1, "b", -3.0), (3, "d", 3.0), (2, "c2", 2.0), (0, "a", 1.0), (4, "e", 0.5)],
        "active_constraints": [(2, "c2"), (4, "e")],
        "variable_bounds": [("x", "between")],
    }


@pytest.mark.parametrize("duals, expected", [
    ([4.0], [4.0, 0.0, 0.0, 0.0, 0.0, 0.0]),  # missing duals count 0.0
    ([1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0], [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]),  # extra ones are ignored
    ([], [0.0] * 6),
])
def test_duals_pair_with_constraints_by_position(monkeypatch, six_rows, duals, expected):
    install(monkeypatch, Answer(col_value=[2.0], row_dual=duals))
    report = six_rows.solve().sensitivity()
    assert [t[2] for t in report["shadow_prices"]] == expected
    assert [t[2] for t in report["most_impactful"]] == sorted(expected, key=abs, reverse=True)[:5]


@pytest.mark.parametrize("sense, rhs, value, active", [
    ("<=", 1.0, 1.5, False),  # violated by 0.5
    ("<=", 1.0, 1.0 - 5e-7, True),  # slack below the tolerance
    ("<=", 1.0, 1.0 + 5e-7, True),  # violated by less than the tolerance
    (">=", 1.0, 1.0 + 1e-5, False),
    (">=", 1.0, 0.5, False),
    ("==", 3.0, 3.0 + 9e-7, True),
    ("==", 3.0, 3.0 + 2e-6, False),
])
def test_active_is_equality_within_tolerance(monkeypatch, sense, rhs, value, active):
    install(monkeypatch, Answer(col_value=[value], row_dual=[0.0]))
    m = kx.Model()
    x = m.variable("x")
    m.add(SENSES[sense](x, rhs), name="r")
    assert m.solve().sensitivity()["active_constraints"] == ([(0, "r")] if active else [])


@pytest.mark.parametrize("lower, upper, value, status", [
    (0.0, 0.0, 5.0, "fixed"),  # fixed whatever the value
    (0.0, 1e-9, 0.5, "fixed"),
    (3.0, 3.0, math.nan, "fixed"),
    (0.0, 1e-6, 0.0, "at_lower"),  # 1e-6 apart is not fixed
    (0.0, 10.0, 1e-7, "at_lower"),
    (0.0, 10.0, -5e-7, "at_lower"),
    (0.0, 10.0, 10.0 - 5e-7, "at_upper"),
    (0.0, 10.0, 5.0, "between"),
    (0.0, 10.0, 2e-6, "between"),
    (0.0, 10.0, math.nan, "between"),
    (-INF, INF, 0.0, "between"),  # a free variable is always between
    (5.0, INF, 5.0, "at_lower"),
    (-INF, 2.0, 2.0, "at_upper"),
    # Crossed bounds are stored as given; crossed by more than 1e-7 the solve
    # answers "infeasible" without a point, so only a closer pair has a value.
    (1.0 + 5e-8, 1.0, 1.0, "at_lower"),
])
def test_bound_status(monkeypatch, lower, upper, value, status):
    install(monkeypatch, Answer(col_value=[value]))
    m = kx.Model()
    m.variable("v", lower, upper)
    assert m.solve().sensitivity()["variable_bounds"] == [("v", status)]


def test_primals_shorter_than_the_variables_count_zero(monkeypatch):
    install(monkeypatch, Answer(col_value=[3.0], row_dual=[0.0, 0.0]))
    m = kx.Model()
    v = m.variables("v", 3, 0.0, 5.0)
    m.add(v[1] + v[2] <= 0, name="tail")  # activity 0 from the missing values
    m.add(v[0] + v[1] >= 4, name="head")  # activity 3
    report = m.solve().sensitivity()
    assert report["variable_bounds"] == [("v_0", "between"), ("v_1", "at_lower"), ("v_2", "at_lower")]
    assert report["active_constraints"] == [(0, "tail")]


def test_repeated_names_are_listed_as_stored(monkeypatch):
    install(monkeypatch, Answer(col_value=[1.0, 1.0], row_dual=[2.0, 2.0]))
    m = kx.Model()
    a = m.variable("same", 0, 1)
    b = m.variable("same", 1, 2)
    m.add(a <= 1, name="dup")
    m.add(b >= 1, name="dup")
    report = m.solve().sensitivity()
    assert report["shadow_prices"] == [(0, "dup", 2.0), (1, "dup", 2.0)]
    assert report["variable_bounds"] == [("same", "at_upper"), ("same", "at_lower")]


def test_infeasible_solve_gives_empty_lists():
    m = kx.Model()
    x = m.variable("x")
    m.add(x <= 1)
    m.add(x >= 2)
    r = m.solve()
    assert r.status == "infeasible" and r.duals is None
    assert r.sensitivity() == {k: [] for k in KEYS}


def test_result_without_model_data_gives_empty_lists():
    report = kx.Model().solve().sensitivity()
    assert list(report) == KEYS and report == {k: [] for k in KEYS}
