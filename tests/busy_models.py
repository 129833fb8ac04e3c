"""Models that keep their solver busy far longer than a test runs, for the
child interpreters of the Ctrl-C and signal tests and of their benchmark
(tests/ is on a child's path through helpers.child_env)."""
import random

import kerno_opt as kx


def market_split(rows=4, cols=30):
    # Equality knapsacks at half their weight: branch and bound runs for
    # minutes (Cornuejols and Dawande).
    rng = random.Random(1)
    m = kx.Model()
    x = m.binaries("x", cols)
    for _ in range(rows):
        a = [rng.randint(0, 99) for _ in range(cols)]
        m.add(kx.sum([a[j] * x[j] for j in range(cols)]) == sum(a) // 2)
    m.minimize(x[0])
    return m


def random_lp(cols, rows, per_row, integer=False):
    # A random packing LP: HiGHS's simplex needs many seconds for 1000 by
    # 4000, Clarabel about ten for 3000 by 12000, and OSQP runs to its
    # iteration cap on 1500 by 3000 (about 7 s), refactoring in under half a
    # second when it updates its step size (a larger model's refactoring
    # alone could outlast the one second a stop may take).
    rng = random.Random(5)
    m = kx.Model()
    x = m.variables("x", cols, 0.0)
    objective = kx.sum([rng.uniform(1, 2) * v for v in x])
    if integer:  # integral in the relaxation, so the shortcut would answer
        objective = objective + m.integer("y", 0, 1)
    for _ in range(rows):
        picked = sorted(rng.sample(range(cols), per_row))
        m.add(kx.sum([rng.uniform(1, 10) * x[j] for j in picked]) <= rng.uniform(50, 100))
    m.maximize(objective)
    return m


def rosenbrock_chain(n=1500):
    # Constrained Rosenbrock from -1.2: IPOPT needs thousands of iterations.
    m = kx.Model()
    xs = m.variables("x", n, -10, 10)
    terms = [100 * ((b - a * a) * (b - a * a)) + (kx.sin(a) * 0 + 1 - a) * (1 - a) for a, b in zip(xs, xs[1:])]
    m.minimize(sum(terms[1:], terms[0]))
    for a, b in zip(xs, xs[1:]):
        m.add(kx.sin(a) * kx.cos(b) <= 0.1)
        m.add(kx.sin(a) * kx.cos(b) >= -0.1)
    return m


def tiny():
    m = kx.Model()
    v = m.variable("v", 0, 1)
    m.maximize(v)
    return m


def quick_lp(cols=1000, rows=4000, per_row=20):
    # random_lp for kx.minimize, which reads no bounds: they are rows.
    rng = random.Random(5)
    x = kx.Model().variables("x", cols)
    rows_ = [v >= 0 for v in x]
    for _ in range(rows):
        picked = sorted(rng.sample(range(cols), per_row))
        rows_.append(kx.sum([rng.uniform(1, 10) * x[j] for j in picked]) <= rng.uniform(50, 100))
    return kx.sum([-rng.uniform(1, 2) * v for v in x]), rows_


def dense_qp(n):
    # A convex QP with sparse rows: HiGHS's QP solver and SLSQP take many
    # seconds at 1500 and 800 columns.
    rng = random.Random(3)
    m = kx.Model()
    x = m.variables("x", n, -5, 5)
    m.minimize(sum((v * v for v in x), kx.sum([rng.uniform(-1, 1) * v for v in x])))
    for _ in range(n // 2):
        picked = rng.sample(range(n), 20)
        m.add(kx.sum([rng.uniform(-1, 1) * x[j] for j in picked]) <= rng.uniform(0, 1))
    return m


# The objectives of the black-box signal children, as source text: where an
# alarm lands (inside an evaluation, inside one that swallows the exception,
# between evaluations of a built-in, inside a nested Model.solve), and one
# that always fails. The child imports functools, itertools, time and kx, and
# names the objective of its run KIND after this text.
BLACK_BOX_OBJECTIVES = """
B5 = [(-1.0, 1.0)] * 5
steps = itertools.count(0.0, -1.0)
def inside(*args):
    time.sleep(0.0005)  # the alarm lands here
    return next(steps)
def swallowing(*args):
    try:
        time.sleep(0.0005)
    except Exception:
        pass
    return next(steps)
between = functools.partial(next, steps)
tiny = kx.Model()
v = tiny.variable("v", 0, 1)
tiny.maximize(v)
def nested(*args):
    return tiny.solve().objective + next(steps)
def failing(*args):
    raise ValueError("own failure")
def scenario(x, s):
    return KIND(x)
def subproblem(rho, target):
    KIND(target)
    return list(target)
"""

# Each black-box driver's call in those children, with KIND for the objective.
BLACK_BOX_DRIVERS = {
    "de": "kx.solve_de(KIND, B5, max_generations=10**9)",
    "cmaes_simple": "kx.solve_cmaes(KIND, B5, max_generations=10**9, tol=-1.0)",
    "cmaes_full": "kx.solve_cmaes(KIND, B5, variant='full', max_generations=10**9, tol=-math.inf)",
    "pso": "kx.solve_pso(KIND, B5, max_iterations=10**9)",
    "sa": "kx.solve_sa(KIND, B5, max_iterations=10**12, cooling_rate=1.0)",
    "portfolio": "kx.solve_portfolio(KIND, B5, max_evals=10**12)",
    "parallel_de": "kx.solve_parallel_de(KIND, B5, max_generations=10**9)",
    "stochastic": "kx.stochastic_solve(scenario, B5, [1.0, 2.0], max_generations=10**9)",
    "admm": "kx.solve_admm([subproblem, subproblem], 3, max_iter=10**12, tol=-1.0)",
    "pareto_weighted_sum": "kx.pareto_frontier([KIND, KIND], B5, n_points=10**9)",
    "pareto_nsga2": "kx.pareto_frontier([KIND, KIND], B5, method='nsga2', generations=10**9)",
    "pareto_nsga3": "kx.pareto_frontier([KIND, KIND], B5, method='nsga3', generations=10**9)",
}
