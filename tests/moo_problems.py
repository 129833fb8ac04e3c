"""ZDT1 and DTLZ2 as plain objectives, and the exact hypervolume of a 2- or
3-objective point set, for the multi-objective benchmark, quality and NSGA tests."""
import math


def zdt1(n=30):
    def f2(x):
        g = 1 + 9 * sum(x[1:]) / (len(x) - 1)
        return g * (1 - math.sqrt(x[0] / g))

    return [lambda x: x[0], f2], [(0.0, 1.0)] * n


def dtlz2(n=12, m=3):
    def f(i):
        def fi(x):
            v = 1 + sum((xj - 0.5) ** 2 for xj in x[m - 1 :])
            for xj in x[: m - 1 - i]:
                v *= math.cos(xj * math.pi / 2)
            if i > 0:
                v *= math.sin(x[m - 1 - i] * math.pi / 2)
            return v

        return fi

    return [f(i) for i in range(m)], [(0.0, 1.0)] * n


def hv2(points, ref):
    pts = sorted(p for p in points if p[0] < ref[0] and p[1] < ref[1])
    hv, level = 0.0, ref[1]
    for a, b in pts:
        if b < level:
            hv += (ref[0] - a) * (level - b)
            level = b
    return hv


def hv3(points, ref):
    # Slices along the third objective, each a 2-D hypervolume.
    pts = sorted((p for p in points if all(v < r for v, r in zip(p, ref))), key=lambda p: p[2])
    hv = 0.0
    for i, p in enumerate(pts):
        top = pts[i + 1][2] if i + 1 < len(pts) else ref[2]
        hv += hv2([q[:2] for q in pts[: i + 1]], ref[:2]) * (top - p[2])
    return hv
