"""Shared fixtures for the kerno_opt test suite."""
import pytest

import kerno_opt as kx


@pytest.fixture
def model():
    return kx.Model("test")
