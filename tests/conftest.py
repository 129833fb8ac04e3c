"""Shared fixtures for the kerno_opt test suite."""
import os
import pathlib
import sys

import pytest

import kerno_opt as kx

# The multi-objective test problems live beside the benchmarks, which run
# without the test suite.
sys.path.append(str(pathlib.Path(__file__).resolve().parents[1] / "benchmarks"))

if os.environ.get("KERNO_SANITIZED"):
    # CasADi loads its IPOPT plugin with RTLD_DEEPBIND, which the ASan runtime
    # refuses (the process aborts). Under the sanitizer build, the tests that
    # reach IPOPT are skipped at that call; all others run.
    import casadi

    def _nlpsol_unavailable(*args, **kwargs):
        pytest.skip("CasADi's IPOPT plugin cannot be loaded under AddressSanitizer")

    casadi.nlpsol = _nlpsol_unavailable


@pytest.fixture
def model():
    return kx.Model("test")


@pytest.fixture
def v():
    """Variables x, y, z and w (x0 to x3) of one model m, by short name."""
    m = kx.Model()
    names = {n: m.variable(n) for n in "xyzw"}
    names["m"] = m
    return names


@pytest.fixture(scope="session")
def internal_fault_class():
    """The class of the exception a call ends with on an internal fault (a Var of a larger Model)."""
    far = kx.Model().variables("b", 3)[2]
    m = kx.Model()
    m.minimize(m.variable("x") + far)
    try:
        m.solve()
    except BaseException as e:  # noqa: BLE001 - the fault class is what we want
        assert not isinstance(e, Exception)
        return type(e)
    pytest.fail("a Var of a larger Model must end the solve")
