"""What every solving path shares, checked on each with the real package:
known optima, cross terms of the Hessian, the model's own objective value
(constant and sense included), duals in one convention, the statuses of
infeasible and unbounded models, and the refusal of NaN and infinite
coefficients by every solving entry."""

import json
import math
import subprocess
import warnings
import sys

import pytest

import kerno_opt as kx
from helpers import REFUSED_DATA, child_env

PATHS = ["highs", "osqp", "clarabel", "ipopt", "slsqp"]
NAMES = {"highs": "HiGHS", "osqp": "OSQP", "clarabel": "Clarabel", "ipopt": "Ipopt", "slsqp": "SciPy/SLSQP"}


def cross_terms(maximize=False):
    """min x^2 + xy + y^2 - 3x - 3y: the gradient 2x + y - 3, x + 2y - 3
    vanishes at (1, 1), where the value is -3."""
    m = kx.Model()
    x, y = m.variable("x"), m.variable("y")
    q = x * x + x * y + y * y - 3 * x - 3 * y
    if maximize:
        m.maximize(-1 * q)
    else:
        m.minimize(q)
    return m


def production(constant=0.0):
    """max 5x + 4y s.t. 6x + 4y <= 24 (a), x + 2y <= 6 (b), x, y >= 0.
    Both rows bind at x = 3, y = 1.5 (profit 21); the shadow prices solve
    6u + v = 5, 4u + 2v = 4: u = 0.75, v = 0.5."""
    m = kx.Model("production")
    x = m.variable("x", 0)
    y = m.variable("y", 0)
    m.maximize(5 * x + 4 * y + constant)
    m.add(6 * x + 4 * y <= 24, name="a")
    m.add(x + 2 * y <= 6, name="b")
    return m


@pytest.mark.parametrize("solver", PATHS)
@pytest.mark.parametrize("maximize", [False, True])
def test_cross_terms_count_once_on_every_path(solver, maximize):
    r = cross_terms(maximize).solve(solver=solver)
    assert r.status == "optimal" and r.solver == NAMES[solver]
    assert r.objective == pytest.approx(3.0 if maximize else -3.0, abs=1e-6)
    assert r.primals == pytest.approx([1.0, 1.0], abs=1e-5)


@pytest.mark.parametrize("solver", PATHS)
def test_maximised_model_reports_its_own_objective_with_the_constant(solver):
    r = production(constant=10.0).solve(solver=solver)
    assert r.status == "optimal"
    assert r.objective == pytest.approx(31.0, abs=1e-6)
    assert r.primals == pytest.approx([3.0, 1.5], abs=1e-5)


@pytest.mark.parametrize("solver", ["highs", "osqp"])
def test_shadow_prices_of_a_maximised_model_are_positive(solver):
    r = production().solve(solver=solver)
    assert r.duals[:2] == pytest.approx([0.75, 0.5], abs=1e-6)
    # The same model minimised as -profit: each rate is the minimised
    # objective's, so the signs turn.
    m = kx.Model()
    x, y = m.variable("x", 0), m.variable("y", 0)
    m.minimize(-5 * x - 4 * y)
    m.add(6 * x + 4 * y <= 24)
    m.add(x + 2 * y <= 6)
    assert m.solve(solver=solver).duals[:2] == pytest.approx([-0.75, -0.5], abs=1e-6)


def test_osqp_duals_cover_the_bound_rows_in_the_same_convention():
    # max 3x + 2y, x + y <= 4, x, y in [0, 10]: x = 4, y = 0. Raising y's
    # lower bound by one costs 3 - 2 = 1 of profit; the row's rate is 3.
    m = kx.Model()
    x, y = m.variable("x", 0, 10), m.variable("y", 0, 10)
    m.maximize(3 * x + 2 * y)
    m.add(x + y <= 4)
    r = m.solve(solver="osqp")
    assert len(r.duals) == 1 + 2
    assert r.duals == pytest.approx([3.0, 0.0, -1.0], abs=1e-6)


@pytest.mark.parametrize("solver", ["clarabel", "ipopt", "slsqp"])
def test_paths_without_duals(solver):
    r = production().solve(solver=solver)
    assert r.duals is None and r.nodes is None and r.gap is None and r.basis() is None


def infeasible():
    m = kx.Model()
    x = m.variable("x", 0, 10)
    m.minimize(x * x + x)
    m.add(x >= 5)
    m.add(x <= 2)
    return m


def unbounded():
    m = kx.Model()
    x = m.variable("x")
    m.minimize(-1 * x + 0 * (x * x))
    return m


@pytest.mark.parametrize("solver", ["highs", "osqp", "clarabel", "ipopt"])
@pytest.mark.parametrize("build, status", [(infeasible, "infeasible"), (unbounded, "unbounded")])
def test_infeasible_and_unbounded_models(solver, build, status):
    r = build().solve(solver=solver)
    assert r.status == status and not r.is_optimal
    assert r.objective is None and r.duals is None
    with pytest.raises(ValueError, match="^No solution available$"):
        r.primals


def test_slsqp_reports_its_last_point_whatever_the_outcome():
    r = infeasible().solve(solver="slsqp")
    assert r.status == "unknown"
    assert len(r.primals) == 1 and math.isfinite(r.objective)


@pytest.mark.parametrize("solver", PATHS)
def test_solve_time_is_measured_and_names_kept(solver):
    r = production().solve(solver=solver)
    assert 0.0 < r.solve_time < 30.0
    assert r.var_names_list == ["x", "y"]
    assert r.values() == pytest.approx({"x": 3.0, "y": 1.5}, abs=1e-5)
    assert isinstance(r.iterations, int)


# sys.modules' look-up reads the module's __spec__, which may be Python code
# that solves, importing and keeping modules the solve had not kept yet: the
# list of kept modules grew while the outer look-up was reading an entry of
# it (a use after free that AddressSanitizer reports). In a child, whose
# sys.modules the module may change.
SPEC_THAT_SOLVES = """
import json, sys, types
import time as real_time
import kerno_opt as kx

def lp():
    m = kx.Model()
    x = m.variable("x", 0, 1)
    m.maximize(x)
    return m

lp().solve()  # time, highspy and numpy imported and kept
nested = []

class SolvingSpec(types.ModuleType):
    @property
    def __spec__(self):
        if not nested:  # once: Clarabel's path keeps clarabel and scipy.sparse too
            nested.append(None)
            nested[0] = lp().solve(solver="clarabel").status
        return real_time.__spec__

    def __getattr__(self, name):
        return getattr(real_time, name)

sys.modules["time"] = SolvingSpec("time")
r = lp().solve()
print("REPORT", json.dumps([r.status, r.objective, nested]), flush=True)
"""


def test_a_solve_inside_the_module_lookup_of_another_leaves_both_right():
    child = subprocess.run([sys.executable, "-c", SPEC_THAT_SOLVES], capture_output=True, text=True,
                           env=child_env(), timeout=120)
    reports = [line for line in child.stdout.splitlines() if line.startswith("REPORT ")]
    assert reports, child.stderr[-3000:]
    assert json.loads(reports[-1][len("REPORT "):]) == ["optimal", 1.0, ["optimal"]]


# --- Numbers no solver can take: refused before any solver package --------

NAN, INF = math.nan, math.inf
PACKAGES = ("highspy", "osqp", "clarabel", "scipy", "scipy.optimize", "scipy.sparse", "casadi", "numpy")
NAN_VALUE, INF_COEF, INF_CONST, NO_VALUE = "nan_value", "infinite_coefficient", "infinite_constant", "impossible_bound"


@pytest.fixture
def no_solver_packages(monkeypatch):
    """Any import of a solver package fails: the refusal must come first."""
    for name in PACKAGES:
        monkeypatch.setitem(sys.modules, name, None)


# (objective, constraints) over the variables x0 and x1, the first finding
# and its validate() category. The names are those minimize gives, so every
# entry reads alike.
BAD_DATA = [
    (lambda x, y: NAN * x + y, lambda x, y: [], "The objective has a NaN coefficient on variable 'x0'", NAN_VALUE),
    (lambda x, y: -INF * x + y, lambda x, y: [], "The objective has an infinite coefficient on variable 'x0'",
     INF_COEF),
    (lambda x, y: x * y * NAN + x, lambda x, y: [],
     "The objective has a NaN coefficient on the product of 'x0' and 'x1'", NAN_VALUE),
    (lambda x, y: x + y + NAN, lambda x, y: [], "The objective has a NaN constant", NAN_VALUE),
    (lambda x, y: kx.sin(x) * NAN, lambda x, y: [], "The objective has a NaN coefficient on a nonlinear term",
     NAN_VALUE),
    (lambda x, y: x, lambda x, y: [x + y <= NAN], "Constraint 'constraint_0' has a NaN right-hand side", NAN_VALUE),
    (lambda x, y: x, lambda x, y: [x >= 0, NAN * x + y <= 1],
     "Constraint 'constraint_1' has a NaN coefficient on variable 'x0'", NAN_VALUE),
    (lambda x, y: x, lambda x, y: [y * INF >= 1],
     "Constraint 'constraint_0' has an infinite coefficient on variable 'x1'", INF_COEF),
    (lambda x, y: x, lambda x, y: [kx.sin(x) <= NAN],
     "Nonlinear constraint 'nonlinear_constraint_0' has a NaN right-hand side", NAN_VALUE),
    (lambda x, y: x, lambda x, y: [kx.sin(x + NAN) <= 1],
     "Nonlinear constraint 'nonlinear_constraint_0' has a NaN inside a nonlinear term", NAN_VALUE),
    (lambda x, y: x, lambda x, y: [INF * kx.cos(y) >= 0],
     "Nonlinear constraint 'nonlinear_constraint_0' has an infinite coefficient on a nonlinear term", INF_COEF),
    # Rows come before the objective.
    (lambda x, y: NAN * x, lambda x, y: [x + y <= 1, x <= NAN],
     "Constraint 'constraint_1' has a NaN right-hand side", NAN_VALUE),
    # Finite terms whose Hessian entry overflows: the diagonal is twice the
    # sum, an entry off it the sum.
    (lambda x, y: x * x * 1e308 + y, lambda x, y: [],
     "The objective has an infinite coefficient on the product of 'x0' and 'x0' once its terms are summed"
     " and doubled", INF_COEF),
    (lambda x, y: x * y * 1e308 + x * y * 1e308 + x * x, lambda x, y: [],
     "The objective has an infinite coefficient on the product of 'x0' and 'x1' once its terms are summed",
     INF_COEF),
    (lambda x, y: kx.sin(INF * x), lambda x, y: [], "The objective has an infinite number inside a nonlinear term",
     INF_COEF),
    (lambda x, y: x, lambda x, y: [kx.cos(y - INF) <= 1],
     "Nonlinear constraint 'nonlinear_constraint_0' has an infinite number inside a nonlinear term", INF_COEF),
    (lambda x, y: x + y + INF, lambda x, y: [], "The objective has an infinite constant", INF_CONST),
    (lambda x, y: kx.sin(x) - INF, lambda x, y: [], "The objective has an infinite constant", INF_CONST),
    (lambda x, y: x, lambda x, y: [x >= INF],
     "Constraint 'constraint_0' has an infinite bound that no value meets: >= inf", NO_VALUE),
    (lambda x, y: x, lambda x, y: [y <= 1, x + y <= -INF],
     "Constraint 'constraint_1' has an infinite bound that no value meets: <= -inf", NO_VALUE),
    (lambda x, y: x, lambda x, y: [x - y == INF],
     "Constraint 'constraint_0' has an infinite bound that no value meets: == inf", NO_VALUE),
    (lambda x, y: x, lambda x, y: [kx.sin(x) >= INF],
     "Nonlinear constraint 'nonlinear_constraint_0' has an infinite bound that no value meets: >= inf", NO_VALUE),
]


def model_of(objective, constraints):
    m = kx.Model()
    x, y = m.variable("x0"), m.variable("x1")
    m.minimize(objective(x, y))
    for c in constraints(x, y):
        m.add(c)
    return m, x, y


ENTRIES = {
    "solve": lambda m, o, cs: m.solve(),
    **{f"solve-{solver}": (lambda solver: lambda m, o, cs: m.solve(solver=solver))(solver) for solver in PATHS},
    "from_model": lambda m, o, cs: kx.PersistentHighs.from_model(model=m),
    "minimize": lambda m, o, cs: kx.minimize(o, cs),
    "maximize": lambda m, o, cs: kx.maximize(o, cs),
}


@pytest.mark.parametrize("entry", list(ENTRIES))
@pytest.mark.parametrize("objective, constraints, finding, category", BAD_DATA)
def test_every_entry_refuses_the_same_data_with_the_same_words(no_solver_packages, entry, objective, constraints,
                                                                finding, category):
    m, x, y = model_of(objective, constraints)
    with pytest.raises(ValueError) as info:
        ENTRIES[entry](m, objective(x, y), constraints(x, y))
    assert str(info.value) == finding + REFUSED_DATA
    assert m.num_vars == 2  # the model stays usable
    errors = [i for i in m.validate() if i["severity"] == "ERROR"]
    assert errors[0] == {"severity": "ERROR", "category": category, "message": finding}


@pytest.mark.parametrize("entry", ["highs", "osqp", "clarabel", "slsqp", "ipopt", "gurobi", "from_model"])
@pytest.mark.parametrize("lower, upper, finding, category", [
    (NAN, 1, "Variable 'y' has a NaN lower bound", NAN_VALUE),
    (0, NAN, "Variable 'y' has a NaN upper bound", NAN_VALUE),
    (INF, INF, "Variable 'y' has an infinite bound that no value meets: >= inf", NO_VALUE),
    (-INF, -INF, "Variable 'y' has an infinite bound that no value meets: <= -inf", NO_VALUE),
])
def test_a_bad_bound_is_refused_on_every_path(no_solver_packages, entry, lower, upper, finding, category):
    m = kx.Model()
    x, y = m.variable("x", 0, 1), m.variable("y", lower, upper)
    m.minimize(x + y)
    with pytest.raises(ValueError) as info:
        if entry == "from_model":
            kx.PersistentHighs.from_model(model=m)
        else:
            m.solve(solver=entry)
    assert str(info.value) == finding + REFUSED_DATA
    assert m.validate()[0] == {"severity": "ERROR", "category": category, "message": finding}


def test_infinite_bounds_and_right_hand_sides_stay_legal():
    m = kx.Model()
    x, y = m.variable("x0", -INF, INF), m.variable("x1", -INF, 5)
    constraints = [x >= 1, x + y <= INF, x - y >= -INF, y >= -3]
    for c in constraints:
        m.add(c)
    m.minimize(x + y)
    assert m.solve().objective == pytest.approx(-2.0)
    assert kx.PersistentHighs.from_model(model=m).resolve().objective == pytest.approx(-2.0)
    assert kx.minimize(x + y, constraints + [y <= 5]).objective == pytest.approx(-2.0)
    assert [i for i in m.validate() if i["severity"] == "ERROR"] == []


# ---------------------------------------------------------------- crossed bound pairs

def crossed(kind, lower=2.0, upper=0.5):
    """A column whose lower bound is above its upper one, in a model of each
    kind: y's box is the only fault."""
    m = kx.Model(kind)
    x = m.variable("x", 0, 4)
    y = m.integer("y", lower, upper) if kind == "milp" else m.variable("y", lower, upper)
    if kind == "qp":
        m.minimize(x * x + y)
    elif kind == "nlp":
        m.minimize(kx.sin(x) + y)
    else:
        m.minimize(x + y)
    m.add(x + y <= 10, name="cap")
    return m


# (model kind, solver option or None for the default, the answering path)
CROSSED_PATHS = [
    ("lp", None, "HiGHS"), ("milp", None, "HiGHS"), ("qp", None, "OSQP"), ("nlp", None, "Ipopt"),
    ("lp", "clarabel", "Clarabel"), ("lp", "ipopt", "Ipopt"), ("qp", "ipopt", "Ipopt"), ("lp", "slsqp", "SciPy/SLSQP"),
    ("qp", "highs", "HiGHS"), ("lp", "osqp", "OSQP"),
]


@pytest.mark.parametrize("kind, solver, name", CROSSED_PATHS)
def test_a_bound_pair_no_value_meets_is_infeasible_before_any_package(no_solver_packages, kind, solver, name):
    m = crossed(kind)
    r = m.solve(solver=solver) if solver else m.solve()
    # As a model without variables whose row breaks is answered.
    empty = kx.Model()
    empty.add(kx.sum([]) >= 1)
    e = empty.solve(solver=solver) if solver else empty.solve()
    for res in (r, e):
        assert (res.status, res.objective, res.iterations, res.duals, res.nodes, res.gap) == (
            "infeasible", None, 0, None, None, None)
        with pytest.raises(ValueError, match="^No solution available$"):
            res.primals
    assert r.solver == name


@pytest.mark.parametrize("kind, solver, name", CROSSED_PATHS)
def test_a_bound_pair_crossed_within_the_tolerance_is_a_fixed_value(kind, solver, name):
    # 1 + 1e-9 above 1: closer than HiGHS's feasibility tolerance, so the
    # pair is y = 1 (its midpoint), as HiGHS itself takes it.
    m = crossed(kind, 1.0 + 1e-9, 1.0)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # OSQP and IPOPT leave out integrality
        r = m.solve(solver=solver) if solver else m.solve()
    assert (r.status, r.solver) == ("optimal", name)
    assert r.primals[1] == pytest.approx(1.0, abs=1e-8)
    # sin(x) is least on [0, 4] at 4; IPOPT is looser on the flat x * x.
    assert r.primals[0] == pytest.approx(4.0 if kind == "nlp" else 0.0, abs=1e-4)


def test_a_crossed_pair_reaches_persistent_highs_as_infeasible():
    # HiGHS takes a crossed pair itself: loaded or set by an update.
    ph = kx.PersistentHighs.from_model(model=crossed("lp"))
    assert ph.resolve().status == "infeasible"
    ok = kx.PersistentHighs.from_model(model=crossed("lp", 0.0, 1.0))
    assert ok.resolve().status == "optimal"
    ok.update_col_bounds([1], [2.0], [0.5])
    r = ok.resolve()
    assert (r.status, r.objective) == ("infeasible", None)
    ok.update_col_bounds([1], [0.0], [1.0])
    assert ok.resolve().objective == pytest.approx(0.0)
