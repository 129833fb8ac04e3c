"""Random operands of every kind against every operator, comparison and module function.

Each outcome is predicted by an oracle written from the operator rules: the result class,
or the exception class with its exact text. Results that can be evaluated are also checked
numerically at a fixed point, so the terms they carry are right, not only their class.
"""
import math
import operator
import random

import numpy as np
import pytest

import kerno_opt as ko

LIN = "Unsupported operand type \u2014 use Var, Expr, or numeric"
VAR_MUL = "Var can be multiplied by a scalar, Var, or NlExpr"
EXPR_MUL = "Expr can be multiplied by a scalar or NlExpr"
NL = "Expected Var, Expr, NlExpr, or numeric for nonlinear operand"
QUAD = "Unsupported operand type for QuadExpr"
RHS = "RHS must be a number, Var, or Expr"
TRUTH = "a constraint has no truth value: write 0 <= x <= 1 as two constraints, or use the variable's bounds"
DIV0 = "division by zero"
POW = "Only power of 1 or 2 supported for variables"
SUM = "sum() items must be Var, Expr, or numeric"

OURS = {"V": "Var", "E": "Expr", "Q": "QuadExpr", "N": "NlExpr"}
POINT = [0.7, 1.3, 0.9, 1.1]
MIRROR = {"<=": ">=", ">=": "<=", "==": "==", "!=": "!=", "<": ">", ">": "<"}


class Operand:
    def __init__(self, obj, kind, val):
        self.obj, self.kind, self.val = obj, kind, val

    def __repr__(self):
        return f"{self.kind}:{self.obj!r}"


class Real:
    def __float__(self):
        return 0.75


class Index:
    def __index__(self):
        return 2


def base_operands():
    m = ko.Model()
    xs = m.variables("x", 4)
    out = [Operand(x, "V", POINT[i]) for i, x in enumerate(xs)]
    x0, x1, x2, x3 = xs
    p0, p1, p2, p3 = POINT
    out += [
        Operand(x0 + 2 * x1 - 1, "E", p0 + 2 * p1 - 1),
        Operand(3 - x2, "E", 3 - p2),
        Operand(x0 - x0, "E", 0.0),
        Operand(-(x0 - x0), "E", 0.0),
        Operand(x3 * 0, "E", 0.0),
        Operand(x1 / 4, "E", p1 / 4),
        Operand(x0 * x1, "Q", p0 * p1),
        Operand(x2**2 + x3 - 0.5, "Q", p2 * p2 + p3 - 0.5),
        Operand(x1**1, "Q", p1),
        Operand(ko.sin(x0), "N", math.sin(p0)),
        Operand(ko.cos(x1 + 1) * 2, "N", 2 * math.cos(p1 + 1)),
        Operand(ko.sqrt(x2 + 3) - x3, "N", math.sqrt(p2 + 3) - p3),
        Operand(x0 / x1, "N", p0 / p1),
    ]
    numbers = [0, 1, 2, -3, 0.0, -0.0, 0.5, -2.25, 1e-300, 1e300, math.nan, math.inf, -math.inf, True, False,
               np.float64(1.5), np.int64(-2), np.float32(0.25), np.bool_(True), Real(), Index()]
    out += [Operand(v, "num", float(v)) for v in numbers]
    out += [Operand(v, "big", None) for v in (10**400, -(10**500))]
    out += [Operand(v, "other", None) for v in (None, "a", [1], (1,), {}, object(), b"x", x0 <= 1)]
    return m, out


def safe(f, *vals):
    if any(v is None for v in vals):
        return None
    try:
        r = f(*vals)
    except (ZeroDivisionError, OverflowError, ValueError):
        return None
    return r if isinstance(r, float) and math.isfinite(r) and abs(r) < 1e200 else None


def small_int(obj):
    try:
        k = operator.index(obj)
    except TypeError:
        return None
    return k if -(2**31) <= k < 2**31 else None


def arith_outcome(op, self_kind, other, reflected):
    """Result class name or (exception class, text) of one arithmetic rule."""
    ok = other.kind
    linear_other = ok in ("V", "E", "num")
    if op == "-" and reflected and self_kind == "Q":
        return (TypeError, None)
    if op in "+-":
        if self_kind in "VE":
            return "NlExpr" if ok == "N" else "QuadExpr" if ok == "Q" else "Expr" if linear_other else (ValueError, LIN)
        if self_kind == "Q":
            if ok == "N":
                return "NlExpr"
            if linear_other or (op == "+" and ok == "Q"):
                return "QuadExpr"
            return (ValueError, QUAD)
        return "NlExpr" if ok in OURS or ok == "num" else (ValueError, NL)
    if op == "*":
        if self_kind == "V":
            return {"V": "QuadExpr", "num": "Expr", "N": "NlExpr"}.get(ok, (ValueError, VAR_MUL))
        if self_kind == "E":
            return {"num": "Expr", "N": "NlExpr"}.get(ok, (ValueError, EXPR_MUL))
        if ok == "num":
            return OURS[self_kind]
        return "NlExpr" if ok in OURS else (ValueError, NL)
    assert op == "/"
    if not reflected and ok == "num":
        if other.val == 0:
            return (ValueError, DIV0)
        return {"V": "Expr", "E": "Expr", "Q": "QuadExpr", "N": "NlExpr"}[self_kind]
    return "NlExpr" if ok in OURS or ok == "num" else (ValueError, NL)


def compare_outcome(self_kind, other):
    ok = other.kind
    if self_kind in "VE":
        return "Constraint" if ok in ("V", "E", "N", "num") else (ValueError, RHS)
    return "Constraint" if ok in OURS or ok == "num" else (ValueError, NL)


BINARY = {"+": operator.add, "-": operator.sub, "*": operator.mul, "/": operator.truediv}
COMPARE = {"<=": operator.le, ">=": operator.ge, "==": operator.eq, "!=": operator.ne, "<": operator.lt,
           ">": operator.gt}


def evaluate(text):
    env = {f"x{i}": v for i, v in enumerate(POINT)}
    env.update(sin=math.sin, cos=math.cos, sqrt=math.sqrt, NaN=math.nan, inf=math.inf)
    try:
        return eval(text, {"__builtins__": {}}, env)
    except (ZeroDivisionError, ValueError, OverflowError):
        return None


def close(got, want):
    if got is None or want is None or not math.isfinite(got):
        return True
    return math.isclose(got, want, rel_tol=1e-7, abs_tol=1e-7)


def check_value(result, val):
    if type(result).__name__ in ("Expr", "NlExpr") and val is not None:
        got = evaluate(repr(result))
        assert close(got, val), (repr(result), got, val)


KINDS = ["V", "E", "Q", "N", "num", "num", "big", "other"]


def pick(rng, pool, base):
    # Base operands of an evenly drawn kind, so every kind keeps turning up,
    # or a derived one, so operands nest.
    if rng.random() < 0.3 and len(pool) > base:
        return rng.choice(pool[base:])
    kind = rng.choice(KINDS)
    return rng.choice([o for o in pool[:base] if o.kind == kind])


def run_case(rng, pool, base):
    op = rng.choice(["+", "-", "*", "/", "**", "pow3", "<=", ">=", "==", "!=", "<", ">", "neg", "fn", "sum"])
    a, b = pick(rng, pool, base), pick(rng, pool, base)
    if op == "neg":
        if a.kind not in OURS:
            return None
        r = -a.obj
        assert type(r).__name__ == ("Expr" if a.kind == "V" else OURS[a.kind])
        check_value(r, safe(operator.neg, a.val))
        return Operand(r, "E" if a.kind == "V" else a.kind, safe(operator.neg, a.val))
    if op == "fn":
        name, f = rng.choice([("sin", math.sin), ("cos", math.cos), ("sqrt", math.sqrt)])
        want = "NlExpr" if a.kind in OURS or a.kind == "num" else (ValueError, NL)
        return expect(want, lambda: getattr(ko, name)(a.obj), safe(f, a.val), "N")
    if op == "sum":
        items = [pick(rng, pool, base) for _ in range(rng.randint(0, 4))]
        ok = all(o.kind in ("V", "E", "num") for o in items)
        val = safe(lambda *v: math.fsum(v), *[o.val for o in items]) if items else 0.0
        return expect("Expr" if ok else (ValueError, SUM), lambda: ko.sum([o.obj for o in items]), val, "E")
    if op in ("**", "pow3"):
        if a.kind not in OURS and b.kind not in OURS:
            return None
        m = rng.choice([None, 5, 2.5, 10**40, ko.sum([])]) if op == "pow3" else None
        # When the slot answers NotImplemented, a numpy scalar exponent retries
        # the power with its Python value (np.True_ becomes True).
        exponent = b.obj.item() if isinstance(b.obj, np.generic) and m is None else b.obj
        k = small_int(exponent) if a.kind == "V" else None
        mod_ok = m is None or small_int(m) is not None
        if k is None or not mod_ok:
            want = (TypeError, None)
        else:
            want = "QuadExpr" if k in (1, 2) else (ValueError, POW)
        call = (lambda: a.obj ** b.obj) if op == "**" else (lambda: pow(a.obj, b.obj, m))
        return expect(want, call, safe(lambda p: p**k, a.val) if k in (1, 2) else None, "Q")
    if a.kind in OURS:
        self_, other, reflected = a, b, False
    elif b.kind in OURS:
        self_, other, reflected = b, a, True
    else:
        return None
    if op in BINARY:
        want = arith_outcome(op, self_.kind, other, reflected)
        kind = {"Expr": "E", "QuadExpr": "Q", "NlExpr": "N"}.get(want if isinstance(want, str) else "", None)
        return expect(want, lambda: BINARY[op](a.obj, b.obj), safe(BINARY[op], a.val, b.val), kind)
    sense = MIRROR[op] if reflected else op
    if op in ("<", ">"):
        want = (TypeError, None)
    else:
        want = compare_outcome(self_.kind, other)
        if op == "!=" and want == "Constraint":
            want = (TypeError, TRUTH)  # != asks for the truth of the constraint == built
    try:
        r = COMPARE[op](a.obj, b.obj)
    except Exception as e:  # noqa: BLE001 - the class is what is checked
        assert isinstance(want, tuple), (a, op, b, e)
        assert type(e) is want[0], (a, op, b, e)
        if want[1] is not None:
            assert str(e) == want[1], (a, op, b, e)
        return None
    assert not isinstance(want, tuple), (a, op, b, r)
    assert type(r).__name__ == "Constraint", (a, op, b, r)
    lhs, s, rhs = repr(r).rsplit(" ", 2)
    assert s == sense, (a, op, b, r)
    diff = safe(operator.sub, self_.val, other.val)
    lhs_val, rhs_val = evaluate(lhs), evaluate(rhs)
    if lhs_val is not None and rhs_val is not None and math.isfinite(rhs_val):
        assert close(lhs_val - rhs_val, diff), (a, op, b, r)
    return Operand(r, "other", None)


def expect(want, call, val, kind):
    try:
        r = call()
    except Exception as e:  # noqa: BLE001 - the class is what is checked
        assert isinstance(want, tuple), (want, e)
        assert type(e) is want[0], (want, e)
        if want[1] is not None:
            assert str(e) == want[1], (want, e)
        return None
    assert not isinstance(want, tuple), (want, r)
    assert type(r).__name__ == want, (want, r)
    check_value(r, val)
    return Operand(r, kind, val)


@pytest.mark.parametrize("seed", range(8))
def test_random_operations(seed):
    rng = random.Random(seed)
    _, pool = base_operands()
    base = len(pool)
    for _ in range(1500):
        made = run_case(rng, pool, base)
        if made is not None and made.kind is not None:
            # Derived values join the pool, so operands nest; the base stays.
            if len(pool) < base + 40:
                pool.append(made)
            else:
                pool[rng.randrange(base, len(pool))] = made
