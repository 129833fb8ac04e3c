"""The scaled consensus ADMM iteration in plain Python."""
import math

INF = math.inf


def reference_admm(subs, dim, rho=1.0, max_iter=200, tol=1e-6):
    """Independent transcription of the scaled consensus iteration. A
    subproblem answering None stands for one that failed: its answer counts
    as zeros, and that iteration does not converge."""
    n = len(subs)
    z = [0.0] * dim
    u = [[0.0] * dim for _ in subs]
    it, primal, dual, conv = 0, INF, INF, False
    while it < max_iter:
        z_prev = list(z)
        targets = [[z[j] - u[i][j] for j in range(dim)] for i in range(n)]
        x = [subs[i](rho, targets[i]) for i in range(n)]
        failed = any(a is None for a in x)
        x = [[0.0] * dim if a is None else a for a in x]
        it += 1
        if dim == 0:
            primal = dual = 0.0
            conv = not failed and 0.0 < tol
            if conv:
                break
            continue
        for j in range(dim):
            s = 0.0
            for i in range(n):
                s += x[i][j] + u[i][j]
            z[j] = s / n if n else math.nan
        for i in range(n):
            for j in range(dim):
                u[i][j] = (x[i][j] - z[j]) + u[i][j]
        p = 0.0
        for i in range(n):
            for j in range(dim):
                p += (x[i][j] - z[j]) ** 2
        d = 0.0
        for j in range(dim):
            d += ((rho * (z[j] - z_prev[j])) * n) ** 2
        primal, dual = math.sqrt(p), math.sqrt(d)
        conv = not failed and primal < tol and dual < tol
        if conv:
            break
    return {"x": list(z), "z": list(z), "iterations": it, "primal_residual": primal,
            "dual_residual": dual, "converged": conv}
