"""Model construction, variables and counters."""
import math
import threading

import pytest

import kerno_opt as kx


@pytest.mark.parametrize("args,name", [((), "model"), ((None,), "model"), (("",), ""), (("plant",), "plant")])
def test_model_names(args, name):
    m = kx.Model(*args)
    # the name shows through the summary export later; the constructor must accept these
    assert m.num_vars == 0 and m.num_constraints == 0
    assert kx.Model(name=args[0] if args else None).num_vars == 0


def test_indices_and_names_follow_creation_order(model):
    a = model.variable("a")
    b = model.integer("b", 0, 5)
    ys = model.variables("y", 3)
    c = model.binary("c")
    assert [repr(v) for v in ys] == ["Var('y_0')", "Var('y_1')", "Var('y_2')"]
    assert repr(a) == "Var('a')" and repr(c) == "Var('c')" and repr(b) == "Var('b')"
    assert model.num_vars == 6


def test_batch_methods(model):
    assert model.variables("x", 0) == []
    assert model.num_vars == 0
    xs = model.integers("n", 2, 0, 9)
    bs = model.binaries("b", 2)
    assert [repr(v) for v in xs + bs] == ["Var('n_0')", "Var('n_1')", "Var('b_0')", "Var('b_1')"]
    assert model.num_vars == 4
    with pytest.raises(OverflowError):
        model.binaries("b", -1)
    assert model.num_vars == 4


def test_repeated_and_odd_names_are_kept(model):
    model.variable("x")
    model.variable("x")
    model.variable("")
    v = model.variable("a'b")
    assert repr(v) == "Var('a'b')"
    assert model.num_vars == 4


def test_bounds_are_stored_unchecked(model):
    # lower above upper, NaN and infinite bounds are all accepted
    model.variable("a", 5, 1)
    model.variable("b", math.nan, math.inf)
    model.variable("c", -math.inf, -math.inf)
    model.variable("d", True, 2**53)
    assert model.num_vars == 4


def test_str_equals_repr(model):
    x = model.variable("x")
    assert str(x) == repr(x)


def test_two_threads_share_one_model():
    m = kx.Model()
    errors = []

    def add_many():
        try:
            for _ in range(200):
                m.variables("t", 50)
        except BaseException as e:  # pragma: no cover - reported below
            errors.append(e)

    def read_many():
        try:
            for _ in range(2000):
                m.num_vars
                m.num_constraints
        except BaseException as e:  # pragma: no cover
            errors.append(e)

    threads = [threading.Thread(target=add_many), threading.Thread(target=read_many), threading.Thread(target=add_many)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
    assert not any(t.is_alive() for t in threads)
    assert errors == []
    assert m.num_vars == 2 * 200 * 50


def test_batch_indices_continue_after_single_variables(model):
    model.variable("a")
    model.binary("b")
    ys = model.variables("y", 3)
    # an expression names each variable by its index
    assert [repr(1 * y) for y in ys] == ["x2", "x3", "x4"]
    assert repr(1 * model.integer("n")) == "x5"


def test_a_method_waits_for_a_solve_on_another_thread_without_a_hang():
    # While one thread solves (HiGHS runs with the interpreter lock released),
    # another thread's call waits for the model's lock and must not deadlock.
    import random

    m = kx.Model()
    xs = m.variables("x", 200, 0, 10)
    rng = random.Random(1)
    for _ in range(200):
        m.add(kx.sum([rng.random() * xs[j] for j in rng.sample(range(200), 20)]) <= 50 + rng.random())
    m.maximize(kx.sum([rng.random() * x for x in xs]))
    results = []
    solver = threading.Thread(target=lambda: results.append(m.solve()))
    solver.start()
    counts = set()
    while solver.is_alive():
        counts.add(m.num_vars)
    solver.join(timeout=60)
    assert not solver.is_alive()
    assert results[0].status == "optimal"
    assert counts <= {200}
