"""Which path answers Model.solve: the default by cones and problem type, the
solver name (lower-cased, unknown names to HiGHS), the routing of "ipopt",
and the relaxation shortcut for integer models."""

import math
import sys

import pytest

import kerno_opt as kx
from highs_stand_in import Answer, calls, install, loaded
from solver_stand_ins import install_casadi


def lp():
    m = kx.Model()
    x, y = m.variable("x", 0, 4), m.variable("y", 0, 4)
    m.maximize(x + y)
    m.add(2 * x + 2 * y <= 3)
    return m


def milp():
    """max x + y, 2x + 2y <= 3 over integers: the relaxation's 1.5 is not
    integral, the integer optimum is 1."""
    m = kx.Model()
    x, y = m.integer("x", 0, 4), m.integer("y", 0, 4)
    m.maximize(x + y)
    m.add(2 * x + 2 * y <= 3)
    return m


def qp():
    m = kx.Model()
    x = m.variable("x", -5, 5)
    m.minimize(x * x - 2 * x)
    return m


def miqp():
    """min (x - 2)^2 over the integers 0..5: the relaxation is already integral."""
    m = kx.Model()
    x = m.integer("x", 0, 5)
    m.minimize(x * x - 4 * x + 4)
    return m


def nlp():
    m = kx.Model()
    x = m.variable("x", 0, 3)
    m.minimize(-1 * kx.sin(x))
    return m


def cone_with_integer():
    """min t with t >= ||(x, y)||, x + y >= 1, x integer: as a continuous
    problem x = y = 1/2 and t = sqrt(1/2); with x integral t would be 1."""
    m = kx.Model()
    t, x, y = m.variable("t"), m.integer("x", -3, 3), m.variable("y")
    m.minimize(t)
    m.add(x + y >= 1)
    m.add_soc_cone([t, x, y])
    return m


@pytest.mark.parametrize(
    "build, problem_type, solver",
    [
        (lp, "LP", "HiGHS"),
        (milp, "MILP", "HiGHS"),
        (qp, "QP", "OSQP"),
        (miqp, "MIQP", "HiGHS"),
        (nlp, "NLP", "Ipopt"),
    ],
)
def test_default_solver_by_problem_type(build, problem_type, solver):
    m = build()
    assert m.problem_type == problem_type
    r = m.solve()
    assert r.status == "optimal" and r.solver == solver


def test_a_cone_selects_clarabel_which_solves_integers_as_continuous():
    r = cone_with_integer().solve()
    assert r.solver == "Clarabel" and r.status == "optimal"
    assert r.objective == pytest.approx(math.sqrt(0.5), abs=1e-6)
    assert r.primals[1] == pytest.approx(0.5, abs=1e-6)


@pytest.mark.parametrize(
    "name, solver",
    [
        ("OSQP", "OSQP"),
        ("Clarabel", "Clarabel"),
        ("HiGHS", "HiGHS"),
        ("SciPy", "SciPy/SLSQP"),
        ("slsqp", "SciPy/SLSQP"),
        ("IPOPT", "Ipopt"),
        ("gurobi", "HiGHS"),  # a name no path claims
        ("", "HiGHS"),
        (" osqp", "HiGHS"),  # no trimming
    ],
)
def test_solver_names_are_lower_cased_and_matched_exactly(name, solver):
    r = lp().solve(solver=name)
    assert r.solver == solver
    assert r.objective == pytest.approx(1.5, abs=1e-6)


@pytest.mark.parametrize("name, solver", [("osqp", "OSQP"), ("clarabel", "Clarabel"), ("ipopt", "Ipopt"),
                                          ("slsqp", "SciPy/SLSQP")])
def test_named_continuous_solvers_ignore_integrality(name, solver):
    r = milp().solve(solver=name)
    assert r.solver == solver
    assert r.objective == pytest.approx(1.5, abs=1e-6)
    assert r.nodes is None and r.gap is None


def objective_at(nlp, point):
    import casadi

    return float(casadi.Function("f", [nlp["x"]], [nlp["f"]])(point))


def test_ipopt_routes_by_the_nonlinear_test(monkeypatch):
    # The standard-form adapter never shows IPOPT the constant; the nonlinear
    # one builds the whole objective, constant included, and adds the
    # nonlinear constraints to g.
    m = kx.Model()
    x = m.variable("x", 1, 10)
    m.minimize(x + 5)
    seen = install_casadi(monkeypatch)
    r = m.solve(solver="ipopt")
    assert objective_at(seen["nlp"], [2.0]) == pytest.approx(2.0)
    assert "g" not in seen["nlp"] and r.objective == pytest.approx(6.0)
    m.add(kx.sin(x) <= 2)
    r = m.solve(solver="ipopt")
    assert objective_at(seen["nlp"], [2.0]) == pytest.approx(7.0)
    assert seen["nlp"]["g"].shape == (1, 1) and r.objective == pytest.approx(6.0)


@pytest.mark.parametrize("name", ["highs", "osqp"])
def test_nonlinear_objective_by_name_is_a_feasibility_problem(name):
    m = kx.Model()
    x = m.variable("x", 1, 2)
    m.minimize(kx.sin(x) + 5 * x + 7)
    r = m.solve(solver=name)
    assert r.status == "optimal" and r.objective == 0.0


# --- the relaxation shortcut, real HiGHS -----------------------------------

def test_integral_relaxation_is_the_answer():
    r = miqp().solve()
    assert r.solver == "HiGHS" and r.status == "optimal"
    assert r.primals == [2.0] and r.objective == pytest.approx(0.0, abs=1e-9)
    assert (r.nodes, r.gap, r.duals) == (0, 0.0, None)


def test_fractional_relaxation_runs_the_integer_solve():
    r = milp().solve()
    assert r.objective == pytest.approx(1.0) and sum(r.primals) == pytest.approx(1.0)
    assert all(v == round(v) for v in r.primals)


# --- the relaxation shortcut, observed on a stand-in highspy ---------------

def one_integer(upper=10):
    m = kx.Model()
    x = m.integer("x", 0, upper)
    z = m.variable("z", 0, 1)
    m.minimize(x + z)
    m.add(x + z >= 0)
    return m


def highs_objects(log):
    return sum(1 for c in log if c[0] == "Highs")


@pytest.mark.parametrize("x, rounded", [(2.0000004, 2.0), (1e-6, 0.0), (-1e-6, 0.0), (2.9999996, 3.0)])
def test_accepted_relaxation_rounds_integer_columns_only(monkeypatch, x, rounded):
    log = install(monkeypatch, Answer(objective=2.25, col_value=[x, 0.3], row_dual=[1.0]))
    r = one_integer().solve(solver="HiGHS")
    assert highs_objects(log) == 1 and loaded(log, "integer") == []
    assert r.primals == [rounded, 0.3]
    # The relaxation's own objective stands, not the rounded point's.
    assert r.objective == 2.25
    assert (r.nodes, r.gap, r.duals, r.iterations) == (0, 0.0, None, 11)
    assert r.basis() is not None


@pytest.mark.parametrize("x", [2.4, 2.0000011, math.nan])
def test_rejected_relaxation_runs_the_integer_solve(monkeypatch, x):
    log = install(monkeypatch, Answer(objective=2.25, col_value=[x, 0.3]))
    r = one_integer().solve()
    assert highs_objects(log) == 2
    assert loaded(log, "integer") == [0]
    assert (r.nodes, r.gap) == (7, 0.25)  # the integer solve's counters


@pytest.mark.parametrize("status", ["kTimeLimit", "kInfeasible", "kUnknown"])
def test_relaxation_without_optimum_is_rejected(monkeypatch, status):
    log = install(monkeypatch, Answer(status=status, objective=1.0, col_value=[1.0, 0.0]))
    one_integer().solve()
    assert highs_objects(log) == 2


def test_relaxation_errors_are_discarded(monkeypatch):
    log = install(monkeypatch, Answer(objective=1.0, col_value=[1.0, 0.0]))
    highs = sys.modules["highspy"].Highs
    runs = []

    def run(self):
        runs.append(self)
        if len(runs) == 1:
            raise RuntimeError("relaxation failed")

    monkeypatch.setattr(highs, "run", run)
    r = one_integer().solve()
    assert highs_objects(log) == 2 and r.status == "optimal" and r.nodes == 7


def test_relaxation_interrupt_is_not_swallowed(monkeypatch):
    install(monkeypatch, Answer(objective=1.0, col_value=[1.0, 0.0]))

    def run(self):
        raise KeyboardInterrupt

    monkeypatch.setattr(sys.modules["highspy"].Highs, "run", run)
    with pytest.raises(KeyboardInterrupt):
        one_integer().solve()


@pytest.mark.parametrize("count, tried", [(4000, True), (4001, False)])
def test_shortcut_only_up_to_4000_columns(monkeypatch, count, tried):
    m = kx.Model()
    xs = m.integers("x", count, 0, 1)
    m.minimize(xs[0])
    log = install(monkeypatch, Answer(objective=0.0))
    r = m.solve()
    integrality = loaded(log, "integer")
    assert highs_objects(log) == 1
    assert (integrality == []) == tried
    assert r.nodes == (0 if tried else 7)


@pytest.mark.parametrize("name", ["osqp", "clarabel", "scipy", "slsqp", "ipopt"])
def test_excluded_names_never_run_the_relaxation(monkeypatch, name):
    log = install(monkeypatch)
    one_integer().solve(solver=name)
    assert highs_objects(log) == 0


def test_continuous_model_never_runs_the_relaxation(monkeypatch):
    log = install(monkeypatch, Answer(objective=0.0, col_value=[0.5]))
    m = kx.Model()
    m.minimize(m.variable("x", 0, 1))
    m.solve()
    assert highs_objects(log) == 1
