"""The HiGHS adapter's exact call sequence, status table and rare answers,
observed on a stand-in highspy."""

import math
import sys

import pytest

import kerno_opt as kx
from highs_stand_in import Answer, calls, install, last_run


def small_mip():
    m = kx.Model()
    x = m.variable("x", 0, 4)
    y = m.integer("y", 0, 3)
    m.maximize(x + 2 * y)
    m.add(x + y <= 5, name="cap")
    return m


def test_call_sequence_of_a_mip_solve(monkeypatch):
    # A fractional relaxation, so that the integer solve runs after it.
    log = install(monkeypatch, Answer(objective=-9.0, col_value=[3.0, 3.0], relaxation=Answer(col_value=[2.5, 2.5])))
    r = small_mip().solve(time_limit=2, warm_start=[1.0, 1.0], basis="B")
    log = last_run(log)
    names = [c[0] for c in log]
    assert names == [
        "Highs",
        "setOptionValue", "setOptionValue", "setOptionValue",  # output_flag, time_limit, presolve (a basis)
        "passModel",
        "setSolution",
        "setBasis",
        "run",
        "getModelStatus",
        "getInfoValue",  # objective
        "getSolution",
        "getInfoValue", "getInfoValue",  # nodes, gap
        "getInfoValue",  # iterations
        "getBasis",
    ]
    infos = [c[1] for c in log if c[0] == "getInfoValue"]
    assert infos == ["objective_function_value", "mip_node_count", "mip_gap", "simplex_iteration_count"]
    assert r.objective == 9.0 and r.primals == [3.0, 3.0]
    assert (r.nodes, r.gap, r.iterations, r.duals) == (7, 0.25, 11, None)


def test_lp_reads_duals_and_no_mip_counters(monkeypatch):
    m = kx.Model()
    x = m.variable("x", 0, 4)
    m.minimize(x)
    m.add(x >= 1)
    log = install(monkeypatch, Answer(objective=1.0, col_value=[1.0], row_dual=[1.0]))
    r = m.solve()
    assert [c[1] for c in log if c[0] == "getInfoValue"] == ["objective_function_value", "simplex_iteration_count"]
    assert r.duals == [1.0] and r.nodes is None and r.gap is None


def test_maximised_lp_duals_are_turned_to_the_models_sense(monkeypatch):
    m = kx.Model()
    x = m.variable("x", 0, 4)
    m.maximize(x)
    m.add(x <= 1)
    m.add(x <= 3)
    install(monkeypatch, Answer(objective=-1.0, col_value=[1.0], row_dual=[-1.0, 0.0]))
    r = m.solve()
    assert r.duals == [1.0, 0.0]
    assert math.copysign(1.0, r.duals[1]) == 1.0  # no negative zero


@pytest.mark.parametrize(
    "text, status",
    [
        ("HighsModelStatus.kOptimal", "optimal"),
        ("not optimal, infeasible, unbounded", "optimal"),  # "optimal" wins whatever else
        ("kUnboundedOrInfeasible", "infeasible_or_unbounded"),
        ("INFEASIBLE", "infeasible"),
        ("kUnbounded", "unbounded"),
        ("kTimeLimit", "time_limit"),
        ("time_limit reached", "time_limit"),
        ("kIterationLimit", "iteration_limit"),
        ("iteration_limit", "iteration_limit"),
        ("kNotset", "unknown"),
        ("kModelEmpty", "unknown"),
        ("", "unknown"),
    ],
)
def test_status_table(monkeypatch, text, status):
    install(monkeypatch, Answer(status=text))
    r = small_mip().solve()
    assert r.status == status
    assert r.is_optimal == (status == "optimal")


@pytest.mark.parametrize("text", ["kInfeasible", "kUnbounded", "kNotset", "kIterationLimit"])
def test_other_statuses_read_no_point(monkeypatch, text):
    log = install(monkeypatch, Answer(status=text))
    r = small_mip().solve()
    log = last_run(log)  # after the rejected relaxation attempt
    assert [c[1] for c in log if c[0] == "getInfoValue"] == ["simplex_iteration_count"]
    assert calls(log, "getSolution") == []
    assert (r.objective, r.nodes, r.gap, r.duals, r.iterations) == (None, None, None, None, 11)
    assert r.basis() is not None


def test_status_four_still_reads_the_point(monkeypatch):
    install(monkeypatch, Answer(status="kTimeLimit", objective=-7.0, col_value=[1.0, 3.0]))
    r = small_mip().solve()
    assert r.status == "time_limit"
    assert (r.objective, r.primals, r.nodes, r.gap) == (7.0, [1.0, 3.0], 7, 0.25)


def test_status_four_without_a_valid_point_reports_none(monkeypatch):
    install(monkeypatch, Answer(status="kTimeLimit", objective=math.inf, primal_feasible=False))
    r = small_mip().solve()
    assert r.status == "time_limit"
    assert r.objective is None and r.nodes == 7
    with pytest.raises(ValueError, match="^No solution available$"):
        r.primals


def test_status_text_must_be_a_string(monkeypatch):
    class Odd:
        def __str__(self):
            return 3

    answer = Answer()
    answer.status = None
    install(monkeypatch, answer)
    import highs_stand_in

    monkeypatch.setattr(highs_stand_in, "Status", lambda text: Odd())
    with pytest.raises(TypeError):
        small_mip().solve()


@pytest.mark.parametrize("failing", ["mip_node_count", "mip_gap", "simplex_iteration_count"])
def test_unreadable_counters_count_as_zero(monkeypatch, failing):
    install(monkeypatch, Answer(objective=-9.0, col_value=[3.0, 3.0], failing_info=[failing]))
    r = small_mip().solve()
    got = {"mip_node_count": r.nodes, "mip_gap": r.gap, "simplex_iteration_count": r.iterations}
    assert got[failing] == 0 and type(got[failing]) is (float if failing == "mip_gap" else int)
    assert r.objective == 9.0


def test_unreadable_objective_is_an_error(monkeypatch):
    install(monkeypatch, Answer(failing_info=["objective_function_value"]))
    m = small_mip()
    with pytest.raises(RuntimeError, match="no such info"):
        m.solve()
    assert m.num_vars == 2


def test_thread_change_resets_the_scheduler_once(monkeypatch):
    log = install(monkeypatch)
    m = small_mip()
    m.solve(threads=2)  # whatever came before, the count is now 2
    log.clear()
    m.solve(threads=4)
    m.solve(threads=4)
    assert calls(log, "resetGlobalScheduler") == [(True,)]
    at = log.index(("resetGlobalScheduler", True))
    assert log[at + 1] == ("setOptionValue", "threads", 4)


def test_missing_scheduler_reset_gives_the_warning(monkeypatch, capsys):
    install(monkeypatch, Answer(has_reset=False))
    m = small_mip()
    m.solve(threads=2)
    capsys.readouterr()
    r = m.solve(threads=4)
    assert capsys.readouterr().err == (
        "[kerno-opt] warning: HiGHS thread count changed (2 -> 4) within this process and "
        "resetGlobalScheduler is unavailable; solve may return status 'unknown'. "
        "Keep `threads` uniform per process.\n"
    )
    assert r.status == "optimal"
    m.solve(threads=4)
    assert capsys.readouterr().err == ""


def test_failing_scheduler_reset_gives_the_warning(monkeypatch, capsys):
    install(monkeypatch)
    m = small_mip()
    m.solve(threads=2)

    def reset(self, flag):
        raise RuntimeError("no reset")

    monkeypatch.setattr(sys.modules["highspy"].Highs, "resetGlobalScheduler", reset)
    capsys.readouterr()
    assert m.solve(threads=4).status == "optimal"
    assert "(2 -> 4) within this process and resetGlobalScheduler is unavailable" in capsys.readouterr().err


@pytest.mark.parametrize("exc", [KeyboardInterrupt, SystemExit])
def test_interrupt_in_scheduler_reset_ends_the_solve(monkeypatch, capsys, exc):
    log = install(monkeypatch)
    m = small_mip()
    m.solve(threads=2)

    def reset(self, flag):
        raise exc

    monkeypatch.setattr(sys.modules["highspy"].Highs, "resetGlobalScheduler", reset)
    capsys.readouterr()
    log.clear()
    with pytest.raises(exc):
        m.solve(threads=4)
    assert capsys.readouterr().err == ""
    assert calls(log, "passModel") == calls(log, "run") == []
    assert m.solve(threads=4).status == "optimal"  # the model is not poisoned


def test_the_model_stays_locked_while_highs_runs(monkeypatch):
    m = small_mip()
    seen = []

    def touch_the_model():
        with pytest.raises(RuntimeError) as info:
            m.num_vars
        seen.append(str(info.value))

    install(monkeypatch, Answer(objective=-9.0, col_value=[3.0, 3.0], on_run=touch_the_model))
    r = m.solve()
    assert seen and set(seen) == {"Model is already in use by a running call on this thread"}
    assert r.objective == 9.0 and m.num_vars == 2  # released afterwards


def test_load_makes_its_arrays_from_buffers_in_argument_order(monkeypatch):
    import numpy

    made, buffered = [], []
    real_array, real_frombuffer = numpy.array, numpy.frombuffer

    def array(values, *rest, **kw):
        made.append(list(values))
        return real_array(values, *rest, **kw)

    def frombuffer(data, dtype):
        out = real_frombuffer(data, dtype)
        buffered.append((out.tolist(), dtype))
        return out

    monkeypatch.setattr(numpy, "array", array)
    monkeypatch.setattr(numpy, "frombuffer", frombuffer)
    install(monkeypatch, Answer(objective=1.0, col_value=[1.0, 0.0], row_dual=[0.0, 0.0]))
    m = kx.Model()
    x = m.variable("x", 0, 4)
    y = m.variable("y", 0, 4)
    m.minimize(x + y)
    m.add(2.5 * y + x <= 5)
    m.add(3 * y >= 1)
    m.solve()
    # No array per row (nor any numpy.array) for a linear model.
    assert made == []
    assert buffered == [
        ([1.0, 1.0], "float64"), ([0.0, 0.0], "float64"), ([4.0, 4.0], "float64"),  # cost, column bounds
        ([-math.inf, 1.0], "float64"), ([5.0, math.inf], "float64"),  # row bounds
        ([0, 1, 3], "int32"), ([0, 0, 1], "int32"), ([1.0, 2.5, 3.0], "float64"),  # column-wise matrix
        ([0, 0], "int32"),  # integrality
    ]
