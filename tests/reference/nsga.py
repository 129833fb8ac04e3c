"""NSGA-II and NSGA-III run for run in plain Python: sorting, crowding,
variation, both survivor choices and the reference directions."""
import math

from reference.blackbox import Xorshift64

INF = math.inf


# --- A plain Python model of the run, written from the algorithm's description.


def clamp(v, lo, hi):
    return min(max(v, lo), hi)


def dominates(a, b):
    return all(not (x > y) for x, y in zip(a, b)) and any(x < y for x, y in zip(a, b))


def nd_sort(objs, ranks):
    n = len(objs)
    dominated = [[] for _ in range(n)]
    count = [0] * n
    first = []
    for p in range(n):
        for q in range(n):
            if q == p:
                continue
            if dominates(objs[p], objs[q]):
                dominated[p].append(q)
            elif dominates(objs[q], objs[p]):
                count[p] += 1
        if count[p] == 0:
            ranks[p] = 0
            first.append(p)
    fronts = [first]
    i = 0
    while True:
        nxt = []
        for p in fronts[i]:
            for q in dominated[p]:
                count[q] -= 1
                if count[q] == 0:
                    ranks[q] = i + 1
                    nxt.append(q)
        if not nxt:
            return fronts
        fronts.append(nxt)
        i += 1


def crowding(objs, front, crowd):
    m_count = len(objs[0])
    for i in front:
        crowd[i] = 0.0
    if len(front) <= 2:
        for i in front:
            crowd[i] = INF
        return
    for m in range(m_count):
        order = sorted(front, key=lambda i: objs[i][m])
        crowd[order[0]] = INF
        crowd[order[-1]] = INF
        rng = max(objs[order[-1]][m] - objs[order[0]][m], 1e-30)
        for k in range(1, len(order) - 1):
            crowd[order[k]] += (objs[order[k + 1]][m] - objs[order[k - 1]][m]) / rng


def das_dennis(m, h):
    out = []
    counts = [0] * m

    def rec(d, r):
        if d == m - 1:
            counts[d] = r
            out.append([c / h for c in counts])
            return
        for v in range(r + 1):
            counts[d] = v
            rec(d + 1, r - v)

    rec(0, h)
    return out


class Member:
    def __init__(self, x, f):
        self.x, self.f, self.rank, self.crowd = x, f, 0, 0.0


def rank_and_crowd(pop):
    objs = [p.f for p in pop]
    ranks = [p.rank for p in pop]
    crowd = [p.crowd for p in pop]
    fronts = nd_sort(objs, ranks)
    for fr in fronts:
        crowding(objs, fr, crowd)
    for p, r, c in zip(pop, ranks, crowd):
        p.rank, p.crowd = r, c
    return fronts


def beta_q(beta, r):
    alpha = 2.0 - beta**-16.0
    if r <= 1.0 / alpha:
        return (r * alpha) ** (1.0 / 16.0)
    return (1.0 / (2.0 - r * alpha)) ** (1.0 / 16.0)


def sbx(p1, p2, lower, upper, rng):
    c1, c2 = list(p1), list(p2)
    for j, (lo, hi) in enumerate(zip(lower, upper)):
        if rng.next_f64() > 0.5:
            continue
        a, b = p1[j], p2[j]
        if abs(a - b) < 1e-14:
            continue
        y1, y2 = (a, b) if a < b else (b, a)
        r = rng.next_f64()
        d = y2 - y1
        den = max(d, 1e-30)
        bq1 = beta_q(1.0 + 2.0 * (y1 - lo) / den, r)
        bq2 = beta_q(1.0 + 2.0 * (hi - y2) / den, r)
        v1 = clamp(0.5 * ((a + b) - d * bq1), lo, hi)
        v2 = clamp(0.5 * ((a + b) + d * bq2), lo, hi)
        if rng.next_f64() < 0.5:
            c1[j], c2[j] = v2, v1
        else:
            c1[j], c2[j] = v1, v2
    return c1, c2


def mutate(y, lower, upper, rng):
    rate = 1.0 / len(y) if y else INF
    for j, (lo, hi) in enumerate(zip(lower, upper)):
        if rng.next_f64() > rate:
            continue
        span = max(hi - lo, 1e-30)
        r = rng.next_f64()
        if r < 0.5:
            xy = 1.0 - (y[j] - lo) / span
            dq = (2.0 * r + (1.0 - 2.0 * r) * xy**21.0) ** (1.0 / 21.0) - 1.0
        else:
            xy = 1.0 - (hi - y[j]) / span
            dq = 1.0 - (2.0 * (1.0 - r) + 2.0 * (r - 0.5) * xy**21.0) ** (1.0 / 21.0)
        y[j] = clamp(y[j] + span * dq, lo, hi)


def whole_fronts(fronts, n):
    selected = []
    for k, fr in enumerate(fronts):
        if len(selected) + len(fr) > n:
            return selected, fr
        selected += fr
        if len(selected) == n:
            return selected, None
    return selected, []


def select2(comb, fronts, n):
    selected, last = whole_fronts(fronts, n)
    if last:
        objs = [p.f for p in comb]
        crowd = [p.crowd for p in comb]
        crowding(objs, last, crowd)
        for p, c in zip(comb, crowd):
            p.crowd = c
        selected += sorted(last, key=lambda i: -comb[i].crowd)[: n - len(selected)]
    return selected


def select3(comb, fronts, n, dirs):
    selected, last = whole_fronts(fronts, n)
    if len(selected) >= n:
        return selected
    last = last or []
    taken = len(selected)
    cands = selected + last
    m_count = len(comb[0].f)
    zmin = [min(comb[c].f[m] for c in cands) for m in range(m_count)]
    zmax = [max(comb[c].f[m] for c in cands) for m in range(m_count)]
    assoc, dist = [], []
    for c in cands:
        fn = [(comb[c].f[m] - zmin[m]) / max(zmax[m] - zmin[m], 1e-30) for m in range(m_count)]
        best, best_d = 0, INF
        for k, w in enumerate(dirs):
            dot = 0.0
            sq = 0.0
            for m in range(m_count):
                dot += fn[m] * w[m]
                sq += w[m] * w[m]
            t = dot / max(sq, 1e-30)
            s = 0.0
            for m in range(m_count):
                e = fn[m] - t * w[m]
                s += e * e
            d = math.sqrt(s)
            if d < best_d:
                best, best_d = k, d
        assoc.append(best)
        dist.append(best_d)
    niche = [0] * len(dirs)
    for c in range(taken):
        niche[assoc[c]] += 1
    remaining = list(range(taken, len(cands)))
    while remaining and len(selected) < n:
        used = {assoc[c] for c in remaining}
        d = min(used, key=lambda k: (niche[k], k))
        pos, bd = None, INF
        for k, c in enumerate(remaining):
            if assoc[c] == d and dist[c] < bd:
                pos, bd = k, dist[c]
        if pos is None:
            break
        chosen = remaining[pos]
        remaining[pos] = remaining[-1]
        remaining.pop()
        selected.append(cands[chosen])
        niche[d] += 1
    for c in remaining:
        if len(selected) >= n:
            break
        selected.append(cands[c])
    return selected


def model_run(objectives, bounds, n, generations, seed, variant, divisions=12):
    lower = [b[0] for b in bounds]
    upper = [b[1] for b in bounds]

    def ev(x):
        return [float(f(list(x))) for f in objectives]

    m_count = len(ev([(lo + hi) * 0.5 for lo, hi in bounds]))
    dirs = das_dennis(m_count, divisions) if variant == "nsga3" else None
    rng = Xorshift64(seed)
    pop = []
    for _ in range(n):
        x = [lo + rng.next_f64() * (hi - lo) for lo, hi in bounds]
        pop.append(Member(x, ev(x)))
    rank_and_crowd(pop)

    def tournament():
        a, b = rng.next_index(len(pop)), rng.next_index(len(pop))
        pa, pb = pop[a], pop[b]
        return a if pa.rank < pb.rank or (pa.rank == pb.rank and pa.crowd > pb.crowd) else b

    for _ in range(generations):
        off = []
        while len(off) < n:
            i1 = tournament()
            i2 = tournament()
            c1, c2 = sbx(pop[i1].x, pop[i2].x, lower, upper, rng)
            mutate(c1, lower, upper, rng)
            mutate(c2, lower, upper, rng)
            off.append(Member(c1, ev(c1)))
            if len(off) < n:
                off.append(Member(c2, ev(c2)))
        comb = pop + off
        ranks = [p.rank for p in comb]
        fronts = nd_sort([p.f for p in comb], ranks)
        for p, r in zip(comb, ranks):
            p.rank = r
        sel = select3(comb, fronts, n, dirs) if variant == "nsga3" else select2(comb, fronts, n)
        pop = [Member(list(comb[i].x), list(comb[i].f)) for i in sel]
        for p, i in zip(pop, sel):
            p.rank, p.crowd = comb[i].rank, comb[i].crowd
        rank_and_crowd(pop)
    fronts = rank_and_crowd(pop)
    out = []
    for i in fronts[0]:
        c = pop[i].crowd
        out.append({"x": pop[i].x, "objectives": pop[i].f, "rank": 0, "crowding": c if math.isfinite(c) else INF})
    return out
