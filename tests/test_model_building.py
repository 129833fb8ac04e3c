"""Objective, constraints and cones of a Model, and its problem type."""
import pytest

import kerno_opt as ko

OBJECTIVE = "Expected Var, Expr, QuadExpr, NlExpr, or numeric value"
SOC = ("add_soc_cone: need at least 2 variables [head, x_1, \u2026]; "
       "the cone imposes head >= ||(x_1,\u2026)||_2.")
PSD = ("add_psd_cone: entry count must equal d(d+1)/2 for some d>=1 "
       "(upper-triangle, column-major svec of a symmetric matrix).")


@pytest.fixture
def mxyz():
    m = ko.Model()
    return m, m.variable("x"), m.variable("y"), m.variable("z")


@pytest.mark.parametrize(
    "objective, kind",
    [
        ("5", "LP"),
        ("True", "LP"),
        ("2.5", "LP"),
        ("x", "LP"),
        ("x + 2*y - 1", "LP"),
        ("x*y", "QP"),
        ("x**1", "QP"),  # a QuadExpr without quadratic terms is still quadratic
        ("x**2 + y", "QP"),
        ("ko.sin(x)", "NLP"),
        ("x + ko.sin(x) - ko.sin(x)", "NLP"),
        ("x / y", "NLP"),
    ],
)
@pytest.mark.parametrize("method", ["minimize", "maximize"])
def test_objective_kinds(mxyz, objective, kind, method):
    m, x, y, z = mxyz
    assert getattr(m, method)(eval(objective)) is None
    assert m.problem_type == kind


@pytest.mark.parametrize("objective, kind", [("5", "MILP"), ("x + y", "MILP"), ("x**1", "MIQP"), ("x*x", "MIQP"),
                                             ("ko.cos(y)", "NLP")])
def test_integer_variables_make_mixed_types(mxyz, objective, kind):
    m, x, y, z = mxyz
    m.integer("k")
    m.minimize(eval(objective))
    assert m.problem_type == kind


@pytest.mark.parametrize("bad", [None, "a", [1], 10**400, object()])
def test_refused_objective_leaves_the_previous_one(mxyz, bad):
    m, x, y, z = mxyz
    m.maximize(x * y)
    with pytest.raises(ValueError) as info:
        m.minimize(bad)
    assert str(info.value) == OBJECTIVE
    assert m.problem_type == "QP"


def test_second_objective_replaces_the_first(mxyz):
    m, x, y, z = mxyz
    m.maximize(ko.sin(x))
    m.minimize(x + y)
    assert m.problem_type == "LP"


def test_objective_accepts_index_and_float_objects(mxyz):
    import numpy as np

    m, *_ = mxyz
    m.minimize(np.float64(3.0))
    assert m.problem_type == "LP"


def test_add_counts_linear_constraints_only(mxyz):
    m, x, y, z = mxyz
    m.add(x + y <= 4)
    m.add(x >= y, "named")
    m.add(x == 1, name=None)
    assert m.num_constraints == 3
    m.add(ko.sin(x) <= 1)
    m.add(x * y >= 1)
    assert m.num_constraints == 3
    assert m.problem_type == "NLP"


@pytest.mark.parametrize("expr", ["x**1 <= y", "x**1 + y >= z", "x**1 - 1 == y + z", "x**1 <= x"])
def test_nonlinear_record_without_nonlinear_terms_is_a_linear_constraint(mxyz, expr):
    m, x, y, z = mxyz
    c = eval(expr)
    text = repr(c)
    m.add(c, "lifted")
    assert m.num_constraints == 1
    assert m.problem_type == "LP"
    assert repr(c) == text  # the Constraint itself is unchanged and unnamed


def test_nonlinear_record_with_cancelled_products_stays_nonlinear(mxyz):
    m, x, y, z = mxyz
    m.add(x * y == x * y)  # both product terms are kept
    assert m.num_constraints == 0
    assert m.problem_type == "NLP"


def test_same_constraint_added_twice(mxyz):
    m, x, y, z = mxyz
    c = x + y <= 1
    m.add(c, "a")
    m.add(c, "b")
    assert m.num_constraints == 2
    assert repr(c) == "x0 + x1 <= 1"


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        (("True",), {}, "argument 'constraint': 'bool' object cannot be converted to 'Constraint'"),
        (("x + 1",), {}, "argument 'constraint': 'Expr' object cannot be converted to 'Constraint'"),
        (("None",), {}, "argument 'constraint': 'NoneType' object cannot be converted to 'Constraint'"),
        (("x <= 1", "3"), {}, "argument 'name': 'int' object cannot be converted to 'PyString'"),
        (("x <= 1",), {"name": "b'n'"}, "argument 'name': 'bytes' object cannot be converted to 'PyString'"),
    ],
)
def test_add_refusals(mxyz, args, kwargs, message):
    m, x, y, z = mxyz
    env = {"x": x}
    with pytest.raises(TypeError) as info:
        m.add(*[eval(a, env) for a in args], **{k: eval(v, env) for k, v in kwargs.items()})
    assert str(info.value) == message
    assert m.num_constraints == 0


def test_add_argument_parsing(mxyz):
    m, x, *_ = mxyz
    with pytest.raises(TypeError, match=r"^Model.add\(\) missing 1 required positional argument: 'constraint'$"):
        m.add()
    with pytest.raises(TypeError, match=r"^Model.add\(\) takes from 1 to 2 positional arguments but 3 were given$"):
        m.add(x <= 1, "a", "b")
    m.add(constraint=x <= 1, name="k")
    assert m.num_constraints == 1


def test_cone_positions(mxyz):
    m, x, y, z = mxyz
    with pytest.raises(ValueError) as info:
        m.add_soc_cone([x])
    assert str(info.value) == SOC
    assert m.add_soc_cone([x, y]) == 0
    assert m.add_soc_cone((z, x, y)) == 1
    assert m.add_soc_cone(vars=[x, x]) == 2  # repeated variables are stored as they come
    assert m.add_psd_cone([x]) == 0
    assert m.add_psd_cone([x, y, z]) == 1
    # Cones change neither the count nor the type.
    assert m.num_constraints == 0
    assert m.problem_type == "LP"


@pytest.mark.parametrize("n, ok", [(0, False), (1, True), (2, False), (3, True), (4, False), (5, False), (6, True),
                                   (7, False), (10, True), (15, True), (14, False)])
def test_psd_entry_counts(n, ok):
    m = ko.Model()
    xs = m.variables("v", n)
    if ok:
        assert m.add_psd_cone(xs) == 0
    else:
        with pytest.raises(ValueError) as info:
            m.add_psd_cone(xs)
        assert str(info.value) == PSD
        assert m.add_psd_cone(xs[:1] if xs else [m.variable("w")]) == 0  # nothing was stored


@pytest.mark.parametrize(
    "method, arg, message",
    [
        ("add_soc_cone", "'ab'", None),
        ("add_soc_cone", "5", "argument 'vars': 'int' object cannot be converted to 'Sequence'"),
        ("add_soc_cone", "[x, 1]", "argument 'vars': 'int' object cannot be converted to 'Var'"),
        ("add_soc_cone", "[x, x + 1]", "argument 'vars': 'Expr' object cannot be converted to 'Var'"),
        ("add_psd_cone", "None", "argument 'entries': 'NoneType' object cannot be converted to 'Sequence'"),
        ("add_psd_cone", "[x, y, 'z']", "argument 'entries': 'str' object cannot be converted to 'Var'"),
    ],
)
def test_cone_argument_errors(mxyz, method, arg, message):
    m, x, y, z = mxyz
    with pytest.raises(TypeError) as info:
        getattr(m, method)(eval(arg))
    assert str(info.value).startswith("argument '")
    if message:
        assert str(info.value) == message


def test_problem_type_rule(mxyz):
    m, x, y, z = mxyz
    m.minimize(x + y)
    assert m.problem_type == "LP"
    m.add(x + y <= 3)
    m.add(x**1 <= y)  # nonlinear kind without nonlinear terms: ignored
    assert m.problem_type == "LP"
    m.add(ko.sin(x) >= 0)
    assert m.problem_type == "NLP"
    b = ko.Model()
    b.binary("flag")
    assert b.problem_type == "MILP"


FOREIGN = "variable index {} is not a variable of this model (num_vars is {}); was it made by another Model?"


@pytest.mark.parametrize(
    "call",
    [
        "m.add(w <= 1)",
        "m.add(x + 2 * w >= 1, 'r')",
        "m.add(ko.sin(w) <= 1)",
        "m.add(w**1 <= x)",  # stored as a linear row
        "m.minimize(w)",
        "m.maximize(x + w)",
        "m.minimize(x * w)",
        "m.maximize(ko.cos(w) + x)",
        "m.add_soc_cone([x, w])",
        "m.add_psd_cone([x, y, w])",
    ],
)
def test_variables_of_another_model_are_refused(mxyz, call):
    m, x, y, z = mxyz
    other = ko.Model()
    w = other.variables("o", 6)[5]
    m.minimize(x + y)
    m.add(x + y >= 1, "keep")
    with pytest.raises(ValueError) as info:
        eval(call, {"ko": ko}, {"m": m, "x": x, "y": y, "w": w})
    assert str(info.value) == FOREIGN.format(5, 3)
    # Nothing was stored and the model stays usable.
    assert (m.num_vars, m.num_constraints) == (3, 1)
    assert "?" not in m.to_lp()
    m.add(x <= 2)
    m.add(y <= 2)
    r = m.solve()
    assert r.status == "optimal" and r.objective == pytest.approx(1.0)
    assert m.summary() == ("Model 'model': 3 vars (3 cont, 0 int, 0 bin), 3 constraints (2 <=, 1 >=, 0 ==), "
                           "4 nonzeros, type=LP")


def test_an_index_the_model_has_is_taken(mxyz):
    # Only the index is known: a Var of another model that names an existing
    # index cannot be told apart.
    m, x, y, z = mxyz
    a = ko.Model().variable("a")
    m.add(a >= 1)
    assert m.to_lp().splitlines()[4] == " c0: x >= 1"


@pytest.mark.parametrize("method", ["minimize", "maximize"])
def test_interrupt_in_an_objective_number_propagates(mxyz, method):
    m, x, *_ = mxyz
    m.minimize(x)

    class Interrupting:
        def __float__(self):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        getattr(m, method)(Interrupting())
    assert m.to_lp().splitlines()[1:3] == ["Minimize", " obj: x"]  # the objective stays
