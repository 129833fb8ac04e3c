"""Result.why(var) and Result.why_detail(var): the sentence for each bound
position, the binding constraints that contain the variable, and the calls
that cannot be answered."""

import math

import pytest

import kerno_opt as kx
from highs_stand_in import Answer, install

INF = math.inf
NO_DATA = "No model data stored \u2014 use Model.solve() for diagnostics"


def test_method_declarations():
    assert kx.Result.why.__text_signature__ == "($self, var)"
    assert kx.Result.why.__doc__ == "Explain why a variable has its current value at the optimum."
    assert kx.Result.why_detail.__text_signature__ == "($self, var)"
    assert kx.Result.why_detail.__doc__ == 'Get detailed "why" report as a dict.'


@pytest.fixture
def five_rows(monkeypatch):
    """x = 3 and y = 10 in [0, 10]; binding: cap (x, y), ytop (y only) and
    the unnamed row 4 (x, y); rows 1 and 3 have slack."""
    install(monkeypatch, Answer(col_value=[3.0, 10.0], row_dual=[0.0] * 5))
    m = kx.Model()
    x = m.variable("x", 0, 10)
    y = m.variable("y", 0, 10)
    m.add(x + y <= 13, name="cap")
    m.add(x <= 9, name="loose")
    m.add(y <= 10, name="ytop")
    m.add(x + y >= 0)
    m.add(2 * x - y == -4)
    return m.solve(), x, y


def test_between_names_its_binding_constraints(five_rows):
    r, x, _ = five_rows
    sentence = "x = 3.000000 is determined by binding constraint(s): cap, unnamed"
    assert r.why(x) == sentence
    detail = r.why_detail(x)
    assert list(detail) == ["variable", "value", "bound_status", "explanation", "binding_constraints"]
    assert detail == {"variable": "x", "value": 3.0, "bound_status": "between", "explanation": sentence,
                      "binding_constraints": [(0, "cap"), (4, "c4")]}


def test_at_upper_counts_only_constraints_on_the_variable(five_rows):
    r, _, y = five_rows
    assert r.why(var=y) == ("y = 10.000000 because it is at its upper bound (10.000000). "
                            "3 binding constraint(s) push it to this limit.")
    assert r.why_detail(var=y)["binding_constraints"] == [(0, "cap"), (2, "ytop"), (4, "c4")]


def solved(monkeypatch, values, bounds, rows):
    """A model whose variables v0, v1, ... take `values`; rows are built from
    the Var list by the given functions, each with an optional name."""
    install(monkeypatch, Answer(col_value=values, row_dual=[0.0] * len(rows)))
    m = kx.Model()
    v = [m.variable(f"v{i}", lo, up) for i, (lo, up) in enumerate(bounds)]
    for make, name in rows:
        m.add(make(v), name=name)
    return m.solve(), v


@pytest.mark.parametrize("values, bounds, rows, sentence", [
    ([10.0, 0.0], [(0, 10), (0, 10)], [(lambda v: v[0] + v[1] <= 10, "cap")],
     "v0 = 10.000000 because it is at its upper bound (10.000000). 1 binding constraint(s) push it to this limit."),
    ([10.0, 3.0], [(0, 10), (0, 10)], [(lambda v: v[0] + v[1] <= 20, "cap")],
     "v0 = 10.000000 because it is at its upper bound (10.000000)."),
    ([0.0, 3.0], [(0, 10), (0, 10)], [(lambda v: v[0] + v[1] <= 10, None)],
     "v0 = 0.000000 because it is at its lower bound (0.000000). No binding constraints force it higher."),
    ([0.0, 5.0], [(0, 10), (0, 10)], [(lambda v: v[0] + v[1] >= 5, None), (lambda v: v[0] - v[1] <= -5, None)],
     "v0 = 0.000000 because it is at its lower bound (0.000000). 2 binding constraint(s) involve this variable."),
    ([3.0], [(-INF, INF)], [(lambda v: v[0] <= 4, None)],
     "v0 = 3.000000 \u2014 it is between its bounds [-inf, inf] and no constraints are binding."),
    ([-2.75], [(-5, 1e20)], [(lambda v: v[0] >= -3, None)],
     "v0 = -2.750000 \u2014 it is between its bounds [-5.000000, 100000000000000000000.000000] and no constraints"
     " are binding."),
    ([2.0], [(2, 2)], [(lambda v: v[0] <= 2, "top")],  # a fixed variable's sentence never names constraints
     "v0 = 2.000000 because it is fixed (lower = upper = 2.000000)."),
    ([1.0 / 3.0, 1.0], [(0, 1), (0, 1)], [(lambda v: 3 * v[0] + v[1] == 2, "mix"), (lambda v: v[1] <= 1, "u")],
     "v0 = 0.333333 is determined by binding constraint(s): mix"),
])
def test_sentences(monkeypatch, values, bounds, rows, sentence):
    r, v = solved(monkeypatch, values, bounds, rows)
    assert r.why(v[0]) == sentence
    assert r.why_detail(v[0])["explanation"] == sentence


@pytest.mark.parametrize("value, binding", [
    (5.0 + 5e-7, True),  # violated by less than the tolerance
    (5.0 - 5e-7, True),
    (5.0 - 1e-5, False),  # slack of 1e-5
    (5.0 + 1e-5, False),
])
def test_binding_tolerance(monkeypatch, value, binding):
    r, v = solved(monkeypatch, [value, 0.0], [(0, 10), (0, 10)], [(lambda v: v[0] + v[1] <= 5, "lim")])
    assert r.why_detail(v[0])["binding_constraints"] == ([(0, "lim")] if binding else [])


def test_real_solve_at_upper_bound():
    m = kx.Model()
    x = m.variable("x", 0, 10)
    y = m.variable("y", 0, 10)
    m.maximize(3 * x + y)
    m.add(x + y <= 12, name="cap")
    r = m.solve()
    assert r.primals == pytest.approx([10.0, 2.0])
    assert r.why(x) == ("x = 10.000000 because it is at its upper bound (10.000000). "
                        "1 binding constraint(s) push it to this limit.")
    assert r.why(y) == "y = 2.000000 is determined by binding constraint(s): cap"


def test_without_linear_constraints_only_why_refuses():
    m = kx.Model()
    x = m.variable("x", 1, 4)
    m.minimize(x)
    r = m.solve()
    with pytest.raises(ValueError) as e:
        r.why(x)
    assert str(e.value) == NO_DATA
    assert r.why_detail(x) == {
        "variable": "x", "value": 1.0, "bound_status": "at_lower",
        "explanation": "x = 1.000000 because it is at its lower bound (1.000000). No binding constraints force it higher.",
        "binding_constraints": []}


@pytest.mark.parametrize("method", ["why", "why_detail"])
def test_without_solution(method):
    m = kx.Model()
    x = m.variable("x")
    m.add(x <= 1)
    m.add(x >= 2)
    r = m.solve()
    assert r.status == "infeasible"
    with pytest.raises(ValueError, match="^No solution available$"):
        getattr(r, method)(x)


def test_missing_solution_is_reported_before_missing_constraints(monkeypatch):
    install(monkeypatch, Answer(status="kInfeasible"))
    m = kx.Model()
    x = m.variable("x")
    r = m.solve()
    with pytest.raises(ValueError, match="^No solution available$"):
        r.why(x)


@pytest.mark.parametrize("method", ["why", "why_detail"])
def test_var_beyond_the_stored_variables(method):
    m = kx.Model()
    x = m.variable("x", 0, 1)
    y = m.variable("y", 0, 1)
    m.add(x + y <= 1)
    r = m.solve()
    other = kx.Model()
    far = other.variables("o", 3)[2]
    with pytest.raises(ValueError) as e:
        getattr(r, method)(far)
    assert str(e.value) == "Variable index 2 is out of range: the result holds 2 variables"


def test_var_of_another_model_inside_the_list_is_taken_by_index(monkeypatch):
    r, _ = solved(monkeypatch, [4.0, 1.0], [(0, 4), (0, 4)], [(lambda v: v[0] + v[1] <= 5, "s")])
    stranger = kx.Model().variable("stranger")  # index 0
    assert r.why(stranger) == ("v0 = 4.000000 because it is at its upper bound (4.000000). "
                               "1 binding constraint(s) push it to this limit.")


@pytest.mark.parametrize("method", ["why", "why_detail"])
def test_solution_shorter_than_the_variables(monkeypatch, method):
    install(monkeypatch, Answer(col_value=[1.0], row_dual=[0.0]))
    m = kx.Model()
    v = m.variables("v", 3, 0.0, 5.0)
    m.add(v[0] + v[2] <= 5)
    r = m.solve()
    with pytest.raises(ValueError) as e:
        getattr(r, method)(v[0])  # its own value exists, the others' do not
    assert str(e.value) == "The solution covers 1 of the 3 variables; no explanation can be built"


def test_result_without_variables(monkeypatch):
    install(monkeypatch, Answer(col_value=[]))
    r = kx.Model().solve()
    assert r.primals == []
    x = kx.Model().variable("x")
    for method in ("why", "why_detail"):
        with pytest.raises(ValueError) as e:
            getattr(r, method)(x)
        assert str(e.value) == NO_DATA


@pytest.mark.parametrize("method", ["why", "why_detail"])
def test_argument_must_be_a_var(method):
    m = kx.Model()
    x = m.variable("x", 0, 1)
    m.add(x <= 1)
    r = m.solve()
    with pytest.raises(TypeError) as e:
        getattr(r, method)(0)
    assert str(e.value) == "argument 'var': 'int' object cannot be converted to 'Var'"
    with pytest.raises(TypeError) as e:
        getattr(r, method)()
    assert str(e.value) == f"Result.{method}() missing 1 required positional argument: 'var'"
