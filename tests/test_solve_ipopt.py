"""The CasADi-IPOPT adapters: real nonlinear solves with sin, cos and sqrt,
the objective's sign and constant on both adapters, what nlpsol and the
solver call receive, and the status table."""

import csv
import json
import math
import os
import subprocess
import sys
import textwrap

import pytest

import kerno_opt as kx
from helpers import child_env
from instances import INSTANCES
from mps import build_model, read_mps
from solver_stand_ins import install_casadi

INF = math.inf


def trig(maximize=False):
    """min -sin(x) - cos(y) s.t. sqrt(x) <= 1, x in [0, 3], y in [-1, 1]:
    -sin falls on [0, pi/2], so x = 1 (the sqrt row), y = 0: -sin(1) - 1."""
    m = kx.Model()
    x, y = m.variable("x", 0, 3), m.variable("y", -1, 1)
    if maximize:
        m.maximize(kx.sin(x) + kx.cos(y))
    else:
        m.minimize(-1 * kx.sin(x) - kx.cos(y))
    m.add(kx.sqrt(x) <= 1)
    return m


@pytest.mark.parametrize("maximize", [False, True])
def test_nlp_with_sin_cos_and_sqrt(maximize):
    r = trig(maximize).solve()
    assert r.solver == "Ipopt" and r.status == "optimal"
    expected = math.sin(1.0) + 1.0
    assert r.objective == pytest.approx(expected if maximize else -expected, abs=1e-7)
    assert r.primals == pytest.approx([1.0, 0.0], abs=1e-6)
    assert r.duals is None and r.nodes is None and r.basis() is None


def test_nonlinear_objective_keeps_its_linear_part_and_constant():
    # sin(x) + 2x + 3 rises on [-1, 1] (cos x + 2 > 0): least at x = -1.
    m = kx.Model()
    x = m.variable("x", -1, 1)
    m.minimize(kx.sin(x) + 2 * x + 3)
    r = m.solve()
    assert r.objective == pytest.approx(1.0 - math.sin(1.0), abs=1e-7)
    assert r.primals == pytest.approx([-1.0], abs=1e-6)


@pytest.mark.parametrize("nonlinear", [False, True])
def test_maximised_concave_quadratic_on_both_adapters(nonlinear):
    m = kx.Model()
    x = m.variable("x")
    m.maximize(-1 * (x * x) + 4)
    if nonlinear:
        m.add(kx.sin(x) <= 2)
    r = m.solve(solver="ipopt")
    assert r.objective == pytest.approx(4.0, abs=1e-8) and r.primals == pytest.approx([0.0], abs=1e-6)


def test_product_and_equality_constraints():
    # min x + y s.t. x*y >= 1 (x, y >= 0.1): x = y = 1; cos(z) == 0 on [0, 3]: z = pi/2.
    m = kx.Model()
    x, y, z = m.variable("x", 0.1, 10), m.variable("y", 0.1, 10), m.variable("z", 0, 3)
    m.minimize(x + y + z)
    m.add(x * y >= 1)
    m.add(kx.cos(z) == 0)
    m.add(x - y <= 5)
    r = m.solve()
    assert r.status == "optimal"
    assert r.primals == pytest.approx([1.0, 1.0, math.pi / 2], abs=1e-6)
    assert r.objective == pytest.approx(2.0 + math.pi / 2, abs=1e-7)


def test_division_and_negation():
    # min x + 4 / x over [1, 5]: x = 2, value 4; -(-x) is x.
    m = kx.Model()
    x = m.variable("x", 1, 5)
    m.minimize(-(-kx.sqrt(x * x)) + 4 / kx.sqrt(x * x))
    r = m.solve()
    assert r.objective == pytest.approx(4.0, abs=1e-7) and r.primals == pytest.approx([2.0], abs=1e-6)


def test_deep_expression_tree():
    m = kx.Model()
    x = m.variable("x", 0, 1)
    e = x
    for i in range(20000):
        e = kx.sin(e) if i % 2 else kx.cos(e)
    m.minimize(e + 0 * x)
    assert m.solve().status == "optimal"


@pytest.mark.skipif(bool(os.environ.get("KERNO_SANITIZED")),
                    reason="CasADi's IPOPT plugin cannot be loaded under AddressSanitizer")
def test_constraint_matrix_reaches_ipopt_sparse():
    # min sum x_i^2 s.t. x_i + x_(i+1 mod n) >= 1: every x_i = 0.5, n/4. As
    # a dense matrix the 10^4 x 10^4 rows alone take 800 MB; the growth of the
    # peak over the loaded interpreter must stay well below that. The address
    # space is capped so that a dense copy fails fast instead of filling memory.
    script = textwrap.dedent(
        """
        import json, resource
        import casadi, numpy, scipy.sparse
        import kerno_opt as kx

        vm = next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmSize:"))
        cap = (vm << 10) + (1536 << 20)
        resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
        n = 10000
        m = kx.Model("chain")
        xs = m.variables("x", n, -10, 10)
        obj = 0.0
        for v in xs:
            obj = v * v + obj
        m.minimize(obj)
        for i in range(n):
            m.add(xs[i] + xs[(i + 1) % n] >= 1)
        base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        r = m.solve(solver="ipopt")
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        print(json.dumps([r.status, r.objective, min(r.primals), max(r.primals), (peak - base) >> 10]))
        """
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300,
                          env=child_env())
    assert done.returncode == 0, done.stderr
    status, objective, low, high, growth_mb = json.loads(done.stdout.splitlines()[-1])
    assert status == "optimal"
    assert objective == pytest.approx(2500.0, rel=1e-6)
    assert low == pytest.approx(0.5, abs=1e-6) and high == pytest.approx(0.5, abs=1e-6)
    assert growth_mb < 600


# Rows without terms (no terms given, or all cancelled) are structural zeros
# of the sparse product A x; IPOPT still gets one dense entry per row.

def rows_without_terms(entry):
    """max x on [0, 3] with two rows that lost their terms around x <= 2.5:
    the answer 2.5 shows the rows after them still line up."""
    m = kx.Model()
    x = m.variable("x", 0, 3)
    m.maximize(x)
    m.add(kx.sum([]) <= 5)
    m.add(x <= 2.5)
    m.add(x - x >= -1)
    if entry == "nonlinear":
        m.add(kx.sin(x) <= 2)
    return m


@pytest.mark.parametrize("entry", ["standard", "nonlinear"])
def test_rows_without_terms_on_both_adapters(entry):
    r = rows_without_terms(entry).solve(solver="ipopt")
    assert r.status == "optimal" and r.solver == "Ipopt"
    assert r.objective == pytest.approx(2.5, abs=1e-7)
    assert r.primals == pytest.approx([2.5], abs=1e-7)


def test_rows_without_terms_in_minimize():
    # min sqrt(x) - x on [0, 4] (as rows): least at x = 4, value -2.
    x = kx.Model().variable("x")
    r = kx.minimize(kx.sqrt(x) - x, [kx.sum([]) <= 5, x <= 4, x - x >= -1, x >= 0])
    assert r.status == "optimal" and r.solver == "Ipopt"
    assert r.objective == pytest.approx(-2.0, abs=1e-7)
    assert r.primals == pytest.approx([4.0], abs=1e-6)


def instance_optimum(name):
    with open(INSTANCES / "instances.csv", newline="") as fh:
        return next(float(row["optimum"]) for row in csv.DictReader(fh) if row["name"] == name)


@pytest.mark.parametrize("entry", ["standard", "nonlinear"])
@pytest.mark.parametrize("name", ["sc50a", "sc50b"])
def test_netlib_lp_with_empty_rows_on_both_adapters(name, entry):
    mps = read_mps(INSTANCES / f"{name}.mps")
    used = {row for entries in mps.entries.values() for row, _ in entries}
    assert [row for row in mps.row_order if row not in used]  # the instance has an empty row
    model, var = build_model(kx, mps)
    if entry == "nonlinear":
        model.add(kx.sin(var[mps.columns[0]]) <= 2)  # holds everywhere; makes it an NLP
    r = model.solve(solver="ipopt")
    assert r.status == "optimal"
    assert r.objective == pytest.approx(instance_optimum(name), rel=1e-6)


# --- calls, observed on the real casadi -------------------------------------

def test_options_start_point_and_bounds(monkeypatch):
    seen = install_casadi(monkeypatch)
    m = kx.Model()
    m.variable("a", 2)
    m.variable("b")
    m.variable("c", 3, 5)
    m.variable("d", -INF, 1)
    m.minimize(m.variable("e", 0, 1))
    m.solve(solver="ipopt")
    assert (seen["name"], seen["plugin"]) == ("solver", "ipopt")
    assert seen["opts"] == {"ipopt": {"print_level": 0, "sb": "yes"}, "print_time": False}
    assert set(seen["nlp"]) == {"x", "f"}
    call = seen["call"]
    assert set(call) == {"x0", "lbx", "ubx"}
    assert call["x0"] == [2.5, 0.5, 4.0, 0.5, 0.5]
    assert call["lbx"] == [2.0, -INF, 3.0, -INF, 0.0]
    assert call["ubx"] == [INF, INF, 5.0, 1.0, 1.0]


def test_verbose_time_limit_and_warm_start(monkeypatch, capfd):
    seen = install_casadi(monkeypatch)
    m = kx.Model()
    x = m.variable("x", 0, 1)
    m.minimize(x)
    m.solve(solver="ipopt", verbose=True, time_limit=2, warm_start=[0.25])
    assert seen["opts"] == {"ipopt": {"print_level": 5, "sb": "yes", "max_cpu_time": 2.0}, "print_time": True}
    assert seen["call"]["x0"] == [0.25]
    assert "EXIT: Optimal Solution Found." in capfd.readouterr().out


def test_warm_start_of_another_length_meets_casadis_own_error():
    m = kx.Model()
    m.minimize(m.variable("x", 0, 1))
    with pytest.raises(RuntimeError, match="x0"):
        m.solve(solver="ipopt", warm_start=[0.25, 9.0])


def test_constraint_bounds_rows_then_nonlinear(monkeypatch):
    seen = install_casadi(monkeypatch)
    m = kx.Model()
    x, y = m.variable("x", 0, 1.5), m.variable("y", 0, 1)
    m.minimize(x + y)
    m.add(x + y >= 1)
    m.add(kx.sin(x) <= 0.9)
    m.add(kx.cos(y) >= -0.5)
    m.add(kx.sqrt(x) == 1)
    r = m.solve()
    assert seen["call"]["lbg"] == [1.0, -INF, -0.5, 1.0]
    assert seen["call"]["ubg"] == [INF, 0.9, INF, 1.0]
    assert seen["nlp"]["g"].shape == (4, 1)
    assert r.primals == pytest.approx([1.0, 0.0], abs=1e-6)


@pytest.mark.parametrize(
    "text, status",
    [
        ("Solve_Succeeded", "optimal"),
        ("Solved_To_Acceptable_Level", "optimal"),
        ("Infeasible_Problem_Detected", "infeasible"),
        ("Unbounded", "unbounded"),
        ("Diverging_Iterates", "unbounded"),
        ("Maximum_CpuTime_Exceeded", "time_limit"),
        ("Maximum_WallTime_Exceeded", "time_limit"),
        ("Maximum_Iterations_Exceeded", "iteration_limit"),
        ("Solve_Succeeded ", "unknown"),
        ("solve_succeeded", "unknown"),
        ("Restoration_Failed", "unknown"),
        (None, "unknown"),
        (7, "unknown"),
    ],
)
def test_status_table(monkeypatch, text, status):
    install_casadi(monkeypatch, return_status=text)
    r = trig().solve()
    assert r.status == status
    assert (r.objective is not None) == (status == "optimal")


def test_unreadable_iteration_count_is_zero(monkeypatch):
    install_casadi(monkeypatch, iter_count="many")
    assert trig().solve().iterations == 0


def test_real_statuses():
    m = kx.Model()
    x = m.variable("x", 0, 1)
    m.minimize(kx.sin(x))
    m.add(kx.sqrt(x) >= 2)
    assert m.solve().status == "infeasible"
    # IPOPT checks its clock between iterations, so the model must need a few
    # of them and some time: a tiny one can converge before the first check.
    chain = kx.Model()
    xs = chain.variables("x", 300, -2, 2)
    steps = [b - kx.sqrt(a * a + 1) + 1 for a, b in zip(xs, xs[1:])]
    chain.minimize(sum((100 * d * d for d in steps[1:]), 100 * steps[0] * steps[0]))
    assert chain.solve(time_limit=1e-9).status == "time_limit"


def test_missing_casadi(monkeypatch):
    monkeypatch.setitem(sys.modules, "casadi", None)
    with pytest.raises(ImportError) as info:
        trig().solve()
    assert str(info.value) == (
        "casadi is required for NLP (nonlinear) models. Install with `pip install casadi`."
    )
    # The standard-form adapter raises the import's own error.
    m = kx.Model()
    m.minimize(m.variable("x", 0, 1))
    with pytest.raises(ImportError, match="casadi"):
        m.solve(solver="ipopt")


# ---------------------------------------------------------------- rows without terms

def with_rows_without_terms(kind, extra):
    """x in [0, 4], x >= 1, and more equality rows without terms than
    columns (IPOPT stopped with Not_Enough_Degrees_Of_Freedom on them), then
    `extra`, a row without terms that holds or breaks."""
    m = kx.Model(kind)
    x = m.variable("x", 0, 4)
    if kind == "lp":
        m.minimize(x)
    elif kind == "qp":
        m.minimize(x * x - 4 * x)  # least at 2
    else:
        m.minimize(kx.sqrt(x) + x)
    m.add(x >= 1, name="floor")
    for _ in range(3):
        m.add(kx.sum([]) == 0)
    m.add(x - x <= 3)
    m.add(2 * x - x - x == 0)  # terms that cancel: none left
    if kind == "nlp":
        m.add(0 * kx.sin(x) == 0)  # a nonlinear constraint without a term
    if extra is not None:
        m.add(extra(x))
    return m


OPTIMA = {"lp": (1.0, 1.0), "qp": (2.0, -4.0), "nlp": (1.0, 2.0)}
HOLDING = [None, lambda x: kx.sum([]) == 5e-8, lambda x: kx.sum([]) + 1 >= 1 + 5e-8,
           lambda x: 0 * kx.cos(x) <= -5e-8]
BREAKING = [lambda x: kx.sum([]) + 1 <= 0.5, lambda x: kx.sum([]) == 2e-7, lambda x: x - x >= 1e-6,
            lambda x: 0 * kx.cos(x) + 1 <= 0.9]


@pytest.mark.parametrize("kind, solver", [("lp", "ipopt"), ("qp", "ipopt"), ("nlp", None)])
@pytest.mark.parametrize("extra", HOLDING, ids=["none", "eq_within", "ge_within", "nonlinear_within"])
def test_rows_without_terms_that_hold_are_left_out(kind, solver, extra):
    r = with_rows_without_terms(kind, extra).solve(solver=solver) if solver else with_rows_without_terms(
        kind, extra).solve()
    x, objective = OPTIMA[kind]
    assert (r.status, r.solver) == ("optimal", "Ipopt")
    assert r.primals == pytest.approx([x], abs=1e-6)
    assert r.objective == pytest.approx(objective, abs=1e-6)


@pytest.mark.parametrize("kind, solver, extra", [
    (kind, solver, extra) for kind, solver in [("lp", "ipopt"), ("qp", "ipopt"), ("nlp", None)]
    # a nonlinear constraint makes any model an NLP
    for extra in (BREAKING if kind == "nlp" else BREAKING[:3])
])
def test_a_row_without_terms_that_breaks_is_infeasible_at_once(monkeypatch, kind, solver, extra):
    monkeypatch.setitem(sys.modules, "casadi", None)  # IPOPT is never called
    m = with_rows_without_terms(kind, extra)
    r = m.solve(solver=solver) if solver else m.solve()
    # As a model without variables whose row breaks is answered.
    assert (r.status, r.solver, r.objective, r.iterations, r.duals) == ("infeasible", "Ipopt", None, 0, None)
