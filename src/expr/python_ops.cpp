// Arithmetic slots: the interpreter calls a class's slot with (left, right);
// the forward rule runs when left is of the class, the reflected rule when
// only right is.
#include "python_ops.h"

#include "arithmetic.h"
#include "python_compare.h"
#include "python_expr.h"

namespace kx::expr {

using binding::Ref;

Ref make_value(Value v) {
  switch (v.index()) {
    case 0: return make_expr(std::move(std::get<0>(v)));
    case 1: return make_quad(std::move(std::get<1>(v)));
    default: return make_nl(std::move(std::get<2>(v)));
  }
}

namespace {

// Self of a slot, as the operation reads it.
template <class T>
struct SelfOf;
template <>
struct SelfOf<PyVar> {
  static VarIndex get(PyObject* o) { return binding::PyClass<PyVar>::value(o).value.index; }
};
template <class T>
struct SelfValue {
  static const auto& get(PyObject* o) { return binding::PyClass<T>::value(o).value; }
};
template <>
struct SelfOf<PyExpr> : SelfValue<PyExpr> {};
template <>
struct SelfOf<PyQuadExpr> : SelfValue<PyQuadExpr> {};
template <>
struct SelfOf<PyNlExpr> : SelfValue<PyNlExpr> {};

template <class T>
bool is_self(PyObject* o) {
  return Py_IS_TYPE(o, binding::PyClass<T>::type());
}

// A commutative slot (+, *): one core serves both orders.
template <class T, auto Core>
Ref symmetric(PyObject* a, PyObject* b) {
  if (is_self<T>(a)) return make_value(Core(SelfOf<T>::get(a), classify(b)));
  if (is_self<T>(b)) return make_value(Core(SelfOf<T>::get(b), classify(a)));
  return binding::not_implemented();
}

// A slot with a reflected rule of its own (-, /).
template <class T, auto Forward, auto Reflected>
Ref directed(PyObject* a, PyObject* b) {
  if (is_self<T>(a)) return make_value(Forward(SelfOf<T>::get(a), classify(b)));
  if (is_self<T>(b)) return make_value(Reflected(SelfOf<T>::get(b), classify(a)));
  return binding::not_implemented();
}

// A slot without a reflected rule: another left operand is not served.
template <class T, auto Forward>
Ref forward_only(PyObject* a, PyObject* b) {
  if (is_self<T>(a)) return make_value(Forward(SelfOf<T>::get(a), classify(b)));
  return binding::not_implemented();
}

Ref var_neg_slot(PyObject* a) { return make_expr(var_neg(SelfOf<PyVar>::get(a))); }
Ref expr_neg_slot(PyObject* a) { return make_expr(negated(SelfOf<PyExpr>::get(a))); }
Ref quad_neg_slot(PyObject* a) { return make_quad(negated(SelfOf<PyQuadExpr>::get(a))); }
Ref nl_neg_slot(PyObject* a) { return make_nl(negated(SelfOf<PyNlExpr>::get(a))); }

// A signed 32-bit integer through the index conversion, or nothing (the
// conversion error is discarded unless it must end the call).
std::optional<int32_t> small_int(PyObject* o) {
  try {
    return binding::to_i32(o);
  } catch (const binding::PyError&) {
    binding::clear_ordinary_error();
    return std::nullopt;
  }
}

// x ** k and pow(x, k, m); a valid modulus is accepted and ignored.
Ref var_pow_slot(PyObject* base, PyObject* exp, PyObject* mod) {
  if (!is_self<PyVar>(base)) return binding::not_implemented();
  std::optional<int32_t> k = small_int(exp);
  if (!k) return binding::not_implemented();
  if (mod != Py_None && !small_int(mod)) return binding::not_implemented();
  return make_quad(var_pow(SelfOf<PyVar>::get(base), *k));
}

template <Ref (*Body)(PyObject*, PyObject*)>
void* binary() {
  return reinterpret_cast<void*>(&binding::binary_slot<Body>);
}

}  // namespace

void add_var_slots(binding::ClassDef& c) {
  c.slot(Py_nb_negative, &binding::unary_slot<var_neg_slot>)
      .slot(Py_nb_add, binary<symmetric<PyVar, var_add>>())
      .slot(Py_nb_subtract, binary<directed<PyVar, var_sub, var_rsub>>())
      .slot(Py_nb_multiply, binary<symmetric<PyVar, var_mul>>())
      .slot(Py_nb_true_divide, binary<directed<PyVar, var_div, var_rdiv>>())
      .slot(Py_nb_power, &binding::ternary_slot<var_pow_slot>);
  add_var_compare(c);
}

void add_expr_slots(binding::ClassDef& c) {
  c.slot(Py_nb_negative, &binding::unary_slot<expr_neg_slot>)
      .slot(Py_nb_add, binary<symmetric<PyExpr, expr_add>>())
      .slot(Py_nb_subtract, binary<directed<PyExpr, expr_sub, expr_rsub>>())
      .slot(Py_nb_multiply, binary<symmetric<PyExpr, expr_mul>>())
      .slot(Py_nb_true_divide, binary<directed<PyExpr, expr_div, expr_rdiv>>());
  add_expr_compare(c);
}

void add_quad_slots(binding::ClassDef& c) {
  c.slot(Py_nb_negative, &binding::unary_slot<quad_neg_slot>)
      .slot(Py_nb_add, binary<symmetric<PyQuadExpr, quad_add>>())
      .slot(Py_nb_subtract, binary<forward_only<PyQuadExpr, quad_sub>>())
      .slot(Py_nb_multiply, binary<symmetric<PyQuadExpr, quad_mul>>())
      .slot(Py_nb_true_divide, binary<directed<PyQuadExpr, quad_div, quad_rdiv>>());
  add_quad_compare(c);
}

void add_nl_slots(binding::ClassDef& c) {
  c.slot(Py_nb_negative, &binding::unary_slot<nl_neg_slot>)
      .slot(Py_nb_add, binary<symmetric<PyNlExpr, nl_add>>())
      .slot(Py_nb_subtract, binary<directed<PyNlExpr, nl_sub, nl_rsub>>())
      .slot(Py_nb_multiply, binary<symmetric<PyNlExpr, nl_mul>>())
      .slot(Py_nb_true_divide, binary<directed<PyNlExpr, nl_div, nl_rdiv>>());
  add_nl_compare(c);
}

}  // namespace kx::expr
