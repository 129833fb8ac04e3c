// An operand of the algebra, classified once at the Python edge, and the
// lifting of any operand into the nonlinear form.
#pragma once
#include <cstdint>
#include <variant>

#include "../core/error.h"
#include "expr.h"

namespace kx::expr {

// Kinds of operand; `other` is anything the algebra does not accept.
enum class OperandKind : uint8_t { kVar, kExpr, kQuad, kNl, kNumber, kOther };

// A view of one operand; the pointed-to value outlives the operation.
struct Operand {
  OperandKind kind = OperandKind::kOther;
  VarIndex var = 0;
  const Expr* expr = nullptr;
  const QuadExpr* quad = nullptr;
  const NlExpr* nl = nullptr;
  double number = 0.0;

  static Operand of_var(VarIndex i) {
    Operand o;
    o.kind = OperandKind::kVar;
    o.var = i;
    return o;
  }
  static Operand of(const Expr& e) {
    Operand o;
    o.kind = OperandKind::kExpr;
    o.expr = &e;
    return o;
  }
  static Operand of(const QuadExpr& q) {
    Operand o;
    o.kind = OperandKind::kQuad;
    o.quad = &q;
    return o;
  }
  static Operand of(const NlExpr& n) {
    Operand o;
    o.kind = OperandKind::kNl;
    o.nl = &n;
    return o;
  }
  static Operand of_number(double v) {
    Operand o;
    o.kind = OperandKind::kNumber;
    o.number = v;
    return o;
  }
  bool is(OperandKind k) const { return kind == k; }
};

// Texts of the refused operands and operations (ValueError unless noted).
namespace text {
inline constexpr const char* kLinearOperand = "Unsupported operand type \xe2\x80\x94 use Var, Expr, or numeric";
inline constexpr const char* kVarProduct = "Var can be multiplied by a scalar, Var, or NlExpr";
inline constexpr const char* kExprProduct = "Expr can be multiplied by a scalar or NlExpr";
inline constexpr const char* kDivisionByZero = "division by zero";
inline constexpr const char* kNonlinearOperand = "Expected Var, Expr, NlExpr, or numeric for nonlinear operand";
inline constexpr const char* kVarPower = "Only power of 1 or 2 supported for variables";
inline constexpr const char* kQuadOperand = "Unsupported operand type for QuadExpr";
inline constexpr const char* kRhs = "RHS must be a number, Var, or Expr";
inline constexpr const char* kSumItem = "sum() items must be Var, Expr, or numeric";
inline constexpr const char* kObjective = "Expected Var, Expr, QuadExpr, NlExpr, or numeric value";
// TypeError:
inline constexpr const char* kConstraintTruth =
    "a constraint has no truth value: write 0 <= x <= 1 as two constraints, or use the variable's bounds";
}  // namespace text

// The result of an arithmetic operation.
using Value = std::variant<Expr, QuadExpr, NlExpr>;

// NlExpr::from_operand: a new NlExpr (trees shared), or kNonlinearOperand.
NlExpr lift(const Operand& o);
// to_node(lift(o)), without building the intermediate copy.
NodeRef node_of(const Operand& o);

// Add factor x every term of src into target by add_term (constant untouched).
void add_linear(Expr& target, const Expr& src, double factor);
// Append factor x every term of src (nodes shared).
void append_nl(detail::SharedList<NlTerm>& target, const detail::SharedList<NlTerm>& src, double factor);
// merge_terms(target, lift(o) scaled by factor), factor being 1 or -1 (a
// negation), without building the lifted copy; kNonlinearOperand when o
// cannot be lifted.
void merge_operand(NlExpr& target, const Operand& o, double factor);

// Negated copies (coefficients and constants; nodes shared).
Expr negated(const Expr& e);
QuadExpr negated(const QuadExpr& q);
NlExpr negated(const NlExpr& n);

}  // namespace kx::expr
