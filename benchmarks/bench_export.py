"""Throughput of Model.to_lp and Model.to_python against HiGHS's own LP writer.

Each case runs in a fresh interpreter so that its peak memory (the rise of
the process's maximum resident size over what building the model took) is
its own. The same model (rows of 10 random terms, coefficients with up to 6
decimals, bounded and free columns, a tenth of them integer) is built once
through kerno_opt and once through highspy's passModel, and each writer's
best time of three runs is shown per nonzero.

    PYTHONPATH=build/dev python3 benchmarks/bench_export.py [--sizes 100000 1000000]

The rows name random columns, so at 10^6 nonzeros every term's name lookup
misses the cache; both writers slow down per nonzero there for that reason
(with columns taken in order, to_lp stays near its 10^5 time per nonzero).
"""
import argparse
import importlib.util
import json
import os
import subprocess
import sys
import tempfile

TERMS_PER_ROW = 10

CASE = r'''
import json, os, random, resource, sys, tempfile, time
nnz, what, k = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
rows = nnz // k
cols = max(k, rows)
rng = random.Random(7)
entries = [[(rng.randrange(cols), round(rng.uniform(-100, 100), rng.randrange(7))) for _ in range(k)]
           for _ in range(rows)]
entries = [sorted(dict(r).items()) for r in entries]
rhs = [round(rng.uniform(0, 1000), 2) for _ in range(rows)]
cost = [round(rng.uniform(-10, 10), 3) for _ in range(cols)]
upper = [float("inf") if j % 3 == 0 else 10.0 + j % 7 for j in range(cols)]
integer = [j % 10 == 0 for j in range(cols)]

def peak_kib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss

def best_of_three(fn):
    best = float("inf")
    for _ in range(3):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best

out_path = os.path.join(tempfile.mkdtemp(), "model.lp")
if what in ("to_lp", "to_python"):
    import kerno_opt as kx
    m = kx.Model("bench")
    xs = [m.integer(f"x_{j}", lower=0, upper=upper[j]) if integer[j]
          else m.variable(f"x_{j}", lower=0, upper=upper[j]) for j in range(cols)]
    m.minimize(kx.sum([c * x for c, x in zip(cost, xs)]))
    for i, r in enumerate(entries):
        m.add(kx.sum([a * xs[j] for j, a in r]) <= rhs[i], name=f"r{i}")
    base = peak_kib()
    if what == "to_lp":
        def run():
            text = m.to_lp()
            with open(out_path, "w") as f:
                f.write(text)
    else:
        def run():
            m.to_python()
    seconds = best_of_three(run)
else:
    import highspy, numpy as np
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    lp = highspy.HighsLp()
    lp.num_col_, lp.num_row_ = cols, rows
    lp.col_cost_ = np.array(cost)
    lp.col_lower_ = np.zeros(cols)
    lp.col_upper_ = np.array(upper)
    lp.row_lower_ = np.full(rows, -highspy.kHighsInf)
    lp.row_upper_ = np.array(rhs)
    lp.a_matrix_.format_ = highspy.MatrixFormat.kRowwise
    lp.a_matrix_.start_ = np.cumsum([0] + [len(r) for r in entries]).astype(np.int32)
    lp.a_matrix_.index_ = np.array([j for r in entries for j, _ in r], dtype=np.int32)
    lp.a_matrix_.value_ = np.array([a for r in entries for _, a in r])
    lp.integrality_ = [highspy.HighsVarType.kInteger if b else highspy.HighsVarType.kContinuous for b in integer]
    lp.col_names_ = [f"x_{j}" for j in range(cols)]
    lp.row_names_ = [f"r{i}" for i in range(rows)]
    h.passModel(lp)
    base = peak_kib()
    seconds = best_of_three(lambda: h.writeModel(out_path))
print(json.dumps({"seconds": seconds, "nnz": sum(len(r) for r in entries),
                  "peak_mib": (peak_kib() - base) / 1024, "bytes": os.path.getsize(out_path)
                  if what != "to_python" else 0}))
'''


def run_case(nnz, what):
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as f:
        f.write(CASE)
    try:
        out = subprocess.run([sys.executable, f.name, str(nnz), what, str(TERMS_PER_ROW)], check=True,
                             capture_output=True, text=True, env=os.environ.copy())
    finally:
        os.unlink(f.name)
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sizes", type=int, nargs="+", default=[100_000, 1_000_000], help="nonzeros of each model")
    args = ap.parse_args()
    have_highs = importlib.util.find_spec("highspy") is not None
    if not have_highs:
        print("highspy is not installed: its figures are left out")
    print(f"{'nonzeros':>10} {'writer':<22} {'time s':>8} {'ns/nnz':>8} {'peak MiB':>9} {'vs HiGHS':>9}")
    for nnz in args.sizes:
        peer = run_case(nnz, "highs") if have_highs else None
        rows = [("highspy writeModel .lp", peer)] if peer else []
        for what, label in (("to_lp", "to_lp + write file"), ("to_python", "to_python")):
            rows.append((label, run_case(nnz, what)))
        for label, r in rows:
            vs = f"{r['seconds'] / peer['seconds']:>8.2f}x" if peer else f"{'-':>9}"
            print(f"{r['nnz']:>10} {label:<22} {r['seconds']:>8.3f} {1e9 * r['seconds'] / r['nnz']:>8.1f} "
                  f"{r['peak_mib']:>9.1f} {vs}")
    print("target: to_lp + write file at most 1.00x HiGHS's writer, time per nonzero flat in size")


if __name__ == "__main__":
    main()
