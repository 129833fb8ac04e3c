// Python classes of the expression values: Var, Expr, QuadExpr, NlExpr and
// Constraint. Each holds one immutable core value.
#pragma once
#include "../binding/binding.h"
#include "constraint.h"
#include "expr.h"
#include "operand.h"

namespace kx::expr {

struct PyVar {
  VarHandle value;
  static binding::ClassDef define();
};
struct PyExpr {
  Expr value;
  static binding::ClassDef define();
};
struct PyQuadExpr {
  QuadExpr value;
  static binding::ClassDef define();
};
struct PyNlExpr {
  NlExpr value;
  static binding::ClassDef define();
};
struct PyConstraint {
  ConstraintRecord value;
  static binding::ClassDef define();
};

inline binding::Ref make_var(VarHandle v) { return binding::PyClass<PyVar>::create(PyVar{std::move(v)}); }
inline binding::Ref make_expr(Expr e) { return binding::PyClass<PyExpr>::create(PyExpr{std::move(e)}); }
inline binding::Ref make_quad(QuadExpr q) { return binding::PyClass<PyQuadExpr>::create(PyQuadExpr{std::move(q)}); }
inline binding::Ref make_nl(NlExpr n) { return binding::PyClass<PyNlExpr>::create(PyNlExpr{std::move(n)}); }
inline binding::Ref make_constraint(ConstraintRecord c) {
  return binding::PyClass<PyConstraint>::create(PyConstraint{std::move(c)});
}

// Operand classification shared by every operator: the kind of a Python
// operand, tried in the order each rule states. The classes accept no
// subclasses, so an exact type test suffices.
template <class T>
inline T* exactly(PyObject* o) {
  return Py_IS_TYPE(o, binding::PyClass<T>::type()) ? &binding::PyClass<T>::value(o) : nullptr;
}
inline const VarHandle* as_var(PyObject* o) {
  auto* p = exactly<PyVar>(o);
  return p ? &p->value : nullptr;
}
inline const Expr* as_expr(PyObject* o) {
  auto* p = exactly<PyExpr>(o);
  return p ? &p->value : nullptr;
}
inline const QuadExpr* as_quad(PyObject* o) {
  auto* p = exactly<PyQuadExpr>(o);
  return p ? &p->value : nullptr;
}
inline const NlExpr* as_nl(PyObject* o) {
  auto* p = exactly<PyNlExpr>(o);
  return p ? &p->value : nullptr;
}
// A number is whatever the interpreter's float conversion accepts; the
// conversion error is discarded (an int too large for a double is no number),
// except one that must end the call, such as KeyboardInterrupt.
inline std::optional<double> as_number(PyObject* o) { return binding::try_f64(o); }

// The operand kind of any object; the expression classes are never numbers.
inline Operand classify(PyObject* o) {
  if (auto* v = as_var(o)) return Operand::of_var(v->index);
  if (auto* e = as_expr(o)) return Operand::of(*e);
  if (auto* q = as_quad(o)) return Operand::of(*q);
  if (auto* n = as_nl(o)) return Operand::of(*n);
  if (auto v = as_number(o)) return Operand::of_number(*v);
  return Operand{};
}

// A new Python object of the value's class.
binding::Ref make_value(Value v);

}  // namespace kx::expr
