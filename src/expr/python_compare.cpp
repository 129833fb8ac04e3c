// Comparison slots: <=, >= and == build a Constraint; < and > are not
// offered; != negates the truth of ==. A class that defines comparisons
// without a hash is unhashable, which these classes must be.
#include "python_compare.h"

#include <type_traits>

#include "comparison.h"
#include "python_expr.h"

namespace kx::expr {

using binding::Ref;

namespace {

template <class T>
ConstraintRecord record_of(PyObject* self, const Operand& o, Sense s) {
  const auto& v = binding::PyClass<T>::value(self).value;
  if constexpr (std::is_same_v<T, PyVar>)
    return build_constraint(v.index, o, s);
  else
    return build_constraint(v, o, s);
}

template <class T>
Ref compare(PyObject* self, PyObject* other, int op) {
  if (!Py_IS_TYPE(self, binding::PyClass<T>::type())) return binding::not_implemented();
  Sense s;
  switch (op) {
    case Py_LE: s = Sense::kLe; break;
    case Py_GE: s = Sense::kGe; break;
    case Py_EQ: s = Sense::kEq; break;
    case Py_NE: {
      Ref eq = Ref::steal(PyObject_RichCompare(self, other, Py_EQ));
      return binding::py_bool(binding::check(PyObject_IsTrue(eq.get())) == 0);
    }
    default: return binding::not_implemented();  // < and >
  }
  return make_constraint(record_of<T>(self, classify(other), s));
}

template <class T>
void add_compare(binding::ClassDef& c) {
  c.slot(Py_tp_richcompare, &binding::richcompare_slot<compare<T>>)
      .slot(Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented));
}

}  // namespace

void add_var_compare(binding::ClassDef& c) { add_compare<PyVar>(c); }
void add_expr_compare(binding::ClassDef& c) { add_compare<PyExpr>(c); }
void add_quad_compare(binding::ClassDef& c) { add_compare<PyQuadExpr>(c); }
void add_nl_compare(binding::ClassDef& c) { add_compare<PyNlExpr>(c); }

}  // namespace kx::expr
