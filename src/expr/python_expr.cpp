// Class tables of the expression classes and their reprs; the operator
// slots come from python_ops.cpp.
#include "python_expr.h"

#include "python_ops.h"

namespace kx::expr {

using binding::ClassDef;
using binding::Ref;

namespace {

Ref var_repr(PyObject* self) {
  return binding::from_str("Var('" + binding::PyClass<PyVar>::value(self).value.name + "')");
}
Ref expr_repr(PyObject* self) { return binding::from_str(expr_text(binding::PyClass<PyExpr>::value(self).value)); }
Ref quad_repr_slot(PyObject* self) {
  return binding::from_str(quad_repr(binding::PyClass<PyQuadExpr>::value(self).value));
}
Ref nl_repr(PyObject* self) { return binding::from_str(nl_text(binding::PyClass<PyNlExpr>::value(self).value)); }
Ref constraint_repr(PyObject* self) {
  return binding::from_str(constraint_text(binding::PyClass<PyConstraint>::value(self).value));
}

// A constraint that counted as true would let Python drop half of a chained
// comparison (0 <= x <= 1 is (0 <= x) and (x <= 1)) or answer `in` and `!=`
// from a comparison that built a constraint.
int constraint_bool(PyObject*) noexcept {
  return binding::guarded("truth value", -1, []() -> int { binding::raise_type_error(text::kConstraintTruth); });
}

}  // namespace

ClassDef PyVar::define() {
  ClassDef c("Var",
             "A variable reference returned to Python. Supports operator overloading\n"
             "to build expressions naturally: `x + 2*y >= 5`.");
  c.slot(Py_tp_repr, &binding::unary_slot<var_repr>);
  add_var_slots(c);
  return c;
}

ClassDef PyExpr::define() {
  ClassDef c("Expr", "A linear expression in Python. Built by combining Var objects with +, -, *.");
  c.slot(Py_tp_repr, &binding::unary_slot<expr_repr>);
  add_expr_slots(c);
  return c;
}

ClassDef PyQuadExpr::define() {
  ClassDef c("QuadExpr",
             "A quadratic expression: linear + quadratic terms.\n"
             "Supports x**2, x*y, and combinations with linear expressions.");
  c.slot(Py_tp_repr, &binding::unary_slot<quad_repr_slot>);
  add_quad_slots(c);
  return c;
}

ClassDef PyNlExpr::define() {
  ClassDef c("NlExpr",
             "A nonlinear expression in Python. Produced by `sin`/`cos`/`sqrt` applied\n"
             "to `Var`/`Expr`, or by arithmetic combining a nonlinear operand with a\n"
             "`Var`/`Expr`/scalar. Comparison operators produce nonlinear constraints.");
  c.slot(Py_tp_repr, &binding::unary_slot<nl_repr>);
  add_nl_slots(c);
  return c;
}

ClassDef PyConstraint::define() {
  ClassDef c("Constraint", "A constraint object returned by comparison operators.");
  c.slot(Py_tp_repr, &binding::unary_slot<constraint_repr>).slot(Py_nb_bool, &constraint_bool);
  return c;
}

}  // namespace kx::expr
