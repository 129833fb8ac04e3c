// Constraint records built by comparing an expression with an operand: the
// compared difference with its constant moved to the right-hand side.
#pragma once
#include <utility>

#include "constraint.h"
#include "operand.h"

namespace kx::expr {

// (terms, rhs) of e - o for a number, Var or Expr o; kRhs otherwise.
std::pair<Expr, double> normal_form(const Expr& e, const Operand& o);
// (n - lift(o) with constant 0, rhs); kNonlinearOperand when o cannot be lifted.
std::pair<NlExpr, double> difference(NlExpr n, const Operand& o);

ConstraintRecord build_constraint(VarIndex x, const Operand& o, Sense s);
ConstraintRecord build_constraint(const Expr& e, const Operand& o, Sense s);
ConstraintRecord build_constraint(const QuadExpr& q, const Operand& o, Sense s);
ConstraintRecord build_constraint(const NlExpr& n, const Operand& o, Sense s);

}  // namespace kx::expr
