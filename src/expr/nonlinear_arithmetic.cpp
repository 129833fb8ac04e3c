// Arithmetic of QuadExpr and NlExpr. Products and quotients with anything but
// a number make one new top node over both whole operands; trees are shared.
#include "arithmetic.h"

namespace kx::expr {

namespace {

// A zero divisor is refused with the division-by-zero text before anything is copied.
double reciprocal(double v) {
  if (v == 0.0) core::fail_value(text::kDivisionByZero);
  return 1.0 / v;
}

// Scales the linear part and every quadratic coefficient of a copy, so the result stays quadratic.
QuadExpr scaled(const QuadExpr& q, double f) {
  QuadExpr r = q;
  r.linear.scale(f);
  for (QuadTerm& t : r.quad_terms.writable()) t.coef *= f;
  return r;
}

NlExpr scaled(const NlExpr& n, double f) {
  NlExpr r = n;
  r.linear.scale(f);
  for (NlTerm& t : r.nl_terms.writable()) t.coef *= f;
  return r;
}

// The whole quadratic becomes a single node through its nonlinear form.
NodeRef quad_node(const QuadExpr& q) { return to_node(nl_from_quad(q)); }

}  // namespace

// A nonlinear operand turns the result into an NlExpr; every other accepted operand keeps it a
// QuadExpr.
Value quad_add(const QuadExpr& q, const Operand& o) {
  switch (o.kind) {
    case OperandKind::kNl: {
      NlExpr r = nl_from_quad(q);
      merge_operand(r, o, 1.0);
      return r;
    }
    case OperandKind::kVar: {
      QuadExpr r = q;
      r.linear.add_term(o.var, 1.0);
      return r;
    }
    case OperandKind::kExpr: {
      QuadExpr r = q;
      add_linear(r.linear, *o.expr, 1.0);
      r.linear.constant += o.expr->constant;
      return r;
    }
    case OperandKind::kQuad: {
      QuadExpr r = q;
      add_linear(r.linear, o.quad->linear, 1.0);
      r.linear.constant += o.quad->linear.constant;
      // The operand's quadratic terms are appended, not combined with q's.
      r.quad_terms.append(o.quad->quad_terms.begin(), o.quad->quad_terms.end());
      return r;
    }
    case OperandKind::kNumber: {
      QuadExpr r = q;
      r.linear.constant = o.number + q.linear.constant;
      return r;
    }
    case OperandKind::kOther:
      break;
  }
  core::fail_value(text::kQuadOperand);
}

Value quad_sub(const QuadExpr& q, const Operand& o) {
  switch (o.kind) {
    case OperandKind::kNl: {
      NlExpr r = nl_from_quad(q);
      merge_operand(r, o, -1.0);
      return r;
    }
    case OperandKind::kVar: {
      QuadExpr r = q;
      r.linear.add_term(o.var, -1.0);
      return r;
    }
    case OperandKind::kExpr: {
      QuadExpr r = q;
      add_linear(r.linear, *o.expr, -1.0);
      r.linear.constant = q.linear.constant - o.expr->constant;
      return r;
    }
    case OperandKind::kNumber: {
      QuadExpr r = q;
      r.linear.constant = q.linear.constant - o.number;
      return r;
    }
    default:  // another QuadExpr included
      break;
  }
  core::fail_value(text::kQuadOperand);
}

// A number only scales q; any other operand makes one kMul node over all of q and the operand, so
// x * q builds a tree rather than expanding it.
Value quad_mul(const QuadExpr& q, const Operand& o) {
  if (o.is(OperandKind::kNumber)) return scaled(q, o.number);
  NodeRef b = node_of(o);
  return nl_binary(NodeKind::kMul, quad_node(q), std::move(b));
}

Value quad_div(const QuadExpr& q, const Operand& o) {
  if (o.is(OperandKind::kNumber)) return scaled(q, reciprocal(o.number));
  NodeRef b = node_of(o);
  return nl_binary(NodeKind::kDiv, quad_node(q), std::move(b));
}

// Computes o / q: the operand is the numerator, so it is the left child.
Value quad_rdiv(const QuadExpr& q, const Operand& o) {
  NodeRef a = node_of(o);
  return nl_binary(NodeKind::kDiv, std::move(a), quad_node(q));
}

Value nl_add(const NlExpr& n, const Operand& o) {
  NlExpr r = n;
  merge_operand(r, o, 1.0);
  return r;
}

Value nl_sub(const NlExpr& n, const Operand& o) {
  NlExpr r = n;
  merge_operand(r, o, -1.0);
  return r;
}

// Computes o - n: the operand is lifted first, then n is merged in with factor -1.
Value nl_rsub(const NlExpr& n, const Operand& o) {
  NlExpr r = lift(o);
  merge_operand(r, Operand::of(n), -1.0);
  return r;
}

Value nl_mul(const NlExpr& n, const Operand& o) {
  if (o.is(OperandKind::kNumber)) return scaled(n, o.number);
  NodeRef b = node_of(o);
  return nl_binary(NodeKind::kMul, to_node(n), std::move(b));
}

// Dividing by a number multiplies by its reciprocal, so 0 fails here.
Value nl_div(const NlExpr& n, const Operand& o) {
  if (o.is(OperandKind::kNumber)) return scaled(n, reciprocal(o.number));
  NodeRef b = node_of(o);
  return nl_binary(NodeKind::kDiv, to_node(n), std::move(b));
}

Value nl_rdiv(const NlExpr& n, const Operand& o) {
  NodeRef a = node_of(o);
  return nl_binary(NodeKind::kDiv, std::move(a), to_node(n));
}

}  // namespace kx::expr
