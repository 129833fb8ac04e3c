"""Consensus ADMM: solve_admm over Python subproblem callables."""
import math

import numpy as np
import pytest

import kerno_opt as ko
from reference.admm import reference_admm

INF = math.inf


def fixed(point):
    return lambda rho, target: list(point)


def prox_quadratic(q, a):
    """Minimiser of q/2 ||x - a||^2 + rho/2 ||x - target||^2."""
    return lambda rho, target: [(q * ai + rho * ti) / (q + rho) for ai, ti in zip(a, target)]


def same(a, b):
    """Equal dicts, NaN equal to NaN."""
    assert list(a) == list(b)
    for k in a:
        va, vb = a[k], b[k]
        if isinstance(va, list):
            assert len(va) == len(vb)
            for p, q in zip(va, vb):
                assert p == q or (math.isnan(p) and math.isnan(q)), k
        elif isinstance(va, float):
            assert va == vb or (math.isnan(va) and math.isnan(vb)), k
        else:
            assert va == vb and type(va) is type(vb), k


def test_dict_keys_and_distinct_lists():
    r = ko.solve_admm([fixed([1.0, 2.0])], 2)
    assert list(r) == ["x", "z", "iterations", "primal_residual", "dual_residual", "converged"]
    assert r["x"] == r["z"] and r["x"] is not r["z"]


def test_max_iter_zero_calls_nothing():
    calls = []
    r = ko.solve_admm([lambda rho, t: calls.append(t)], 3, max_iter=0)
    assert calls == []
    assert r == {"x": [0.0] * 3, "z": [0.0] * 3, "iterations": 0, "primal_residual": INF,
                 "dual_residual": INF, "converged": False}


def test_dim_zero():
    calls = []

    def sub(rho, target):
        calls.append((rho, target))
        return []

    r = ko.solve_admm([sub, sub], 0, rho=2)
    assert calls == [(2.0, []), (2.0, [])]
    assert r == {"x": [], "z": [], "iterations": 1, "primal_residual": 0.0, "dual_residual": 0.0,
                 "converged": True}
    r = ko.solve_admm([fixed([])], 0, max_iter=7, tol=0.0)
    assert (r["iterations"], r["converged"]) == (7, False)
    # None is no point, not even the empty one: a failed answer
    r = ko.solve_admm([fixed([]), lambda rho, t: None], 0, max_iter=7)
    assert r == {"x": [], "z": [], "iterations": 7, "primal_residual": 0.0, "dual_residual": 0.0,
                 "converged": False}


@pytest.mark.parametrize(
    "args, kwargs",
    [
        (([], 2), {}),
        (((), 3), {}),
        (([], 0), {}),
        (([], 2), {"max_iter": 0}),
        (([],), {"dim": 1, "rho": -1.0, "max_iter": 9, "tol": 0.0}),
    ],
)
def test_no_subproblems_is_refused(args, kwargs):
    # The average over no subproblem is 0/0: there is nothing to agree on.
    with pytest.raises(ValueError) as info:
        ko.solve_admm(*args, **kwargs)
    assert type(info.value) is ValueError
    assert str(info.value) == "subproblems must hold at least one subproblem"


def test_single_fixed_point():
    r = ko.solve_admm([fixed([3.0, 4.0])], 2, rho=0.5)
    assert r == {"x": [3.0, 4.0], "z": [3.0, 4.0], "iterations": 2, "primal_residual": 0.0,
                 "dual_residual": 0.0, "converged": True}
    # rho * ||p|| = 0.5 * 5 below tol: one iteration is enough
    r = ko.solve_admm([fixed([3.0, 4.0])], 2, rho=0.5, tol=2.6)
    assert r["iterations"] == 1 and r["dual_residual"] == 2.5 and r["converged"] is True


def test_two_fixed_points_first_iteration():
    a, b = [1.0, 2.0, -3.0], [3.0, -2.0, 1.0]
    r = ko.solve_admm([fixed(a), fixed(b)], 3, rho=1.5, max_iter=1)
    z = [(x + y) / 2 for x, y in zip(a, b)]
    assert r["z"] == z and r["iterations"] == 1 and r["converged"] is False
    primal = math.sqrt(sum((x - m) ** 2 for x, m in zip(a, z)) + sum((y - m) ** 2 for y, m in zip(b, z)))
    assert r["primal_residual"] == pytest.approx(primal, rel=1e-15)
    assert r["dual_residual"] == pytest.approx(1.5 * 2 * math.sqrt(sum(m * m for m in z)), rel=1e-15)


def test_calls_targets_and_order():
    """Each iteration calls every subproblem in list order with rho and z - u_i."""
    log = []

    def make(i, point):
        def sub(rho, target):
            log.append((i, rho, list(target)))
            return list(point)
        return sub

    ko.solve_admm([make(0, [2.0]), make(1, [4.0])], 1, rho=1.0, max_iter=2)
    # iteration 1: z = u = 0; z becomes 3, u_0 = -1, u_1 = 1
    assert log == [(0, 1.0, [0.0]), (1, 1.0, [0.0]), (0, 1.0, [4.0]), (1, 1.0, [2.0])]


@pytest.mark.parametrize("rho", [0.5, 1.0, 3.0])
def test_quadratic_consensus_known_answer(rho):
    """min sum_i q_i/2 ||x - a_i||^2 has the weighted mean as its answer."""
    qs = [1.0, 2.0, 4.0]
    pts = [[1.0, -2.0], [0.5, 3.0], [-1.0, 1.0]]
    subs = [prox_quadratic(q, a) for q, a in zip(qs, pts)]
    r = ko.solve_admm(subs, 2, rho=rho, max_iter=2000, tol=1e-9)
    want = [sum(q * a[j] for q, a in zip(qs, pts)) / sum(qs) for j in range(2)]
    assert r["converged"] is True and r["iterations"] < 2000
    assert r["x"] == pytest.approx(want, abs=1e-8)
    assert r["primal_residual"] < 1e-9 and r["dual_residual"] < 1e-9
    same(r, reference_admm(subs, 2, rho=rho, max_iter=2000, tol=1e-9))


def test_matches_reference_bit_for_bit():
    subs = [prox_quadratic(0.3, [1.0, 2.0, 3.0]), prox_quadratic(1.7, [-1.0, 0.25, 9.0]), fixed([0.1, 0.2, 0.3, 99.0])]
    for kw in [dict(rho=0.7, max_iter=15), dict(rho=-0.4, max_iter=6), dict(rho=2, max_iter=500, tol=1e-12)]:
        same(ko.solve_admm(subs, 3, **kw), reference_admm(subs, 3, **kw))


def raises(rho, target):
    raise RuntimeError("boom")


@pytest.mark.parametrize(
    "bad",
    [
        raises,
        lambda rho, t: None,
        lambda rho, t: "12",
        lambda rho, t: 5.0,
        lambda rho, t: [1.0, "x", 2.0],
        lambda rho, t: [1.0, None, 2.0],
        "not callable",
    ],
    ids=["raises", "none", "str", "number", "str-item", "none-item", "not-callable"],
)
def test_failed_answer_counts_as_zeros(bad):
    # Zeros agree with z = 0 at once, but an iteration with a failed answer
    # never converges: the run spends max_iter.
    r = ko.solve_admm([bad], 3)
    assert r == {"x": [0.0] * 3, "z": [0.0] * 3, "iterations": 200, "primal_residual": 0.0,
                 "dual_residual": 0.0, "converged": False}
    # beside a working subproblem, the zeros enter the average
    r = ko.solve_admm([bad, fixed([2.0, 4.0, 6.0])], 3, max_iter=1)
    assert r["z"] == [1.0, 2.0, 3.0]


# The ways a subproblem fails: each call makes one of them happen.
FAILURES = {
    "raises": lambda: 1 / 0,
    "none": lambda: None,
    "str": lambda: "12",
    "str-item": lambda: [0.0, "x"],
}


def failing_on(calls, point, failure):
    """A subproblem answering point except in the given calls (counted from
    1), where it fails as `failure` does; and its reference twin, which
    answers None there."""

    def make(fail):
        count = [0]

        def sub(rho, target):
            count[0] += 1
            return fail() if count[0] in calls else list(point)

        return sub

    return make(failure), make(lambda: None)


@pytest.mark.parametrize("failure", sorted(FAILURES))
@pytest.mark.parametrize(
    "fails, point, kwargs, iterations, converged",
    [
        # Zeros are the fixed point itself: only the failure keeps the first
        # iteration from converging; the second one does.
        ({1}, [0.0, 0.0], {}, 2, True),
        # Failing in every iteration up to the last: never converged.
        ({1, 2, 3, 4, 5}, [0.0, 0.0], {"max_iter": 5}, 5, False),
        # The last iteration is the first without a failure, and converges.
        ({1, 2, 3, 4}, [0.0, 0.0], {"max_iter": 5}, 5, True),
        # A failure in the middle: z jumps back to zeros and comes back.
        ({2}, [3.0, 4.0], {"rho": 0.5}, 4, True),
        # Failing in the last iteration only, where it would have converged.
        ({2}, [3.0, 4.0], {"rho": 0.5, "max_iter": 2}, 2, False),
    ],
)
@pytest.mark.parametrize("failing_first", [True, False])
def test_a_failed_subproblem_keeps_the_run_unconverged(failure, failing_first, fails, point, kwargs, iterations,
                                                       converged):
    sub, ref = failing_on(fails, point, FAILURES[failure])
    steady = fixed(point)
    subs, refs = ([sub, steady], [ref, steady]) if failing_first else ([steady, sub], [steady, ref])
    r = ko.solve_admm(subs, 2, **kwargs)
    assert (r["iterations"], r["converged"]) == (iterations, converged)
    same(r, reference_admm(refs, 2, **kwargs))


def test_failure_in_the_last_iteration_shows_as_small_residuals_unconverged():
    # How a caller sees it: both residuals below tol, "converged" False.
    sub, _ = failing_on({1, 2, 3}, [0.0], FAILURES["raises"])
    r = ko.solve_admm([sub, fixed([0.0])], 1, max_iter=3, tol=1e-6)
    assert r == {"x": [0.0], "z": [0.0], "iterations": 3, "primal_residual": 0.0, "dual_residual": 0.0,
                 "converged": False}


@pytest.mark.parametrize(
    "answer, z",
    [
        ((1.0, 2.0), [1.0, 2.0]),
        (np.array([1.0, 2.0]), [1.0, 2.0]),
        ([1, True], [1.0, 1.0]),
        ([np.float64(1.5), 2], [1.5, 2.0]),
        ([1.0, 2.0, 77.0], [1.0, 2.0]),
    ],
    ids=["tuple", "ndarray", "int-bool", "numpy-scalar", "longer"],
)
def test_any_numeric_sequence_is_an_answer(answer, z):
    assert ko.solve_admm([lambda rho, t: answer], 2, max_iter=1)["z"] == z


def test_answers_of_an_iteration_may_differ_between_calls():
    """A subproblem failing only sometimes counts as zeros in those iterations alone."""
    count = [0]

    def flaky(rho, target):
        count[0] += 1
        if count[0] == 2:
            raise ValueError("second call fails")
        return [1.0]

    subs_ref_calls = [0]

    def flaky_ref(rho, target):
        subs_ref_calls[0] += 1
        return [0.0] if subs_ref_calls[0] == 2 else [1.0]

    same(ko.solve_admm([flaky], 1, max_iter=4, tol=0.0), reference_admm([flaky_ref], 1, max_iter=4, tol=0.0))


@pytest.mark.parametrize("short, answered", [([1.0], 1), ([], 0)])
def test_short_answer_is_a_value_error_after_all_calls(short, answered):
    calls = []

    def sub(i, point):
        def f(rho, target):
            calls.append(i)
            return point
        return f

    with pytest.raises(ValueError) as info:
        ko.solve_admm([sub(0, [1.0, 2.0]), sub(1, short), sub(2, [5.0, 6.0])], 2)
    assert str(info.value) == f"subproblem 1 answered {answered} values, 2 needed"
    assert calls == [0, 1, 2]


@pytest.mark.parametrize("exc", [KeyboardInterrupt, SystemExit, GeneratorExit])
def test_exceptions_outside_exception_end_the_call(exc):
    calls = []

    def sub(rho, target):
        calls.append(1)
        raise exc("stop")

    with pytest.raises(exc):
        ko.solve_admm([sub, fixed([1.0])], 1)
    assert calls == [1]


def test_internal_fault_from_a_callback_ends_the_call():
    calls = []

    def sub(rho, target):
        calls.append(1)
        raise ko.InternalFault("from inside")

    with pytest.raises(ko.InternalFault, match="from inside"):
        ko.solve_admm([sub], 1)
    assert calls == [1]


def test_keyboard_interrupt_while_reading_the_answer_ends_the_call():
    class Bad:
        def __float__(self):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        ko.solve_admm([lambda rho, t: [Bad()]], 1)


@pytest.mark.parametrize(
    "args, kwargs, exc, text",
    [
        (("ab", 2), {}, TypeError, "argument 'subproblems': a str cannot be converted to a list"),
        ((5, 2), {}, TypeError, "argument 'subproblems': 'int' object cannot be converted to 'Sequence'"),
        (([], "2"), {}, TypeError, "argument 'dim': 'str' object cannot be interpreted as an integer"),
        (([], 2.0), {}, TypeError, "argument 'dim': 'float' object cannot be interpreted as an integer"),
        (([], -1), {}, OverflowError, None),
        (([], 2), {"rho": "x"}, TypeError, "argument 'rho': must be real number, not str"),
        (([], 2), {"rho": None}, TypeError, "argument 'rho': must be real number, not NoneType"),
        (([], 2), {"max_iter": -3}, OverflowError, None),
        (([], 2), {"max_iter": 1.5}, TypeError, "argument 'max_iter': 'float' object cannot be interpreted as an integer"),
        (([], 2), {"tol": []}, TypeError, "argument 'tol': must be real number, not list"),
        (([], 2), {"verbose": True}, TypeError, "solve_admm() got an unexpected keyword argument 'verbose'"),
        ((), {}, TypeError, "solve_admm() missing 2 required positional arguments: 'subproblems' and 'dim'"),
        (([], 2, 1.0, 3, 1e-6, 0), {}, TypeError, "solve_admm() takes from 2 to 5 positional arguments but 6 were given"),
    ],
)
def test_argument_errors(args, kwargs, exc, text):
    with pytest.raises(exc) as info:
        ko.solve_admm(*args, **kwargs)
    assert type(info.value) is exc
    if text is not None:
        assert str(info.value) == text


def test_argument_errors_come_before_any_call():
    calls = []
    with pytest.raises(TypeError):
        ko.solve_admm([lambda rho, t: calls.append(1)], 1, tol="x")
    assert calls == []


def test_keywords_and_tuple_of_subproblems():
    r = ko.solve_admm(subproblems=(fixed([1.0]), fixed([3.0])), dim=1, rho=2, max_iter=1, tol=1e-3)
    assert r["z"] == [2.0] and r["dual_residual"] == 8.0
