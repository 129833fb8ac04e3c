"""The simple evolution strategy, the full CMA-ES with its Jacobi
eigen-decomposition, and the restarts, in plain Python floats."""
import math

from reference.blackbox import Xorshift64

INF = math.inf
M64 = (1 << 64) - 1


def fmax(a, b):
    return b if math.isnan(a) else a if math.isnan(b) else max(a, b)


def fmin(a, b):
    return b if math.isnan(a) else a if math.isnan(b) else min(a, b)


def clamp(x, lo, hi):
    return [fmin(fmax(v, lo[j]), hi[j]) for j, v in enumerate(x)]


def result_tuple(x, hist, fbest, evals, conv):
    return (x, hist, fbest, len(hist), evals, conv)


def ref_es(f, bounds, lam, gens, sigma, tol, seed):
    lo = [float(a) for a, _ in bounds]
    hi = [float(b) for _, b in bounds]
    dim, mu = len(lo), lam // 2
    w = 1.0 / mu
    rng = Xorshift64(seed)
    m = [(lo[j] + hi[j]) * 0.5 for j in range(dim)]
    fbest = f(list(m))
    best, hist, evals, conv = list(m), [fbest], 1, False
    for _ in range(gens):
        evals += lam
        off = []
        for _k in range(lam):
            x = []
            for j in range(dim):
                z = rng.next_gaussian()
                x.append(m[j] + ((sigma * (hi[j] - lo[j])) * z))
            x = clamp(x, lo, hi)
            off.append((x, f(list(x))))
        off.sort(key=lambda p: p[1])
        if off[0][1] < fbest:
            best, fbest = list(off[0][0]), off[0][1]
        m = [0.0] * dim
        for k in range(mu):
            for j in range(dim):
                m[j] = m[j] + (w * off[k][0][j])
        s = sum(1 for k in range(mu) if off[k][1] < fbest + 1e-12)
        factor = 1.05 if s / mu > 0.2 else 0.95
        sigma = min(max(sigma * factor, 1e-12), 1.0)
        hist.append(fbest)
        if sigma < tol:
            conv = True
            break
    return result_tuple(best, hist, fbest, evals, conv)


def cma_params(n_int, pop_size):
    n = float(n_int)
    if pop_size > 0:
        lam = max(pop_size, 4)
    else:
        lam = max((int(math.floor(3 * math.log(n))) if n_int > 0 else 0) + 4, 4)
    mu = lam // 2
    raw = [math.log(mu + 0.5) - math.log(i + 1) for i in range(mu)]
    s = 0.0
    for v in raw:
        s += v
    w = [v / s for v in raw]
    sq = 0.0
    for v in w:
        sq += v * v
    mueff = 1 / sq
    c1 = 2 / ((n + 1.3) * (n + 1.3) + mueff)
    cmu = min(1 - c1, (2 * ((mueff - 2) + 1 / mueff)) / ((n + 2) * (n + 2) + mueff))
    cc = ((mueff / n) + 4) / ((n + 4) + (2 * mueff) / n)
    cs = (mueff + 2) / ((mueff + n) + 5)
    damps = cs + ((2 * max(math.sqrt((mueff - 1) / (n + 1)) - 1, 0)) + 1)
    chin = math.sqrt(n) * ((1 + (-1 / (n * 4))) + 1 / ((n * 21) * n))
    period = max(int(max(((1 / (c1 + cmu)) / n) / 10, 1)), 1)
    return dict(lam=lam, mu=mu, w=w, mueff=mueff, c1=c1, cmu=cmu, cc=cc, cs=cs, damps=damps, chin=chin,
                period=period, cps=math.sqrt(mueff * (cs * (2 - cs))), cpc=math.sqrt(mueff * (cc * (2 - cc))),
                hth=2 / (n + 1) + 1.4)


def ref_jacobi(a, n):
    a = [row[:] for row in a]
    v = [[1.0 if i == j else 0.0 for j in range(n)] for i in range(n)]
    for _ in range(100):
        off = 0.0
        for i in range(n):
            for j in range(i + 1, n):
                off += a[i][j] * a[i][j]
        if math.sqrt(off) < 1e-14:
            break
        for p in range(n - 1):
            for q in range(p + 1, n):
                if abs(a[p][q]) < 1e-300:
                    continue
                theta = ((a[q][q] - a[p][p]) * 0.5) / a[p][q]
                t = math.copysign(1.0, theta) / (abs(theta) + math.sqrt(theta * theta + 1))
                c = 1 / math.sqrt(t * t + 1)
                s = t * c
                for k in range(n):
                    x, y = a[k][p], a[k][q]
                    a[k][p], a[k][q] = (c * x) - (s * y), (s * x) + (c * y)
                for k in range(n):
                    x, y = a[p][k], a[q][k]
                    a[p][k], a[q][k] = (c * x) - (s * y), (s * x) + (c * y)
                for k in range(n):
                    x, y = v[k][p], v[k][q]
                    v[k][p], v[k][q] = (c * x) - (s * y), (s * x) + (c * y)
    return [a[i][i] for i in range(n)], v


def ref_cma(f, bounds, pop_size, gens, seed, offset, sigma, tol):
    lo = [float(a) for a, _ in bounds]
    hi = [float(b) for _, b in bounds]
    n = len(lo)
    P = cma_params(n, pop_size)
    lam, mu, w = P["lam"], P["mu"], P["w"]
    rng = Xorshift64(seed)
    m = [(lo[j] + hi[j]) * 0.5 for j in range(n)]
    ps, pc, D = [0.0] * n, [0.0] * n, [1.0] * n
    C = [[1.0 if i == j else 0.0 for j in range(n)] for i in range(n)]
    B = [row[:] for row in C]
    counter = 0
    fbest = f(list(m))
    best, hist, evals, conv = list(m), [fbest], offset + 1, False
    for _ in range(gens):
        evals += lam
        cands = []
        for k in range(lam):
            z = [rng.next_gaussian() for _j in range(n)]
            y = []
            for i in range(n):
                acc = 0.0
                for j in range(n):
                    acc += B[i][j] * (D[j] * z[j])
                y.append(acc)
            x = clamp([m[j] + (sigma * y[j]) for j in range(n)], lo, hi)
            cands.append((f(list(x)), k, x, y, z))
        cands.sort(key=lambda c: c[0])
        if cands[0][0] < fbest:
            fbest, best = cands[0][0], list(cands[0][2])
        mn, yw, zw = [0.0] * n, [0.0] * n, [0.0] * n
        for i in range(mu):
            _, _, x, y, z = cands[i]
            for j in range(n):
                mn[j] += w[i] * x[j]
                yw[j] += w[i] * y[j]
                zw[j] += w[i] * z[j]
        for i in range(n):
            bz = 0.0
            for j in range(n):
                bz += B[i][j] * zw[j]
            ps[i] = ((1 - P["cs"]) * ps[i]) + (P["cps"] * bz)
        sq = 0.0
        for v in ps:
            sq += v * v
        norm = math.sqrt(sq)
        e = float(evals)
        lhs = (norm / math.sqrt(1 - math.pow(1 - P["cs"], (e + e) / lam))) / P["chin"]
        hs = 1.0 if lhs < P["hth"] else 0.0
        for j in range(n):
            pc[j] = ((1 - P["cc"]) * pc[j]) + ((P["cpc"] * hs) * yw[j])
        delta = (2 - P["cc"]) * (P["cc"] * (1 - hs))
        for i in range(n):
            for j in range(n):
                r = 0.0
                for l in range(mu):
                    y = cands[l][3]
                    r += (w[l] * y[i]) * y[j]
                C[i][j] = (P["cmu"] * r) + ((((1 - P["c1"]) - P["cmu"]) * C[i][j])
                                            + (P["c1"] * ((delta * C[i][j]) + (pc[i] * pc[j]))))
        factor = math.exp((P["cs"] / P["damps"]) * ((norm / P["chin"]) + (-1)))
        counter += 1
        if counter >= P["period"]:
            for i in range(n):
                for j in range(i + 1, n):
                    C[i][j] = C[j][i] = (C[i][j] + C[j][i]) * 0.5
            vals, V = ref_jacobi(C, n)
            D = [math.sqrt(max(v, 1e-30)) for v in vals]
            B = V
            counter = 0
        m = mn
        hist.append(fbest)
        sigma = max(sigma * factor, 1e-20)
        maxd = max(D, default=0.0)
        if sigma * maxd < tol or fbest < tol:
            conv = True
            break
        if len(hist) > 20:
            last = [v for v in hist[-20:] if not math.isnan(v)]
            if max(last, default=-INF) - min(last, default=INF) < tol * 0.001 and sigma < 1e-6:
                conv = True
                break
    return result_tuple(best, hist, fbest, evals, conv)


def ref_restarts(f, bounds, pop_size, gens, seed, restarts, sigma, tol):
    dim = len(bounds)
    p = pop_size if pop_size else (int(math.floor(3 * math.log(dim))) if dim else 0) + 4
    p = max(p, 4)
    kept, offset = None, 0
    for r in range(restarts + 1):
        res = ref_cma(f, bounds, p, gens, (seed + 7919 * r) & M64, offset, sigma, tol)
        offset = res[4]
        if kept is None or res[2] < kept[2]:
            kept = res
        if kept[2] < tol:
            break
        p *= 2
    return kept
