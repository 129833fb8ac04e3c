"""Stand-ins for osqp, clarabel, casadi and scipy.optimize that record the
calls a solver path makes and answer as told. Used only where the exact calls
or a rare answer of the package must be observed; real solves use the real
packages. Each is put in sys.modules for one test through monkeypatch."""

import sys
import types

import numpy as np
import scipy.sparse


def dense(matrix):
    return matrix.toarray().tolist() if scipy.sparse.issparse(matrix) else matrix


# --- osqp -----------------------------------------------------------------

def install_osqp(monkeypatch, status="solved", x=None, y=None, obj_val=0.0, iterations=5, has_iter=True):
    """A stand-in osqp; returns the dict that receives setup's keywords."""
    seen = {}

    class OSQP:
        def __init__(self, *args, **kwargs):
            assert args == () and kwargs == {}

        def setup(self, *args, **kwargs):
            assert args == ()
            seen["order"] = list(kwargs)
            seen.update(kwargs)

        def solve(self, **kwargs):
            seen["solve_kwargs"] = kwargs
            n = seen["P"].shape[0]
            m = seen["A"].shape[0]
            info = types.SimpleNamespace(status=status, obj_val=obj_val)
            if has_iter:
                info.iter = iterations
            return types.SimpleNamespace(
                x=np.array(x if x is not None else [0.0] * n),
                y=np.array(y if y is not None else [0.0] * m),
                info=info,
            )

    mod = types.ModuleType("osqp")
    mod.OSQP = OSQP
    monkeypatch.setitem(sys.modules, "osqp", mod)
    return seen


# --- clarabel -------------------------------------------------------------

class _Status:
    def __init__(self, text):
        self.text = text

    def __repr__(self):
        return self.text


def install_clarabel(monkeypatch, status="Solved", x=None, obj_val=0.0, iterations=3):
    """A stand-in clarabel; returns the dict that receives the solver's
    arguments. `iterations=None` leaves the attribute out."""
    seen = {}

    class Settings:
        def __setattr__(self, name, value):
            seen.setdefault("settings", []).append((name, value))
            object.__setattr__(self, name, value)

    class Solver:
        def __init__(self, P, q, A, b, cones, settings):
            seen.update(P=P, q=q, A=A, b=b, cones=cones)
            self.n = P.shape[0]

        def solve(self):
            sol = types.SimpleNamespace(status=_Status(status), x=x if x is not None else [0.0] * self.n,
                                        obj_val=obj_val)
            if iterations is not None:
                sol.iterations = iterations
            return sol

    mod = types.ModuleType("clarabel")
    for kind in ("ZeroConeT", "NonnegativeConeT", "SecondOrderConeT", "PSDTriangleConeT"):
        setattr(mod, kind, lambda size, kind=kind: (kind, size))
    mod.DefaultSettings = Settings
    mod.DefaultSolver = Solver
    monkeypatch.setitem(sys.modules, "clarabel", mod)
    return seen


# --- casadi ---------------------------------------------------------------

KEEP = object()  # leave the real value in place


def install_casadi(monkeypatch, return_status=KEEP, iter_count=KEEP):
    """The real casadi with a wrapper of nlpsol that records the problem,
    the options and the call, and can replace the two stats the adapters
    read. Returns the dict of what was seen."""
    import casadi

    seen = {}

    class Solver:
        def __init__(self, inner):
            self.inner = inner

        def __call__(self, **kwargs):
            seen["call"] = kwargs
            return self.inner(**kwargs)

        def stats(self):
            stats = dict(self.inner.stats())
            if return_status is not KEEP:
                stats["return_status"] = return_status
            if iter_count is not KEEP:
                stats["iter_count"] = iter_count
            return stats

    real_nlpsol = casadi.nlpsol

    def nlpsol(name, plugin, nlp, opts):
        seen.update(name=name, plugin=plugin, nlp=nlp, opts=opts)
        return Solver(real_nlpsol(name, plugin, nlp, opts))

    # Patched on the real module: casadi's own conversions look themselves
    # up there.
    monkeypatch.setattr(casadi, "nlpsol", nlpsol)
    return seen


# --- scipy.optimize -------------------------------------------------------

def install_scipy_optimize(monkeypatch, drop_nit=False):
    """The real scipy.optimize behind a wrapper of minimize that records its
    arguments (and can drop `nit` from the answer)."""
    import scipy.optimize as real

    seen = {}

    def minimize(fun, x0, **kwargs):
        seen.update(fun=fun, x0=x0.tolist(), kwargs=kwargs)
        result = real.minimize(fun, x0, **kwargs)
        if drop_nit:
            del result["nit"]
        return result

    mod = types.ModuleType("scipy.optimize")
    mod.LinearConstraint = real.LinearConstraint
    mod.minimize = minimize
    monkeypatch.setitem(sys.modules, "scipy.optimize", mod)
    return seen
