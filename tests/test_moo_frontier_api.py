"""pareto_frontier's surface: argument errors, the objective count, method
choice and option fallbacks."""
import math

import pytest

import kerno_opt as kx


class Counter:
    def __init__(self, fns):
        self.calls = 0
        self.fns = [self._wrap(f) for f in fns]

    def _wrap(self, f):
        def g(x):
            self.calls += 1
            return f(x)

        return g


def fns(m):
    return [lambda x, k=k: (x[0] - k / max(m - 1, 1)) ** 2 + 0.1 * k * x[-1] for k in range(m)]


B2 = [(0.0, 1.0), (0.0, 1.0)]


def bits(points):
    return [sorted((k, repr(v)) for k, v in p.items()) for p in points]


def nsga(m, **options):
    options.setdefault("generations", 3)
    options.setdefault("pop_size", 6)
    return bits(kx.pareto_frontier(fns(m), B2, **options))


@pytest.mark.parametrize("objectives", [[], [lambda x: x[0]], (lambda x: x[0],)])
def test_fewer_than_two_objectives(objectives):
    c = Counter(list(objectives))
    with pytest.raises(ValueError, match="^Need at least 2 objectives$"):
        kx.pareto_frontier(type(objectives)(c.fns), B2, method="nsga2", seed="ignored")
    assert c.calls == 0


@pytest.mark.parametrize(
    "call,exc,text",
    [
        (lambda: kx.pareto_frontier(), TypeError,
         "pareto_frontier() missing 2 required positional arguments: 'objectives' and 'bounds'"),
        (lambda: kx.pareto_frontier("ab", B2), TypeError, "argument 'objectives': a str cannot be converted to a list"),
        (lambda: kx.pareto_frontier(5, B2), TypeError,
         "argument 'objectives': 'int' object cannot be converted to 'Sequence'"),
        (lambda: kx.pareto_frontier(fns(2), [[0, 1]]), TypeError,
         "argument 'bounds': 'list' object cannot be converted to 'PyTuple'"),
        (lambda: kx.pareto_frontier(fns(2), [(0, 1, 2)]), TypeError,
         "argument 'bounds': expected tuple of length 2, but got tuple of length 3"),
        (lambda: kx.pareto_frontier(fns(2), B2, None), TypeError,
         "argument 'n_points': 'NoneType' object cannot be interpreted as an integer"),
        (lambda: kx.pareto_frontier(fns(2), B2, n_points=2.5), TypeError,
         "argument 'n_points': 'float' object cannot be interpreted as an integer"),
        (lambda: kx.pareto_frontier(fns(2), B2, -1), OverflowError, "can't convert negative int to unsigned"),
        (lambda: kx.pareto_frontier(fns(2), B2, 3, 4), TypeError,
         "pareto_frontier() takes from 2 to 3 positional arguments but 4 were given"),
    ],
)
def test_argument_errors(call, exc, text):
    with pytest.raises(exc) as e:
        call()
    assert type(e.value) is exc and str(e.value) == text


def test_argument_errors_come_before_any_call():
    c = Counter(fns(2))
    with pytest.raises(TypeError):
        kx.pareto_frontier(c.fns, [(0, 1)], "3")
    assert c.calls == 0


@pytest.mark.parametrize(
    "m,options,keys",
    [
        (2, {}, "weights"),
        (2, {"method": "NSGA3"}, "rank"),
        (2, {"method": "Nsga2"}, "rank"),
        (3, {}, "rank"),
        (2, {"method": "nsga-3"}, "weights"),
        (2, {"method": " nsga3"}, "weights"),
        (2, {"method": "nsga3 "}, "weights"),
        (2, {"method": None}, "weights"),
        (2, {"method": 5}, "weights"),
        (2, {"method": b"nsga2"}, "weights"),
    ],
)
def test_method_choice_by_result_keys(m, options, keys):
    got = kx.pareto_frontier(fns(m), [(0.0, 1.0)], 2, pop_size=4, generations=1, **options)
    assert got and all(keys in p for p in got)


def test_default_method_by_objective_count():
    # Three objectives run NSGA-II, four or more NSGA-III; a method option
    # that is not text is no choice.
    assert nsga(3) == nsga(3, method="nsga2") != nsga(3, method="nsga3")
    assert nsga(4) == nsga(4, method="nsga3") != nsga(4, method="nsga2")
    assert nsga(4, method=None) == nsga(4, method=3.0) == nsga(4)
    assert nsga(2, method="NSGA3") == nsga(2, method="nsga3")

    class Text(str):
        def lower(self):
            return "nsga2"

    # str.lower itself decides, not the subclass's own lower.
    assert nsga(3, method=Text("NSGA3")) == nsga(3, method="nsga3")


@pytest.mark.parametrize("pop_size,members", [(0, 4), (1, 4), (3, 4), (7, 7), ("10", 10), (None, 10), (-5, 10)])
def test_population_size_floor_and_fallback(pop_size, members):
    # The fallback is 5 * max(n_points, 2) = 10 for n_points 1.
    c = Counter(fns(3))
    kx.pareto_frontier(c.fns, B2, 1, pop_size=pop_size, generations=0)
    assert c.calls == 3 * (1 + members)


@pytest.mark.parametrize("n_points,members", [(0, 10), (1, 10), (2, 10), (5, 25)])
def test_default_population_follows_n_points(n_points, members):
    c = Counter(fns(3))
    kx.pareto_frontier(c.fns, B2, n_points, generations=0)
    assert c.calls == 3 * (1 + members)


class BadIndex:
    def __index__(self):
        raise ValueError("no index")


@pytest.mark.parametrize("seed", [-1, 3.5, None, "7", BadIndex(), 2**64])
def test_seed_that_does_not_convert_means_42(seed):
    assert nsga(3, seed=seed) == nsga(3, seed=42) == nsga(3)
    assert bits(kx.pareto_frontier(fns(2), [(0.0, 1.0)], 1, seed=seed)) == bits(
        kx.pareto_frontier(fns(2), [(0.0, 1.0)], 1)
    )


def test_seed_zero_runs_nsga_with_seed_one():
    assert nsga(3, seed=0) == nsga(3, seed=1) != nsga(3, seed=2)
    assert nsga(3, seed=True) == nsga(3, seed=1)


@pytest.mark.parametrize("generations,runs", [(0, 0), (2, 2), ("x", 250), (-1, 250), (1.0, 250)])
def test_generations_option(generations, runs):
    c = Counter(fns(3))
    kx.pareto_frontier(c.fns, B2, pop_size=4, generations=generations)
    assert c.calls == 3 * (1 + 4 * (runs + 1))


def test_divisions_floor_and_fallback():
    assert nsga(4, das_dennis_divisions=0) == nsga(4, das_dennis_divisions=1)
    assert nsga(4, das_dennis_divisions="x") == nsga(4, das_dennis_divisions=12) == nsga(4)
    # Read by NSGA-II too, but never used there.
    assert nsga(3, das_dennis_divisions=10**9) == nsga(3)


def test_unknown_options_are_ignored():
    assert nsga(3, popsize=2, foo=object()) == nsga(3)


def test_option_whose_conversion_interrupts_still_ends_the_call():
    class Interrupt:
        def __index__(self):
            raise KeyboardInterrupt

    c = Counter(fns(3))
    with pytest.raises(KeyboardInterrupt):
        kx.pareto_frontier(c.fns, B2, pop_size=Interrupt())
    assert c.calls == 0


def test_non_callable_objectives_score_inf():
    got = kx.pareto_frontier([None, "f", lambda x: x[0]], B2, pop_size=4, generations=1)
    assert all(p["objectives"][:2] == [math.inf, math.inf] for p in got)


def test_objectives_may_be_any_sequence():
    fs = tuple(fns(3))
    assert bits(kx.pareto_frontier(fs, B2, pop_size=4, generations=1)) == bits(
        kx.pareto_frontier(list(fs), B2, pop_size=4, generations=1)
    )


def test_docstring():
    assert kx.pareto_frontier.__doc__ == (
        "objectives: list of callables, each takes list[float] -> float\nReturns list of Pareto-optimal solutions."
    )
