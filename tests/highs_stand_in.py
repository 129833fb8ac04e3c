"""A stand-in `highspy` that records every call the HiGHS adapter makes and
answers as told: used only where the exact call sequence or a rare answer of
the package must be observed. Real solves use the real highspy."""

import sys
import types

import numpy as np


class Answer:
    """What the stand-in HiGHS reports after run()."""

    def __init__(self, status="HighsModelStatus.kOptimal", objective=0.0, col_value=None, row_dual=None,
                 info=None, failing_info=(), has_reset=True, value_valid=None):
        self.status = status
        self.objective = objective
        self.col_value = col_value
        self.row_dual = row_dual
        self.info = {"mip_node_count": 7, "mip_gap": 0.25, "simplex_iteration_count": 11, **(info or {})}
        self.failing_info = set(failing_info)
        self.has_reset = has_reset
        self.value_valid = value_valid


class Status:
    def __init__(self, text):
        self.text = text

    def __str__(self):
        return self.text


class Solution:
    pass


def arg(value):
    """A recorded argument: arrays as (list, dtype name)."""
    if isinstance(value, np.ndarray):
        return (value.tolist(), value.dtype.name)
    return value


def make_module(answer=None):
    answer = answer or Answer()
    log = []

    class HighsVarType:
        kInteger = "kInteger"

    class HessianFormat:
        kTriangular = "kTriangular"

    class Highs:
        def __init__(self, *args):
            assert args == ()
            self.cols = 0
            self.rows = 0
            log.append(("Highs",))
            self.basis_object = object()

        def _record(self, name, *args):
            log.append((name,) + tuple(arg(a) for a in args))

        def setOptionValue(self, name, value):
            self._record("setOptionValue", name, value)

        def addCol(self, *args):
            self._record("addCol", *args)
            self.cols += 1

        def changeColIntegrality(self, *args):
            self._record("changeColIntegrality", *args)

        def addRow(self, *args):
            self._record("addRow", *args)
            self.rows += 1

        def passHessian(self, *args):
            self._record("passHessian", *args)

        def setSolution(self, *args):
            self._record("setSolution", *args)
            raise RuntimeError("refused")  # must be ignored

        def setBasis(self, *args):
            self._record("setBasis", *args)
            raise RuntimeError("refused")  # must be ignored

        def run(self):
            self._record("run")

        def getModelStatus(self):
            self._record("getModelStatus")
            return Status(answer.status)

        def getInfoValue(self, name):
            self._record("getInfoValue", name)
            if name in answer.failing_info:
                raise RuntimeError("no such info")
            if name == "objective_function_value":
                return (0, answer.objective)
            return (0, answer.info[name])

        def getSolution(self):
            self._record("getSolution")
            s = Solution()
            s.col_value = answer.col_value if answer.col_value is not None else [0.0] * self.cols
            s.row_dual = answer.row_dual if answer.row_dual is not None else [0.0] * self.rows
            if answer.value_valid is not None:
                s.value_valid = answer.value_valid
            return s

        def getBasis(self):
            self._record("getBasis")
            return self.basis_object

    if answer.has_reset:
        def resetGlobalScheduler(self, flag):
            self._record("resetGlobalScheduler", flag)

        Highs.resetGlobalScheduler = resetGlobalScheduler

    mod = types.ModuleType("highspy")
    mod.Highs = Highs
    mod.HighsVarType = HighsVarType
    mod.HessianFormat = HessianFormat
    mod.log = log
    return mod


def install(monkeypatch, answer=None):
    """Put a stand-in in place of highspy for the rest of the test; returns its call log."""
    mod = make_module(answer)
    monkeypatch.setitem(sys.modules, "highspy", mod)
    return mod.log


def calls(log, name):
    return [c[1:] for c in log if c[0] == name]
