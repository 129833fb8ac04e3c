"""Model.to_lp: exact LP texts, notes for content the format cannot carry,
and round trips through HiGHS's LP reader on the sample instances."""
import csv
import math
import os
import pathlib

import highspy
import pytest

import kerno_opt as kx
from mps import build_model, read_mps

from instances import INSTANCES

INF = math.inf


@pytest.fixture
def full():
    """A model with every kind of variable, every sense and every bound shape."""
    m = kx.Model("full")
    x = m.variable("x")
    y = m.variable("y", 0)
    z = m.variable("z", upper=4)
    w = m.variable("w", 1, 2)
    n = m.integer("n", 0, 5)
    b = m.binary("b")
    m.maximize(3 * x + 2 * y + 5)
    m.add(2 * y + x <= 10)
    m.add(x - z >= 0.5, name="cap")
    m.add(-2.5 * w + n + b == 7)
    m.add(-x - 3 * y <= -1)
    return m


FULL_LP = (
    "\\ Problem: full\n"
    "Maximize\n"
    " obj: 3 x + 2 y + 5\n"
    "Subject To\n"
    " c0: x + 2 y <= 10\n"
    " cap: x - z >= 0.5\n"
    " c2: -2.5 w + n + b = 7\n"
    " c3: - x - 3 y <= -1\n"
    "Bounds\n"
    " x free\n"
    " y >= 0\n"
    " -inf <= z <= 4\n"
    " 1 <= w <= 2\n"
    " 0 <= n <= 5\n"
    " 0 <= b <= 1\n"
    "General\n"
    " n\n"
    "Binary\n"
    " b\n"
    "End\n"
)


def test_empty_model_is_six_lines():
    assert kx.Model("m").to_lp() == "\\ Problem: m\nMinimize\n obj: \nSubject To\nBounds\nEnd\n"


def test_full_model_text(full):
    assert full.to_lp() == FULL_LP
    assert full.to_lp() == FULL_LP  # reading changes nothing


def objective_line(build):
    m = kx.Model("m")
    x, y = m.variable("x", 0), m.variable("y", 0)
    m.minimize(build(x, y))
    return m.to_lp().splitlines()[2]


@pytest.mark.parametrize(
    "build, line",
    [
        (lambda x, y: -x - y, " obj: - x - y"),
        (lambda x, y: -2 * x + y, " obj: -2 x + y"),
        (lambda x, y: 0, " obj: 0"),
        (lambda x, y: 5, " obj: + 5"),
        (lambda x, y: x - 5, " obj: x - 5"),
        (lambda x, y: y + x * 1.0000000000000002, " obj: x + y"),
        (lambda x, y: y * 0 + x, " obj: x - 0 y"),
        (lambda x, y: x * 1e21 + y * 0.1, " obj: 1000000000000000000000 x + 0.1 y"),
        (lambda x, y: x * 1e-7 - y * 1.5, " obj: 0.0000001 x - 1.5 y"),
        (lambda x, y: float("inf") * x - y + float("nan"), " obj: inf x - y - NaN"),
        (lambda x, y: x * x + 3 * y, " obj: 3 y"),
    ],
)
def test_objective_lines(build, line):
    assert objective_line(build) == line


def test_terms_in_index_order_whatever_the_build_order():
    m = kx.Model("m")
    v = m.variables("v", 5)
    m.add(kx.sum([4 * v[4], v[0] * 2, -v[3], v[1]]) >= 0.5)
    assert m.to_lp().splitlines()[4] == " c0: 2 v_0 + v_1 - v_3 + 4 v_4 >= 0.5"


def test_constraint_forms():
    m = kx.Model("m")
    x, y = m.variable("x", 0), m.variable("y", 0)
    m.add(x + 2 * y <= 10)
    m.add(x + 2 * y <= 10, name="cap")
    m.add(x + 2 * y == 10)
    m.add(x <= y)  # rhs -0.0
    m.add(x - x <= 3)  # no terms left
    rows = m.to_lp().split("Subject To\n")[1].split("Bounds\n")[0]
    assert rows == (
        " c0: x + 2 y <= 10\n cap: x + 2 y <= 10\n c2: x + 2 y = 10\n c3: x - y <= -0\n c4: 0 <= 3\n"
    )


def test_var_of_another_model_beyond_the_list_is_refused_before_export():
    other = kx.Model("other")
    far = other.variables("q", 6)[5]
    m = kx.Model("m")
    x = m.variable("x", 0)
    for store in (lambda: m.minimize(far + x), lambda: m.add(x + far <= 1)):
        with pytest.raises(ValueError, match="variable index 5 is not a variable of this model"):
            store()
    m.minimize(x)
    lines = m.to_lp().splitlines()
    assert lines[2] == " obj: x"
    assert lines[3:5] == ["Subject To", "Bounds"]


def test_names_the_format_cannot_hold_are_generated():
    m = kx.Model("my\nmodel")
    a = m.variable("1 a+b", 0)
    b = m.variable("b")
    m.add(a <= 1, name="row one")
    m.add(a + b >= 0, name="row\nx >= 5")
    assert m.to_lp() == (
        "\\ Problem: my model\nMinimize\n obj: \nSubject To\n _r0: _v0 <= 1\n _r1: _v0 + b >= 0\n"
        "Bounds\n _v0 >= 0\n b free\nEnd\n"
    )


def test_names_the_format_holds_are_kept():
    m = kx.Model("m")
    names = ["x(1)", "a.b", "e1", "Flow_2", "y'", "int", "nan", "sos1", "st2", "_v", "_vx", "#k", "~z~"]
    vs = [m.variable(n, 0, 1) for n in names]
    m.maximize(kx.sum(vs))
    m.add(vs[0] + vs[1] <= 1, name="to")
    m.add(vs[2] >= 0, name="_r")
    lines = m.to_lp().splitlines()
    assert lines[2] == " obj: " + " + ".join(names)
    assert lines[4:6] == [" to: x(1) + a.b <= 1", " _r: e1 >= 0"]
    assert lines[7:] == [f" 0 <= {n} <= 1" for n in names] + ["End"]


def test_repeated_names_keep_the_first_and_generate_the_rest():
    m = kx.Model("m")
    x, y, z = m.variable("x", 0), m.variable("x", 0), m.variable("_v0", 0)
    m.minimize(x + y + z)
    m.add(x >= 1, name="c1")
    m.add(y >= 1)  # its default name c1 is taken
    m.add(z >= 1, name="c1")
    m.add(x + z <= 4, name="_r3")  # the generated form is never taken as given
    assert m.to_lp().split("Subject To\n")[1] == (
        " c1: x >= 1\n _r1: _v1 >= 1\n _r2: _v2 >= 1\n _r3: x + _v2 <= 4\n"
        "Bounds\n x >= 0\n _v1 >= 0\n _v2 >= 0\nEnd\n"
    )


# Names HiGHS's reader refuses or reads as something else when written as
# they are: blanks, operators, line breaks, comments, leading digits,
# brackets, reserved words in any case, the generated forms, the empty name.
HOSTILE = ["x y", "a+b", "a-b", "2*x", "x^2", "a/b", "a<=b", "a=b", "a:b", "x[1]", "a\nb", "a\rb", "\\ c", "1x",
           ".5", "/a", "", "st", "ST", "s.t.", "end", "bounds", "bound", "free", "bin", "binary", "gen", "general",
           "int", "minimize", "MAX", "subject", "such", "inf", "infinity", "semi-continuous", "sos", "_v0", "_r0",
           "c0", "a\tb", "\u00e9t\u00e9"]


def hostile_model(names, integer):
    """Every variable and row named from names, each name used twice."""
    m = kx.Model("hostile")
    make = m.integer if integer else m.variable
    xs = [make(n, 0, 3 + k % 4) for k, n in enumerate(names + names)]
    m.maximize(kx.sum([(1 + k % 3) * x for k, x in enumerate(xs)]))
    for k, n in enumerate(names + names):
        a, b = xs[k], xs[(k + 1) % len(xs)]
        m.add(a + 2 * b <= 5 + k % 3, name=n)
    m.add(kx.sum(xs) >= 1)
    return m


@pytest.mark.parametrize(
    "names, integer",
    [([n], False) for n in HOSTILE] + [(HOSTILE, False), (HOSTILE, True), (["x", "x", "X", "c0", "c1"], True)],
)
def test_hostile_names_read_back_by_highs_as_the_same_model(names, integer, tmp_path):
    m = hostile_model(names, integer)
    path = tmp_path / "hostile.lp"
    path.write_bytes(m.to_lp().encode())
    h, value = highs_optimum(path)
    lp = h.getLp()
    assert (lp.num_col_, lp.num_row_) == (m.num_vars, m.num_constraints)
    assert len(set(lp.col_names_)) == m.num_vars and len(set(lp.row_names_)) == m.num_constraints
    # The whole model: columns come back in index order (the objective names
    # every one of them first), rows in the order added.
    got = read_back(m.to_lp(), tmp_path)
    count = 2 * len(names)
    kind = highspy.HighsVarType.kInteger if integer else highspy.HighsVarType.kContinuous
    assert (got["sense"], got["offset"]) == (highspy.ObjSense.kMaximize, 0.0)
    assert list(got["columns"].values()) == [(1.0 + k % 3, 0.0, 3.0 + k % 4, kind) for k in range(count)]
    assert list(got["rows"].values()) == [(-INF, 5.0 + k % 3) for k in range(count)] + [(1.0, INF)]
    cols, rows = list(got["columns"]), list(got["rows"])
    want = {}
    for k in range(count):
        want[(k, k)], want[(k, (k + 1) % count)], want[(count, k)] = 1.0, 2.0, 1.0
    assert {(rows.index(r), cols.index(c)): v for (r, c), v in got["entries"].items()} == want
    result = m.solve(gap=0.0)
    assert result.status == "optimal"
    assert math.isclose(value, result.objective, rel_tol=1e-9, abs_tol=1e-9)


# Every word HiGHS's LP reader takes for a section head, for infinity or for
# "free" (any letter case), and the first words of "subject to" and "such that".
LP_KEYWORDS = ["minimize", "minimise", "min", "minimum", "maximize", "maximise", "max", "maximum", "subject", "such",
               "st", "st.", "s.t.", "bounds", "bound", "general", "generals", "gen", "integer", "integers", "binary",
               "binaries", "bin", "semi", "semis", "sos", "end", "free", "infinity", "inf"]


def read_back(text, tmp_path):
    """The model HiGHS's reader makes of an LP text, keyed by the names it
    read: each column's cost, bounds and integrality, each row's bounds and
    the matrix entries by (row, column)."""
    path = tmp_path / "read_back.lp"
    path.write_bytes(text.encode())
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    assert h.readModel(str(path)) == highspy.HighsStatus.kOk
    lp = h.getLp()
    cols, rows = list(lp.col_names_), list(lp.row_names_)
    integrality = list(lp.integrality_) or [highspy.HighsVarType.kContinuous] * lp.num_col_
    a = lp.a_matrix_
    assert a.format_ == highspy.MatrixFormat.kColwise
    entries = {(rows[a.index_[k]], cols[j]): a.value_[k]
               for j in range(lp.num_col_) for k in range(a.start_[j], a.start_[j + 1])}
    return {
        "counts": (lp.num_col_, lp.num_row_),
        "sense": lp.sense_,
        "offset": lp.offset_,
        "columns": {cols[j]: (lp.col_cost_[j], lp.col_lower_[j], lp.col_upper_[j], integrality[j])
                    for j in range(lp.num_col_)},
        "rows": {rows[i]: (lp.row_lower_[i], lp.row_upper_[i]) for i in range(lp.num_row_)},
        "entries": entries,
    }


@pytest.mark.parametrize("case", [str.lower, str.upper, str.title], ids=["lower", "upper", "title"])
@pytest.mark.parametrize("at", range(len(LP_KEYWORDS)), ids=LP_KEYWORDS)
def test_reserved_words_are_generated_and_the_whole_model_reads_back(at, case, tmp_path):
    # An integer and a binary variable and two rows named by reserved words;
    # "integral" and "s.t" are no reserved words and stay.
    word, other = case(LP_KEYWORDS[at]), case(LP_KEYWORDS[(at + 1) % len(LP_KEYWORDS)])
    m = kx.Model("m")
    k, b = m.integer(word, -2, 7), m.binary(other)
    y, z = m.variable("integral", upper=5), m.variable("s.t", 1)
    m.maximize(3 * k + 2 * b + y - z + 5)
    m.add(2 * k + b - y <= 9, name=word)
    m.add(k - 3 * z >= -4, name=other)
    m.add(k + b + y + z == 6)
    got = read_back(m.to_lp(), tmp_path)
    continuous, integer = highspy.HighsVarType.kContinuous, highspy.HighsVarType.kInteger
    assert got == {
        "counts": (4, 3),
        "sense": highspy.ObjSense.kMaximize,
        "offset": 5.0,
        "columns": {"_v0": (3.0, -2.0, 7.0, integer), "_v1": (2.0, 0.0, 1.0, integer),
                    "integral": (1.0, -INF, 5.0, continuous), "s.t": (-1.0, 1.0, INF, continuous)},
        "rows": {"_r0": (-INF, 9.0), "_r1": (-4.0, INF), "c2": (6.0, 6.0)},
        "entries": {("_r0", "_v0"): 2.0, ("_r0", "_v1"): 1.0, ("_r0", "integral"): -1.0,
                    ("_r1", "_v0"): 1.0, ("_r1", "s.t"): -3.0,
                    ("c2", "_v0"): 1.0, ("c2", "_v1"): 1.0, ("c2", "integral"): 1.0, ("c2", "s.t"): 1.0},
    }


def test_nan_and_reversed_bounds():
    m = kx.Model("m")
    m.variable("a", float("nan"), 3)
    m.variable("b", 2, 1)
    m.variable("c", float("inf"), float("-inf"))
    bounds = m.to_lp().split("Bounds\n")[1]
    assert bounds == " NaN <= a <= 3\n 2 <= b <= 1\n inf <= c <= -inf\nEnd\n"


def test_integers_only_no_binary_section():
    m = kx.Model("m")
    m.integers("k", 2, 0, 9)
    assert m.to_lp().endswith("Bounds\n 0 <= k_0 <= 9\n 0 <= k_1 <= 9\nGeneral\n k_0\n k_1\nEnd\n")


def test_nonlinear_objective_note():
    m = kx.Model("m")
    x = m.variable("x")
    m.maximize(kx.sin(x) + x)
    assert m.to_lp() == (
        "\\ Problem: m\nMaximize\n obj: \\ <nonlinear objective: LP export unsupported>\n"
        "Subject To\nBounds\n x free\nEnd\n"
    )


def test_notes_for_every_kind_of_dropped_content():
    m = kx.Model("m")
    x, y, z = m.variable("x", 0), m.variable("y", 0), m.variable("z", 0)
    m.minimize(x * y + x * x + 3 * y)
    m.add(x + y >= 1)
    m.add(kx.sin(x) <= 0.5)
    m.add(kx.cos(y) + x >= 0)
    m.add_soc_cone([z, x, y])
    m.add_soc_cone([z, x])
    m.add_psd_cone([x, y, z])
    assert m.to_lp() == (
        "\\ Problem: m\nMinimize\n obj: 3 y\n"
        "\\ <quadratic objective terms: LP export unsupported>\n"
        "Subject To\n c0: x + y >= 1\n"
        "\\ <nonlinear constraints: LP export unsupported>\n"
        "\\ <second-order cones: LP export unsupported>\n"
        "\\ <semidefinite cones: LP export unsupported>\n"
        "Bounds\n x >= 0\n y >= 0\n z >= 0\nEnd\n"
    )


def test_content_without_dropped_parts_has_no_note():
    m = kx.Model("m")
    x = m.variable("x", 0)
    m.minimize(x**1 + 2)  # a quadratic objective without quadratic terms
    assert m.to_lp() == "\\ Problem: m\nMinimize\n obj: x + 2\nSubject To\nBounds\n x >= 0\nEnd\n"


# Round trips: the text of real instances read back by HiGHS.

def reference_optima():
    with open(INSTANCES / "instances.csv") as f:
        return {r["name"]: float(r["optimum"]) for r in csv.DictReader(f)}


# Instances whose names the LP format cannot hold (FLAV*1 in boeing2, ...010
# in e226) are written with generated names for those.
ROUND_TRIP = ["afiro", "sc50a", "bore3d", "capri", "vtp.base", "boeing2", "e226", "small_mip", "flugpl", "p0033",
              "egout", "bell5"]


def highs_optimum(path):
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    # HiGHS stops a MIP within a relative gap of 1e-4 by default, and where
    # in that gap depends on its thread count: ask for the exact optimum.
    h.setOptionValue("mip_rel_gap", 0.0)
    assert h.readModel(str(path)) == highspy.HighsStatus.kOk
    h.run()
    assert h.getModelStatus() == highspy.HighsModelStatus.kOptimal
    return h, h.getInfo().objective_function_value


@pytest.mark.parametrize("name", ROUND_TRIP)
def test_instance_lp_text_read_by_highs_gives_the_optimum(name, tmp_path):
    problem = read_mps(INSTANCES / f"{name}.mps")
    m, _ = build_model(kx, problem)
    path = tmp_path / f"{name}.lp"
    path.write_text(m.to_lp())
    h, value = highs_optimum(path)
    lp = h.getLp()
    assert lp.num_col_ == m.num_vars
    assert lp.num_row_ == m.num_constraints
    expected = reference_optima()[name]
    assert math.isclose(value, expected, rel_tol=1e-6, abs_tol=1e-6)
    result = m.solve(gap=0.0)
    assert result.status == "optimal"
    assert math.isclose(result.objective, value, rel_tol=1e-7, abs_tol=1e-7)
