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
