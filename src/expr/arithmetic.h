// Arithmetic of the four expression kinds. Each operation reads self and a
// classified operand and builds a new value; refusals fail with a value error.
// "r" operations are the reflected forms (operand on the left).
#pragma once
#include "operand.h"

namespace kx::expr {

// Var and Expr (linear arithmetic).
void accumulate(Expr& acc, const Operand& o, double factor);
Value var_add(VarIndex i, const Operand& o);
Value var_sub(VarIndex i, const Operand& o);
Value var_rsub(VarIndex i, const Operand& o);
Value var_mul(VarIndex i, const Operand& o);
Value var_div(VarIndex i, const Operand& o);
Value var_rdiv(VarIndex i, const Operand& o);
Expr var_neg(VarIndex i);
QuadExpr var_pow(VarIndex i, int32_t exponent);

Value expr_add(const Expr& e, const Operand& o);
Value expr_sub(const Expr& e, const Operand& o);
Value expr_rsub(const Expr& e, const Operand& o);
Value expr_mul(const Expr& e, const Operand& o);
Value expr_div(const Expr& e, const Operand& o);
Value expr_rdiv(const Expr& e, const Operand& o);

// QuadExpr (no reflected subtraction) and NlExpr.
Value quad_add(const QuadExpr& q, const Operand& o);
Value quad_sub(const QuadExpr& q, const Operand& o);
Value quad_mul(const QuadExpr& q, const Operand& o);
Value quad_div(const QuadExpr& q, const Operand& o);
Value quad_rdiv(const QuadExpr& q, const Operand& o);

Value nl_add(const NlExpr& n, const Operand& o);
Value nl_sub(const NlExpr& n, const Operand& o);
Value nl_rsub(const NlExpr& n, const Operand& o);
Value nl_mul(const NlExpr& n, const Operand& o);
Value nl_div(const NlExpr& n, const Operand& o);
Value nl_rdiv(const NlExpr& n, const Operand& o);

// A one-term NlExpr holding kind(left, right) with coefficient 1.
NlExpr nl_binary(NodeKind kind, NodeRef left, NodeRef right);

}  // namespace kx::expr
