"""Requests beyond memory raise MemoryError (in a child interpreter under an
address-space limit) and leave the interpreter and every object usable; list
arguments never trust the length a sequence claims."""

import concurrent.futures
import os
import subprocess
import sys

import pytest

import kerno_opt as kx
from helpers import child_env

LIMIT = 4 << 30

CHILD = """
import resource
resource.setrlimit(resource.RLIMIT_AS, ({limit}, {limit}))
import kerno_opt as kx

def f(x):
    return sum(x)

def scenario(x, s):
    return sum(x) * s

def sub(rho, target):
    return target

{setup}
try:
    {call}
    print("no error", flush=True)
except MemoryError as e:
    print("MemoryError", *e.args, flush=True)
except ValueError as e:
    print("ValueError", e, flush=True)
{after}
m = kx.Model()
x = m.variable("x", 0, 1)
m.maximize(x)
print("solved", m.solve().objective, flush=True)
print("usable", kx.solve_de(f, [(0.0, 1.0)], max_generations=3).evaluations, flush=True)
"""

BINARIES_SETUP = """
big = kx.Model()
big.variable("a")
"""

BINARIES_AFTER = """
print("after", big.num_vars, big.binaries("c", 2), big.num_vars, flush=True)
"""

HUGE = {"2**40": 2**40, "2**62": 2**62}

# name: (setup, call, checks after the error)
CASES = {
    **{f"{name}_{k}": ("", call.format(n=v), "") for k, v in HUGE.items() for name, call in {
        "de": "kx.solve_de(f, [(0, 1)], pop_size={n})",
        "pso": "kx.solve_pso(f, [(0, 1)], pop_size={n})",
        "cmaes_simple": "kx.solve_cmaes(f, [(0, 1)], pop_size={n})",
        "cmaes_full": "kx.solve_cmaes(f, [(0, 1)], pop_size={n}, variant='full')",
        "cmaes_restarts": "kx.solve_cmaes(f, [(0, 1)], pop_size={n}, variant='full', restarts=2)",
        "parallel_de": "kx.solve_parallel_de(f, [(0, 1)], pop_size={n})",
        "stochastic": "kx.stochastic_solve(scenario, [(0, 1)], [1.0], pop_size={n})",
        "nsga2": "kx.pareto_frontier([f, f], [(0, 1)], method='nsga2', pop_size={n})",
        "nsga3": "kx.pareto_frontier([f, f], [(0, 1)], method='nsga3', pop_size={n})",
        "admm": "kx.solve_admm([sub], {n})",
    }.items()},
    "cmaes_full_30000_dims": ("", "kx.solve_cmaes(f, [(0, 1)] * 30000, variant='full')", ""),
    "binaries": (BINARIES_SETUP, "big.binaries('b', 10**9)", BINARIES_AFTER),
}

EXPECTED_AFTER = {"binaries": "after 1 [Var('c_0'), Var('c_1')] 3"}


def run_child(name):
    setup, call, after = CASES[name]
    code = CHILD.format(limit=LIMIT, setup=setup, call=call, after=after)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=child_env(), timeout=120)
    return done.returncode, done.stdout.splitlines(), done.stderr


@pytest.fixture(scope="module")
def outcomes():
    # The children allocate next to nothing: a few run side by side.
    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        return dict(zip(CASES, pool.map(run_child, CASES)))


@pytest.mark.skipif(bool(os.environ.get("KERNO_SANITIZED")),
                    reason="AddressSanitizer's shadow memory does not fit under an address-space limit")
@pytest.mark.parametrize("name", list(CASES))
def test_request_beyond_memory_raises_memory_error(outcomes, name):
    rc, lines, err = outcomes[name]
    assert rc == 0, err
    assert lines[0] == "MemoryError", err
    assert "internal fault" not in err
    if name in EXPECTED_AFTER:
        assert lines[1] == EXPECTED_AFTER[name]
    assert lines[-2:] == ["solved 1.0", "usable 40"]


class LyingLength:
    """Claims 2**62 items; indexing and iteration yield only `items`."""

    def __init__(self, items=()):
        self.items = list(items)

    def __len__(self):
        return 2**62

    def __getitem__(self, i):
        return self.items[i]

    def __iter__(self):
        return iter(self.items)


def outcome(call):
    try:
        r = call()
    except Exception as e:  # noqa: BLE001 - the outcome is compared, whatever it is
        return type(e), str(e)
    return "result", repr(r)


def sphere(x):
    return sum(v * v for v in x)


BOX = [(-1.0, 1.0), (-2.0, 2.0)]

# A `bounds` argument is read by iterating: a lying length reads as what it yields.
BOUNDS_CALLS = {
    "solve_de": lambda b: kx.solve_de(sphere, b, max_generations=3),
    "solve_pso": lambda b: kx.solve_pso(sphere, b, max_iterations=3),
    "solve_sa": lambda b: kx.solve_sa(sphere, b, max_iterations=3),
    "solve_cmaes": lambda b: kx.solve_cmaes(sphere, b, max_generations=3),
    "solve_cmaes_full": lambda b: kx.solve_cmaes(sphere, b, max_generations=3, variant="full"),
    "solve_portfolio": lambda b: kx.solve_portfolio(sphere, b, max_evals=100),
    "solve_parallel_de": lambda b: kx.solve_parallel_de(sphere, b, max_generations=3),
    "stochastic_solve": lambda b: kx.stochastic_solve(lambda x, s: sphere(x) + s, b, [1.0], max_generations=3),
    "pareto_frontier": lambda b: kx.pareto_frontier([sphere, sum], b, n_points=2),
}


@pytest.mark.parametrize("items", [[], BOX], ids=["empty", "two_pairs"])
@pytest.mark.parametrize("name", list(BOUNDS_CALLS))
def test_bounds_with_a_lying_length_read_what_they_yield(name, items):
    call = BOUNDS_CALLS[name]
    assert outcome(lambda: call(LyingLength(items))) == outcome(lambda: call(list(items)))


def small_model():
    m = kx.Model()
    x, y = m.variable("x", 0, 4), m.variable("y", 0, 4)
    m.add(x + y <= 5)
    m.maximize(x + 2 * y)
    return m, x, y


def update_calls():
    m, x, y = small_model()
    ph = kx.PersistentHighs.from_model(model=m)
    return {
        "update_col_bounds": lambda seq: ph.update_col_bounds(seq, [0.0], [1.0]),
        "update_row_bounds": lambda seq: ph.update_row_bounds([0], seq, [1.0]),
        "update_col_costs": lambda seq: ph.update_col_costs([0], seq),
        "update_matrix_coeffs": lambda seq: ph.update_matrix_coeffs([0], [0], seq),
    }


# Every other list argument is read by index up to its length: the sequence's
# own IndexError past its items ends the call.
LIST_CALLS = {
    "scenarios": lambda seq: kx.stochastic_solve(lambda x, s: s, [(0.0, 1.0)], seq, max_generations=1),
    "objectives": lambda seq: kx.pareto_frontier(seq, [(0.0, 1.0)], n_points=2),
    "subproblems": lambda seq: kx.solve_admm(seq, 1),
    "add_soc_cone": lambda seq: small_model()[0].add_soc_cone(seq),
    "add_psd_cone": lambda seq: small_model()[0].add_psd_cone(seq),
    "minimize_constraints": lambda seq: kx.minimize(kx.sum([small_model()[1]]), seq),
    "maximize_constraints": lambda seq: kx.maximize(kx.sum([small_model()[1]]), seq),
    **{name: (lambda seq, name=name: update_calls()[name](seq)) for name in
       ["update_col_bounds", "update_row_bounds", "update_col_costs", "update_matrix_coeffs"]},
}


@pytest.mark.parametrize("name", list(LIST_CALLS))
def test_list_with_a_lying_length_ends_in_its_own_index_error(name):
    with pytest.raises(IndexError, match="list index out of range"):
        LIST_CALLS[name](LyingLength())


def test_warm_start_with_a_lying_length_is_no_warm_start():
    m, x, y = small_model()
    r = m.solve(warm_start=LyingLength([1.0, 1.0]))
    assert (r.status, r.objective, r.values()) == ("optimal", 9.0, {"x": 1.0, "y": 4.0})
