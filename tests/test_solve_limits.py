"""The answers at the edges of a solve: option values HiGHS refuses and time
limits the module refuses, one time limit across the relaxation shortcut and
the full solve, time-limited points that are no solution, the shortcut's
objective at its rounded point, models without columns, and LPs handed to
HiGHS without integrality."""

import math
import sys
import types
import warnings

import pytest

import kerno_opt as kx
from highs_stand_in import Answer, calls, install

PH = kx.PersistentHighs


def two_var_lp():
    """min x + 2y, x + y >= 2, x, y >= 0: optimum 2 at (2, 0)."""
    m = kx.Model()
    x, y = m.variable("x", 0), m.variable("y", 0)
    m.add(x + y >= 2)
    m.minimize(x + 2 * y)
    return m


def fractional_mip():
    """max x + y, 2x + 2y <= 3 over integers: the relaxation's 1.5 is not
    integral, so the full integer solve follows it."""
    m = kx.Model()
    x, y = m.integer("x", 0, 4), m.integer("y", 0, 4)
    m.add(2 * x + 2 * y <= 3)
    m.maximize(x + y)
    return m


# --- option values refused ---------------------------------------------------

REFUSED_BY_HIGHS = [
    ({"solver_method": "simplx"}, "solver_method='simplx' is refused: HiGHS does not take it for its option 'solver'"),
    ({"gap": -1}, "gap=-1.0 is refused: HiGHS does not take it for its option 'mip_rel_gap'"),
    ({"parallel": "sometimes"}, "parallel='sometimes' is refused: HiGHS does not take it for its option 'parallel'"),
    ({"simplex_scale_strategy": 99},
     "simplex_scale_strategy=99 is refused: HiGHS does not take it for its option 'simplex_scale_strategy'"),
    ({"run_crossover": "sometimes"},
     "run_crossover='sometimes' is refused: HiGHS does not take it for its option 'run_crossover'"),
]


@pytest.mark.parametrize("model", [two_var_lp, fractional_mip])
@pytest.mark.parametrize("kwargs, message", REFUSED_BY_HIGHS)
def test_a_value_highs_refuses_raises(model, kwargs, message):
    with pytest.raises(ValueError) as err:
        model().solve(**kwargs)
    assert str(err.value) == message


def test_persistent_highs_refuses_the_gap_highs_refuses():
    with pytest.raises(ValueError) as err:
        PH.from_model(model=two_var_lp(), gap=-1)
    assert str(err.value) == "gap=-1.0 is refused: HiGHS does not take it for its option 'mip_rel_gap'"


def test_a_refused_option_stops_before_the_model_is_loaded_or_run(monkeypatch):
    log = install(monkeypatch)
    stand_in = sys.modules["highspy"]

    def refuse_parallel(self, name, value):
        self._record("setOptionValue", name, value)
        return -1 if name == "parallel" else 0  # HighsStatus.kError

    monkeypatch.setattr(stand_in.Highs, "setOptionValue", refuse_parallel)
    with pytest.raises(ValueError, match="^parallel='on' is refused"):
        two_var_lp().solve(parallel="on")
    assert calls(log, "passModel") == calls(log, "run") == []


def test_an_option_refused_by_highs_is_still_ignored_by_the_other_paths():
    r = two_var_lp().solve(solver="osqp", gap=-1, solver_method="simplx")
    assert r.status == "optimal" and r.solver == "OSQP"


class Tripwire(types.ModuleType):
    """A solver package that must not be touched."""

    def __getattr__(self, name):
        raise AssertionError(f"{self.__name__}.{name} reached")


@pytest.fixture
def no_packages(monkeypatch):
    for name in ("highspy", "osqp", "clarabel", "casadi", "scipy.optimize"):
        monkeypatch.setitem(sys.modules, name, Tripwire(name))


def every_time_limit_path():
    """Each entry that takes a time limit, as a call of that time limit."""
    def model_solve(solver):
        return lambda t: two_var_lp().solve(solver=solver, time_limit=t)

    x = kx.Model().variable("x")
    return [
        ("highs", model_solve("highs")),
        ("osqp", model_solve("osqp")),
        ("clarabel", model_solve("clarabel")),
        ("ipopt", model_solve("ipopt")),
        ("slsqp", model_solve("slsqp")),
        ("default mip", lambda t: fractional_mip().solve(time_limit=t)),
        ("minimize", lambda t: kx.minimize(x, [x >= 1], time_limit=t)),
        ("maximize", lambda t: kx.maximize(x * x, [x <= 1], time_limit=t)),
        ("from_model", lambda t: PH.from_model(model=two_var_lp(), time_limit=t)),
    ]


@pytest.mark.parametrize("value, shown", [(float("nan"), "nan"), (-5, "-5.0"), (-1e-300, "-1e-300")])
@pytest.mark.parametrize("path, run", every_time_limit_path(), ids=[p for p, _ in every_time_limit_path()])
def test_nan_or_negative_time_limit_is_refused_before_any_package(no_packages, path, run, value, shown):
    with pytest.raises(ValueError) as err:
        run(value)
    assert str(err.value) == f"time_limit={shown} is refused: a time limit is 0 or more seconds"


@pytest.mark.parametrize("value", [0.0, math.inf])
def test_zero_and_infinite_time_limits_stay_legal(value):
    r = fractional_mip().solve(time_limit=value)
    assert r.status == ("time_limit" if value == 0.0 else "optimal")
    ph = PH.from_model(model=two_var_lp(), time_limit=value)
    assert ph.resolve().status == ("time_limit" if value == 0.0 else "optimal")


# --- one time limit for the relaxation and the full solve ---------------------

@pytest.fixture
def clock(monkeypatch):
    """time.perf_counter reads the given values, one per call."""
    import time as time_module

    def set_readings(*values):
        readings = iter(values)
        monkeypatch.setattr(time_module, "perf_counter", lambda: next(readings))

    return set_readings


def rejected_relaxation(monkeypatch):
    # The relaxation's x = 0.5 is not integral: the full solve runs.
    return install(monkeypatch, Answer(objective=-1.0, col_value=[1.0, 0.0],
                                       relaxation=Answer(objective=-1.5, col_value=[0.5, 1.0])))


def time_limits_set(log):
    return [v for k, v in calls(log, "setOptionValue") if k == "time_limit"]


def test_the_full_solve_gets_what_the_relaxation_left(monkeypatch, clock):
    log = rejected_relaxation(monkeypatch)
    # Attempt from 0 to 3 s (its adapter's own run inside); the full solve
    # from 10 to 11.5 s.
    clock(0.0, 0.0, 3.0, 3.0, 10.0, 11.5)
    r = fractional_mip().solve(time_limit=5.0)
    assert time_limits_set(log) == [5.0, 2.0]
    assert r.status == "optimal" and r.solve_time == 1.5 + 3.0
    assert (r.objective, r.primals) == (1.0, [1.0, 0.0])


def test_no_time_left_ends_the_solve_without_a_second_run(monkeypatch, clock):
    log = rejected_relaxation(monkeypatch)
    clock(0.0, 0.0, 6.0, 6.0)
    r = fractional_mip().solve(time_limit=5.0)
    assert time_limits_set(log) == [5.0]
    assert len(calls(log, "run")) == 1
    assert r.status == "time_limit" and r.solver == "HiGHS" and r.solve_time == 6.0
    assert (r.objective, r.duals, r.nodes, r.gap, r.iterations, r.basis()) == (None, None, 0, math.inf, 11, None)
    with pytest.raises(ValueError, match="^No solution available$"):
        r.primals


def test_without_a_time_limit_the_solve_time_counts_both_runs(monkeypatch, clock):
    log = rejected_relaxation(monkeypatch)
    clock(0.0, 0.0, 3.0, 3.0, 10.0, 11.5)
    r = fractional_mip().solve()
    assert time_limits_set(log) == [] and len(calls(log, "run")) == 2
    assert r.solve_time == 1.5 + 3.0


def test_an_accepted_relaxation_keeps_its_own_time(monkeypatch, clock):
    log = install(monkeypatch, Answer(objective=-1.0, col_value=[1.0, 0.0]))
    clock(0.0, 0.0, 3.0, 3.0)
    r = fractional_mip().solve(time_limit=5.0)
    assert time_limits_set(log) == [5.0] and len(calls(log, "run")) == 1
    assert r.status == "optimal" and r.solve_time == 3.0 and r.nodes == 0


def test_a_real_zero_time_limit_on_a_mip_ends_at_the_relaxation():
    r = fractional_mip().solve(time_limit=0.0)
    assert r.status == "time_limit" and r.objective is None and (r.nodes, r.gap) == (0, math.inf)


# --- a time-limited point that is no solution -----------------------------------

def test_a_time_limited_lp_without_a_feasible_point_reports_none():
    r = two_var_lp().solve(time_limit=0.0)
    assert r.status == "time_limit"
    assert (r.objective, r.duals) == (None, None)
    with pytest.raises(ValueError, match="^No solution available$"):
        r.primals


def test_a_time_limited_resolve_without_a_feasible_point_reports_none():
    ph = PH.from_model(model=two_var_lp(), time_limit=0.0)
    r = ph.resolve()
    assert r.status == "time_limit"
    assert (r.objective, r.duals) == (None, None)
    with pytest.raises(ValueError, match="^No solution available$"):
        r.primals


@pytest.mark.parametrize("feasible", [True, False])
def test_a_time_limited_point_is_read_only_when_highs_calls_it_feasible(monkeypatch, feasible):
    log = install(monkeypatch, Answer(status="kTimeLimit", objective=4.0, col_value=[2.0, 1.0], row_dual=[1.0],
                                      primal_feasible=feasible))
    r = two_var_lp().solve()
    assert r.status == "time_limit"
    assert calls(log, "getInfoValue")[:2] == [("objective_function_value",), ("primal_solution_status",)]
    if feasible:
        assert (r.objective, r.primals, r.duals) == (4.0, [2.0, 1.0], [1.0])
    else:
        assert (r.objective, r.duals) == (None, None) and calls(log, "getSolution") == []


# --- the relaxation's objective at its rounded point -----------------------------

def shortcut_model(maximize, quadratic, constant):
    """x integer, x >= 1 + 5e-7: the relaxation's x = 1.0000005 rounds to 1,
    where a cost of 1e7 makes the two objectives differ by 5."""
    m = kx.Model()
    x = m.integer("x", 0, 10)
    m.add(x >= 1 + 5e-7)
    cost = 1e7 * (x * x) if quadratic else 1e7 * x
    if maximize:
        m.maximize(-1 * cost + constant)
    else:
        m.minimize(cost + constant)
    return m


@pytest.mark.parametrize("maximize", [False, True])
@pytest.mark.parametrize("quadratic", [False, True])
@pytest.mark.parametrize("constant", [0.0, 3.0])
def test_the_shortcut_reports_the_objective_at_its_rounded_point(maximize, quadratic, constant):
    r = shortcut_model(maximize, quadratic, constant).solve()
    assert r.status == "optimal" and r.primals == [1.0] and (r.nodes, r.gap) == (0, 0.0)
    expected = 1e7 + constant if not maximize else -1e7 + constant
    assert r.objective == expected


def test_the_rounded_objective_sums_costs_and_both_halves_of_the_hessian(monkeypatch):
    install(monkeypatch, Answer(objective=99.0, col_value=[2.0000004, 0.5], row_dual=[0.0]))
    m = kx.Model()
    x, z = m.integer("x", 0, 5), m.variable("z", 0, 1)
    m.add(x + z >= 0)
    m.minimize(3 * x + z + x * x + 2 * (x * z) + 4 * (z * z) + 7)
    r = m.solve()
    assert r.primals == [2.0, 0.5]
    assert r.objective == pytest.approx(3 * 2 + 0.5 + 4 + 2 * 2 * 0.5 + 4 * 0.25 + 7, abs=1e-12)


# --- a model without variables -------------------------------------------------

def without_variables(holds, maximize=False):
    m = kx.Model()
    m.add(kx.sum([]) <= (5 if holds else -1))
    if maximize:
        m.maximize(kx.sum([]) + 5)
    else:
        m.minimize(5)
    return m


def resolved(m):
    return PH.from_model(model=m).resolve()


@pytest.mark.parametrize("maximize", [False, True])
@pytest.mark.parametrize(
    "solve, solver, duals",
    [
        (lambda m: m.solve(), "HiGHS", [0.0]),
        (lambda m: m.solve(solver="highs"), "HiGHS", [0.0]),
        (lambda m: m.solve(solver="osqp"), "OSQP", [0.0]),
        (lambda m: m.solve(solver="clarabel"), "Clarabel", None),
        (lambda m: m.solve(solver="ipopt"), "Ipopt", None),
        (lambda m: m.solve(solver="slsqp"), "SciPy/SLSQP", None),
        (lambda m: m.solve(eliminate_redundant=True), "HiGHS", [0.0]),
        (resolved, "HiGHS", [0.0]),
    ],
    ids=["default", "highs", "osqp", "clarabel", "ipopt", "slsqp", "presolved", "persistent"],
)
def test_a_model_without_variables_is_answered_by_its_rows(solve, solver, duals, maximize):
    r = solve(without_variables(True, maximize))
    assert (r.status, r.objective, r.solver, r.primals, r.duals) == ("optimal", 5.0, solver, [], duals)
    r = solve(without_variables(False, maximize))
    assert (r.status, r.objective, r.solver, r.duals) == ("infeasible", None, solver, None)
    with pytest.raises(ValueError, match="^No solution available$"):
        r.primals


def test_a_model_without_variables_or_rows_is_optimal_on_every_path():
    m = kx.Model()
    m.minimize(5)
    for r in [m.solve(solver=s) for s in ("highs", "osqp", "clarabel", "ipopt", "slsqp")] + [resolved(m)]:
        assert (r.status, r.objective, r.primals) == ("optimal", 5.0, [])


def test_persistent_rows_without_variables_follow_their_updates():
    ph = PH.from_model(model=without_variables(False))
    assert ph.resolve().status == "infeasible"
    ph.update_row_bounds([0], [-1.0], [1.0])
    assert ph.resolve().status == "optimal" and ph.resolve().objective == 5.0


@pytest.mark.parametrize("bound, status", [(-1e-8, "optimal"), (-1e-6, "infeasible")])
def test_a_constant_row_holds_within_the_feasibility_tolerance(bound, status):
    m = kx.Model()
    m.add(kx.sum([]) <= bound)
    m.minimize(5)
    assert m.solve().status == status


@pytest.mark.parametrize("fn", [kx.minimize, kx.maximize])
def test_minimize_and_maximize_without_variables_agree(fn):
    # They always make x0, which no expression uses.
    r = fn(5)
    assert (r.status, r.objective, r.var_names_list) == ("optimal", 5.0, ["x0"])
    r = fn(5, [kx.sum([]) <= -1])
    assert (r.status, r.objective) == ("infeasible", None)


# --- an LP reaches HiGHS without integrality ---------------------------------------

NON_EMPTY_INTEGRALITY = "No semi-integer/integer variables in model with non-empty integrality"


def test_a_verbose_lp_solve_has_no_integrality_line(capfd):
    quiet = two_var_lp().solve()
    capfd.readouterr()
    r = two_var_lp().solve(verbose=True)
    out = capfd.readouterr().out
    assert "Model status" in out and NON_EMPTY_INTEGRALITY not in out
    assert (r.status, r.objective, r.primals, r.duals) == (quiet.status, quiet.objective, quiet.primals, quiet.duals)


def test_a_verbose_persistent_lp_has_no_integrality_line(capfd):
    quiet = PH.from_model(model=two_var_lp()).resolve()
    capfd.readouterr()
    ph = PH.from_model(model=two_var_lp(), verbose=True)
    first, second = ph.resolve(), ph.resolve()
    out = capfd.readouterr().out
    assert "Model status" in out and NON_EMPTY_INTEGRALITY not in out
    for r in (first, second):
        assert (r.status, r.objective, r.primals) == (quiet.status, quiet.objective, quiet.primals)


def test_integer_columns_keep_their_integrality(capfd):
    r = fractional_mip().solve(verbose=True)
    out = capfd.readouterr().out
    assert (r.status, r.objective) == ("optimal", 1.0) and NON_EMPTY_INTEGRALITY not in out
    # The relaxation loads without integrality; the integer solve with it.
    r = PH.from_model(model=fractional_mip()).resolve()
    assert (r.status, r.objective) == ("optimal", 1.0)


def test_only_an_lp_load_clears_the_integrality(monkeypatch):
    log = install(monkeypatch, Answer(col_value=[2.0, 0.0], row_dual=[1.0]))
    two_var_lp().solve()
    names = [c[0] for c in log]
    assert names[names.index("passModel") + 1] == "changeColIntegrality"
    assert calls(log, "changeColIntegrality") == [(0, "kContinuous")]
    del log[:]
    PH.from_model(model=fractional_mip())
    assert calls(log, "changeColIntegrality") == []
