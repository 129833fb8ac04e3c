"""Result: getters, value look-ups, fresh lists, basis and the repr."""

import pytest

import kerno_opt as kx
from highs_stand_in import Answer, install


@pytest.fixture
def solved():
    m = kx.Model("r")
    x = m.variable("x", 0, 4)
    y = m.variable("y", 0, 4)
    m.maximize(x + 2 * y)
    m.add(x + y <= 5, name="cap")
    return m, x, y, m.solve()


def test_getters(solved):
    _, x, y, r = solved
    assert (r.status, r.is_optimal, r.solver) == ("optimal", True, "HiGHS")
    assert r.objective == pytest.approx(9.0)
    assert r.primals == pytest.approx([1.0, 4.0])
    assert r.var_names_list == ["x", "y"]
    assert r.duals == pytest.approx([1.0])
    assert type(r.solve_time) is float and type(r.iterations) is int
    assert (r.nodes, r.gap) == (None, None)
    assert r.value(x) == pytest.approx(1.0) and r.value(var=y) == pytest.approx(4.0)


def test_lists_are_new_on_each_access(solved):
    _, _, _, r = solved
    p = r.primals
    p[0] = 99.0
    names = r.var_names_list
    names.append("z")
    d = r.duals
    d.clear()
    assert r.primals[0] != 99.0 and r.var_names_list == ["x", "y"] and len(r.duals) == 1
    assert r.primals is not r.primals


def test_result_outlives_changes_to_the_model(solved):
    m, x, _, r = solved
    z = m.variable("z")
    m.add(x <= 0)
    assert r.var_names_list == ["x", "y"] and len(r.primals) == 2
    with pytest.raises(ValueError) as caught:
        r.value(z)  # index 2 lies past the two values
    assert str(caught.value) == "Variable index 2 is out of range: the result holds 2 variables"


def test_basis_is_the_same_object_each_time(solved):
    _, _, _, r = solved
    b = r.basis()
    assert b is r.basis()
    assert type(b).__name__ == "HighsBasis"


def test_value_takes_only_a_var(solved):
    _, _, _, r = solved
    with pytest.raises(TypeError) as info:
        r.value(1)
    assert str(info.value) == "argument 'var': 'int' object cannot be converted to 'Var'"
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'var'"):
        r.value()


def test_value_uses_only_the_index(solved):
    _, _, _, r = solved
    other = kx.Model()
    other.variable("a")
    b = other.variable("b")
    assert r.value(b) == pytest.approx(4.0)


def test_values_with_repeated_names_keep_first_place_and_last_value(monkeypatch):
    install(monkeypatch, Answer(col_value=[1.0, 2.0, 3.0]))
    m = kx.Model()
    m.variable("a")
    m.variable("b")
    m.variable("a")
    assert list(m.solve().values().items()) == [("a", 3.0), ("b", 2.0)]


def test_values_stop_at_the_end_of_short_primals(monkeypatch):
    install(monkeypatch, Answer(col_value=[5.0]))
    m = kx.Model()
    m.variables("v", 3)
    r = m.solve()
    assert r.values() == {"v_0": 5.0}
    assert r.primals == [5.0]


def test_no_constructor():
    with pytest.raises(TypeError, match="^No constructor defined for Result$"):
        kx.Result()


@pytest.fixture
def clock(monkeypatch):
    """Make the adapter's two clock readings span a chosen duration."""
    import time as time_module

    def set_duration(seconds):
        readings = iter([0.0, seconds])
        monkeypatch.setattr(time_module, "perf_counter", lambda: next(readings))

    return set_duration


def one_column_model():
    """A model HiGHS is given (one without columns is answered without it)."""
    m = kx.Model()
    m.variable("x", 0, 1)
    return m


@pytest.mark.parametrize(
    "objective, seconds, text",
    [
        (3.0, 0.0021, "SolveResult(status=optimal, objective=3.000000, solver=HiGHS, time=0.002s)"),
        (1e20, 0.0, "SolveResult(status=optimal, objective=100000000000000000000.000000, solver=HiGHS, time=0.000s)"),
        (-2.0000005, 1.2345, "SolveResult(status=optimal, objective=-2.000001, solver=HiGHS, time=1.234s)"),
        (0.1234565, 12.0, "SolveResult(status=optimal, objective=0.123456, solver=HiGHS, time=12.000s)"),
        (1e-7, 0.0025, "SolveResult(status=optimal, objective=0.000000, solver=HiGHS, time=0.003s)"),
        (float("nan"), 0.0005, "SolveResult(status=optimal, objective=NaN, solver=HiGHS, time=0.001s)"),
        (float("-inf"), 0.0, "SolveResult(status=optimal, objective=-inf, solver=HiGHS, time=0.000s)"),
    ],
)
def test_repr(monkeypatch, clock, objective, seconds, text):
    clock(seconds)
    install(monkeypatch, Answer(objective=objective))
    r = one_column_model().solve()
    assert r.solve_time == seconds
    assert repr(r) == text


def test_repr_without_objective(monkeypatch, clock):
    clock(0.0021)
    install(monkeypatch, Answer(status="kInfeasible"))
    assert repr(one_column_model().solve()) == "SolveResult(status=infeasible, solver=HiGHS, time=0.002s)"


def test_repr_objective_in_full_with_a_real_solve():
    m = kx.Model()
    x = m.variable("x", 0, 1)
    m.minimize(x + 1e20)
    r = m.solve()
    assert r.objective == 1e20
    assert repr(r).startswith("SolveResult(status=optimal, objective=100000000000000000000.000000, solver=HiGHS")


def test_docstrings():
    R = kx.Result
    assert R.status.__doc__ == "Solution status as a string."
    assert R.objective.__doc__ == "Objective value (None if no solution)."
    assert R.solve_time.__doc__ == "Solve time in seconds."
    assert R.solver.__doc__ == "Solver used."
    assert R.iterations.__doc__ == "Number of simplex/barrier iterations."
    assert R.nodes.__doc__ == "Number of B&B nodes explored (MIP only)."
    assert R.gap.__doc__ == "MIP gap (MIP only)."
    assert R.is_optimal.__doc__ == "Whether the solve found an optimal solution."
    assert R.primals.__doc__ == "Raw primal values as a flat list, indexed by variable creation order."
    assert R.var_names_list.__doc__ == "Variable names in creation order (matches primals indexing)."
    assert R.duals.__doc__ == "Dual values (shadow prices) as a list."
    methods = {
        "value": ("($self, var)", "Get the value of a variable by its Var reference."),
        "values": ("($self)", "Get all variable values as a dict {name: value}."),
        "basis": ("($self)", "Basis object for LP hot-start (HiGHS only)."),
        "infeasibility_report": (
            "($self)",
            'Compute the Irreducible Infeasible Subsystem.\nOnly meaningful when status is "infeasible".',
        ),
        "sensitivity": ("($self)", "Get sensitivity analysis: shadow prices, active constraints, bound status."),
        "why": ("($self, var)", "Explain why a variable has its current value at the optimum."),
        "why_detail": ("($self, var)", 'Get detailed "why" report as a dict.'),
    }
    for name, (sig, doc) in methods.items():
        method = getattr(R, name)
        assert method.__text_signature__ == sig, name
        assert method.__doc__ == doc, name


def test_getters_and_methods_in_table_order():
    names = [n for n in vars(kx.Result) if not n.startswith("__")]
    assert names == [
        "value", "values", "basis", "infeasibility_report", "sensitivity", "why", "why_detail",
        "status", "objective", "solve_time", "solver", "iterations", "nodes", "gap", "is_optimal",
        "primals", "var_names_list", "duals",
    ]


# ---------------------------------------------------------------- value() past the result's columns

def one_variable():
    m = kx.Model("one")
    x = m.variable("x", 0, 2)
    m.maximize(x)
    m.add(x <= 1)
    return m, x


def far_var():
    other = kx.Model("other")
    return [other.variable(f"v{i}") for i in range(7)][6]  # index 6


@pytest.mark.parametrize(
    "produce, held",
    [
        (lambda: one_variable()[0].solve(), 1),
        (lambda: one_variable()[0].solve(solver="osqp"), 1),
        (lambda: kx.maximize(one_variable()[1], [one_variable()[1] <= 1]), 1),
        (lambda: kx.PersistentHighs.from_model(model=one_variable()[0]).resolve(), 1),
    ],
    ids=["solve", "osqp", "maximize", "resolve"],
)
def test_value_of_a_var_past_the_result_says_what_is_wrong(produce, held):
    r = produce()
    assert r.status == "optimal"
    v = far_var()
    with pytest.raises(ValueError) as caught:
        r.value(v)
    assert str(caught.value) == f"Variable index 6 is out of range: the result holds {held} variables"


def test_value_and_why_say_the_same_of_a_var_past_the_result():
    r = one_variable()[0].solve()
    v = far_var()
    texts = []
    for call in (r.value, r.why, r.why_detail):
        with pytest.raises(ValueError) as caught:
            call(v)
        texts.append(str(caught.value))
    assert texts == ["Variable index 6 is out of range: the result holds 1 variables"] * 3


def test_value_without_a_point_still_says_no_solution():
    m, x = one_variable()
    m.add(x >= 3)
    r = m.solve()
    assert r.status == "infeasible"
    for v in (x, far_var()):
        with pytest.raises(ValueError, match="^No solution available$"):
            r.value(v)
