"""Model.solve's keyword options: conversions, errors and their order, the
options HiGHS is given, and the stored presolve rule."""

import math

import numpy as np
import pytest

import kerno_opt as kx
from highs_stand_in import Answer, calls, install


@pytest.fixture
def lp():
    m = kx.Model()
    x = m.variable("x", 0, 4)
    m.maximize(x)
    m.add(x <= 3)
    return m


@pytest.fixture
def mip():
    m = kx.Model()
    x = m.variable("x", 0, 4)
    y = m.integer("y", 0, 3)
    m.maximize(x + y)
    m.add(x + y <= 5)
    return m


def options_set(log):
    return calls(log, "setOptionValue")


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"time_limit": None}, TypeError, "must be real number, not NoneType"),
        ({"gap": "0.1"}, TypeError, "must be real number, not str"),
        ({"verbose": 1}, TypeError, "'int' object cannot be converted to 'PyBool'"),
        ({"verbose": None}, TypeError, "'NoneType' object cannot be converted to 'PyBool'"),
        ({"threads": -1}, OverflowError, "out of range integral type conversion attempted"),
        ({"threads": 2**32}, OverflowError, "out of range integral type conversion attempted"),
        ({"threads": 2.0}, TypeError, "'float' object cannot be interpreted as an integer"),
        ({"solver": None}, TypeError, "'NoneType' object cannot be converted to 'PyString'"),
        ({"presolve": 0}, TypeError, "'int' object cannot be converted to 'PyBool'"),
        ({"solver_method": 1}, TypeError, "'int' object cannot be converted to 'PyString'"),
        ({"run_crossover": b"on"}, TypeError, "'bytes' object cannot be converted to 'PyString'"),
        ({"parallel": None}, TypeError, "'NoneType' object cannot be converted to 'PyString'"),
        ({"scale_cleanup": "yes"}, TypeError, "'str' object cannot be converted to 'PyBool'"),
        ({"simplex_scale_strategy": 2**31}, OverflowError, "out of range integral type conversion attempted"),
        ({"simplex_scale_strategy": -(2**31) - 1}, OverflowError, "out of range integral type conversion attempted"),
        ({"eliminate_redundant": 1.0}, TypeError, "'float' object cannot be converted to 'PyBool'"),
        # Reading stops at the first failing key in the fixed order.
        ({"threads": "a", "verbose": 2}, TypeError, "'int' object cannot be converted to 'PyBool'"),
        ({"eliminate_redundant": 3, "gap": None}, TypeError, "must be real number, not NoneType"),
    ],
)
def test_option_errors(monkeypatch, lp, kwargs, error, message):
    log = install(monkeypatch)
    with pytest.raises(error) as info:
        lp.solve(**kwargs)
    assert type(info.value) is error and str(info.value) == message
    assert info.value.__cause__ is None  # no argument prefix for options
    assert log == []  # nothing was solved
    assert lp.num_vars == 1  # the lock was released sound


def with_unreadable_module(exc):
    """An object whose class's __module__ look-up raises exc."""

    class Meta(type):
        def __getattribute__(cls, name):
            if name == "__module__":
                raise exc
            return super().__getattribute__(name)

    return Meta("Odd", (), {})()


def test_unreadable_module_of_a_flag_is_no_flag(monkeypatch, lp):
    log = install(monkeypatch)
    with pytest.raises(TypeError) as info:
        lp.solve(verbose=with_unreadable_module(LookupError("no module")))
    assert str(info.value) == "'Odd' object cannot be converted to 'PyBool'"
    assert log == []


@pytest.mark.parametrize("exc", [KeyboardInterrupt, SystemExit])
def test_interrupt_while_reading_a_flags_module_ends_the_call(monkeypatch, lp, exc):
    log = install(monkeypatch)
    with pytest.raises(exc):
        lp.solve(verbose=with_unreadable_module(exc))
    assert log == []
    assert lp.num_vars == 1


def test_thread_count_too_large_for_a_signed_64_bit_integer_is_the_interpreters_error(lp):
    with pytest.raises(OverflowError) as info:
        lp.solve(threads=2**70)
    assert str(info.value) != "out of range integral type conversion attempted"


def test_defaults_set_only_the_quiet_output(monkeypatch, lp):
    log = install(monkeypatch)
    lp.solve()
    assert options_set(log) == [("output_flag", False)]


def test_an_option_that_solve_does_not_read_is_ignored(monkeypatch, lp):
    log = install(monkeypatch)
    lp.solve(tolerance="very tight", threads_per_core=None)
    assert options_set(log) == [("output_flag", False)]


def test_every_option_in_its_order(monkeypatch, mip):
    log = install(monkeypatch)
    mip.solve(
        simplex_scale_strategy=np.int64(2), parallel="on", run_crossover="off", solver_method="ipm",
        threads=1, gap=0.01, time_limit=5, verbose=True, presolve=False, misspelt_key=object(),
    )
    got = options_set(log)
    assert got == [
        ("time_limit", 5.0),
        ("mip_rel_gap", 0.01),
        ("threads", 1),
        ("solver", "ipm"),
        ("run_crossover", "off"),
        ("parallel", "on"),
        ("simplex_scale_strategy", 2),
        ("presolve", "off"),
    ]
    assert type(got[0][1]) is float and type(got[2][1]) is int and type(got[6][1]) is int


@pytest.mark.parametrize(
    "kwargs, presolve_off",
    [
        ({}, False),
        ({"presolve": True}, False),
        ({"presolve": False}, True),
        ({"basis": None}, True),  # None is a basis too
        ({"presolve": True, "basis": "anything"}, True),
        ({"presolve": np.bool_(False)}, True),
    ],
)
def test_stored_presolve_rule(monkeypatch, lp, kwargs, presolve_off):
    log = install(monkeypatch)
    lp.solve(**kwargs)
    assert (("presolve", "off") in options_set(log)) == presolve_off
    basis = calls(log, "setBasis")
    assert basis == ([(kwargs["basis"],)] if "basis" in kwargs else [])


def test_basis_object_is_handed_over_unchanged(monkeypatch, lp):
    log = install(monkeypatch)
    token = object()
    lp.solve(basis=token)
    [(passed,)] = calls(log, "setBasis")
    assert passed is token


@pytest.mark.parametrize(
    "warm_start, sent",
    [
        ([1.5, 2.0], [1.5, 2.0]),
        ((1, 2), [1.0, 2.0]),
        (np.array([3.0, 1.0]), [3.0, 1.0]),
        ([1.0], None),  # wrong length
        ([1.0, 2.0, 3.0], None),
        ("ab", None),  # a str is no warm start
        ([1.0, "x"], None),  # nor a list holding one
        (None, None),
        (5, None),
    ],
)
def test_warm_start_values(monkeypatch, mip, warm_start, sent):
    log = install(monkeypatch, Answer(col_value=[0.5, 0.5]))  # fractional: the integer solve runs
    r = mip.solve(warm_start=warm_start)
    got = calls(log, "setSolution")
    if sent is None:
        assert got == []
    else:
        assert got == [(2, ([0, 1], "int64"), (sent, "float64"))]
    assert r.status == "optimal"  # the refusal of setSolution is ignored


def test_warm_start_from_a_result(monkeypatch, mip):
    install(monkeypatch, Answer(objective=-4.0, col_value=[2.0, 3.0]))
    first = mip.solve()
    log = install(monkeypatch, Answer(col_value=[0.5, 0.5]))  # fractional: the integer solve runs
    mip.solve(warm_start=first)
    assert calls(log, "setSolution") == [(2, ([0, 1], "int64"), ([2.0, 3.0], "float64"))]
    assert first.primals == [2.0, 3.0]  # the Result is not changed


def test_warm_start_from_a_result_without_values(monkeypatch, mip):
    install(monkeypatch, Answer(status="HighsModelStatus.kInfeasible"))
    empty = mip.solve()
    log = install(monkeypatch)
    mip.solve(warm_start=empty)
    assert calls(log, "setSolution") == []


def test_warm_start_is_never_sent_without_integer_columns(monkeypatch):
    m = kx.Model()
    m.variables("x", 2, 0, 1)
    log = install(monkeypatch)
    m.solve(warm_start=[0.5, 0.5])
    assert calls(log, "setSolution") == []


def test_warm_start_sequence_error_that_must_end_the_call_is_not_swallowed(lp):
    class Interrupting:
        def __len__(self):
            return 1

        def __getitem__(self, i):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        lp.solve(warm_start=Interrupting())


@pytest.mark.parametrize("value", [float("inf"), 0.0])
def test_time_limit_is_passed_on(monkeypatch, lp, value):
    log = install(monkeypatch)
    lp.solve(time_limit=value)
    assert [v for k, v in options_set(log) if k == "time_limit"] == [value]


def test_solve_leaves_the_keyword_dictionary_alone(monkeypatch, lp):
    install(monkeypatch)
    kwargs = {"time_limit": 1, "warm_start": [1.0]}
    lp.solve(**kwargs)
    assert kwargs == {"time_limit": 1, "warm_start": [1.0]}
