"""PersistentHighs: a model loaded once into HiGHS, changed in place and
solved again. Every change is checked against a fresh Model.solve of the
changed model on the real HiGHS; call shapes and rare answers of the package
are read from the stand-in highspy."""

import gc
import json
import math
import subprocess
import sys
import textwrap
import threading
import warnings

import pytest

import busy_models
import kerno_opt as kx
from helpers import child_env, left_out_text, miqp_text, runtime_warnings, warns_exactly
from highs_stand_in import Answer, calls, loaded_models, make_module

PH = kx.PersistentHighs
RESOLVE_AGAIN = (
    "PersistentHighs.resolve() was entered again while a resolve() of the same object runs (from a "
    "signal handler or another thread); a PersistentHighs runs one resolve() at a time"
)


def wyndor(cost=(3.0, 5.0), x_upper=4.0, rhs=18.0, coef=3.0, maximize=True):
    """max 3x + 5y s.t. plant1 x <= 4, plant2 2y <= 12, plant3 3x + 2y <= 18,
    x, y >= 0 (x <= 4 also as a bound). Optimum x = 2, y = 6, profit 36 with
    shadow prices 0, 1.5 and 1 (3 = y1 + 3 y3, 5 = 2 y2 + 2 y3)."""
    m = kx.Model("wyndor")
    x = m.variable("x", 0, x_upper)
    y = m.variable("y", 0)
    objective = cost[0] * x + cost[1] * y
    if maximize:
        m.maximize(objective)
    else:
        m.minimize(-1 * objective)
    m.add(x <= 4, name="plant1")
    m.add(2 * y <= 12, name="plant2")
    m.add(coef * x + 2 * y <= rhs, name="plant3")
    return m, x, y


def assert_same_solution(resolved, fresh):
    assert resolved.status == fresh.status == "optimal"
    assert resolved.objective == pytest.approx(fresh.objective, rel=1e-9, abs=1e-9)
    assert resolved.primals == pytest.approx(fresh.primals, abs=1e-9)
    assert resolved.duals == pytest.approx(fresh.duals, abs=1e-9)


# ---------------------------------------------------------------- loading

def test_loaded_model_solves_to_the_known_optimum_with_its_mirrors():
    m, x, y = wyndor()
    ph = PH.from_model(model=m)
    assert (ph.num_cols(), ph.num_rows()) == (2, 3)
    assert ph.col_costs() == [-3.0, -5.0]  # the minimisation HiGHS holds
    assert ph.col_bounds() == ([0.0, 0.0], [4.0, float("inf")])
    assert ph.row_bounds() == ([float("-inf")] * 3, [4.0, 12.0, 18.0])
    r = ph.resolve()
    assert r.status == "optimal" and r.is_optimal
    assert r.objective == pytest.approx(36.0, rel=1e-12)
    assert r.primals == pytest.approx([2.0, 6.0])
    # Shadow prices of the model's own (maximised) objective, as Model.solve gives.
    assert r.duals == pytest.approx([0.0, 1.5, 1.0], abs=1e-9)
    assert_same_solution(r, m.solve())


def test_maximised_model_reports_its_own_objective():
    m = kx.Model("max")
    x = m.variable("x", 0, 2)
    m.maximize(3 * x + 5)
    ph = PH.from_model(model=m)
    assert ph.col_costs() == [-3.0]
    r = ph.resolve()
    assert r.primals == [2.0]
    assert r.objective == 11.0


def test_minimised_twin_has_opposite_duals():
    m, x, y = wyndor(maximize=False)  # min -3x - 5y
    r = PH.from_model(model=m).resolve()
    assert r.objective == pytest.approx(-36.0)
    assert r.duals == pytest.approx([0.0, -1.5, -1.0], abs=1e-9)
    assert r.duals == pytest.approx(m.solve().duals, abs=1e-9)


def test_quadratic_objective_is_solved_as_a_qp():
    # min x^2 + xy + y^2 - 3x - 3y + 5: 2x + y = 3, x + 2y = 3, so x = y = 1
    # and the objective is 1 + 1 + 1 - 6 + 5 = 2. As an LP it would be unbounded.
    m = kx.Model("qp")
    x = m.variable("x")
    y = m.variable("y")
    m.minimize(x * x + x * y + y * y - 3 * x - 3 * y + 5)
    m.add(x + y <= 10)
    r = PH.from_model(model=m).resolve()
    assert r.status == "optimal"
    assert r.primals == pytest.approx([1.0, 1.0], abs=1e-6)
    assert r.objective == pytest.approx(2.0, abs=1e-9)


def test_maximised_concave_qp_with_a_binding_row():
    # max -x^2 + 4x s.t. x <= 1: x = 1, objective 3, shadow price 4 - 2x = 2.
    m = kx.Model("cqp")
    x = m.variable("x")
    m.maximize(-(x * x) + 4 * x)
    m.add(x <= 1)
    r = PH.from_model(model=m).resolve()
    assert r.status == "optimal"
    assert r.primals == pytest.approx([1.0], abs=1e-6)
    assert r.objective == pytest.approx(3.0, abs=1e-9)
    assert r.duals == pytest.approx([2.0], abs=1e-6)


def test_integer_columns_are_loaded():
    # max x + y s.t. 2x + 2y <= 3 over integers: 1; the LP relaxation gives 1.5.
    m = kx.Model("mip")
    x = m.integer("x", 0, 5)
    y = m.integer("y", 0, 5)
    m.maximize(x + y)
    m.add(2 * x + 2 * y <= 3)
    r = PH.from_model(model=m).resolve()
    assert r.status == "optimal"
    assert r.objective == pytest.approx(1.0)
    assert sorted(r.primals) == pytest.approx([0.0, 1.0])
    assert r.nodes is None and r.gap is None
    assert r.solver == "HiGHS"


def test_result_of_resolve_carries_no_model_data():
    m, x, y = wyndor()
    r = PH.from_model(model=m).resolve()
    assert r.var_names_list == []
    assert r.values() == {}
    assert r.value(y) == pytest.approx(6.0)
    assert isinstance(r.iterations, int) and r.iterations >= 0
    assert r.basis() is not None
    assert 0.0 <= r.solve_time < 5.0
    assert repr(r).startswith("SolveResult(status=optimal, objective=36.000000, solver=HiGHS, time=")


def test_infeasible_after_a_change_then_feasible_again():
    m, x, y = wyndor()
    ph = PH.from_model(model=m)
    ph.update_row_bounds([2], [30.0], [40.0])  # 3x + 2y >= 30 cannot hold
    r = ph.resolve()
    assert r.status == "infeasible"
    assert r.objective is None and r.duals is None
    with pytest.raises(ValueError, match="^No solution available$"):
        r.primals
    ph.update_row_bounds([2], [float("-inf")], [18.0])
    assert ph.resolve().objective == pytest.approx(36.0)


def test_model_is_not_read_again_after_loading():
    m, x, y = wyndor()
    ph = PH.from_model(model=m)
    m.add(x + y <= 1)
    m.maximize(x)
    assert ph.num_rows() == 3
    assert ph.resolve().objective == pytest.approx(36.0)


@pytest.mark.parametrize(
    "build",
    [
        lambda: busy_models.random_lp(30, 80, 6),  # about 1 ms of simplex per resolve
        lambda: busy_models.dense_qp(20),  # about 1.5 ms of HiGHS's QP solver
    ],
    ids=["lp", "qp"],
)
def test_each_resolve_gets_the_whole_time_limit(build):
    # HiGHS's LP and QP solvers read the limit against the object's run
    # clock, which adds up over its runs: resolves that together pass the
    # limit twice, each from the other's optimum (the costs reversed), must
    # still each get all of it. Each answer is a fresh object's without one.
    limit = 0.05
    ph = PH.from_model(model=build(), time_limit=limit)
    costs = [ph.col_costs(), ph.col_costs()[::-1]]
    columns = list(range(len(costs[0])))

    def fresh(k):
        other = PH.from_model(model=build())
        other.update_col_costs(columns, costs[k])
        r = other.resolve()
        assert r.status == "optimal"
        return r.objective

    expected = [fresh(0), fresh(1)]
    got, spent = [], 0.0
    while spent < 2 * limit and len(got) < 2000:
        k = len(got) % 2
        ph.update_col_costs(columns, costs[k])
        r = ph.resolve()
        spent += r.solve_time
        got.append((r.status, r.objective))
    assert spent >= 2 * limit
    assert got == [("optimal", pytest.approx(expected[i % 2], rel=1e-9)) for i in range(len(got))]


# ---------------------------------------------------------------- changes

def test_change_a_cost_and_resolve():
    m, _, _ = wyndor()
    ph = PH.from_model(model=m)
    ph.resolve()
    ph.update_col_costs([0], [-9.0])  # the maximisation coefficient 9, negated
    assert ph.col_costs() == [-9.0, -5.0]
    r = ph.resolve()
    fresh, _, _ = wyndor(cost=(9.0, 5.0))
    assert_same_solution(r, fresh.solve())
    # The optimum moved from (2, 6) (48 now) to (4, 3): 36 + 15 = 51.
    assert r.primals == pytest.approx([4.0, 3.0])
    assert r.objective == pytest.approx(51.0)


def test_change_a_column_bound_and_resolve():
    m, _, _ = wyndor()
    ph = PH.from_model(model=m)
    ph.update_col_bounds([0], [0.0], [1.0])
    assert ph.col_bounds() == ([0.0, 0.0], [1.0, float("inf")])
    r = ph.resolve()
    fresh, _, _ = wyndor(x_upper=1.0)
    assert_same_solution(r, fresh.solve())
    assert r.primals == pytest.approx([1.0, 6.0])


def test_change_a_row_bound_and_resolve():
    m, _, _ = wyndor()
    ph = PH.from_model(model=m)
    ph.update_row_bounds([2], [float("-inf")], [24.0])
    assert ph.row_bounds() == ([float("-inf")] * 3, [4.0, 12.0, 24.0])
    r = ph.resolve()
    fresh, _, _ = wyndor(rhs=24.0)
    assert_same_solution(r, fresh.solve())
    assert r.objective == pytest.approx(42.0)  # 36 + 6 * shadow price 1


def test_change_a_coefficient_and_resolve():
    m, _, _ = wyndor()
    ph = PH.from_model(model=m)
    mirrors = (ph.row_bounds(), ph.col_bounds(), ph.col_costs())
    ph.update_matrix_coeffs([2], [0], [1.0])  # plant3 becomes x + 2y <= 18
    assert (ph.row_bounds(), ph.col_bounds(), ph.col_costs()) == mirrors
    r = ph.resolve()
    fresh, _, _ = wyndor(coef=1.0)
    assert_same_solution(r, fresh.solve())
    assert r.primals == pytest.approx([4.0, 6.0])


def test_several_changes_in_one_call_and_in_a_row():
    m, _, _ = wyndor()
    ph = PH.from_model(model=m)
    ph.update_col_costs([1, 0], [-4.0, -6.0])
    ph.update_col_bounds([0, 0], [0.0, 0.0], [9.0, 3.0])  # the last position wins
    ph.update_row_bounds([2, 0], [float("-inf")] * 2, [20.0, 4.0])
    ph.update_matrix_coeffs([2, 1], [0, 1], [2.0, 3.0])
    assert ph.col_costs() == [-6.0, -4.0]
    assert ph.col_bounds() == ([0.0, 0.0], [3.0, float("inf")])
    # The same model written afresh: max 6x + 4y, x in [0, 3], x <= 4,
    # 3y <= 12, 2x + 2y <= 20.
    fresh = kx.Model("changed")
    x = fresh.variable("x", 0, 3)
    y = fresh.variable("y", 0)
    fresh.maximize(6 * x + 4 * y)
    fresh.add(x <= 4)
    fresh.add(3 * y <= 12)
    fresh.add(2 * x + 2 * y <= 20)
    r = ph.resolve()
    assert_same_solution(r, fresh.solve())
    assert r.primals == pytest.approx([3.0, 4.0])


def test_values_pass_through_unchanged_and_extra_entries_are_ignored(monkeypatch):
    log = install_with_updates(monkeypatch)
    m, _, _ = wyndor()
    ph = PH.from_model(model=m)
    del log[:]
    ph.update_col_costs([1], [2.5, 99.0])
    ph.update_col_bounds([0], [-1.0, 7.0], [8.0, 7.0, 7.0])
    ph.update_row_bounds([2], [1.0], [2.0])
    ph.update_matrix_coeffs([0], [1], [0.5, 9.0])
    ph.update_col_costs([], [1.0])
    assert log == [
        ("changeColCost", 1, 2.5),
        ("changeColBounds", 0, -1.0, 8.0),
        ("changeRowBounds", 2, 1.0, 2.0),
        ("changeCoeff", 0, 1, 0.5),
    ]
    assert all(type(a) is int for c in log for a in c[1:2])
    assert ph.col_costs() == [-3.0, 2.5]


def test_a_failing_highs_call_ends_the_update_with_earlier_positions_applied(monkeypatch):
    install_with_updates(monkeypatch, fail_at={"changeColBounds": 2})
    m, _, _ = wyndor()
    ph = PH.from_model(model=m)
    with pytest.raises(RuntimeError, match="^refused change$"):
        ph.update_col_bounds([0, 1, 0], [1.0, 2.0, 3.0], [5.0, 6.0, 7.0])
    assert ph.col_bounds() == ([1.0, 0.0], [5.0, float("inf")])


@pytest.mark.parametrize(
    "method, args, message, applied",
    [
        ("update_col_costs", ([0, 1], [1.0]), "PersistentHighs.update_col_costs(): costs has 1 entries but indices has 2",
         ("col_costs", [1.0, -5.0])),
        ("update_col_bounds", ([1, 0], [1.0, 2.0], [3.0]),
         "PersistentHighs.update_col_bounds(): uppers has 1 entries but indices has 2",
         ("col_bounds", ([0.0, 1.0], [4.0, 3.0]))),
        ("update_row_bounds", ([0, 1], [1.0], [2.0, 3.0]),
         "PersistentHighs.update_row_bounds(): lowers has 1 entries but indices has 2",
         ("row_bounds", ([1.0, float("-inf"), float("-inf")], [2.0, 12.0, 18.0]))),
        ("update_matrix_coeffs", ([0, 1], [0], [1.0, 1.0]),
         "PersistentHighs.update_matrix_coeffs(): cols has 1 entries but rows has 2", None),
    ],
)
def test_short_lists_fail_at_the_first_missing_entry(method, args, message, applied):
    m, _, _ = wyndor()
    ph = PH.from_model(model=m)
    with pytest.raises(ValueError) as err:
        getattr(ph, method)(*args)
    assert str(err.value) == message
    if applied:
        assert getattr(ph, applied[0])() == applied[1]


@pytest.mark.parametrize(
    "method, args, message, applied",
    [
        ("update_col_costs", ([0, 2], [1.0, 1.0]),
         "PersistentHighs.update_col_costs(): column index 2 is out of range (2 columns)", ("col_costs", [1.0, -5.0])),
        ("update_col_bounds", ([5], [0.0], [1.0]),
         "PersistentHighs.update_col_bounds(): column index 5 is out of range (2 columns)",
         ("col_bounds", ([0.0, 0.0], [4.0, float("inf")]))),
        ("update_row_bounds", ([1, 3], [0.0, 0.0], [1.0, 1.0]),
         "PersistentHighs.update_row_bounds(): row index 3 is out of range (3 rows)",
         ("row_bounds", ([float("-inf"), 0.0, float("-inf")], [4.0, 1.0, 18.0]))),
    ],
)
def test_an_index_past_the_mirror_is_an_index_error(method, args, message, applied):
    m, _, _ = wyndor()
    ph = PH.from_model(model=m)
    with pytest.raises(IndexError) as err:
        getattr(ph, method)(*args)
    assert str(err.value) == message
    assert getattr(ph, applied[0])() == applied[1]
    assert ph.resolve().status in ("optimal", "infeasible")  # HiGHS is still usable


@pytest.mark.parametrize(
    "method, args, message",
    [
        ("update_col_costs", ([2**31], [1.0]), "update_col_costs(): column index 2147483648 is out of range (2 columns)"),
        ("update_col_bounds", ([2**31 + 5], [0.0], [1.0]),
         "update_col_bounds(): column index 2147483653 is out of range (2 columns)"),
        ("update_row_bounds", ([2**32], [0.0], [1.0]),
         "update_row_bounds(): row index 4294967296 is out of range (3 rows)"),
        ("update_row_bounds", ([2**64 - 1], [0.0], [1.0]),
         "update_row_bounds(): row index 18446744073709551615 is out of range (3 rows)"),
        ("update_matrix_coeffs", ([2**31], [0], [1.0]),
         "update_matrix_coeffs(): row index 2147483648 is out of range (3 rows)"),
        ("update_matrix_coeffs", ([0], [2**31], [1.0]),
         "update_matrix_coeffs(): column index 2147483648 is out of range (2 columns)"),
    ],
)
def test_an_index_beyond_32_bits_is_the_same_index_error(method, args, message):
    # highspy takes 32-bit indices and failed with its own TypeError on these.
    m, _, _ = wyndor()
    ph = PH.from_model(model=m)
    with pytest.raises(IndexError) as err:
        getattr(ph, method)(*args)
    assert str(err.value) == "PersistentHighs." + message
    assert ph.col_costs() == [-3.0, -5.0]
    assert ph.col_bounds() == ([0.0, 0.0], [4.0, float("inf")])
    assert ph.row_bounds() == ([float("-inf")] * 3, [4.0, 12.0, 18.0])
    assert ph.resolve().objective == pytest.approx(36.0)


def test_resolve_entered_again_from_a_signal_handler_says_what_happened():
    # A SIGALRM handler that calls resolve() on the object a long resolve()
    # runs on: the handler's error names PersistentHighs, and the long run
    # ends with it (the handler raised).
    script = textwrap.dedent(
        """
        import signal
        import busy_models, kerno_opt as kx
        ph = kx.PersistentHighs.from_model(model=busy_models.random_lp(1000, 4000, 20), time_limit=1.5)
        seen = []

        def again(signum, frame):
            try:
                ph.resolve()
            except RuntimeError as e:
                seen.append(str(e))
                raise

        signal.signal(signal.SIGALRM, again)
        signal.setitimer(signal.ITIMER_REAL, 0.3)
        try:
            ph.resolve()
            print("finished")
        except RuntimeError as e:
            print("raised", str(e) == seen[0])
        signal.signal(signal.SIGALRM, signal.SIG_DFL)
        print(seen[0])
        r = ph.resolve()  # the object is free again: it runs to its time limit
        print(r.status)
        """
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=240,
                          env=child_env())
    assert done.returncode == 0, done.stderr
    lines = [line for line in done.stdout.splitlines() if not line.startswith(("Running HiGHS", "Includes third"))]
    assert lines == ["raised True", RESOLVE_AGAIN, "time_limit"]


@pytest.mark.parametrize(
    "rows, cols, values, error, message, objective",
    [
        # The first position stands (x + 2y <= 18 in plant3: x = 4, y = 6).
        ([2, 7], [0, 0], [1.0, 1.0], IndexError,
         "PersistentHighs.update_matrix_coeffs(): row index 7 is out of range (3 rows)", 42.0),
        ([0], [2], [1.0], IndexError,
         "PersistentHighs.update_matrix_coeffs(): column index 2 is out of range (2 columns)", 36.0),
        ([2], [0], [1e300], ValueError,
         "PersistentHighs.update_matrix_coeffs(): HiGHS changeCoeff refused row 2, column 0 with the value 1e+300",
         36.0),
    ],
)
def test_a_refused_coefficient_change_raises_and_leaves_the_object_usable(rows, cols, values, error, message,
                                                                          objective):
    m, _, _ = wyndor()
    ph = PH.from_model(model=m)
    with pytest.raises(error) as err:
        ph.update_matrix_coeffs(rows, cols, values)
    assert str(err.value) == message
    r = ph.resolve()
    assert r.status == "optimal" and r.objective == pytest.approx(objective, abs=1e-9)
    ph.update_matrix_coeffs([2], [0], [3.0])  # still takes changes: plant3 as loaded
    assert ph.resolve().objective == pytest.approx(36.0, abs=1e-9)


@pytest.mark.parametrize(
    "method, args, message, mirror, objective",
    [
        # Finite, but past HiGHS's infinite_bound: HiGHS's own refusal.
        ("update_col_bounds", ([1, 0], [0.0, 1e25], [5.0, 1e30]),
         "PersistentHighs.update_col_bounds(): HiGHS changeColBounds refused column 0 with the bounds (1e+25, 1e+30)",
         ("col_bounds", ([0.0, 0.0], [4.0, 5.0])), 33.0),  # y <= 5: x = 8/3
        ("update_row_bounds", ([1, 2], [-math.inf, 1e25], [10.0, math.inf]),
         "PersistentHighs.update_row_bounds(): HiGHS changeRowBounds refused row 2 with the bounds (1e+25, inf)",
         ("row_bounds", ([-math.inf, -math.inf, -math.inf], [4.0, 10.0, 18.0])), 33.0),  # 2y <= 10: x = 8/3
    ],
)
def test_refused_bounds_raise_after_the_earlier_positions(method, args, message, mirror, objective):
    m, _, _ = wyndor()
    ph = PH.from_model(model=m)
    with pytest.raises(ValueError) as err:
        getattr(ph, method)(*args)
    assert str(err.value) == message
    assert getattr(ph, mirror[0])() == mirror[1]
    assert ph.resolve().objective == pytest.approx(objective, abs=1e-9)


NAN, INF = math.nan, math.inf
FINITE_COST = "a cost must be a finite number"
FINITE_COEF = "a coefficient must be a finite number"
LOWER = "a lower bound must be a number below inf (-inf for none)"
UPPER = "an upper bound must be a number above -inf (inf for none)"

# Values no solve can take, each at the last position of its call: the
# positions before it stand (mirrors, HiGHS calls, the next resolve), the
# refused one reaches neither. Wyndor's optimum is 36.
REFUSED_VALUES = [
    ("update_col_costs", ([1, 0], [-4.0, NAN]), "costs[1] is NaN (column 0); " + FINITE_COST,
     ("col_costs", [-3.0, -4.0]), 30.0, [("changeColCost", 1, -4.0)]),  # max 3x + 4y: x = 2, y = 6
    ("update_col_costs", ([0], [INF]), "costs[0] is inf (column 0); " + FINITE_COST,
     ("col_costs", [-3.0, -5.0]), 36.0, []),
    ("update_col_costs", ([1], [-INF]), "costs[0] is -inf (column 1); " + FINITE_COST,
     ("col_costs", [-3.0, -5.0]), 36.0, []),
    ("update_matrix_coeffs", ([2, 2], [0, 1], [1.0, NAN]), "values[1] is NaN (row 2, column 1); " + FINITE_COEF,
     None, 42.0, [("changeCoeff", 2, 0, 1.0)]),  # x + 2y <= 18: x = 4, y = 6
    ("update_matrix_coeffs", ([0], [0], [INF]), "values[0] is inf (row 0, column 0); " + FINITE_COEF,
     None, 36.0, []),
    ("update_matrix_coeffs", ([2], [1], [-INF]), "values[0] is -inf (row 2, column 1); " + FINITE_COEF,
     None, 36.0, []),
    ("update_col_bounds", ([1, 0], [0.0, NAN], [5.0, 1.0]), "lowers[1] is NaN (column 0); " + LOWER,
     ("col_bounds", ([0.0, 0.0], [4.0, 5.0])), 33.0, [("changeColBounds", 1, 0.0, 5.0)]),  # y <= 5: x = 8/3
    ("update_col_bounds", ([0], [INF], [INF]), "lowers[0] is inf (column 0); " + LOWER,
     ("col_bounds", ([0.0, 0.0], [4.0, INF])), 36.0, []),
    ("update_col_bounds", ([0], [0.0], [NAN]), "uppers[0] is NaN (column 0); " + UPPER,
     ("col_bounds", ([0.0, 0.0], [4.0, INF])), 36.0, []),
    ("update_col_bounds", ([1], [-INF], [-INF]), "uppers[0] is -inf (column 1); " + UPPER,
     ("col_bounds", ([0.0, 0.0], [4.0, INF])), 36.0, []),
    ("update_row_bounds", ([1, 2], [-INF, INF], [10.0, INF]), "lowers[1] is inf (row 2); " + LOWER,
     ("row_bounds", ([-INF] * 3, [4.0, 10.0, 18.0])), 33.0, [("changeRowBounds", 1, -INF, 10.0)]),  # 2y <= 10
    ("update_row_bounds", ([2], [NAN], [18.0]), "lowers[0] is NaN (row 2); " + LOWER,
     ("row_bounds", ([-INF] * 3, [4.0, 12.0, 18.0])), 36.0, []),
    ("update_row_bounds", ([2], [0.0], [-INF]), "uppers[0] is -inf (row 2); " + UPPER,
     ("row_bounds", ([-INF] * 3, [4.0, 12.0, 18.0])), 36.0, []),
]


# A legal value per list position, to mend a refused call with.
REPAIR = {"update_col_costs": [None, -1.0], "update_matrix_coeffs": [None, None, 1.0],
          "update_col_bounds": [None, 0.0, 5.0], "update_row_bounds": [None, 0.0, 5.0]}


@pytest.mark.parametrize("method, args, message, mirror, objective, calls", REFUSED_VALUES)
def test_updates_refuse_nan_and_infinite_values_and_stay_usable(method, args, message, mirror, objective, calls):
    m, _, _ = wyndor()
    ph = PH.from_model(model=m)
    with pytest.raises(ValueError) as err:
        getattr(ph, method)(*args)
    assert str(err.value) == f"PersistentHighs.{method}(): {message}"
    if mirror:
        assert getattr(ph, mirror[0])() == mirror[1]
    r = ph.resolve()
    assert r.status == "optimal" and r.objective == pytest.approx(objective, abs=1e-9)
    # Still takes changes: the same call with the refused value mended gives
    # what it gives on a fresh object.
    mended = [[v if math.isfinite(v) else REPAIR[method][k] for v in lst] for k, lst in enumerate(args)]
    fresh = PH.from_model(model=wyndor()[0])
    for p in (ph, fresh):
        getattr(p, method)(*mended)
    assert (ph.col_costs(), ph.col_bounds(), ph.row_bounds()) == (fresh.col_costs(), fresh.col_bounds(),
                                                                  fresh.row_bounds())
    assert ph.resolve().objective == pytest.approx(fresh.resolve().objective, abs=1e-9)


@pytest.mark.parametrize("method, args, message, mirror, objective, calls", REFUSED_VALUES)
def test_a_refused_value_never_reaches_highs(monkeypatch, method, args, message, mirror, objective, calls):
    log = install_with_updates(monkeypatch)
    m, _, _ = wyndor()
    ph = PH.from_model(model=m)
    del log[:]
    with pytest.raises(ValueError):
        getattr(ph, method)(*args)
    assert log == calls


def test_infinite_bounds_that_only_open_a_side_pass():
    m, _, _ = wyndor()
    ph = PH.from_model(model=m)
    ph.update_col_bounds([1], [-INF], [INF])
    ph.update_row_bounds([2], [-INF], [INF])  # plant3 dropped: x = 4, y = 6
    assert ph.col_bounds() == ([0.0, -INF], [4.0, INF])
    assert ph.row_bounds() == ([-INF] * 3, [4.0, 12.0, INF])
    assert ph.resolve().objective == pytest.approx(42.0, abs=1e-9)


def test_from_model_refuses_a_model_highs_refuses():
    m = kx.Model()
    x = m.variable("x", 0, 10)
    m.add(1e300 * x <= 1)
    m.maximize(x)
    with pytest.raises(ValueError) as err:
        PH.from_model(model=m)
    assert str(err.value) == "HiGHS passModel refused the model: row 0 has the coefficient 1e+300 for column 0"


# ---------------------------------------------------------------- arguments

def with_cone(m, x, y):
    m.add_soc_cone([y, x])


def with_sine(m, x, y):
    m.add(kx.sin(x) <= 0.5)
    m.maximize(kx.sin(y) + x)


def with_square(m, x, y):
    m.minimize(x * x + y * y)


@pytest.mark.parametrize("extend, texts", [
    (lambda m, x, y: None, []),
    (with_cone, [left_out_text("PersistentHighs", "cones")]),
    (with_sine, [left_out_text("PersistentHighs", "nonlinear objective", "nonlinear constraints")]),
    (with_square, []),  # HiGHS takes the Hessian of a model without integer columns
])
def test_loading_warns_of_what_highs_leaves_out(extend, texts):
    m, x, y = wyndor()
    extend(m, x, y)
    ph, found = runtime_warnings(lambda: PH.from_model(model=m))
    assert found == texts
    _, found = runtime_warnings(ph.resolve)
    assert found == []  # once, when loaded


def test_integer_columns_with_a_quadratic_objective_warn_and_give_no_answer():
    m = kx.Model()
    x = m.integer("x", 0, 5)
    m.minimize(x * x - 5 * x)
    ph, found = runtime_warnings(lambda: PH.from_model(model=m))
    assert found == [miqp_text("PersistentHighs")]
    assert ph.resolve().status == "unknown"


def test_loading_warning_as_error_propagates():
    m, x, y = wyndor()
    with_cone(m, x, y)
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        with pytest.raises(RuntimeWarning, match="^PersistentHighs leaves out part of this model: cones;"):
            PH.from_model(model=m)
    assert m.num_vars == 2


def test_from_model_needs_the_model_keyword():
    for kwargs in ({}, {"verbose": True}):
        with pytest.raises(ValueError, match="^model keyword required$"):
            PH.from_model(**kwargs)


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"model": 5}, TypeError, "'int' object cannot be converted to 'Model'"),
        ({"verbose": 1}, TypeError, "'int' object cannot be converted to 'PyBool'"),
        ({"threads": -1}, OverflowError, None),
        ({"threads": 2**32}, OverflowError, "out of range integral type conversion attempted"),
        ({"gap": None}, TypeError, None),
        ({"time_limit": "5"}, TypeError, None),
    ],
)
def test_from_model_option_errors(kwargs, error, message):
    m, _, _ = wyndor()
    kwargs = {"model": m, **kwargs}
    with pytest.raises(error) as err:
        PH.from_model(**kwargs)
    if message:
        assert str(err.value) == message
    assert not str(err.value).startswith("argument")


def test_var_of_another_model_is_refused_before_it_reaches_highs():
    far = kx.Model().variables("b", 5)[4]
    m = kx.Model()
    x = m.variable("x", 0)
    with pytest.raises(ValueError, match="variable index 4 is not a variable of this model"):
        m.add(x + far <= 1)
    m.minimize(x)
    assert PH.from_model(model=m).resolve().objective == pytest.approx(0.0)


def test_from_model_refuses_positional_arguments_and_construction():
    m, _, _ = wyndor()
    with pytest.raises(TypeError, match=r"^PersistentHighs\.from_model\(\) takes 0 positional arguments but 1 was given$"):
        PH.from_model(m)
    with pytest.raises(TypeError, match="^No constructor defined for PersistentHighs$"):
        PH()


@pytest.mark.parametrize(
    "args, error, message",
    [
        (([1.5], [1.0]), TypeError, "argument 'indices': 'float' object cannot be interpreted as an integer"),
        ((["0"], [1.0]), TypeError, "argument 'indices': 'str' object cannot be interpreted as an integer"),
        (([0], [None]), TypeError, "argument 'costs': must be real number, not NoneType"),
        ((5, [1.0]), TypeError, "argument 'indices': 'int' object cannot be converted to 'Sequence'"),
        (([-1], [1.0]), OverflowError, "can't convert negative int to unsigned"),
    ],
)
def test_update_argument_errors(args, error, message):
    m, _, _ = wyndor()
    ph = PH.from_model(model=m)
    with pytest.raises(error) as err:
        ph.update_col_costs(*args)
    assert str(err.value) == message
    assert ph.col_costs() == [-3.0, -5.0]


def test_docstrings_and_signatures():
    assert PH.__doc__.startswith("A model kept loaded in HiGHS")
    assert PH.from_model.__text_signature__ == "(**kwargs)"
    assert PH.update_col_bounds.__text_signature__ == "($self, indices, lowers, uppers)"
    assert PH.update_matrix_coeffs.__text_signature__ == "($self, rows, cols, values)"
    assert PH.update_matrix_coeffs.__doc__ == (
        "Update individual constraint-matrix coefficients in place\n"
        "(HiGHS changeCoeff) \u2014 Phase 20.x.4. Expert API: the caller is\n"
        "responsible for keeping the mirrored Gridwerk consistent.")
    assert PH.row_bounds.__doc__ == "Current (lower, upper) row bounds as loaded/updated \u2014 Phase 18.a."
    assert PH.col_bounds.__doc__ == "Current (lower, upper) column bounds as loaded/updated."
    assert PH.col_costs.__doc__ == "Current column costs as loaded/updated."
    assert PH.resolve.__doc__.startswith("Run HiGHS on the loaded model, from its last basis.\n\nReturns a new Result")
    # Every method says what it does, returns and raises.
    for name in ("from_model", "update_col_bounds", "update_row_bounds", "update_col_costs", "resolve"):
        doc = getattr(PH, name).__doc__
        assert "Returns " in doc and "Raises " in doc, name
    assert PH.num_cols.__doc__ == "Number of columns (the model's variables) loaded."
    assert PH.num_rows.__doc__ == "Number of rows (the model's linear constraints) loaded."


# ---------------------------------------------------------------- borrows

class Calls:
    """A sequence (of one element `value`) whose element access runs `hook`."""

    def __init__(self, hook, value=0):
        self.hook, self.value = hook, value

    def __len__(self):
        return 1

    def __getitem__(self, i):
        if i >= 1:
            raise IndexError(i)
        self.hook()
        return self.value


class Number:
    """A float whose conversion runs `hook`."""

    def __init__(self, hook, value=1.0):
        self.hook, self.value = hook, value

    def __float__(self):
        self.hook()
        return self.value


@pytest.fixture
def ph():
    m, _, _ = wyndor()
    return PH.from_model(model=m)


@pytest.mark.parametrize(
    "use",
    [
        lambda ph: ph.col_costs(),
        lambda ph: ph.row_bounds(),
        lambda ph: ph.num_cols(),
    ],
    ids=["col_costs", "row_bounds", "num_cols"],
)
def test_reading_during_an_update_is_already_mutably_borrowed(ph, use):
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        ph.update_col_costs(Calls(lambda: use(ph)), [-9.0])
    # The borrow is released and nothing was applied.
    assert ph.col_costs() == [-3.0, -5.0]


@pytest.mark.parametrize(
    "update",
    [
        lambda ph: ph.update_col_bounds([0], [0.0], [1.0]),
        lambda ph: ph.update_row_bounds([0], [0.0], [1.0]),
        lambda ph: ph.update_col_costs([0], [1.0]),
        lambda ph: ph.update_matrix_coeffs([0], [0], [1.0]),
        lambda ph: ph.resolve(),  # it holds the Highs object exclusively too
    ],
    ids=["col_bounds", "row_bounds", "col_costs", "matrix_coeffs", "resolve"],
)
def test_updating_during_an_update_is_already_borrowed(ph, update):
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        ph.update_col_bounds([0], [Number(lambda: update(ph))], [2.0])
    assert ph.col_bounds() == ([0.0, 0.0], [4.0, float("inf")])
    assert ph.col_costs() == [-3.0, -5.0]
    assert ph.resolve().objective == pytest.approx(36.0)


def test_a_swallowed_conflict_lets_the_update_finish(ph):
    seen = []

    def peek():
        try:
            ph.col_costs()
        except RuntimeError as e:
            seen.append(str(e))

    ph.update_col_costs([0], [Number(peek, -7.0)])
    assert seen == ["Already mutably borrowed"]
    assert ph.col_costs() == [-7.0, -5.0]


def test_other_objects_are_free_during_an_update(ph):
    m, _, _ = wyndor()
    other = PH.from_model(model=m)
    ph.update_col_costs(Calls(lambda: other.update_col_costs([0], [-1.0])), [-2.0])
    assert ph.col_costs() == [-2.0, -5.0] and other.col_costs() == [-1.0, -5.0]


# ---------------------------------------------------------------- threads

@pytest.fixture
def paused_run(monkeypatch):
    """highspy.Highs whose first run, before solving, runs `other` (a
    callable the test sets) on a second thread and waits for it, as another
    thread would enter while HiGHS solves. The dict returned holds `outcome`:
    what `other` returned or raised."""
    import highspy

    seen = {}

    class PausingHighs(highspy.Highs):
        paused = False

        def run(self):
            if not PausingHighs.paused:
                PausingHighs.paused = True
                worker = threading.Thread(target=lambda: seen.update(outcome=attempt(seen["other"])))
                worker.start()
                worker.join(30)
            return super().run()

    monkeypatch.setattr(highspy, "Highs", PausingHighs)
    return seen


def attempt(use):
    try:
        return ("returned", use())
    except RuntimeError as e:
        return ("raised", str(e))


@pytest.mark.parametrize(
    "use, message",
    [
        (lambda ph: ph.resolve(), RESOLVE_AGAIN),
        (lambda ph: ph.update_col_costs([0], [-9.0]), "Already borrowed"),
        (lambda ph: ph.update_row_bounds([2], [0.0], [1.0]), "Already borrowed"),
        (lambda ph: ph.update_matrix_coeffs([2], [0], [1.0]), "Already borrowed"),
        (lambda ph: ph.col_costs(), "Already mutably borrowed"),
        (lambda ph: ph.num_rows(), "Already mutably borrowed"),
    ],
    ids=["resolve", "col_costs_update", "row_bounds_update", "matrix_update", "col_costs", "num_rows"],
)
def test_a_use_from_another_thread_during_resolve_fails_at_once(paused_run, use, message):
    m, _, _ = wyndor()
    ph = PH.from_model(model=m)
    paused_run["other"] = lambda: use(ph)
    r = ph.resolve()
    assert paused_run["outcome"] == ("raised", message)
    # The resolve that held the object is whole, and nothing was changed.
    assert r.objective == pytest.approx(36.0) and r.primals == pytest.approx([2.0, 6.0])
    assert ph.col_costs() == [-3.0, -5.0]
    assert ph.row_bounds() == ([float("-inf")] * 3, [4.0, 12.0, 18.0])
    assert ph.resolve().objective == pytest.approx(36.0)


def test_other_objects_resolve_during_a_resolve(paused_run):
    m, _, _ = wyndor()
    ph = PH.from_model(model=m)
    other = PH.from_model(model=wyndor(rhs=12.0)[0])  # x = 0, y = 6: 30
    paused_run["other"] = lambda: other.resolve().objective
    assert ph.resolve().objective == pytest.approx(36.0)
    assert paused_run["outcome"][0] == "returned"
    assert paused_run["outcome"][1] == pytest.approx(30.0)


def test_two_threads_resolving_one_object_never_crash():
    # Both threads enter while HiGHS runs with the interpreter lock released;
    # a crash would take the process down, so it runs in one of its own.
    script = textwrap.dedent(
        """
        import json, threading
        import kerno_opt as kx

        n = 30
        m = kx.Model("transport")
        xs = {(i, j): m.variable(f"x{i}_{j}", 0) for i in range(n) for j in range(n)}
        m.minimize(kx.sum([((i * 7 + j * 3) % 11 + 1) * xs[i, j] for i in range(n) for j in range(n)]))
        for i in range(n):
            m.add(kx.sum([xs[i, j] for j in range(n)]) <= 10 + i % 3)
        for j in range(n):
            m.add(kx.sum([xs[i, j] for i in range(n)]) >= 9)
        expected = m.solve().objective
        ph = kx.PersistentHighs.from_model(model=m)
        tally = {"done": [0, 0], "busy": [0, 0], "wrong": []}
        RESOLVE_AGAIN = RESOLVE_AGAIN_TEXT

        def work(k):
            for _ in range(300):
                try:
                    r = ph.resolve()
                except RuntimeError as e:
                    if str(e) != RESOLVE_AGAIN:
                        tally["wrong"].append(str(e))
                    tally["busy"][k] += 1
                    continue
                if r.status != "optimal" or abs(r.objective - expected) > 1e-9 * abs(expected):
                    tally["wrong"].append([r.status, r.objective])
                tally["done"][k] += 1

        threads = [threading.Thread(target=work, args=(k,)) for k in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        print(json.dumps(tally))
        """
    ).replace("RESOLVE_AGAIN_TEXT", repr(RESOLVE_AGAIN))
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120,
                          env=child_env())
    assert done.returncode == 0, done.stderr
    tally = json.loads(done.stdout.splitlines()[-1])
    assert tally["wrong"] == []
    assert [a + b for a, b in zip(tally["done"], tally["busy"])] == [300, 300]
    assert sum(tally["done"]) > 0


# ---------------------------------------------------------------- stand-in

def install_with_updates(monkeypatch, answer=None, fail_at=None):
    """The stand-in highspy with the update calls recorded; fail_at maps a
    call name to the (1-based) call that raises."""
    mod = make_module(answer)
    log = mod.log
    counts = {}

    def recorder(name):
        def method(self, *args):
            log.append((name,) + args)
            counts[name] = counts.get(name, 0) + 1
            if fail_at and fail_at.get(name) == counts[name]:
                raise RuntimeError("refused change")
        return method

    for name in ("changeColCost", "changeColBounds", "changeRowBounds", "changeCoeff"):
        setattr(mod.Highs, name, recorder(name))
    monkeypatch.setitem(sys.modules, "highspy", mod)
    return log


def test_load_calls_in_order(monkeypatch):
    log = install_with_updates(monkeypatch)
    m = kx.Model("load")
    x = m.integer("x", 0, 3)
    y = m.variable("y", -1, 1)
    m.maximize(x * x + x * y + x * y + 3 * y + 4)
    m.add(x + y <= 2)
    with warns_exactly(miqp_text("PersistentHighs")):
        PH.from_model(model=m, time_limit=5, gap=0.01, verbose=False, other_key=1)
    assert [c if c[0] != "passModel" else c[:1] for c in log] == [
        ("Highs",),
        ("setOptionValue", "output_flag", False),
        ("setOptionValue", "presolve", "off"),
        ("setOptionValue", "time_limit", 5.0),
        ("setOptionValue", "mip_rel_gap", 0.01),
        ("passModel",),
        # -2 on the diagonal for x^2, -2 for 2xy at row 0 of column 1.
        ("passHessian", 2, 2, "kTriangular", ([0, 1, 2], "int32"), ([0, 0], "int32"), ([-2.0, -2.0], "float64")),
    ]
    (model,) = loaded_models(log)
    assert model == {"columns": [(-0.0, 0.0, 3.0), (-3.0, -1.0, 1.0)], "integer": [0],
                     "rows": [(float("-inf"), 2.0, [0, 1], [1.0, 1.0])]}


def test_verbose_load_leaves_output_on(monkeypatch):
    log = install_with_updates(monkeypatch)
    m, _, _ = wyndor()
    PH.from_model(model=m, verbose=True)
    assert calls(log, "setOptionValue") == [("presolve", "off")]


def test_resolve_calls_and_time_limit_point(monkeypatch):
    log = install_with_updates(monkeypatch, Answer(status="HighsModelStatus.kTimeLimit", objective=-30.0,
                                                   col_value=[1.0, 2.0], row_dual=[0.0, -0.5, -1.0]))
    m, _, _ = wyndor()
    ph = PH.from_model(model=m)
    del log[:]
    r = ph.resolve()
    assert [c[0] for c in log] == ["run", "getModelStatus", "getInfoValue", "getInfoValue", "getSolution",
                                   "getInfoValue", "getBasis"]
    assert [c[1] for c in log if c[0] == "getInfoValue"] == [
        "objective_function_value", "primal_solution_status", "simplex_iteration_count"]
    assert r.status == "time_limit"
    assert r.objective == 30.0
    assert r.primals == [1.0, 2.0]
    assert r.duals == [0.0, 0.5, 1.0]  # turned to the maximised model's sense
    assert r.iterations == 11


def integer_wyndor():
    m, x, y = wyndor()
    m.add(x == m.integer("k", 0, 4))
    return m


def quadratic_wyndor():
    m, x, y = wyndor()
    m.maximize(3 * x + 5 * y - x * x)
    return m


LP_LIMITED_RUNS = [("getRunTime",), ("setOptionValue", "time_limit", 5.0), ("run",),
                   ("getRunTime",), ("setOptionValue", "time_limit", 5.25), ("run",)]


@pytest.mark.parametrize(
    "build, kwargs, runs",
    [
        (lambda: wyndor()[0], {"time_limit": 5}, LP_LIMITED_RUNS),
        (quadratic_wyndor, {"time_limit": 5}, LP_LIMITED_RUNS),
        # HiGHS's MIP solver starts a clock of its own each run.
        (integer_wyndor, {"time_limit": 5}, [("run",), ("run",)]),
        (lambda: wyndor()[0], {"time_limit": math.inf}, [("run",), ("run",)]),
        (lambda: wyndor()[0], {}, [("run",), ("run",)]),
    ],
    ids=["lp", "qp", "mip", "inf", "none"],
)
def test_each_resolve_moves_the_limit_past_the_run_clock(monkeypatch, build, kwargs, runs):
    # The stand-in's run clock gains 0.25 s a run.
    log = install_with_updates(monkeypatch)
    ph = PH.from_model(model=build(), **kwargs)
    del log[:]
    ph.resolve()
    ph.resolve()
    assert [c for c in log if c[0] in ("getRunTime", "setOptionValue", "run")] == runs


@pytest.mark.parametrize(
    "text, status",
    [
        ("HighsModelStatus.kIterationLimit", "unknown"),
        ("HighsModelStatus.kInfeasible", "infeasible"),
        ("HighsModelStatus.kUnboundedOrInfeasible", "infeasible_or_unbounded"),
        ("HighsModelStatus.kUnbounded", "unbounded"),
        ("HighsModelStatus.kNotset", "unknown"),
    ],
)
def test_statuses_without_a_point(monkeypatch, text, status):
    install_with_updates(monkeypatch, Answer(status=text))
    m, _, _ = wyndor()
    r = PH.from_model(model=m).resolve()
    assert r.status == status
    assert r.objective is None and r.duals is None and r.nodes is None and r.gap is None
    with pytest.raises(ValueError, match="^No solution available$"):
        r.primals


def test_time_limit_without_a_valid_point_reports_none(monkeypatch):
    install_with_updates(monkeypatch, Answer(status="HighsModelStatus.kTimeLimit", primal_feasible=False))
    m, _, _ = wyndor()
    r = PH.from_model(model=m).resolve()
    assert r.status == "time_limit" and r.objective is None and r.duals is None


def test_unreadable_iteration_count_is_zero(monkeypatch):
    install_with_updates(monkeypatch, Answer(info={"simplex_iteration_count": "many"}))
    m, _, _ = wyndor()
    assert PH.from_model(model=m).resolve().iterations == 0


def test_failing_iteration_info_call_propagates(monkeypatch):
    install_with_updates(monkeypatch, Answer(failing_info=["simplex_iteration_count"]))
    m, _, _ = wyndor()
    with pytest.raises(RuntimeError, match="^no such info$"):
        PH.from_model(model=m).resolve()


def test_thread_counts_across_loads_keep_solving():
    # The thread count is process-wide: run in a process of its own.
    script = textwrap.dedent(
        """
        import kerno_opt as kx
        m = kx.Model("t")
        x = m.variable("x", 0, 2)
        m.maximize(3 * x + 5)
        out = [m.solve(threads=1).status]
        for n in (2, 2, 1):
            out.append(kx.PersistentHighs.from_model(model=m, threads=n).resolve().status)
        print(" ".join(out))
        """
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60,
                          env=child_env())
    assert done.returncode == 0, done.stderr
    assert done.stdout.split()[-4:] == ["optimal"] * 4


@pytest.mark.parametrize("load", ["from_model", "solve"])
def test_arrays_kept_by_the_package_outlive_the_load(monkeypatch, load):
    """HiGHS gets the form's own memory: a package that keeps passModel's
    arrays still reads the model after the object and its model are gone,
    and cannot write into them."""
    mod = make_module(Answer(col_value=[1.0, 1.0], row_dual=[0.0, 0.0]))
    kept = []
    monkeypatch.setattr(mod.Highs, "passModel", lambda self, *args: kept.append(args) or 0)
    monkeypatch.setitem(sys.modules, "highspy", mod)
    m = kx.Model("kept")
    # Model.solve's integer model would load a relaxed copy first.
    x = m.integer("x", 0, 3) if load == "from_model" else m.variable("x", 0, 3)
    y = m.variable("y", -1, 1)
    m.maximize(2 * x + 3 * y)
    m.add(x + y <= 2)
    m.add(x - y >= -1)
    if load == "from_model":
        ph = PH.from_model(model=m)
        # The object's own bounds and costs come back whole although the
        # package still holds the arrays they were lent to.
        assert ph.col_bounds() == ([0.0, -1.0], [3.0, 1.0])
        assert ph.row_bounds() == ([float("-inf"), -1.0], [2.0, float("inf")])
        assert ph.col_costs() == [-2.0, -3.0]
        del ph
    else:
        assert m.solve().values() == {"x": 1.0, "y": 1.0}
    del m, x, y
    gc.collect()
    _churn = [bytearray(b"\xff" * 4096) for _ in range(256)]
    (args,) = kept
    assert args[:6] == (2, 2, 4, 1, 1, 0.0)
    arrays = args[6:]
    assert [(a.tolist(), a.dtype.name) for a in arrays] == [
        ([-2.0, -3.0], "float64"), ([0.0, -1.0], "float64"), ([3.0, 1.0], "float64"),
        ([float("-inf"), -1.0], "float64"), ([2.0, float("inf")], "float64"),
        ([0, 2, 4], "int32"), ([0, 1, 0, 1], "int32"), ([1.0, 1.0, 1.0, -1.0], "float64"),
        ([1, 0] if load == "from_model" else [0, 0], "int32")]
    assert not any(a.flags.writeable for a in arrays)
    with pytest.raises(ValueError):
        arrays[0][0] = 5.0
