// Arithmetic of Var and Expr: sums, differences, products, quotients,
// negation and the power of a Var.
#include "arithmetic.h"

#include <algorithm>

namespace kx::expr {

namespace {

// Implements the Var and Expr operators. Sums and differences stay linear unless the operand is
// quadratic or nonlinear, and then the result takes the operand's kind. A product of two Vars
// becomes one quad term and a product with a number scales. A product with an NlExpr, and every
// division by a non-number, becomes a one-term NlExpr over a Mul or Div node. Linear operands
// enter through accumulate with factor +1 or -1, and refused kinds fail through core::fail_value
// with their text.
Expr single(VarIndex i, double coef) {
  Expr e;
  e.terms.append_absent(i, coef);
  return e;
}

// The divisor's reciprocal, taken once: (3*x)/10 scales by 0.1.
double reciprocal(double v) {
  // Only an exact zero fails. Any other divisor, however small, is inverted and the result
  // multiplies every coefficient.
  if (v == 0.0) core::fail_value(text::kDivisionByZero);
  return 1.0 / v;
}

}  // namespace

NlExpr nl_binary(NodeKind kind, NodeRef left, NodeRef right) {
  NlExpr n;
  n.nl_terms.push_back({1.0, make_binary_node(kind, std::move(left), std::move(right))});
  return n;
}

// factor is the sign with which the operand enters. A Var goes through add_term, so x - x leaves
// no term at all.
void accumulate(Expr& acc, const Operand& o, double factor) {
  switch (o.kind) {
    case OperandKind::kVar:
      acc.add_term(o.var, factor);
      return;
    case OperandKind::kExpr:
      add_linear(acc, *o.expr, factor);
      acc.constant += factor * o.expr->constant;
      return;
    case OperandKind::kNumber:
      acc.constant += factor * o.number;
      return;
    default:
      core::fail_value(text::kLinearOperand);
  }
}

Value var_add(VarIndex i, const Operand& o) {
  switch (o.kind) {
    case OperandKind::kNl: {
      NlExpr r;
      r.linear.terms.append_absent(i, 1.0);
      add_linear(r.linear, o.nl->linear, 1.0);
      // x plus the operand's linear terms, with the operand's constant and its nonlinear term list
      // carried over unchanged.
      r.linear.constant = o.nl->linear.constant;
      r.nl_terms = o.nl->nl_terms;
      return r;
    }
    case OperandKind::kQuad: {
      QuadExpr r = *o.quad;
      r.linear.add_term(i, 1.0);
      return r;
    }
    default: {
      Expr r = single(i, 1.0);
      accumulate(r, o, 1.0);
      return r;
    }
  }
}

Value expr_add(const Expr& e, const Operand& o) {
  switch (o.kind) {
    case OperandKind::kNl: {
      NlExpr r = nl_from_expr(e);
      merge_operand(r, o, 1.0);
      return r;
    }
    case OperandKind::kQuad: {
      QuadExpr r = *o.quad;
      add_linear(r.linear, e, 1.0);
      // The constants are combined here, apart from the terms that add_linear moved.
      r.linear.constant = o.quad->linear.constant + e.constant;
      return r;
    }
    default: {
      Expr r = e;
      accumulate(r, o, 1.0);
      return r;
    }
  }
}

Value var_sub(VarIndex i, const Operand& o) {
  switch (o.kind) {
    case OperandKind::kNl: {
      NlExpr r = nl_from_var(i);
      merge_operand(r, o, -1.0);
      return r;
    }
    case OperandKind::kQuad: {
      // x - q is built as -q + x, so every quad coefficient of the result is negated.
      QuadExpr r = negated(*o.quad);
      r.linear.add_term(i, 1.0);
      return r;
    }
    default: {
      Expr r = single(i, 1.0);
      accumulate(r, o, -1.0);
      return r;
    }
  }
}

Value expr_sub(const Expr& e, const Operand& o) {
  switch (o.kind) {
    case OperandKind::kNl: {
      NlExpr r = nl_from_expr(e);
      merge_operand(r, o, -1.0);
      return r;
    }
    case OperandKind::kQuad: {
      QuadExpr r = negated(*o.quad);
      add_linear(r.linear, e, 1.0);
      // The result's constant is e's constant minus the quad's constant.
      r.linear.constant = e.constant - o.quad->linear.constant;
      return r;
    }
    default: {
      Expr r = e;
      accumulate(r, o, -1.0);
      return r;
    }
  }
}

Value var_rsub(VarIndex i, const Operand& o) {
  switch (o.kind) {
    case OperandKind::kNl: {
      // merge with -x as an NlExpr: {i: -1}, constant -0.0
      NlExpr r = *o.nl;
      r.linear.add_term(i, -1.0);
      r.linear.constant += -0.0;
      return r;
    }
    case OperandKind::kQuad: {
      QuadExpr r = *o.quad;
      r.linear.add_term(i, -1.0);
      return r;
    }
    default: {
      Expr r = single(i, -1.0);
      // With a Var operand, as in y - x, the constant stays -0.0, as the negation of x gives. A
      // number operand adds to it normally.
      r.constant = -0.0;
      accumulate(r, o, 1.0);
      return r;
    }
  }
}

Value expr_rsub(const Expr& e, const Operand& o) {
  switch (o.kind) {
    case OperandKind::kNl: {
      NlExpr r = *o.nl;
      add_linear(r.linear, e, -1.0);
      r.linear.constant += -e.constant;
      return r;
    }
    case OperandKind::kQuad: {
      QuadExpr r = *o.quad;
      add_linear(r.linear, e, -1.0);
      r.linear.constant = o.quad->linear.constant - e.constant;
      return r;
    }
    default: {
      Expr r = negated(e);
      accumulate(r, o, 1.0);
      return r;
    }
  }
}

Value var_mul(VarIndex i, const Operand& o) {
  switch (o.kind) {
    case OperandKind::kVar: {
      QuadExpr r;
      // The indices are ordered so that i <= j holds; x3 * x1 stores (1, 3).
      r.quad_terms.push_back({std::min(i, o.var), std::max(i, o.var), 1.0});
      return r;
    }
    case OperandKind::kNumber:
      return single(i, o.number);  // kept even when the number is 0
    case OperandKind::kNl:
      return nl_binary(NodeKind::kMul, make_var_node(i), to_node(*o.nl));
    default:
      core::fail_value(text::kVarProduct);
  }
}

Value expr_mul(const Expr& e, const Operand& o) {
  switch (o.kind) {
    case OperandKind::kNumber: {
      Expr r = e;
      r.scale(o.number);
      return r;
    }
    case OperandKind::kNl:
      // The whole product is kept as one Mul node over both folded trees. Expr times Var, Expr or
      // QuadExpr is refused.
      return nl_binary(NodeKind::kMul, to_node(e), to_node(*o.nl));
    default:
      core::fail_value(text::kExprProduct);
  }
}

Value var_div(VarIndex i, const Operand& o) {
  // Only a number divisor keeps x linear; any other operand becomes the right child of a Div node.
  if (o.is(OperandKind::kNumber)) return single(i, reciprocal(o.number));
  return nl_binary(NodeKind::kDiv, make_var_node(i), node_of(o));
}

Value expr_div(const Expr& e, const Operand& o) {
  if (o.is(OperandKind::kNumber)) {
    const double r = reciprocal(o.number);
    Expr q = e;
    q.scale(r);
    return q;
  }
  NodeRef d = node_of(o);
  return nl_binary(NodeKind::kDiv, to_node(e), std::move(d));
}

// Reflected division puts the operand on the left, so o / x becomes Div(node of o, x).
Value var_rdiv(VarIndex i, const Operand& o) { return nl_binary(NodeKind::kDiv, node_of(o), make_var_node(i)); }

Value expr_rdiv(const Expr& e, const Operand& o) {
  NodeRef d = node_of(o);
  return nl_binary(NodeKind::kDiv, std::move(d), to_node(e));
}

Expr var_neg(VarIndex i) { return single(i, -1.0); }

QuadExpr var_pow(VarIndex i, int32_t exponent) {
  QuadExpr q;
  // x**1 is the linear x and x**2 is a single (i, i) quad term; any other exponent, such as 0 or
  // 3, fails.
  if (exponent == 1)
    q.linear.terms.append_absent(i, 1.0);
  else if (exponent == 2)
    q.quad_terms.push_back({i, i, 1.0});
  else
    core::fail_value(text::kVarPower);
  return q;
}

}  // namespace kx::expr
