"""The weighted-sum frontier in plain Python: its differential evolution
runs, their scoring of failed and NaN answers, and the reported values."""
import math

from reference.blackbox import Xorshift64, index_of_lowest

INF = math.inf
M64 = (1 << 64) - 1


def reported(f, x):
    """A failed call reports +inf; a NaN answer stays NaN."""
    try:
        return float(f(list(x)))
    except Exception:
        return INF


def score(f, x):
    """A failed call or a NaN answer scores +inf."""
    v = reported(f, x)
    return INF if math.isnan(v) else v


def weighted(fs, w, x):
    total = 0.0
    for f, wk in zip(fs, w):
        v = score(f, x)
        if wk != 0.0:
            total += v * wk
    return total


def model_de(obj, bounds, seed, generations=200, F=0.8, CR=0.9, tol=1e-8):
    dim = len(bounds)
    n = 10 * dim
    rng = Xorshift64(seed)
    pop = [[lo + rng.next_f64() * (hi - lo) for lo, hi in bounds] for _ in range(n)]
    fit = [obj(x) for x in pop]
    b = index_of_lowest(fit)
    best_x, best_f, hist = list(pop[b]), fit[b], [fit[b]]
    for _ in range(generations):
        for i in range(n):
            picks = []
            for _ in range(3):
                r = rng.next_index(n)
                while r == i or r in picks:
                    r = rng.next_index(n)
                picks.append(r)
            r1, r2, r3 = picks
            jrand = rng.next_index(dim)
            trial = []
            for j in range(dim):
                u = rng.next_f64()
                trial.append(pop[r1][j] + F * (pop[r2][j] - pop[r3][j]) if (j == jrand or u < CR) else pop[i][j])
            trial = [min(max(v, lo), hi) for v, (lo, hi) in zip(trial, bounds)]
            ft = obj(trial)
            if ft <= fit[i]:
                pop[i], fit[i] = trial, ft
                if ft < best_f:
                    best_x, best_f = list(trial), ft
        hist.append(best_f)
        if len(hist) >= 11:
            window = [v for v in hist[-10:] if not math.isnan(v)]
            if max(window, default=-INF) - min(window, default=INF) < tol:
                break
    return best_x


def model_frontier(fs, bounds, n_points=20, seed=42):
    for k in range(2):
        model_de(lambda x, k=k: score(fs[k], x), bounds, (seed + k) & M64)
    out = []
    for i in range(n_points):
        w = i / max(n_points - 1, 1)
        best = model_de(lambda x: weighted(fs, (w, 1 - w), x), bounds, (seed + 100 + i) & M64)
        out.append({"x": best, "weights": [w, 1 - w], "objectives": [reported(f, best) for f in fs]})
    return out
