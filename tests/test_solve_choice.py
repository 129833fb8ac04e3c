"""Which path answers Model.solve: the default by cones and problem type, the
solver name (lower-cased, unknown names to HiGHS), the routing of "ipopt",
and the relaxation shortcut for integer models."""

import math
import sys
import warnings

import pytest

import kerno_opt as kx
from helpers import left_out_text, miqp_text, runtime_warnings, warns_exactly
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
    with warns_exactly(left_out_text("Clarabel", "integrality")):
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
    with warns_exactly(left_out_text(solver, "integrality")):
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
    with warns_exactly(left_out_text({"highs": "HiGHS", "osqp": "OSQP"}[name], "nonlinear objective")):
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
    # The objective is the model's at the rounded point, not the relaxation's.
    assert r.objective == 0.0 + rounded + 0.3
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


@pytest.mark.parametrize("name, path", [("osqp", "OSQP"), ("clarabel", "Clarabel"), ("scipy", "SciPy/SLSQP"),
                                        ("slsqp", "SciPy/SLSQP"), ("ipopt", "Ipopt")])
def test_excluded_names_never_run_the_relaxation(monkeypatch, name, path):
    log = install(monkeypatch)
    with warns_exactly(left_out_text(path, "integrality")):
        one_integer().solve(solver=name)
    assert highs_objects(log) == 0


def test_continuous_model_never_runs_the_relaxation(monkeypatch):
    log = install(monkeypatch, Answer(objective=0.0, col_value=[0.5]))
    m = kx.Model()
    m.minimize(m.variable("x", 0, 1))
    m.solve()
    assert highs_objects(log) == 1


def test_rounded_point_that_breaks_a_row_runs_the_integer_solve():
    # The relaxation gives x = 1.0000005; rounded to 1, the row misses by 5.
    m = kx.Model()
    x = m.integer("x", 0, 10)
    m.add(1e7 * x >= 1e7 + 5)
    m.minimize(x)
    r = m.solve()
    assert r.status == "optimal" and r.primals == [2.0] and r.objective == 2.0
    m.add(1e7 * x <= 1e7 + 5)  # 1e7 x = 1e7 + 5 has no integer solution
    assert m.solve().status == "infeasible"


def integer_and_free(z_upper=math.inf):
    """min x + z, x integer in [0, 10], z continuous, row x + z >= 2.5."""
    m = kx.Model()
    x = m.integer("x", 0, 10)
    z = m.variable("z", -5, z_upper)
    m.minimize(x + z)
    m.add(x + z >= 2.5)
    return m


@pytest.mark.parametrize(
    "point, z_upper, accepted",
    [
        ([2.0000004, 0.4999995], math.inf, True),  # the row misses by 5e-7
        ([2.0000004, 0.4999985], math.inf, False),  # by 1.5e-6
        ([2.0, 0.5000009], 0.5, True),  # z's upper bound exceeded by 9e-7
        ([2.0, 0.5000011], 0.5, False),  # by 1.1e-6
        ([2.0, 0.5, 7.0], math.inf, False),  # a point of another length
    ],
)
def test_shortcut_needs_the_rounded_point_within_every_row_and_bound(monkeypatch, point, z_upper, accepted):
    log = install(monkeypatch, Answer(objective=2.5, col_value=point))
    r = integer_and_free(z_upper).solve()
    assert highs_objects(log) == (1 if accepted else 2)
    assert r.nodes == (0 if accepted else 7)
    if accepted:
        assert r.primals == [2.0, point[1]]


# --- what a path leaves out: one RuntimeWarning per solve --------------------

def circle():
    """max x + y over [0, 2]^2 with x*x + y*y <= 1: the optimum is sqrt(2);
    without the nonlinear row it is 4."""
    m = kx.Model()
    x, y = m.variable("x", 0, 2), m.variable("y", 0, 2)
    m.add(x * x + y * y <= 1)
    m.maximize(x + y)
    return m


@pytest.mark.parametrize("name, path", [("highs", "HiGHS"), ("osqp", "OSQP"), ("clarabel", "Clarabel"),
                                        ("slsqp", "SciPy/SLSQP")])
def test_path_without_the_nonlinear_row_keeps_its_answer_and_warns(name, path):
    r, texts = runtime_warnings(lambda: circle().solve(solver=name))
    assert texts == [left_out_text(path, "nonlinear constraints")]
    assert r.status == "optimal" and r.objective == pytest.approx(4.0, abs=1e-6)


def test_ipopt_solves_the_nonlinear_row_without_a_warning():
    r, texts = runtime_warnings(lambda: circle().solve())
    assert texts == [] and r.solver == "Ipopt"
    assert r.objective == pytest.approx(math.sqrt(2.0), abs=1e-6)


def everything(integer=True, objective="sin"):
    """One model of every kind of content: a nonlinear objective (or a
    quadratic one), a nonlinear row, a cone and an integer variable."""
    m = kx.Model()
    t, y = m.variable("t", 0, 4), m.variable("y", 0, 1)
    x = m.integer("x", 0, 3) if integer else m.variable("x", 0, 3)
    m.minimize({"sin": -1 * kx.sin(x) + t, "quad": x * x - 3 * x + t, "linear": t - x}[objective])
    m.add(x * y <= 2)
    m.add_soc_cone([t, x, y])
    return m


@pytest.mark.parametrize(
    "build, options, texts",
    [
        (lambda: everything(), {"solver": "osqp"},
         [left_out_text("OSQP", "nonlinear objective", "nonlinear constraints", "cones", "integrality")]),
        (lambda: everything(), {"solver": "highs"},
         [left_out_text("HiGHS", "nonlinear objective", "nonlinear constraints", "cones")]),
        (lambda: everything(), {"solver": "ipopt"}, [left_out_text("Ipopt", "cones", "integrality")]),
        (lambda: everything(), {}, [left_out_text("Clarabel", "nonlinear objective", "nonlinear constraints",
                                                  "integrality")]),
        (lambda: everything(integer=False), {"solver": "gurobi"},
         [left_out_text("HiGHS", "nonlinear objective", "nonlinear constraints", "cones")]),
        # HiGHS refuses integer columns with a Hessian; the relaxation is not integral.
        (lambda: everything(objective="quad"), {"solver": "highs"},
         [left_out_text("HiGHS", "nonlinear constraints", "cones") + "; " + miqp_text("HiGHS")]),
        (lambda: cone_with_integer(), {}, [left_out_text("Clarabel", "integrality")]),
        (lambda: milp(), {"solver": "slsqp"}, [left_out_text("SciPy/SLSQP", "integrality")]),
        (lambda: nlp(), {"solver": "slsqp"}, [left_out_text("SciPy/SLSQP", "nonlinear objective")]),
    ],
)
def test_warning_names_the_path_and_each_kind_left_out(build, options, texts):
    _, found = runtime_warnings(lambda: build().solve(**options))
    assert found == texts


def cone_only():
    m = kx.Model()
    t, x = m.variable("t"), m.variable("x", 1, 2)
    m.add_soc_cone([t, x])
    m.minimize(t)
    return m


# miqp's relaxation is integral: the shortcut answers the integer model.
@pytest.mark.parametrize("build", [lp, milp, qp, miqp, nlp, cone_only])
def test_a_path_that_takes_the_whole_model_does_not_warn(build):
    r, texts = runtime_warnings(lambda: build().solve())
    assert texts == [] and r.status == "optimal"


def test_miqp_that_highs_cannot_solve_warns():
    # min (x - 2.5)^2 over the integers 0..5: the relaxation's 2.5 is not
    # integral, and HiGHS takes no integer columns with a quadratic objective.
    m = kx.Model()
    x = m.integer("x", 0, 5)
    m.minimize(x * x - 5 * x)
    r, texts = runtime_warnings(m.solve)
    assert texts == [miqp_text("HiGHS")]
    assert r.solver == "HiGHS" and r.status == "unknown"


def test_warning_as_error_propagates_and_leaves_the_model_usable():
    m = circle()
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        with pytest.raises(RuntimeWarning, match="^HiGHS leaves out part of this model: nonlinear constraints;"):
            m.solve(solver="highs")
    assert m.num_vars == 2
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        assert m.solve(solver="highs").objective == pytest.approx(4.0)
