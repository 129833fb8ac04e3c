"""Result.infeasibility_report(): the bound-propagation test, the deletion
filter and the report's texts, on textbook infeasible systems, netlib-style
instances and models the test finds feasible. HiGHS, run directly on the
kept rows, checks that what is reported is irreducibly infeasible."""

import math
import operator
import pathlib

import highspy
import numpy as np
import pytest

import kerno_opt as kx
from mps import build_model, read_mps

INF = math.inf
from instances import INSTANCES
SENSES = {"<=": operator.le, ">=": operator.ge, "==": operator.eq}
KEYS = ["constraint_indices", "constraint_names", "explanation", "suggestions", "num_constraints"]
NONE_FOUND = {"constraint_indices": [], "constraint_names": [], "explanation": "No infeasible subsystem found.",
              "suggestions": [], "num_constraints": 0}
NO_DATA = "No model data stored \u2014 use Model.solve() for diagnostics"
HEAD = "The following {} constraints are mutually infeasible \u2014 no solution satisfies all of them simultaneously:"


def lp_feasible(bounds, rows):
    """HiGHS's own verdict on rows [(coefs {col: a}, sense, rhs)] within the column bounds."""
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    for lo, up in bounds:
        h.addVar(lo, up)
    for coefs, sense, rhs in rows:
        lo, up = {"<=": (-INF, rhs), ">=": (rhs, INF), "==": (rhs, rhs)}[sense]
        h.addRow(lo, up, len(coefs), np.array(list(coefs), dtype=np.int32), np.array(list(coefs.values()), float))
    h.run()
    status = h.getModelStatus()
    assert status in (highspy.HighsModelStatus.kOptimal, highspy.HighsModelStatus.kInfeasible), status
    return status == highspy.HighsModelStatus.kOptimal


def assert_irreducible(bounds, rows):
    assert not lp_feasible(bounds, rows)
    for i in range(len(rows)):
        assert lp_feasible(bounds, rows[:i] + rows[i + 1:]), f"still infeasible without row {i}"


def build(bounds, rows, names=None):
    """The model of `rows` over variables x0, x1, ... and its Constraint objects."""
    m = kx.Model("iis")
    v = [m.variable(f"x{i}", lo, up) for i, (lo, up) in enumerate(bounds)]
    cons = []
    for (coefs, sense, rhs), name in zip(rows, names or [None] * len(rows)):
        c = SENSES[sense](kx.sum([a * v[k] for k, a in coefs.items()]), rhs)
        m.add(c, name=name)
        cons.append(c)
    return m, cons


def report_of(bounds, rows, names=None):
    m, cons = build(bounds, rows, names)
    return m.solve().infeasibility_report(), cons


def expected_report(kept, rows, cons, names):
    """The report for the kept rows, written out from the rows themselves."""
    def display(i):
        return names[i] if names[i] is not None else f"constraint_{i}"

    lines = [f"'{display(i)}' ({'' if names[i] is None else names[i] + ': '}{cons[i]!r})" for i in kept]
    suggestions = []
    for i in kept:
        sense, rhs = rows[i][1], rows[i][2]
        if sense == "==":
            suggestions.append(f"Relax '{display(i)}': change from equality to inequality")
        else:
            verb = "increase" if sense == "<=" else "decrease"
            suggestions.append(f"Relax '{display(i)}': {verb} RHS from {rhs:.4f}")
    return {"constraint_indices": kept, "constraint_names": [names[i] or "unnamed" for i in kept],
            "explanation": HEAD.format(len(kept)) + "\n  " + "\n  ".join(lines),
            "suggestions": suggestions, "num_constraints": len(kept)}


def chain(length, reverse=False):
    """x0 >= 1, x_i - x_(i-1) >= 1, x_last <= length - 1 on [0, 100]: infeasible
    (x_last >= length), and each bound moves one link per visit of its row."""
    rows = [({0: 1.0}, ">=", 1.0)]
    rows += [({i: 1.0, i - 1: -1.0}, ">=", 1.0) for i in range(1, length)]
    rows += [({length - 1: 1.0}, "<=", length - 1.0)]
    return [(0.0, 100.0)] * length, rows[::-1] if reverse else rows


F, B = (-INF, INF), (0.0, 10.0)
TEXTBOOK = {
    # name: (bounds, rows, kept)
    "two bounds on a free variable": ([F], [({0: 1}, "<=", 1), ({0: 1}, ">=", 2)], [0, 1]),
    "every pair passes": ([B, B], [({0: 1, 1: 1}, "<=", 1), ({0: 1}, ">=", 1), ({1: 1}, ">=", 1)], [0, 1, 2]),
    "first row not needed": ([F], [({0: 1}, "<=", 5), ({0: 1}, ">=", 1), ({0: 1}, "<=", 0)], [1, 2]),
    "equality out of reach": ([B, B], [({0: 1, 1: 1}, "==", 3), ({0: 1}, ">=", 2), ({1: 1}, ">=", 2)], [0, 1, 2]),
    # the partner's infinite upper bound stops the tightening but not the final check
    "unbounded partner": ([F, (0.0, INF)], [({0: 1, 1: 1}, "<=", 1), ({0: 1}, ">=", 2)], [0, 1]),
    # a coefficient below 1e-15 never tightens, so the first row plays no part
    "tiny coefficient": ([(0.0, 1.0), F], [({0: 1e-16}, ">=", 5), ({1: 1}, "<=", 1), ({1: 1}, ">=", 2)], [1, 2]),
    "negative coefficients": ([B, B], [({0: -1, 1: -2}, ">=", -3), ({0: 1}, ">=", 2), ({1: -1}, "<=", -1)],
                              [0, 1, 2]),
    "noise around a conflict": ([B, B, B], [({0: 1, 1: 1, 2: 1}, "<=", 30), ({2: 1}, ">=", 4),
                                            ({0: 2, 1: 1}, ">=", 15), ({1: 1, 2: 1}, "<=", 2), ({1: 1}, ">=", 1)],
                                [1, 3]),
    "chain in row order": (*chain(30), list(range(31))),
}


@pytest.mark.parametrize("case", list(TEXTBOOK))
def test_textbook_systems(case):
    bounds, rows, kept = TEXTBOOK[case]
    report, cons = report_of(bounds, rows)
    assert list(report) == KEYS
    assert report == expected_report(kept, rows, cons, [None] * len(rows))
    assert_irreducible(bounds, [rows[i] for i in kept])


def test_exact_texts_of_a_bound_pair():
    report, _ = report_of([F], [({0: 1}, "<=", 1), ({0: 1}, ">=", 2)])
    assert report == {
        "constraint_indices": [0, 1],
        "constraint_names": ["unnamed", "unnamed"],
        "explanation": HEAD.format(2) + "\n  'constraint_0' (x0 <= 1)\n  'constraint_1' (x0 >= 2)",
        "suggestions": ["Relax 'constraint_0': increase RHS from 1.0000",
                        "Relax 'constraint_1': decrease RHS from 2.0000"],
        "num_constraints": 2,
    }


def test_names_and_display_names():
    rows = [({1: 1}, ">=", 0), ({1: 1}, "<=", 4), ({0: 1, 1: 1}, "<=", 100), ({0: 1}, "<=", -7.25),
            ({0: 1}, ">=", 1e6), ({0: 1, 1: 1}, "<=", 1e7)]
    names = ["low", "cap", None, None, "need", "sum"]
    report, _ = report_of([F, (0.0, 5.0)], rows, names)
    assert report == {
        "constraint_indices": [3, 4],
        "constraint_names": ["unnamed", "need"],
        "explanation": HEAD.format(2) + "\n  'constraint_3' (x0 <= -7.25)\n  'need' (need: x0 >= 1000000)",
        "suggestions": ["Relax 'constraint_3': increase RHS from -7.2500",
                        "Relax 'need': decrease RHS from 1000000.0000"],
        "num_constraints": 2,
    }


def test_equality_suggestion_and_named_multi_term_display():
    rows = [({0: 1, 1: 1}, "==", 3), ({0: 1}, ">=", 2), ({1: 1}, ">=", 2)]
    names = ["sum", "xlow", "ylow"]
    report, cons = report_of([B, B], rows, names)
    assert report["suggestions"] == ["Relax 'sum': change from equality to inequality",
                                     "Relax 'xlow': decrease RHS from 2.0000", "Relax 'ylow': decrease RHS from 2.0000"]
    assert report["explanation"].splitlines()[1] == f"  'sum' (sum: {cons[0]!r})"
    assert report == expected_report([0, 1, 2], rows, cons, names)


FEASIBLE_BY_TEST = {
    "feasible LP": ([B, B], [({0: 1, 1: 1}, "<=", 4), ({0: 1}, ">=", 1), ({0: 1, 1: -1}, "==", 0)], True),
    "infinite side never fails": ([(-INF, INF), (0.0, INF)], [({0: 1, 1: 1}, ">=", 5), ({0: 1}, "<=", 1)], True),
    "tiny coefficient alone": ([(0.0, 1.0)], [({0: 1e-16}, ">=", 5)], False),
    # equalities tighten only through one-term rows, and free variables leave every activity unbounded
    "equalities on free variables": ([F, F], [({0: 1, 1: 1}, "==", 0), ({0: 1, 1: -1}, "==", 0),
                                              ({0: 1, 1: 2}, "==", 1)], False),
    # the rounds stop after ten, before the bounds have come down the whole chain
    "chain against row order": (*chain(30, reverse=True), False),
}


@pytest.mark.parametrize("case", list(FEASIBLE_BY_TEST))
def test_models_the_test_finds_feasible_report_nothing(case):
    bounds, rows, really_feasible = FEASIBLE_BY_TEST[case]
    report, _ = report_of(bounds, rows)
    assert list(report) == KEYS and report == NONE_FOUND
    assert lp_feasible(bounds, rows) == really_feasible


def test_crossed_variable_bounds_make_every_subset_infeasible():
    report, _ = report_of([(3.0, 1.0), B], [({1: 1}, "<=", 5), ({0: 1, 1: 1}, ">=", 0)])
    assert report == NONE_FOUND


def test_crossing_within_tolerance_is_not_infeasible():
    report, _ = report_of([F], [({0: 1}, "<=", 1.0), ({0: 1}, ">=", 1.0 + 5e-9)])
    assert report == NONE_FOUND
    report, _ = report_of([F], [({0: 1}, "<=", 1.0), ({0: 1}, ">=", 1.0 + 2e-8)])
    assert report["constraint_indices"] == [0, 1]


def test_integrality_plays_no_part():
    m = kx.Model()
    n = m.integer("n", 0, 1)
    m.add(2 * n == 1, name="half")
    r = m.solve()
    assert r.status == "infeasible"
    assert r.infeasibility_report() == NONE_FOUND


def test_status_and_solution_are_not_read():
    m, _ = build([F], [({0: 1}, "<=", 1), ({0: 1}, ">=", 2)])
    r = m.solve()
    assert r.status == "infeasible" and r.objective is None
    assert r.infeasibility_report()["constraint_indices"] == [0, 1]
    m, _ = build([B], [({0: 1}, "<=", 1)])
    r = m.solve()
    assert r.status == "optimal" and r.infeasibility_report() == NONE_FOUND


def test_report_is_new_each_call():
    m, _ = build([F], [({0: 1}, "<=", 1), ({0: 1}, ">=", 2)])
    r = m.solve()
    first = r.infeasibility_report()
    first["constraint_indices"].clear()
    assert r.infeasibility_report()["constraint_indices"] == [0, 1]


def test_without_linear_constraints():
    m = kx.Model()
    m.variable("x", 0, 1)
    for r in (m.solve(), kx.Model().solve()):
        with pytest.raises(ValueError) as e:
            r.infeasibility_report()
        assert str(e.value) == NO_DATA


def test_method_declaration():
    assert kx.Result.infeasibility_report.__text_signature__ == "($self)"
    assert kx.Result.infeasibility_report.__doc__ == (
        'Compute the Irreducible Infeasible Subsystem.\nOnly meaningful when status is "infeasible".')


# Netlib-style instances, read from MPS text and built through the modelling API.


TRANSPORT = """\
NAME          TRANSP
* Supplies S1..S3 and demands D1..D3; D1 asks for 10, but its two suppliers
* hold 3 and 4.
ROWS
 N  COST
 L  S1
 L  S2
 L  S3
 G  D1
 G  D2
 G  D3
COLUMNS
    X11       COST         4.0   S1           1.0
    X11       D1           1.0
    X13       COST         6.0   S1           1.0
    X13       D3           1.0
    X21       COST         5.0   S2           1.0
    X21       D1           1.0
    X22       COST         3.0   S2           1.0
    X22       D2           1.0
    X32       COST         2.0   S3           1.0
    X32       D2           1.0
    X33       COST         7.0   S3           1.0
    X33       D3           1.0
RHS
    RHS       S1           3.0   S2           4.0
    RHS       S3          20.0   D1          10.0
    RHS       D2           5.0   D3           8.0
BOUNDS
 UP BND       X11         50.0
 UP BND       X13         50.0
 UP BND       X21         50.0
 UP BND       X22         50.0
 UP BND       X32         50.0
 UP BND       X33         50.0
ENDATA
"""


def mps_rows(mps, names):
    """The named rows of an instance as (coefs by column position, sense, rhs)."""
    pos = {c: i for i, c in enumerate(mps.columns)}
    coefs = {row: {} for row in mps.row_order}
    for col in mps.columns:
        for row, v in mps.entries[col]:
            coefs[row][pos[col]] = v
    sense = {"L": "<=", "G": ">=", "E": "=="}
    return [(coefs[r], sense[mps.row_sense[r]], mps.rhs.get(r, 0.0)) for r in names]


def test_transportation_shortfall(tmp_path):
    path = tmp_path / "transp.mps"
    path.write_text(TRANSPORT)
    mps = read_mps(path)
    model, _ = build_model(kx, mps)
    r = model.solve()
    assert r.status == "infeasible"
    report = r.infeasibility_report()
    assert report["constraint_indices"] == [0, 1, 3]
    assert report["constraint_names"] == ["S1", "S2", "D1"]
    assert report["suggestions"] == ["Relax 'S1': increase RHS from 3.0000", "Relax 'S2': increase RHS from 4.0000",
                                     "Relax 'D1': decrease RHS from 10.0000"]
    bounds = [mps.column_bounds(c) for c in mps.columns]
    assert_irreducible(bounds, mps_rows(mps, ["S1", "S2", "D1"]))


@pytest.mark.parametrize("name", ["afiro", "sc50a", "kb2", "blend", "adlittle"])
def test_feasible_netlib_models_report_nothing(name):
    model, _ = build_model(kx, read_mps(INSTANCES / f"{name}.mps"))
    r = model.solve()
    assert r.status == "optimal"
    assert r.infeasibility_report() == NONE_FOUND


def test_afiro_with_an_unreachable_flow():
    # R09: X02 + X03 - X01 == 0 and X05: X01 <= 80 cap X02 at 80 (X03 >= 0).
    mps = read_mps(INSTANCES / "afiro.mps")
    model, var = build_model(kx, mps)
    model.add(var["X02"] >= 1e4, name="extra")
    r = model.solve()
    assert r.status == "infeasible"
    report = r.infeasibility_report()
    assert report["constraint_names"] == ["R09", "X05", "extra"]
    assert report["constraint_indices"] == [mps.row_order.index("R09"), mps.row_order.index("X05"),
                                            len(mps.row_order)]
    bounds = [mps.column_bounds(c) for c in mps.columns]
    extra = ({mps.columns.index("X02"): 1.0}, ">=", 1e4)
    assert_irreducible(bounds, mps_rows(mps, ["R09", "X05"]) + [extra])
