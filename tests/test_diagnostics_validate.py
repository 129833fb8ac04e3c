"""Model.validate: NaN and infinite coefficients, the six checks in order,
their exact messages and number formats, and a row that refers to a variable
outside the model."""
import pytest

import kerno_opt as kx

INF = float("inf")
NAN = float("nan")


def issue(severity, category, message):
    return {"severity": severity, "category": category, "message": message}


def test_empty_model_has_no_issues():
    assert kx.Model().validate() == []


def test_variables_without_constraints_are_all_unused():
    m = kx.Model()
    x, y = m.variable("x", 0, 1), m.variable("y", 0, 1)
    m.minimize(x + y)  # the objective is not a use
    assert m.validate() == [
        issue("INFO", "unused_variable", "Variable 'x' is not used in any constraint"),
        issue("INFO", "unused_variable", "Variable 'y' is not used in any constraint"),
    ]


@pytest.mark.parametrize(
    "lower, upper, message",
    [
        (1, 1 - 1e-11, None),
        (2, 1, "lower=2.0000 > upper=1.0000"),
        (0.5, -3, "lower=0.5000 > upper=-3.0000"),
        (1e20, 1, "lower=100000000000000000000.0000 > upper=1.0000"),
        (0.03125, 0.015625, "lower=0.0312 > upper=0.0156"),  # exact ties go to the even digit
        (0.00005, -1.00005, "lower=0.0001 > upper=-1.0001"),  # neither is a tie in binary
        (INF, 0, "lower=inf > upper=0.0000"),
        (0, -INF, "lower=0.0000 > upper=-inf"),
        (float("nan"), 0, None),
        (0, float("nan"), None),
    ],
)
def test_infeasible_bounds(lower, upper, message):
    m = kx.Model()
    x = m.variable("x", lower, upper)
    m.add(x + 0 >= -1)
    found = [i for i in m.validate() if i["category"] == "infeasible_bounds"]
    if message is None:
        assert found == []
    else:
        assert found == [issue("ERROR", "infeasible_bounds", "Variable 'x' has infeasible bounds: " + message)]


def test_use_is_any_stored_term_of_a_linear_row():
    m = kx.Model()
    x, y, z, w = (m.variable(n, 0, 1) for n in "xyzw")
    m.add(x * 0 + y <= 1)  # zero coefficient still counts
    m.add(kx.sin(z) <= 1)  # nonlinear rows do not
    m.minimize(w)
    unused = [i["message"] for i in m.validate() if i["category"] == "unused_variable"]
    assert unused == ["Variable 'z' is not used in any constraint", "Variable 'w' is not used in any constraint"]


def scaling(coefficients):
    m = kx.Model()
    xs = m.variables("x", len(coefficients), 0, 1)
    for c, x in zip(coefficients, xs):
        m.add(x * c <= 1)
    return [i for i in m.validate() if i["category"] == "scaling"]


@pytest.mark.parametrize(
    "coefficients, text",
    [
        ([1e-7, 1], "1e7 (min=1.00e-7, max=1.00e0)"),
        ([1, 1e6], None),  # exactly 1e6 is not beyond
        ([1, 1.000001e6], "1e6 (min=1.00e0, max=1.00e6)"),
        ([1e-16, 1, 1e3], None),  # below 1e-15 is ignored
        ([0.25, -6.25e6], "2e7 (min=2.50e-1, max=6.25e6)"),  # 2.5e7 exactly: the tie goes to the even digit
        ([0.00015, -1230, 3], "8e6 (min=1.50e-4, max=1.23e3)"),
        ([2e-15, 1e300], "inf (min=2.00e-15, max=1.00e300)"),  # the ratio overflows
        ([float("nan"), 1, 2], None),
    ],
)
def test_coefficient_range(coefficients, text):
    found = scaling(coefficients)
    if text is None:
        assert found == []
    else:
        assert found == [issue("WARN", "scaling", "Coefficient range is " + text
                               + " \u2014 may cause numerical issues. Consider scaling.")]


def test_large_rhs_named_and_unnamed():
    m = kx.Model()
    x = m.variable("x", 0, 1)
    for rhs in (1, 2, 3):
        m.add(x <= rhs)
    m.add(x <= 5e12)
    m.add(x >= -2e13, name="low")
    m.add(x <= 1e12)
    m.add(x == -INF, name="minf")
    found = [i for i in m.validate() if i["category"] == "large_rhs"]
    assert found == [
        issue("WARN", "large_rhs", "Constraint 'constraint_3' has very large RHS: 5.00e12"),
        issue("WARN", "large_rhs", "Constraint 'low' has very large RHS: -2.00e13"),
        issue("WARN", "large_rhs", "Constraint 'minf' has very large RHS: -inf"),
    ]


def test_empty_constraints_counted_once():
    m = kx.Model()
    x = m.variable("x", 0, 1)
    m.add(x - x <= 1)
    m.add(kx.sum([]) >= -1)
    m.add(x <= 1)
    found = [i for i in m.validate() if i["category"] == "empty_constraint"]
    assert found == [issue("INFO", "empty_constraint", "2 constraint(s) have no variables")]


def trivial(build, lower=0.0):
    m = kx.Model()
    x, y = m.variable("x", lower, 10), m.variable("y", 0, 10)
    m.add(build(x, y))
    return [i["message"] for i in m.validate() if i["category"] == "trivially_infeasible"]


@pytest.mark.parametrize(
    "build, lower, messages",
    [
        (lambda x, y: x + y <= -1, 0.0,
         ["Constraint 'unnamed' is trivially infeasible: min activity 0.0000 > RHS -1.0000"]),
        (lambda x, y: x + y >= 25, 0.0,
         ["Constraint 'unnamed' is trivially infeasible: max activity 20.0000 < RHS 25.0000"]),
        (lambda x, y: x - 2 * y >= 10.5, 0.0,
         ["Constraint 'unnamed' is trivially infeasible: max activity 10.0000 < RHS 10.5000"]),
        (lambda x, y: x + y == 25, 0.0, []),
        (lambda x, y: 2 * x <= -1, 0.0, []),  # one term: skipped
        (lambda x, y: x + y <= -1, -INF, []),  # min activity about -1e20
        (lambda x, y: x + y <= -1e-7, 0.0, []),  # within the tolerance
        (lambda x, y: x + y >= 20 + 1e-7, 0.0, []),
    ],
)
def test_trivially_infeasible(build, lower, messages):
    assert trivial(build, lower) == messages


def test_every_check_in_order():
    m = kx.Model()
    a = m.variable("a", 3, 1)
    b = m.variable("b", 0, 1)
    m.variable("idle", 0, 1)
    m.add(a + b * 1e-8 <= 2e12, name="big")
    m.add(a - a <= 0)
    m.add(a + b <= -5, name="neg")
    assert m.validate() == [
        issue("ERROR", "infeasible_bounds", "Variable 'a' has infeasible bounds: lower=3.0000 > upper=1.0000"),
        issue("INFO", "unused_variable", "Variable 'idle' is not used in any constraint"),
        issue("WARN", "scaling", "Coefficient range is 1e8 (min=1.00e-8, max=1.00e0)"
              " \u2014 may cause numerical issues. Consider scaling."),
        issue("WARN", "large_rhs", "Constraint 'big' has very large RHS: 2.00e12"),
        issue("INFO", "empty_constraint", "1 constraint(s) have no variables"),
        issue("ERROR", "trivially_infeasible", "Constraint 'neg' is trivially infeasible: min activity 3.0000 > RHS -5.0000"),
    ]


def test_repeated_calls_are_equal_and_change_nothing():
    m = kx.Model()
    x, y = m.variable("x", 2, 1), m.variable("y", 0, 1)
    m.add(x + y >= 9)
    before = (m.to_lp(), m.summary())
    first = m.validate()
    assert m.validate() == first
    assert (m.to_lp(), m.summary()) == before


def test_row_with_a_variable_of_another_model_is_refused_before_validation():
    other = kx.Model()
    far = other.variables("q", 8)
    m = kx.Model()
    x, y = m.variable("x", 0, 1), m.variable("y", 0, 1)
    m.add(x + y <= 1)
    with pytest.raises(ValueError, match="variable index 7 is not a variable of this model"):
        m.add(x + far[7] + far[5] <= -1)  # would be trivially infeasible if judged
    with pytest.raises(ValueError, match="variable index 6 is not a variable of this model"):
        m.add(far[6] >= 1, name="lone")
    assert m.validate() == []
    assert m.num_vars == 2 and m.num_constraints == 1


def test_every_nan_and_infinite_coefficient_is_an_error_first():
    m = kx.Model()
    x = m.variable("x", NAN, 1)
    y = m.variable("y", 0, NAN)
    m.add(NAN * x + INF * y <= NAN, name="cap")
    m.add(x + y >= 1)
    m.add(kx.sin(x + NAN) <= NAN)
    m.minimize(x * y * NAN + x)
    assert m.validate() == [
        issue("ERROR", "nan_value", "Variable 'x' has a NaN lower bound"),
        issue("ERROR", "nan_value", "Variable 'y' has a NaN upper bound"),
        issue("ERROR", "nan_value", "Constraint 'cap' has a NaN coefficient on variable 'x'"),
        issue("ERROR", "infinite_coefficient", "Constraint 'cap' has an infinite coefficient on variable 'y'"),
        issue("ERROR", "nan_value", "Constraint 'cap' has a NaN right-hand side"),
        issue("ERROR", "nan_value",
              "Nonlinear constraint 'nonlinear_constraint_0' has a NaN inside a nonlinear term"),
        issue("ERROR", "nan_value", "Nonlinear constraint 'nonlinear_constraint_0' has a NaN right-hand side"),
        issue("ERROR", "nan_value", "The objective has a NaN coefficient on the product of 'x' and 'y'"),
        issue("ERROR", "nan_value", "The objective has a NaN constant"),
        issue("WARN", "scaling", "Coefficient range is inf (min=1.00e0, max=inf)"
              " \u2014 may cause numerical issues. Consider scaling."),
    ]


def test_every_infinity_no_solve_can_take_is_an_error_first():
    m = kx.Model()
    x = m.variable("x", INF, -INF)
    y = m.variable("y", -INF, INF)
    m.add(x + y >= INF, name="never")
    m.add(x - y == -INF)
    m.add(x + y <= INF, name="open")
    m.add(kx.sin(INF * x) + kx.cos(y) <= -INF)
    m.minimize(x * x * 1e308 + x * y * 1.5e308 + x * y * 1.5e308 + y * y * 1e300 + INF)
    assert [i for i in m.validate() if i["category"] not in ("large_rhs", "trivially_infeasible")] == [
        issue("ERROR", "impossible_bound", "Variable 'x' has an infinite bound that no value meets: >= inf"),
        issue("ERROR", "impossible_bound", "Variable 'x' has an infinite bound that no value meets: <= -inf"),
        issue("ERROR", "impossible_bound", "Constraint 'never' has an infinite bound that no value meets: >= inf"),
        issue("ERROR", "impossible_bound",
              "Constraint 'constraint_1' has an infinite bound that no value meets: == -inf"),
        issue("ERROR", "infinite_coefficient",
              "Nonlinear constraint 'nonlinear_constraint_0' has an infinite number inside a nonlinear term"),
        issue("ERROR", "impossible_bound",
              "Nonlinear constraint 'nonlinear_constraint_0' has an infinite bound that no value meets: <= -inf"),
        issue("ERROR", "infinite_coefficient",
              "The objective has an infinite coefficient on the product of 'x' and 'x' once its terms are summed"
              " and doubled"),
        issue("ERROR", "infinite_coefficient",
              "The objective has an infinite coefficient on the product of 'x' and 'y' once its terms are summed"),
        issue("ERROR", "infinite_constant", "The objective has an infinite constant"),
        issue("ERROR", "infeasible_bounds", "Variable 'x' has infeasible bounds: lower=inf > upper=-inf"),
    ]


@pytest.mark.parametrize(
    "lower, upper, row, objective",
    [(-INF, INF, lambda x: x + 0 <= INF, lambda x: x + 1), (0, INF, lambda x: x + 0 >= -INF, lambda x: 2 * x),
     (-INF, 3, lambda x: x + 0 <= 5, lambda x: x * x * 1e307 + x * x * 1e307),
     (-INF, INF, lambda x: x + 0 == 1, lambda x: kx.sin(x) + 1e308)],
)
def test_infinite_bounds_right_hand_sides_and_plain_objectives_are_no_error(lower, upper, row, objective):
    m = kx.Model()
    x = m.variable("x", lower, upper)
    m.add(row(x))
    m.minimize(objective(x))
    assert [i for i in m.validate() if i["severity"] == "ERROR"] == []
