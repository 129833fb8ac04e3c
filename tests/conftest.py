"""Shared fixtures for the kerno_opt test suite."""
import os

import pytest

import kerno_opt as kx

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
    """The class of the exception a call ends with on an internal fault. Ordinary
    input no longer reaches one, so it is found among BaseException's subclasses
    once a failing callback has made the module create it."""

    def failing(x):
        raise ValueError("scored as +inf")

    kx.solve_de(failing, [(0.0, 1.0)], max_generations=1)
    found = [c for c in BaseException.__subclasses__() if f"{c.__module__}.{c.__qualname__}" == "kerno_opt.InternalFault"]
    assert len(found) == 1 and not issubclass(found[0], Exception)
    return found[0]
