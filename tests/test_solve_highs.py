"""Model.solve through the real HiGHS: known optima, duals in the model's own
sense, MIP counters, infeasible and unbounded models, limits, warm starts,
basis hand-over and the thread-count guard."""

import math
import subprocess
import sys
import textwrap

import pytest

import kerno_opt as kx
from helpers import child_env


def production(maximize=True):
    """max 45c + 80t s.t. 5c + 20t <= 400, 10c + 15t <= 450, c <= 40.
    Optimum c = 24, t = 14, profit 2200; the first two rows bind with shadow
    prices 1 and 4 (5y1 + 10y2 = 45, 20y1 + 15y2 = 80), the third is slack."""
    m = kx.Model("production")
    c = m.variable("chairs", 0)
    t = m.variable("tables", 0)
    if maximize:
        m.maximize(45 * c + 80 * t)
    else:
        m.minimize(-45 * c - 80 * t)
    m.add(5 * c + 20 * t <= 400, name="machine")
    m.add(10 * c + 15 * t <= 450, name="labour")
    m.add(c <= 40, name="demand")
    return m, c, t


def knapsack():
    """Weights 7, 3, 2, 1, 4, values 10, 4, 3, 1, 7, capacity 10: the only
    best choice is items 1 to 4 (weight 10, value 15)."""
    m = kx.Model("knapsack")
    x = m.binaries("x", 5)
    m.maximize(kx.sum([v * xi for v, xi in zip([10, 4, 3, 1, 7], x)]))
    m.add(kx.sum([w * xi for w, xi in zip([7, 3, 2, 1, 4], x)]) <= 10, name="weight")
    return m, x


def hard_mip(n=60, seed=3):
    """Market-split style equality knapsacks, slow to solve, built around a
    known feasible choice: returns the model, its variables, that choice and
    its cost."""
    import random

    rng = random.Random(seed)
    chosen = [float(rng.random() < 0.5) for _ in range(n)]
    m = kx.Model("hard")
    x = m.binaries("x", n)
    for r in range(4):
        w = [rng.randint(1, 99) for _ in range(n)]
        m.add(kx.sum([wi * xi for wi, xi in zip(w, x)]) == sum(wi * c for wi, c in zip(w, chosen)), name=f"split{r}")
    cost = [rng.randint(1, 9) for _ in range(n)]
    m.minimize(kx.sum([ci * xi for ci, xi in zip(cost, x)]))
    return m, x, chosen, float(sum(ci * c for ci, c in zip(cost, chosen)))


def test_maximised_lp_reports_its_optimum_and_positive_shadow_prices():
    m, c, t = production()
    r = m.solve()
    assert r.status == "optimal" and r.is_optimal
    assert r.objective == pytest.approx(2200.0, rel=1e-9)
    assert r.value(c) == pytest.approx(24.0) and r.value(t) == pytest.approx(14.0)
    assert r.values() == pytest.approx({"chairs": 24.0, "tables": 14.0})
    assert r.duals == pytest.approx([1.0, 4.0, 0.0], abs=1e-9)
    assert r.solver == "HiGHS"
    assert r.nodes is None and r.gap is None
    assert isinstance(r.iterations, int) and r.iterations >= 1
    assert r.solve_time > 0.0


def test_minimised_form_of_the_same_model_keeps_highs_duals():
    # Minimising -profit: a unit more machine time lowers the objective by 1.
    m, _, _ = production(maximize=False)
    r = m.solve()
    assert r.objective == pytest.approx(-2200.0, rel=1e-9)
    assert r.duals == pytest.approx([-1.0, -4.0, 0.0], abs=1e-9)


def test_dual_is_the_rate_of_change_of_the_model_objective():
    base = production()[0].solve()
    m = kx.Model()
    c, t = m.variable("chairs", 0), m.variable("tables", 0)
    m.maximize(45 * c + 80 * t)
    m.add(5 * c + 20 * t <= 401)  # one more machine hour
    m.add(10 * c + 15 * t <= 450)
    m.add(c <= 40)
    assert m.solve().objective - base.objective == pytest.approx(base.duals[0], abs=1e-7)


@pytest.mark.parametrize("maximize, expected", [(True, 5.0), (False, 2.0)])
def test_objective_constant_and_sign_are_turned_back(maximize, expected):
    m = kx.Model()
    x = m.variable("x", 0, 1)
    (m.maximize if maximize else m.minimize)(3 * x + 2)
    r = m.solve()
    assert r.objective == expected
    assert r.primals == [1.0 if maximize else 0.0]


def test_milp_has_counters_and_no_duals():
    m, x = knapsack()
    r = m.solve()
    assert r.status == "optimal"
    assert r.objective == pytest.approx(15.0)
    assert [round(r.value(xi)) for xi in x] == [0, 1, 1, 1, 1]
    assert r.duals is None
    assert isinstance(r.nodes, int) and r.nodes >= 0
    assert isinstance(r.gap, float) and 0.0 <= r.gap <= 1e-4


def test_cross_terms_count_once():
    # min x^2 + xy + y^2 - 3x - 3y: gradient 2x + y = 3, x + 2y = 3, so x = y = 1, value -3.
    m = kx.Model()
    x = m.variable("x", -10, 10)
    y = m.variable("y", -10, 10)
    m.minimize(x * x + x * y + y * y - 3 * x - 3 * y)
    r = m.solve()
    assert r.status == "optimal"
    assert r.objective == pytest.approx(-3.0, abs=1e-6)
    assert r.primals == pytest.approx([1.0, 1.0], abs=1e-4)


def test_maximised_concave_qp():
    # max 4x - x^2 - y^2 + 2y: x = 2, y = 1, value 5.
    m = kx.Model()
    x = m.variable("x", -10, 10)
    y = m.variable("y", -10, 10)
    m.maximize(4 * x + (-1) * (x * x) + (-1) * (y * y) + 2 * y)
    r = m.solve()
    assert r.objective == pytest.approx(5.0, abs=1e-6)
    assert r.primals == pytest.approx([2.0, 1.0], abs=1e-4)


def test_infeasible_model():
    m = kx.Model()
    x = m.variable("x", 0, 10)
    m.minimize(x)
    m.add(x >= 2)
    m.add(x <= 1)
    r = m.solve()
    assert r.status == "infeasible" and not r.is_optimal
    assert r.objective is None and r.duals is None
    with pytest.raises(ValueError, match="^No solution available$"):
        r.primals
    with pytest.raises(ValueError, match="^No solution available$"):
        r.values()
    with pytest.raises(ValueError, match="^No solution available$"):
        r.value(x)
    assert r.basis() is not None  # read for every status


@pytest.mark.parametrize("presolve", [True, False])
def test_unbounded_model(presolve):
    m = kx.Model()
    x = m.variable("x", 0)
    y = m.variable("y", 0)
    m.maximize(x + y)
    m.add(x - y <= 1)
    r = m.solve(presolve=presolve)
    assert r.status in ("unbounded", "infeasible_or_unbounded")
    assert r.objective is None and r.duals is None


def test_time_limited_milp_without_a_point_has_no_values():
    m, _, _, _ = hard_mip()
    r = m.solve(time_limit=0.0)
    assert r.status == "time_limit" and not r.is_optimal
    assert r.objective is None
    with pytest.raises(ValueError, match="^No solution available$"):
        r.values()
    assert isinstance(r.nodes, int) and isinstance(r.gap, float)


def test_time_limited_milp_keeps_the_incumbent_from_a_warm_start():
    # Above 4000 columns no relaxation runs first, so the MIP itself gets the
    # limit: stopped at once, after the start was accepted, the start is the
    # incumbent.
    m, _, start, cost = hard_mip(n=4001)
    r = m.solve(time_limit=0.0, warm_start=start)
    assert r.status == "time_limit"
    assert r.objective == cost
    assert r.primals == start


def test_warm_start_reaches_highs(capfd):
    m, x = knapsack()
    best = m.solve()
    marker = "Assessing feasibility of MIP solution"
    capfd.readouterr()
    m.solve(warm_start=best, verbose=True)
    assert marker in capfd.readouterr().out
    m.solve(warm_start=best.primals, verbose=True)
    assert marker in capfd.readouterr().out
    m.solve(warm_start=best.primals[:-1], verbose=True)  # wrong length: not sent
    out = capfd.readouterr().out
    assert "Presolving model" in out and marker not in out


def test_quiet_solve_prints_nothing(capfd):
    m, _ = knapsack()
    m.solve()
    capfd.readouterr()
    m.solve()
    assert capfd.readouterr().out == ""


def test_basis_hand_over_restarts_at_the_optimum():
    m, _, _ = production()
    first = m.solve()
    assert first.iterations >= 1
    again = m.solve(basis=first.basis())
    assert again.status == "optimal"
    assert again.iterations == 0
    assert again.objective == pytest.approx(first.objective)


# Code run in the test's process or, where a misfit basis crashed HiGHS, in
# a child: each case's lines make `m` and `basis` from these.
BASIS_PRELUDE = textwrap.dedent("""
    import highspy
    import kerno_opt as kx

    def model(cols, rows=0, integer=False, scale=1):
        # max x0 + ... over [0, 2] with rows scale * sum <= 1, 2, ...: the
        # optimum is 1 / scale with a row (only row 0 binds), 2 * cols
        # without one. With integers and scale 2 the relaxation's 0.5 is no
        # answer, so the full MIP solve runs.
        m = kx.Model()
        xs = [(m.integer if integer else m.variable)("x%d" % j, 0, 2) for j in range(cols)]
        m.maximize(kx.sum(xs))
        for i in range(rows):
            m.add(scale * kx.sum(xs) <= 1 + i)
        return m

    class Statuses:
        col_status = [1, 1]  # no row_status: no shape to tell

    class Fitting:
        # The shape of model(2, 3), but no HighsBasis.
        col_status, row_status = [1, 1], [1, 1, 1]

        def __repr__(self):
            raise RuntimeError("no repr")
""")


def basis_outcome(code, kwargs):
    """What solve(basis=basis, **kwargs) gives for the case's code, in this
    process: the refusal, or the status, objective and iterations."""
    space = {}
    exec(BASIS_PRELUDE + textwrap.dedent(code), space)
    try:
        r = space["m"].solve(basis=space["basis"], **kwargs)
    except ValueError as e:
        return ("ValueError", str(e))
    return (r.status, round(r.objective, 6), r.iterations)


def basis_outcome_in_child(code, kwargs):
    script = BASIS_PRELUDE + textwrap.dedent(code) + textwrap.dedent(f"""
        try:
            m.solve(basis=basis, **{kwargs!r})
            print("solved")
        except ValueError as e:
            print("ValueError", e)
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60,
                          env=child_env())
    assert done.returncode == 0, (done.returncode, done.stderr[-2000:])
    kind, _, message = done.stdout.splitlines()[-1].partition(" ")
    return (kind, message)


HIGHS_BASIS = "<highspy._core.HighsBasis object at 0x"


@pytest.mark.parametrize(
    "code, kwargs, holds, given, child",
    [
        # HiGHS read the missing column status of a model without rows and
        # crashed the process.
        ("m = model(1); basis = highspy.HighsBasis()", {}, "0 columns and 0 rows", "1 column and 0 rows", True),
        ("m = model(1, integer=True); basis = highspy.HighsBasis()", {}, "0 columns and 0 rows",
         "1 column and 0 rows", True),  # the relaxation shortcut's run
        # HiGHS refused these with a status nobody read, and solved without them.
        ("m = model(2); basis = model(1).solve().basis()", {}, "1 column and 0 rows", "2 columns and 0 rows",
         False),
        ("m = model(2, 3); basis = highspy.HighsBasis()", {}, "0 columns and 0 rows", "2 columns and 3 rows", False),
        ("m = model(2, 3); basis = model(3, 3).solve().basis()", {}, "3 columns and 3 rows",
         "2 columns and 3 rows", False),
        ("m = model(2, 3); basis = model(2, 1).solve().basis()", {}, "2 columns and 1 row", "2 columns and 3 rows",
         False),
        ("m = model(2, 3); basis = model(2, 4).solve().basis()", {"solver": "HiGHS"}, "2 columns and 4 rows",
         "2 columns and 3 rows", False),
        ("m = model(2, 3); basis = highspy.HighsBasis()", {"solver": "no such solver"}, "0 columns and 0 rows",
         "2 columns and 3 rows", False),  # served by HiGHS
        ("m = model(2, 1, integer=True, scale=2); basis = model(2).solve().basis()", {}, "2 columns and 0 rows",
         "2 columns and 1 row", False),
        # The rows presolve removed are not HiGHS's: x0 <= 3 over [0, 2] (x0 <= 2
        # meets the bound, within the elimination's margin).
        ("m = model(1, 3); basis = model(1, 3).solve().basis()", {"eliminate_redundant": True},
         "1 column and 3 rows", "1 column and 2 rows (eliminate_redundant removed 1 of the model's 3 rows)", False),
        # Also where HiGHS is not run: a model without columns.
        ("m = kx.Model(); m.minimize(0); basis = model(1).solve().basis()", {}, "1 column and 0 rows",
         "0 columns and 0 rows", False),
    ],
    ids=["no-rows", "no-rows-shortcut", "no-rows-short", "empty", "long", "short-rows", "named-highs",
         "unknown-name", "full-mip", "eliminated-rows", "no-columns"],
)
def test_a_basis_that_does_not_fit_the_model_is_refused(code, kwargs, holds, given, child):
    got = (basis_outcome_in_child if child else basis_outcome)(code, kwargs)
    assert got[0] == "ValueError" and got[1].startswith("basis=" + HIGHS_BASIS)
    assert got[1].partition(">")[2] == f" is refused: it holds statuses for {holds}, but HiGHS is given {given}"


@pytest.mark.parametrize(
    "code, kwargs, expected",
    [
        # One of the right shape is taken: the run starts at its optimum.
        ("m = model(2, 3); basis = model(2, 3).solve().basis()", {}, ("optimal", 1.0, 0)),
        ("m = model(1, 3); basis = model(1, 3).solve(eliminate_redundant=True).basis()",
         {"eliminate_redundant": True}, ("optimal", 1.0, 0)),
        ("m = model(1); basis = highspy.HighsBasis(); basis.col_status = [highspy.HighsBasisStatus.kLower]", {},
         ("optimal", 2.0, 0)),
        # No shape to tell, or no misfit: handed to HiGHS, which refuses what
        # is no HighsBasis; the solve runs as without one, its presolve off.
        ("m = model(2, 3); basis = None", {}, {"presolve": False}),
        ("m = model(2, 3); basis = 'B'", {}, {"presolve": False}),
        ("m = model(2, 3); basis = Statuses()", {}, {"presolve": False}),
        ("m = model(2, 3); basis = Fitting()", {}, {"presolve": False}),
        # Paths other than HiGHS never read a basis.
        ("m = model(2, 3); basis = highspy.HighsBasis()", {"solver": "osqp"}, {"solver": "osqp"}),
    ],
    ids=["fits", "fits-eliminated-rows", "fits-no-rows", "none", "str", "no-row-statuses", "fits-failing-repr",
         "osqp"],
)
def test_a_basis_of_the_right_shape_or_of_none_keeps_its_behaviour(code, kwargs, expected):
    if isinstance(expected, dict):
        space = {}
        exec(BASIS_PRELUDE + textwrap.dedent(code), space)
        r = space["m"].solve(**expected)
        expected = (r.status, round(r.objective, 6), r.iterations)
    assert basis_outcome(code, kwargs) == expected


def test_thread_count_changes_keep_solving():
    # A fresh process: the first explicit count after default solves, and
    # every later change, must not leave HiGHS refusing to run.
    script = textwrap.dedent("""
        import kerno_opt as kx
        m = kx.Model()
        x = m.variable("x", 0, 4)
        y = m.integer("y", 0, 4)
        m.maximize(x + 2 * y)
        m.add(x + y <= 5.5)
        out = []
        for threads in [None, None, 2, 2, 3, None, 1]:
            kw = {} if threads is None else {"threads": threads}
            r = m.solve(**kw)
            out.append(f"{r.status}:{None if r.objective is None else round(r.objective, 4)}")
        print(" ".join(out))
    """)
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120,
                          env=child_env())
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip().splitlines()[-1] == " ".join(["optimal:9.5"] * 7)
    assert "warning" not in proc.stderr


THREADS_AFTER_HIGHSPY = """
    import highspy, numpy as np
    import kerno_opt as kx

    def caller_run(threads=None, reset=False):
        # The caller's own highspy run, with HiGHS's default thread count.
        h = highspy.Highs()
        h.setOptionValue("output_flag", False)
        if reset:
            h.resetGlobalScheduler(True)
        if threads is not None:
            h.setOptionValue("threads", threads)
        h.addCol(1.0, 0.0, 10.0, 0, np.array([], dtype=np.int32), np.array([]))
        h.run()
        return str(h.getModelStatus())

    m = kx.Model()
    x = m.variable("x", 0, 4)
    y = m.variable("y", 0, 4)
    m.maximize(x + 2 * y)
    m.add(x + y <= 5.5)
    print(caller_run())
"""


def run_after_highspy(steps):
    script = textwrap.dedent(THREADS_AFTER_HIGHSPY) + textwrap.dedent(steps)
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120,
                          env=child_env())
    assert proc.returncode == 0, proc.stderr
    lines = [line for line in proc.stdout.splitlines() if not line.startswith(("Running HiGHS", "Includes third"))]
    return lines, proc.stderr


@pytest.mark.parametrize(
    "steps, expected",
    [
        # Model.solve: the first explicit count resets the pool the caller's run built.
        ("for _ in range(3):\n    r = m.solve(threads=1)\n    print(r.status, r.objective)",
         ["optimal 9.5"] * 3),
        ("for t in [2, 2, 1, 0, None]:\n    r = m.solve(**({} if t is None else {'threads': t}))\n"
         "    print(r.status, r.objective)", ["optimal 9.5"] * 5),
        # PersistentHighs.from_model the same way, and each resolve after.
        ("ph = kx.PersistentHighs.from_model(model=m, threads=1)\nfor _ in range(2):\n"
         "    r = ph.resolve()\n    print(r.status, r.objective)", ["optimal 9.5"] * 2),
        # A solve with another count in between: the next resolve asks again.
        ("ph = kx.PersistentHighs.from_model(model=m, threads=1)\nprint(m.solve(threads=2).status)\n"
         "r = ph.resolve()\nprint(r.status, r.objective)", ["optimal", "optimal 9.5"]),
    ],
    ids=["solve", "solve_changes", "persistent", "persistent_after_other_count"],
)
def test_a_thread_count_after_the_callers_own_highs_run_solves(steps, expected):
    lines, err = run_after_highspy(steps)
    assert lines == ["HighsModelStatus.kOptimal"] + expected
    assert "warning" not in err


REFUSED_THREADS = (
    "threads=1 is refused: HiGHS did not run: its thread pool in this process serves another count, set by "
    "another HiGHS user since this module last asked; keep `threads` uniform per process, or call "
    "highspy.Highs.resetGlobalScheduler(True) before solving"
)


def test_a_run_highs_refuses_for_its_thread_count_raises_naming_the_option():
    # After the module's count, the caller rebuilds the pool with another
    # one: HiGHS refuses the next run with threads=1 before it starts.
    lines, _ = run_after_highspy("""
        print(m.solve(threads=1).status)
        ph = kx.PersistentHighs.from_model(model=m, threads=1)
        print(caller_run(threads=2, reset=True))
        for call in (lambda: m.solve(threads=1), ph.resolve):
            try:
                call()
            except ValueError as e:
                print(type(e).__name__, e)
        print(m.solve().status)  # no explicit count: HiGHS takes its pool as it is
    """)
    assert lines == ["HighsModelStatus.kOptimal", "optimal", "HighsModelStatus.kOptimal",
                     f"ValueError {REFUSED_THREADS}", f"ValueError {REFUSED_THREADS}", "optimal"]


# ---------------------------------------------------------------- what HiGHS refuses

def box(integer=False):
    """x in [0, 10] (integer on request), y in [0, 5], maximise x + y."""
    m = kx.Model("box")
    x = m.integer("x", 0, 10) if integer else m.variable("x", 0, 10)
    y = m.variable("y", 0, 5)
    m.maximize(x + y)
    return m, x, y


REFUSED = [
    # A coefficient HiGHS cannot hold: without the check the row was dropped
    # and the solve reported x = 10 as optimal.
    (lambda m, x, y: m.add(1e300 * x <= 1), False,
     "HiGHS passModel refused the model: row 0 has the coefficient 1e+300 for column 0"),
    # The relaxation shortcut of an integer model meets the same refusal and
    # must not hide it.
    (lambda m, x, y: (m.add(x + 2 * y <= 4), m.add(y - 1e16 * x <= 1)), True,
     "HiGHS passModel refused the model: row 1 has the coefficient -1e+16 for column 0"),
    # Finite, but at HiGHS's infinite_bound or beyond (+inf itself is the
    # data check's: no solver path gets that far).
    (lambda m, x, y: m.add(x + y >= 1e25), False,
     "HiGHS passModel refused the model: row 0 has the lower bound 1e+25"),
    (lambda m, x, y: m.variable("z", 1e20, math.inf), False,
     "HiGHS passModel refused the model: column 2 has the lower bound 1e+20"),
]


@pytest.mark.parametrize("spoil, integer, message", REFUSED)
def test_a_model_highs_refuses_raises(spoil, integer, message):
    m, x, y = box(integer)
    spoil(m, x, y)
    with pytest.raises(ValueError) as err:
        m.solve()
    assert str(err.value) == message


def test_module_functions_raise_for_a_refused_model():
    x = kx.Model().variable("x", 0, 10)
    with pytest.raises(ValueError, match=r"^HiGHS passModel refused the model: row 0 has the coefficient 1e\+300 "):
        kx.maximize(x, [1e300 * x <= 1])


def test_a_refused_hessian_raises():
    m = kx.Model()
    x = m.variable("x", 0, 10)
    m.minimize((x * x) * 1e300 + x)
    with pytest.raises(ValueError, match="^HiGHS passHessian refused the quadratic objective$"):
        m.solve(solver="highs")


def test_a_dropped_tiny_coefficient_is_a_warning_and_the_solve_goes_on():
    # HiGHS drops 1e-12 x (below its smallest matrix value) and solves y >= 1.
    m, x, y = box()
    m.minimize(y)
    m.add(1e-12 * x + y >= 1)
    r = m.solve()
    assert (r.status, r.objective, r.primals) == ("optimal", 1.0, [0.0, 1.0])
