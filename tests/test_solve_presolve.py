"""The module's own presolve in Model.solve: tiny bounds cleared, provably
redundant rows removed with their margin, the report line on standard error,
and duals lined up with the model's constraints again. What the solver is
given is read from the stand-in highspy; duals come from the real HiGHS."""

import math

import pytest

import kerno_opt as kx
from highs_stand_in import install, loaded

INF = math.inf


def rows_given_to_highs(monkeypatch, m, **options):
    """(lower, upper, column indices, values) of every row HiGHS is given."""
    log = install(monkeypatch)
    m.solve(**options)
    return [(lo, up, idx, val) for lo, up, idx, val in loaded(log, "rows")]


def unit_box():
    m = kx.Model("box")
    x = m.variable("x", 0, 1)
    y = m.variable("y", 0, 1)
    m.minimize(x + y)
    return m, x, y


# (row builder over x, y in [0, 1], is it removed). The margin of a finite
# side U is (|U| + 1) * 1e-7: x + y <= 2 needs 2 <= 2 - 3e-7.
@pytest.mark.parametrize(
    "row, removed",
    [
        (lambda x, y: x + y <= 5, True),
        (lambda x, y: x + y <= 2, False),
        (lambda x, y: x <= 1 + 2.5e-7, True),   # 1 <= 1 + 2.5e-7 - 2.00000025e-7
        (lambda x, y: x <= 1 + 1.5e-7, False),  # 1 >  1 + 1.5e-7 - 2.00000015e-7
        (lambda x, y: x + y >= -1, True),
        (lambda x, y: x + y >= 0, False),       # the lower side needs 0 >= 1e-7
        (lambda x, y: x - y <= 1.5, True),      # negative coefficient: max is 1 at (1, 0)
        (lambda x, y: x - y >= -1.5, True),     # min is -1 at (0, 1)
        (lambda x, y: x - y <= 0.5, False),
        (lambda x, y: x + y == 1, False),       # an equality always stays
        (lambda x, y: x + y == 5, False),
        (lambda x, y: 0 * x <= 5, True),        # a zero coefficient adds no activity
        (lambda x, y: kx.sum([]) <= 5, True),   # a row without entries
        (lambda x, y: kx.sum([]) <= -1, False),
    ],
    ids=["x+y<=5", "x+y<=2", "x<=1+2.5e-7", "x<=1+1.5e-7", "x+y>=-1", "x+y>=0", "x-y<=1.5", "x-y>=-1.5",
         "x-y<=0.5", "x+y==1", "x+y==5", "0x<=5", "empty<=5", "empty<=-1"],
)
def test_which_rows_are_redundant(monkeypatch, row, removed):
    m, x, y = unit_box()
    m.add(x + y <= 1.5, name="kept")  # 2 > 1.5: always stays
    m.add(row(x, y), name="probe")
    rows = rows_given_to_highs(monkeypatch, m, eliminate_redundant=True)
    assert len(rows) == (1 if removed else 2)
    assert rows[0][:2] == (-INF, 1.5)


@pytest.mark.parametrize(
    "lower, upper, row, removed",
    [
        (0, INF, lambda x: x <= 5, False),       # unbounded towards the finite side
        (0, INF, lambda x: x >= -5, True),       # ... but bounded towards this one
        (-INF, INF, lambda x: x <= 1e30, False),
        (3, 4, lambda x: x <= 1, False),         # an infeasible row stays
        (3, 4, lambda x: -2 * x <= -5, True),    # -2x is at most -6
    ],
    ids=["free-above", "bounded-below", "free", "infeasible", "negative-coefficient"],
)
def test_rows_against_their_column_bounds(monkeypatch, lower, upper, row, removed):
    m = kx.Model("one")
    x = m.variable("x", lower, upper)
    m.add(row(x))
    rows = rows_given_to_highs(monkeypatch, m, eliminate_redundant=True)
    assert len(rows) == (0 if removed else 1)


def test_kept_rows_keep_their_order_entries_and_bounds(monkeypatch):
    m, x, y = unit_box()
    z = m.variable("z", 0, 10)
    m.add(x + 2 * z <= 7, name="a")
    m.add(x + y + z <= 100, name="redundant1")
    m.add(3 * y - z >= -4, name="b")
    m.add(y + z <= 50, name="redundant2")
    m.add(x + y + z == 3, name="c")
    rows = rows_given_to_highs(monkeypatch, m, eliminate_redundant=True)
    assert rows == [
        (-INF, 7.0, [0, 2], [1.0, 2.0]),
        (-4.0, INF, [1, 2], [3.0, -1.0]),
        (3.0, 3.0, [0, 1, 2], [1.0, 1.0, 1.0]),
    ]


def test_nothing_is_removed_unless_asked(monkeypatch):
    m, x, y = unit_box()
    m.add(x + y <= 5)
    assert len(rows_given_to_highs(monkeypatch, m)) == 1


def report_model(redundant=2, kept=3):
    m, x, y = unit_box()
    for i in range(kept):
        m.add(x + y <= 1 + 0.1 * i, name=f"k{i}")
    for i in range(redundant):
        m.add(x + y <= 10 + i, name=f"r{i}")
    return m


def test_report_line_names_removed_and_remaining_rows(capfd):
    m = report_model(redundant=2, kept=3)
    m.solve(eliminate_redundant=True, verbose=True)
    err = capfd.readouterr().err
    assert err == "[kerno-opt 18.s.3] eliminated 2 provably-redundant rows (3 remain)\n"


@pytest.mark.parametrize(
    "redundant, options",
    [
        (2, {"eliminate_redundant": True}),                    # not verbose
        (0, {"eliminate_redundant": True, "verbose": True}),   # nothing removed
        (2, {"verbose": True}),                                # not asked
    ],
)
def test_no_report_line(capfd, redundant, options):
    report_model(redundant=redundant).solve(**options)
    assert capfd.readouterr().err == ""


def test_model_without_rows(capfd):
    m = kx.Model("free")
    x = m.variable("x", 1, 2)
    m.minimize(x)
    r = m.solve(eliminate_redundant=True, scale_cleanup=True, verbose=True)
    assert r.status == "optimal" and r.value(x) == 1.0
    assert r.duals == []
    assert capfd.readouterr().err == ""


def production_with_redundant_rows():
    """max 45c + 80t s.t. machine 5c + 20t <= 400, labour 10c + 15t <= 450,
    demand c <= 40, with t <= 30 by its bound. Optimum c = 24, t = 14; machine
    and labour bind with shadow prices 1 and 4 (5y1 + 10y2 = 45,
    20y1 + 15y2 = 80). Over the bounds only floor (t >= -3) is redundant;
    spare (c + t <= 1000) stays since c is unbounded above."""
    m = kx.Model("production")
    c = m.variable("chairs", 0)
    t = m.variable("tables", 0, 30)
    m.maximize(45 * c + 80 * t)
    m.add(5 * c + 20 * t <= 400, name="machine")
    m.add(t >= -3, name="floor")
    m.add(10 * c + 15 * t <= 450, name="labour")
    m.add(c + t <= 1000, name="spare")
    m.add(c <= 40, name="demand")
    return m, c, t


def test_duals_line_up_with_the_models_constraints_after_removal(capfd):
    m, c, t = production_with_redundant_rows()
    r = m.solve(eliminate_redundant=True, verbose=True)
    assert "eliminated 1 provably-redundant rows (4 remain)" in capfd.readouterr().err
    assert r.status == "optimal"
    assert r.objective == pytest.approx(2200.0, rel=1e-9)
    assert r.value(c) == pytest.approx(24.0) and r.value(t) == pytest.approx(14.0)
    assert len(r.duals) == 5
    assert r.duals == pytest.approx([1.0, 0.0, 4.0, 0.0, 0.0], abs=1e-9)
    assert r.duals[1] == 0.0  # the removed row: never binding
    whole = m.solve()
    assert r.duals == pytest.approx(whole.duals, abs=1e-9)


def test_mip_with_removed_rows_still_has_no_duals():
    m = kx.Model("mip")
    x = m.integer("x", 0, 3)
    m.maximize(x)
    m.add(x <= 10)
    m.add(2 * x <= 5)
    r = m.solve(eliminate_redundant=True)
    assert r.value(x) == 2.0 and r.duals is None


@pytest.mark.parametrize(
    "given, sent",
    [
        (5e-10, 0.0),
        (-5e-10, 0.0),
        (1e-9, 1e-9),
        (-1e-9, -1e-9),
        (5e-324, 0.0),  # subnormal
        (0.0, 0.0),
        (2.5, 2.5),
    ],
)
def test_tiny_bounds_are_cleared(monkeypatch, given, sent):
    m = kx.Model("tiny")
    x = m.variable("x", given, INF)
    y = m.variable("y", -INF, given)
    m.add(x + y >= given)
    m.add(x - y <= given)
    log = install(monkeypatch)
    m.solve(scale_cleanup=True)
    cols = [(lo, up) for _cost, lo, up in loaded(log, "columns")]
    assert cols == [(sent, INF), (-INF, sent)]
    assert [(lo, up) for lo, up, *_ in loaded(log, "rows")] == [(sent, INF), (-INF, sent)]
    # A cleared bound is positive zero.
    assert math.copysign(1.0, cols[0][0]) == math.copysign(1.0, sent)


def test_bounds_stay_without_scale_cleanup(monkeypatch):
    m = kx.Model("tiny")
    m.variable("x", 5e-10, 1)
    log = install(monkeypatch)
    m.solve()
    assert [(lo, up) for _c, lo, up in loaded(log, "columns")] == [(5e-10, 1.0)]


@pytest.mark.parametrize("cleanup, rows_left", [(False, 1), (True, 0)])
def test_elimination_sees_the_cleaned_bounds(monkeypatch, cleanup, rows_left):
    # x in [0, 5e-10]: 1e4 x reaches 5e-6 > 1e-6 unless the bound is cleared.
    m = kx.Model("order")
    x = m.variable("x", 0, 5e-10)
    m.add(1e4 * x <= 1e-6)
    log = install(monkeypatch)
    m.solve(scale_cleanup=cleanup, eliminate_redundant=True)
    assert len(loaded(log, "rows")) == rows_left


def test_presolve_leaves_the_model_whole():
    m, c, t = production_with_redundant_rows()
    first = m.solve(eliminate_redundant=True, scale_cleanup=True)
    again = m.solve()
    assert len(first.duals) == len(again.duals) == 5
    assert first.var_names_list == again.var_names_list == ["chairs", "tables"]
