// Lifting operands into the nonlinear form and the term-joining helpers the
// arithmetic and the comparisons share.
#include "operand.h"

namespace kx::expr {

void add_linear(Expr& target, const Expr& src, double factor) {
  for (const auto& [i, c] : src.terms) target.add_term(i, factor * c);
}

// Reserves room once, then appends each term with its coefficient scaled and its node shared.
void append_nl(detail::SharedList<NlTerm>& target, const detail::SharedList<NlTerm>& src, double factor) {
  target.reserve(target.size() + src.size());
  for (const NlTerm& t : src) target.push_back({factor * t.coef, t.node});
}

// Each kind adds its linear terms, its constant and its nonlinear terms scaled by factor. Only
// kOther reaches the failure after the switch.
void merge_operand(NlExpr& target, const Operand& o, double factor) {
  Expr& lin = target.linear;
  switch (o.kind) {
    case OperandKind::kNl:
      add_linear(lin, o.nl->linear, factor);
      lin.constant += factor * o.nl->linear.constant;
      append_nl(target.nl_terms, o.nl->nl_terms, factor);
      return;
    case OperandKind::kVar:
      lin.add_term(o.var, factor);
      lin.constant += factor * 0.0;  // the lifted constant, negated to -0.0 with the rest
      return;
    case OperandKind::kExpr:
      add_linear(lin, *o.expr, factor);
      lin.constant += factor * o.expr->constant;
      return;
    case OperandKind::kQuad:
      add_linear(lin, o.quad->linear, factor);
      lin.constant += factor * o.quad->linear.constant;
      target.nl_terms.reserve(target.nl_terms.size() + o.quad->quad_terms.size());
      // Each quadratic term c * xi * xj becomes its own new kMul(xi, xj) node with coefficient
      // factor * c; these nodes are not shared with anything.
      for (const QuadTerm& t : o.quad->quad_terms)
        target.nl_terms.push_back(
            {factor * t.coef, make_binary_node(NodeKind::kMul, make_var_node(t.i), make_var_node(t.j))});
      return;
    case OperandKind::kNumber:
      lin.constant += factor * o.number;
      return;
    case OperandKind::kOther:
      break;
  }
  core::fail_value(text::kNonlinearOperand);
}

// kNl returns a copy whose terms share their trees; the other kinds go through their nl_from_
// builders.
NlExpr lift(const Operand& o) {
  switch (o.kind) {
    case OperandKind::kNl: return *o.nl;
    case OperandKind::kVar: return nl_from_var(o.var);
    case OperandKind::kExpr: return nl_from_expr(*o.expr);
    case OperandKind::kQuad: return nl_from_quad(*o.quad);
    case OperandKind::kNumber: return nl_from_number(o.number);
    case OperandKind::kOther: break;
  }
  core::fail_value(text::kNonlinearOperand);
}

// Variables and numbers become leaf nodes directly; linear, quadratic and nonlinear operands go
// through to_node.
NodeRef node_of(const Operand& o) {
  switch (o.kind) {
    case OperandKind::kNl: return to_node(*o.nl);
    case OperandKind::kVar: return make_var_node(o.var);
    case OperandKind::kExpr: return to_node(*o.expr);
    case OperandKind::kQuad: return to_node(nl_from_quad(*o.quad));
    case OperandKind::kNumber: return make_const_node(o.number);
    case OperandKind::kOther: break;
  }
  core::fail_value(text::kNonlinearOperand);
}

Expr negated(const Expr& e) {
  Expr r = e;
  r.negate();
  return r;
}

// Negates the linear part and every quadratic coefficient of a copy.
QuadExpr negated(const QuadExpr& q) {
  QuadExpr r = q;
  r.linear.negate();
  for (QuadTerm& t : r.quad_terms.writable()) t.coef = -t.coef;
  return r;
}

NlExpr negated(const NlExpr& n) {
  NlExpr r = n;
  r.linear.negate();
  for (NlTerm& t : r.nl_terms.writable()) t.coef = -t.coef;
  return r;
}

}  // namespace kx::expr
