"""Objectives, recorders and result views the optimiser tests share, the
evaluation of expression texts for the expression tests, and the child
interpreters of the Ctrl-C tests."""

import math
import os
import re
import selectors
import signal
import subprocess
import sys
import tempfile
import time
import warnings

import pytest

import kerno_opt as ko

TESTS = os.path.dirname(os.path.abspath(__file__))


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


# How every solving entry ends its refusal of numbers no solver can take.
REFUSED_DATA = ("; a model holding NaN, an infinite coefficient or constant, or an infinite bound that no value meets"
                " cannot be solved (infinite bounds and right-hand sides can: -inf below, inf above)")


def warns_exactly(text):
    """pytest.warns for the one RuntimeWarning whose whole text is `text`."""
    return pytest.warns(RuntimeWarning, match=f"^{re.escape(text)}$")


# Child text: what SIGINT sent to the child itself raises, as a text.
CTRL_C = """
def ctrl_c():
    try:
        os.kill(os.getpid(), signal.SIGINT)
        time.sleep(1.0)
        return "SIGINT did not raise KeyboardInterrupt"
    except KeyboardInterrupt:
        return "KeyboardInterrupt"
"""


# Child text: action(signum), a signal's C-level action read with
# sigaction(2) (which signal.getsignal() does not show), and libc.
SIGACTION = """
import ctypes
class Sigaction(ctypes.Structure):
    _fields_ = [("handler", ctypes.c_void_p), ("mask", ctypes.c_ulong * 16), ("flags", ctypes.c_int),
                ("restorer", ctypes.c_void_p)]
libc = ctypes.CDLL(None, use_errno=True)
libc.signal.restype = ctypes.c_void_p
libc.signal.argtypes = [ctypes.c_int, ctypes.c_void_p]
def action(signum):
    a = Sigaction()
    assert libc.sigaction(int(signum), None, ctypes.byref(a)) == 0
    return [a.handler or 0, a.flags, a.mask[0]]  # the kernel's mask is 64 bits
"""


def child_env():
    """The environment of a child interpreter that imports this build of
    kerno_opt, and the tests' own modules (busy_models among them)."""
    return dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.dirname(ko.__file__), TESTS]))


class SignalChild:
    """A child interpreter running `code`, which prints "ready" before the run
    that gets SIGINT `delay` seconds later. Its output is read line by line
    from the pipe itself (no buffering that a later read could miss); its
    standard error goes to a file, so that a full pipe cannot stall it."""

    def __init__(self, code, delay):
        self.delay = delay
        self.err = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=self.err,
                                     env=child_env())
        self.buffer = b""

    def line(self, timeout):
        """The next line, or "" when none comes within timeout seconds."""
        end = time.monotonic() + timeout
        with selectors.DefaultSelector() as sel:
            sel.register(self.proc.stdout, selectors.EVENT_READ)
            while b"\n" not in self.buffer:
                left = end - time.monotonic()
                if left <= 0 or not sel.select(left):
                    return ""
                chunk = os.read(self.proc.stdout.fileno(), 65536)
                if not chunk:
                    return ""
                self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode() + "\n"

    def until(self, wanted, timeout):
        """Skip other lines (a solver's banner) up to `wanted`; the last line read."""
        end = time.monotonic() + timeout
        while True:
            line = self.line(max(0.0, end - time.monotonic()))
            if line in (wanted, ""):
                return line

    def finish(self):
        """The rest of the output once the child has ended, and its stderr."""
        lines = []
        while line := self.line(60):
            lines.append(line.rstrip("\n"))
        try:
            self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.err.seek(0)
        return lines, self.err.read().decode(errors="replace")


def interrupt_children(children, ready_timeout=120, report_timeout=30):
    """Signal each SignalChild its delay after it is ready; per child: (first
    line after the signal, seconds until it came, the lines after it, stderr)."""
    ready = {name: (child.until("ready\n", ready_timeout), time.monotonic()) for name, child in children.items()}
    first = {}
    for name in sorted(children, key=lambda n: ready[n][1] + children[n].delay):
        child = children[name]
        line, at = ready[name]
        if line != "ready\n":
            first[name] = ("not ready", 0.0)
            continue
        time.sleep(max(0.0, at + child.delay - time.monotonic()))
        if child.proc.poll() is not None:
            first[name] = ("ended before the signal", 0.0)
            continue
        sent = time.monotonic()
        child.proc.send_signal(signal.SIGINT)
        line = child.line(report_timeout)
        first[name] = (line, time.monotonic() - sent)
    return {name: first[name] + child.finish() for name, child in children.items()}
