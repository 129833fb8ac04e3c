"""The model's lock: no Python code of the caller's runs while it is held (the
left-out warning and the presolve report come after its release), and only an
internal fault poisons it."""
import io
import logging
import os
import subprocess
import sys
import warnings

import pytest

import kerno_opt as kx
from helpers import child_env, left_out_text
from highs_stand_in import Answer, install

PH = kx.PersistentHighs


def mixed():
    """A cone, an integer variable and a linear objective: every path leaves
    something out of it (Clarabel the integrality, every other one the cone)."""
    m = kx.Model("mixed")
    t, x = m.variable("t", 0, 4), m.variable("x", 0, 1.5)
    k = m.integer("k", 0, 2)
    m.add_soc_cone([t, x])
    m.add(x + k <= 3)
    m.maximize(x + k - 0.5 * t)
    return m


# Each call solves or loads the model and answers its status.
CALLS = {
    "highs": lambda m: m.solve(solver="highs").status,
    "osqp": lambda m: m.solve(solver="osqp").status,
    "clarabel": lambda m: m.solve().status,
    "slsqp": lambda m: m.solve(solver="slsqp").status,
    "ipopt": lambda m: m.solve(solver="ipopt").status,
    "from_model": lambda m: PH.from_model(model=m).resolve().status,
}
# A child interpreter has no conftest to skip IPOPT under AddressSanitizer,
# which refuses CasADi's plugin: the two-thread child leaves it out there.
CHILD_CALLS = {n: c for n, c in CALLS.items() if not (n == "ipopt" and os.environ.get("KERNO_SANITIZED"))}
WARNED = {
    "highs": left_out_text("HiGHS", "cones"),
    "osqp": left_out_text("OSQP", "cones", "integrality"),
    "clarabel": left_out_text("Clarabel", "integrality"),
    "slsqp": left_out_text("SciPy/SLSQP", "cones", "integrality"),
    "ipopt": left_out_text("Ipopt", "cones", "integrality"),
    "from_model": left_out_text("PersistentHighs", "cones"),
}


class ShowWarning:
    """warnings.showwarning that reads the model while the warning is shown."""

    def __init__(self, m):
        self.m, self.seen = m, []

    def __enter__(self):
        self.saved = warnings.showwarning
        warnings.showwarning = lambda message, *rest: self.seen.append((str(message), self.m.num_vars))
        return self

    def __exit__(self, *exc):
        warnings.showwarning = self.saved


class LoggedWarning(logging.Handler):
    """A logging handler under logging.captureWarnings that reads the model."""

    def __init__(self, m):
        super().__init__()
        self.m, self.seen = m, []

    def emit(self, record):
        self.seen.append((record.getMessage(), self.m.num_vars))

    def __enter__(self):
        logging.captureWarnings(True)
        logging.getLogger("py.warnings").addHandler(self)
        return self

    def __exit__(self, *exc):
        logging.getLogger("py.warnings").removeHandler(self)
        logging.captureWarnings(False)


@pytest.mark.parametrize("name", CALLS)
def test_a_warning_hook_may_read_the_model_being_solved(name):
    # Under the lock the hook's read met "Model is already in use by a
    # running call on this thread", which ended the solve.
    m = mixed()
    with warnings.catch_warnings(), ShowWarning(m) as hook:
        warnings.simplefilter("always")
        status = CALLS[name](m)
    assert hook.seen == [(WARNED[name], 3)]
    assert status == "optimal"


def test_a_logging_handler_of_captured_warnings_may_read_the_model():
    m = mixed()
    with warnings.catch_warnings(), LoggedWarning(m) as handler:
        warnings.simplefilter("always")
        assert m.solve(solver="highs").status == "optimal"
    [(text, num_vars)] = handler.seen
    assert f"RuntimeWarning: {WARNED['highs']}\n" in text and num_vars == 3


def one_redundant_row():
    m = kx.Model("report")
    x, y = m.variable("x", 0, 1), m.variable("y", 0, 1)
    m.add(x + y <= 1)
    m.add(x + y <= 10)  # redundant within the box
    m.maximize(x + y)
    return m


REPORT = "[kerno-opt 18.s.3] eliminated 1 provably-redundant rows (1 remain)\n"


def test_the_presolve_report_may_use_the_model_through_sys_stderr(monkeypatch):
    m = one_redundant_row()
    written = []

    class Stream(io.StringIO):
        def write(self, text):
            written.append((text, m.num_constraints))
            return len(text)

    monkeypatch.setattr(sys, "stderr", Stream())
    r = m.solve(eliminate_redundant=True, verbose=True)
    assert r.status == "optimal" and r.objective == pytest.approx(1.0)
    assert written == [(REPORT, 2)]


def test_the_presolve_report_is_written_when_the_path_then_fails(monkeypatch, capsys):
    m = one_redundant_row()
    monkeypatch.setitem(sys.modules, "osqp", None)  # its import fails
    with pytest.raises(ImportError):
        m.solve(solver="osqp", eliminate_redundant=True, verbose=True)
    assert capsys.readouterr().err == REPORT
    assert m.num_constraints == 2


# The answer is discarded when a filter makes the warning an error; the error
# is the call's and the model stays usable. (minimize and maximize warn the
# same way, but every model they build is solved whole: all variables are
# continuous, there are no cones, and nonlinear terms go to IPOPT.)
@pytest.mark.parametrize("name", CALLS)
def test_a_warning_made_an_error_is_the_calls_error(name):
    m = mixed()
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        with pytest.raises(RuntimeWarning) as info:
            CALLS[name](m)
    assert str(info.value) == WARNED[name]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        assert CALLS[name](m) == "optimal"


def test_a_warning_made_an_error_comes_after_the_solve(monkeypatch):
    # The path runs to its end under the lock; the warning, issued after the
    # release, then raises and the answer is dropped.
    log = install(monkeypatch, Answer(objective=1.0, col_value=[1.0, 1.0], row_dual=[]))
    m = kx.Model()
    t, x = m.variable("t", 0, 4), m.variable("x", 0, 1)
    m.add_soc_cone([t, x])
    m.maximize(x - t)
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        with pytest.raises(RuntimeWarning, match="^HiGHS leaves out part of this model: cones;"):
            m.solve(solver="highs")
    assert [c[0] for c in log if c[0] in ("passModel", "run", "getSolution")] == ["passModel", "run", "getSolution"]


TWO_THREADS = """
import sys, threading, warnings
import kerno_opt as kx

warnings.simplefilter("always")
barrier = threading.Barrier(2)
local = threading.local()

def show(message, *rest):
    # Once both threads show their warning, each reads the other's model.
    barrier.wait(timeout=20)
    local.seen = local.other.num_vars

warnings.showwarning = show

# The models and calls of the tests in this process.
sys.path.insert(0, sys.argv[1])
from test_model_lock import CHILD_CALLS, mixed

for name, call in CHILD_CALLS.items():
    a, b = mixed(), mixed()
    answers = {}

    def use(m, other, key):
        local.other = other
        status = call(m)
        answers[key] = (status, local.seen)

    threads = [threading.Thread(target=use, args=(m, o, k)) for m, o, k in ((a, b, "a"), (b, a, "b"))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(name, sorted(answers.items()), flush=True)
"""


def test_two_threads_whose_warning_hooks_read_each_others_model_finish():
    # Each thread's hook waits for the other's, then reads the other model:
    # with the warning issued under the lock, each read waited for a lock the
    # other thread held, for good.
    try:
        done = subprocess.run([sys.executable, "-c", TWO_THREADS, os.path.dirname(__file__)], capture_output=True,
                              text=True, env=child_env(), timeout=120)
    except subprocess.TimeoutExpired as e:
        pytest.fail(f"the threads deadlocked; finished before: {e.stdout!r}")
    lines = [line for line in done.stdout.splitlines() if line.split(" ")[0] in CALLS]
    expected = [f"{name} [('a', ('optimal', 3)), ('b', ('optimal', 3))]" for name in CHILD_CALLS]
    assert (done.returncode, lines) == (0, expected), done.stderr


# --- poisoning: only an internal fault ---------------------------------------

@pytest.mark.parametrize("add", [lambda m, n: m.variables("x", n), lambda m, n: m.integers("i", n, 0, 1),
                                 lambda m, n: m.binaries("b", n)], ids=["variables", "integers", "binaries"])
def test_a_refusal_under_the_lock_leaves_the_model_usable(add):
    # The variable limit is refused by the model's own state, under the lock.
    m = kx.Model()
    x = m.variable("x", 0, 2)
    m.maximize(x)
    for count in (2**32 - 1, 2**64 - 1):
        with pytest.raises(OverflowError, match=r"^a model holds at most 4294967295 variables$"):
            add(m, count)
    assert m.num_vars == 1
    assert len(add(m, 2)) == 2 and m.num_vars == 3
    r = m.solve()
    assert (r.status, r.objective) == ("optimal", 2.0)
