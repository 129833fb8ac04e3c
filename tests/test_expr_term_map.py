"""The term map of Expr under failing allocations. No Python path reaches a failed allocation in
the middle of a change, so a C++ program (cpp/term_map_check.cpp) replaces the global operator new,
lets allocation k of each change of each map state fail for k = 0, 1, ... until the change
succeeds, and checks that the map and the copies sharing its block keep their entries, find their
keys, keep the invariants term_map.h states and leak nothing."""
import os
import re
import shutil
import subprocess

import pytest

from helpers import TESTS

SRC = os.path.join(os.path.dirname(TESTS), "src")


def compiler():
    for name in (os.environ.get("CXX"), "g++", "c++"):
        if name and shutil.which(name):
            return shutil.which(name)
    return None


def test_a_failed_allocation_leaves_every_map_as_it_was(tmp_path):
    cxx = compiler()
    if cxx is None:
        pytest.skip("no C++ compiler")
    # The program counts allocations itself; a preloaded sanitizer runtime has no part in it.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    exe = tmp_path / "term_map_check"
    build = subprocess.run([cxx, "-std=c++20", "-O1", "-Wall", "-Wextra", "-DKERNO_CHECK_INVARIANTS", "-I", SRC,
                            os.path.join(TESTS, "cpp", "term_map_check.cpp"), "-o", str(exe)],
                           capture_output=True, text=True, timeout=120, env=env)
    assert build.returncode == 0, build.stderr
    run = subprocess.run([str(exe)], capture_output=True, text=True, timeout=60, env=env)
    assert run.returncode == 0, run.stdout + run.stderr
    cases, refused, failures = map(int, re.fullmatch(r"(\d+) cases, (\d+) with a failed allocation, (\d+) failures\n",
                                                     run.stdout).groups())
    assert failures == 0
    assert cases > refused > 1000  # every state and change met failed allocations, and then succeeded
