"""A stand-in `highspy` that records every call the HiGHS adapter makes and
answers as told: used only where the exact call sequence or a rare answer of
the package must be observed. Real solves use the real highspy."""

import sys
import types

import numpy as np


class Answer:
    """What the stand-in HiGHS reports after run()."""

    def __init__(self, status="HighsModelStatus.kOptimal", objective=0.0, col_value=None, row_dual=None,
                 info=None, failing_info=(), has_reset=True, primal_feasible=True, relaxation=None, on_run=None):
        self.status = status
        self.objective = objective
        self.col_value = col_value
        self.row_dual = row_dual
        self.info = {"mip_node_count": 7, "mip_gap": 0.25, "simplex_iteration_count": 11, **(info or {})}
        self.failing_info = set(failing_info)
        self.has_reset = has_reset
        # HiGHS's primal_solution_status: 2 (feasible) or 0 (none).
        self.primal_feasible = primal_feasible
        # When given, the answer of every Highs object that was given no
        # integer column (the relaxation attempt of an integer model).
        self.relaxation = relaxation
        self.on_run = on_run  # called inside run(), while the solve holds the model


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
    main_answer = answer or Answer()
    log = []

    class HighsVarType:
        kContinuous = "kContinuous"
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
            self.integer = False
            self.clock = 0.0  # HiGHS's run clock, which adds up over the runs

        @property
        def answer(self):
            if main_answer.relaxation is not None and not self.integer:
                return main_answer.relaxation
            return main_answer

        def _record(self, name, *args):
            log.append((name,) + tuple(arg(a) for a in args))

        def setOptionValue(self, name, value):
            self._record("setOptionValue", name, value)

        def passModel(self, *args):
            self._record("passModel", *args)
            self.cols, self.rows = args[0], args[1]
            self.integer = any(arg(args[14])[0])
            return 0  # HighsStatus.kOk

        def changeColIntegrality(self, *args):
            self._record("changeColIntegrality", *args)
            return 0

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
            self.clock += 0.25
            if main_answer.on_run is not None:
                main_answer.on_run()

        def getRunTime(self):
            self._record("getRunTime")
            return self.clock

        def getModelStatus(self):
            self._record("getModelStatus")
            return Status(self.answer.status)

        def getInfoValue(self, name):
            self._record("getInfoValue", name)
            if name in self.answer.failing_info:
                raise RuntimeError("no such info")
            if name == "objective_function_value":
                return (0, self.answer.objective)
            if name == "primal_solution_status":
                return (0, 2 if self.answer.primal_feasible else 0)
            return (0, self.answer.info[name])

        def getSolution(self):
            self._record("getSolution")
            s = Solution()
            s.col_value = self.answer.col_value if self.answer.col_value is not None else [0.0] * self.cols
            s.row_dual = self.answer.row_dual if self.answer.row_dual is not None else [0.0] * self.rows
            return s

        def getBasis(self):
            self._record("getBasis")
            return self.basis_object

    if main_answer.has_reset:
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


def last_run(log):
    """The entries of the last Highs object: an integer model's solve may be
    preceded by the relaxation attempt on its own Highs object."""
    starts = [i for i, c in enumerate(log) if c[0] == "Highs"]
    return log[starts[-1]:] if starts else log


def calls(log, name):
    return [c[1:] for c in log if c[0] == name]


PASS_MODEL_ARRAYS = {  # argument position: dtype, of passModel's array arguments
    6: "float64", 7: "float64", 8: "float64", 9: "float64", 10: "float64",
    11: "int32", 12: "int32", 13: "float64", 14: "int32"}


def loaded_models(log):
    """Each passModel of the log as a dict: "columns" [(cost, lower, upper)],
    "integer" [column], "rows" [(lower, upper, column indices, values)], with
    the rows read from the column-wise matrix; its fixed arguments checked."""
    models = []
    for args in calls(log, "passModel"):
        n, m, nnz, fmt, sense, offset = args[:6]
        assert (fmt, sense, offset) == (1, 1, 0.0)  # column-wise, minimise, no offset
        for i, dtype in PASS_MODEL_ARRAYS.items():
            assert args[i][1] == dtype
        cost, cl, cu, rl, ru, starts, index, value, integrality = (a[0] for a in args[6:])
        assert len(starts) == n + 1 and starts[-1] == nnz == len(index) == len(value)
        assert len(cost) == len(cl) == len(cu) == len(integrality) == n and len(rl) == len(ru) == m
        entries = [[] for _ in range(m)]
        for j in range(n):
            for k in range(starts[j], starts[j + 1]):
                entries[index[k]].append((j, value[k]))
        models.append({
            "columns": list(zip(cost, cl, cu)),
            "integer": [j for j in range(n) if integrality[j]],
            "rows": [(rl[r], ru[r], [j for j, _ in e], [v for _, v in e]) for r, e in enumerate(entries)],
        })
    return models


def loaded(log, part):
    """One part ("columns", "integer" or "rows") of every load in the log, joined."""
    return [item for model in loaded_models(log) for item in model[part]]
