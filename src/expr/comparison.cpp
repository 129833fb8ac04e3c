// Comparisons of expressions: linear and nonlinear constraint records.
#include "comparison.h"

namespace kx::expr {

// Turns a comparison into a constraint record by keeping the left side's terms and moving the
// constant, minus the operand, to the right. normal_form handles number, Var and Expr operands, so
// x + 3 <= 10 becomes terms {x: 1} with rhs 7; any other operand fails with kRhs. difference
// subtracts the operand from an NlExpr, zeroes the constant and returns its negation as rhs.
// build_constraint chooses a linear record unless the operand is nonlinear, or the left side is
// quadratic with quad terms or faces a non-number operand.
std::pair<Expr, double> normal_form(const Expr& e, const Operand& o) {
  Expr terms;
  terms.terms = e.terms;
  switch (o.kind) {
    case OperandKind::kNumber:
      return {std::move(terms), o.number - e.constant};
    case OperandKind::kVar:
      terms.add_term(o.var, -1.0);
      return {std::move(terms), -e.constant};  // a negation: -0.0 when the constant is 0
    case OperandKind::kExpr:
      add_linear(terms, *o.expr, -1.0);
      return {std::move(terms), -(e.constant - o.expr->constant)};
    default:
      core::fail_value(text::kRhs);
  }
}

std::pair<NlExpr, double> difference(NlExpr d, const Operand& o) {
  merge_operand(d, o, -1.0);
  const double rhs = -d.linear.constant;
  d.linear.constant = 0.0;
  return {std::move(d), rhs};
}

namespace {

NlConstraint nl_record(std::pair<NlExpr, double> diff, Sense s) {
  NlConstraint c;
  c.expr = std::move(diff.first);
  c.rhs = diff.second;
  c.sense = s;
  return c;
}

LinConstraint lin_record(Expr terms, double rhs, Sense s) {
  LinConstraint c;
  c.expr = std::move(terms);
  c.expr.constant = 0.0;
  c.rhs = rhs;
  c.sense = s;
  return c;
}

}  // namespace

ConstraintRecord build_constraint(const Expr& e, const Operand& o, Sense s) {
  if (o.is(OperandKind::kNl)) return nl_record(difference(nl_from_expr(e), o), s);
  auto [terms, rhs] = normal_form(e, o);
  return lin_record(std::move(terms), rhs, s);
}

ConstraintRecord build_constraint(VarIndex x, const Operand& o, Sense s) {
  Expr e;
  e.terms.append_absent(x, 1.0);
  return build_constraint(e, o, s);
}

ConstraintRecord build_constraint(const QuadExpr& q, const Operand& o, Sense s) {
  if (q.quad_terms.empty() && o.is(OperandKind::kNumber))
    return lin_record(q.linear, o.number - q.linear.constant, s);
  return nl_record(difference(nl_from_quad(q), o), s);
}

ConstraintRecord build_constraint(const NlExpr& n, const Operand& o, Sense s) {
  return nl_record(difference(n, o), s);
}

}  // namespace kx::expr
