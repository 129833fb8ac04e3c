"""Objectives, recorders and result views the optimiser tests share, the
evaluation of expression texts for the expression tests, and the environment
of child interpreters."""

import math
import os
import warnings

import kerno_opt as ko


def sphere(x):
    return sum(v * v for v in x)


def rosenbrock(x):
    return sum(100 * (x[i + 1] - x[i] ** 2) ** 2 + (1 - x[i]) ** 2 for i in range(len(x) - 1))


def rastrigin(x):
    return 10 * len(x) + sum(v * v - 10 * math.cos(2 * math.pi * v) for v in x)


# The same two with their minimum moved off the origin (to 1 and to 0.5), away
# from the centre of the symmetric boxes the tests search.


def sphere_at_one(x):
    return sum((v - 1.0) ** 2 for v in x)


def rastrigin_at_half(x):
    return 10 * len(x) + sum((v - 0.5) ** 2 - 10 * math.cos(2 * math.pi * (v - 0.5)) for v in x)


class Recorder:
    """Objective that records every point it is called with."""

    def __init__(self, f=sphere):
        self.f = f
        self.points = []

    def __call__(self, x):
        self.points.append(list(x))
        return self.f(x)


class ObjectivesRecorder:
    """Wraps objectives; records (objective index, point) of every call."""

    def __init__(self, fns):
        self.calls = []
        self.fns = [self._wrap(k, f) for k, f in enumerate(fns)]

    def _wrap(self, k, f):
        def g(x):
            self.calls.append((k, list(x)))
            return f(x)

        return g


RESULT_FIELDS = ("x", "history", "objective", "iterations", "evaluations", "converged")


def as_dict(r):
    return {k: getattr(r, k) for k in RESULT_FIELDS}


def as_tuple(r):
    return tuple(getattr(r, k) for k in RESULT_FIELDS)


def ev(text, names):
    """An expression text evaluated over the variables of the v fixture."""
    return eval(text, {"ko": ko, "sin": ko.sin, "cos": ko.cos}, dict(names))


def runtime_warnings(call):
    """call() and the texts of the RuntimeWarnings it issued, in order."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        value = call()
    return value, [str(w.message) for w in caught if w.category is RuntimeWarning]


def left_out_text(path, *kinds):
    """The warning of a solving path that left out these kinds of content."""
    return f"{path} leaves out part of this model: {', '.join(kinds)}; the result is for the model without them"


def miqp_text(path):
    return f"{path} does not solve a quadratic objective with integer variables (MIQP)"


def child_env():
    """The environment of a child interpreter that imports this build of kerno_opt."""
    return dict(os.environ, PYTHONPATH=os.path.dirname(ko.__file__))
