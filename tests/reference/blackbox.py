"""The generator every optimiser draws from, and plain-Python DE, PSO and SA."""

import math

MASK = (1 << 64) - 1
INF = math.inf


class Xorshift64:
    def __init__(self, seed):
        self.state = seed if seed != 0 else 1

    def next_u64(self):
        x = self.state
        x ^= (x << 13) & MASK
        x ^= x >> 7
        x ^= (x << 17) & MASK
        self.state = x
        return x

    def next_f64(self):
        return (self.next_u64() >> 11) * 2.0**-53

    def next_index(self, n):
        return self.next_u64() % n

    def next_gaussian(self):
        u1 = self.next_f64()
        u2 = self.next_f64()
        return math.sqrt(math.log(max(u1, 1e-15)) * -2.0) * math.cos(u2 * 6.283185307179586)


def max_num(a, b):
    if math.isnan(a):
        return b
    if math.isnan(b):
        return a
    return a if a > b else b


def min_num(a, b):
    if math.isnan(a):
        return b
    if math.isnan(b):
        return a
    return a if a < b else b


def sample(rng, bounds):
    out = []
    for lo, hi in bounds:
        u = rng.next_f64()
        out.append(lo + u * (hi - lo))
    return out


def clamp(x, bounds):
    return [min_num(max_num(v, lo), hi) for v, (lo, hi) in zip(x, bounds)]


def index_of_lowest(values):
    """The kernels' pick: index 0, replaced by each later value below the current one."""
    b = 0
    for i in range(1, len(values)):
        if values[i] < values[b]:
            b = i
    return b


def stagnated(history, tol):
    if len(history) < 11:
        return False
    lo, hi = INF, -INF
    for v in history[-10:]:
        if v < lo:
            lo = v
        if v > hi:
            hi = v
    return hi - lo < tol


def result(x, history, objective, evaluations, converged):
    return {
        "x": x,
        "history": history,
        "objective": objective,
        "iterations": len(history),
        "evaluations": evaluations,
        "converged": converged,
    }


def de(f, bounds, pop_size=0, generations=1000, F=0.8, CR=0.9, tol=1e-8, seed=42):
    dim = len(bounds)
    np_ = pop_size or 10 * dim
    rng = Xorshift64(seed)
    pop = [sample(rng, bounds) for _ in range(np_)]
    fit = [f(list(p)) for p in pop]
    b = index_of_lowest(fit)
    best_x, best_f = list(pop[b]), fit[b]
    history = [best_f]
    gen, converged = 0, False
    while gen < generations:
        for i in range(np_):
            r1 = rng.next_index(np_)
            while r1 == i:
                r1 = rng.next_index(np_)
            r2 = rng.next_index(np_)
            while r2 in (i, r1):
                r2 = rng.next_index(np_)
            r3 = rng.next_index(np_)
            while r3 in (i, r1, r2):
                r3 = rng.next_index(np_)
            jrand = rng.next_index(dim)
            trial = []
            for j in range(dim):
                u = rng.next_f64()
                if j == jrand or u < CR:
                    trial.append(pop[r1][j] + F * (pop[r2][j] - pop[r3][j]))
                else:
                    trial.append(pop[i][j])
            trial = clamp(trial, bounds)
            ft = f(list(trial))
            if ft <= fit[i]:
                pop[i], fit[i] = trial, ft
                if ft < best_f:
                    best_x, best_f = list(trial), ft
        gen += 1
        history.append(best_f)
        if stagnated(history, tol):
            converged = True
            break
    return result(best_x, history, best_f, np_ * (1 + gen), converged)


def pso(f, bounds, pop_size=0, iterations=1000, tol=1e-8, seed=42):
    dim = len(bounds)
    np_ = pop_size or min(10 * dim, 20)
    rng = Xorshift64(seed)
    x = [sample(rng, bounds) for _ in range(np_)]
    v = []
    for _ in range(np_):
        row = []
        for lo, hi in bounds:
            u = rng.next_f64()
            row.append(((hi - lo) * (u - 0.5)) * 0.1)
        v.append(row)
    pf = [f(list(p)) for p in x]
    p = [list(q) for q in x]
    b = index_of_lowest(pf)
    g, gf = list(x[b]), pf[b]
    history = [gf]
    it, converged = 0, False
    while it < iterations:
        for i in range(np_):
            for j in range(dim):
                u1 = rng.next_f64()
                u2 = rng.next_f64()
                v[i][j] = ((v[i][j] * 0.7298) + ((u1 * 1.49618) * (p[i][j] - x[i][j]))) + (
                    (u2 * 1.49618) * (g[j] - x[i][j])
                )
                x[i][j] = x[i][j] + v[i][j]
            x[i] = clamp(x[i], bounds)
            fx = f(list(x[i]))
            if fx < pf[i]:
                p[i], pf[i] = list(x[i]), fx
                if fx < gf:
                    g, gf = list(x[i]), fx
        it += 1
        history.append(gf)
        if stagnated(history, tol):
            converged = True
            break
    return result(g, history, gf, np_ * (1 + it), converged)


def sa(f, bounds, iterations=10000, temp_init=100.0, cooling_rate=0.999, seed=42):
    """Positive temperatures only (Python refuses a division by zero)."""
    rng = Xorshift64(seed)
    x = sample(rng, bounds)
    fx = f(list(x))
    best, fbest = list(x), fx
    history = [fx]
    t = temp_init
    steps = 0
    while steps < iterations:
        y = list(x)
        for j, (lo, hi) in enumerate(bounds):
            z = rng.next_gaussian()
            y[j] = y[j] + ((z * 0.1) * (hi - lo))
        y = clamp(y, bounds)
        fy = f(list(y))
        delta = fy - fx
        if delta < 0:
            accept = True
        else:
            u = rng.next_f64()
            accept = u < math.exp((-delta) / t)
        if accept:
            x, fx = y, fy
            if fy < fbest:
                best, fbest = list(y), fy
        history.append(fbest)
        steps += 1
        t = cooling_rate * t
        if t < 1e-8:
            break
    return result(best, history, fbest, len(history), t < 1e-8)
