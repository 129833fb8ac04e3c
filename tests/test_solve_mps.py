"""Public netlib LP and MIPLIB instances read from MPS, built through the
modelling API and solved with Model.solve against their published optima."""

import csv
import pathlib

import pytest

import kerno_opt as kx
from mps import build_model, read_mps

from instances import INSTANCES
SMALL = ["afiro", "sc50a", "sc50b", "blend", "kb2", "share2b", "small_mip", "flugpl", "p0033", "stein27"]


def reference_optima():
    with open(INSTANCES / "instances.csv", newline="") as fh:
        return {row["name"]: (row["kind"], float(row["optimum"]), int(row["rows"]), int(row["cols"]))
                for row in csv.DictReader(fh)}




@pytest.fixture(scope="module")
def optima():
    return reference_optima()


@pytest.mark.parametrize("name", SMALL)
def test_instance_optimum(optima, name):
    kind, optimum, _, cols = optima[name]
    mps = read_mps(INSTANCES / f"{name}.mps")
    model, _ = build_model(kx, mps)
    assert model.num_vars == cols
    assert model.problem_type == ("MILP" if kind == "MILP" else "LP")
    # A MIP is solved to the exact optimum: within HiGHS's default gap of
    # 1e-4 the incumbent it stops at depends on its thread count.
    r = model.solve(time_limit=60.0, gap=0.0)
    assert r.status == "optimal"
    assert r.objective == pytest.approx(optimum, rel=1e-6, abs=1e-9)
    if kind == "LP":
        assert len(r.duals) == model.num_constraints
    else:
        assert r.duals is None


def test_ranged_rows_become_two_constraints(optima):
    # boeing2 has 19 ranged rows and 26 empty ones; kept small enough to solve fast.
    kind, optimum, rows, _ = optima["boeing2"]
    mps = read_mps(INSTANCES / "boeing2.mps")
    model, _ = build_model(kx, mps)
    assert model.num_constraints == rows + len(mps.ranges)
    r = model.solve()
    assert r.objective == pytest.approx(optimum, rel=1e-6)
