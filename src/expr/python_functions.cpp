// sum, sin, cos and sqrt.
#include "python_functions.h"

#include "operand.h"
#include "python_expr.h"

namespace kx::expr {

using binding::Args;
using binding::Ref;

// One pass over the list, by position, into one Expr built in place; the
// length is read at every step in case a number conversion shrinks the list.
Ref py_sum(Args& args) {
  PyObject* items = args.convert(0, [](PyObject* o) {
    binding::require_list(o);
    return o;
  });
  const Py_ssize_t start_len = PyList_Size(items);
  Expr total;
  // Room for one term per item; returned below if the items repeat variables.
  total.terms.reserve(static_cast<size_t>(start_len));
  for (Py_ssize_t k = 0; k < start_len && k < PyList_Size(items); ++k) {
    PyObject* item = PyList_GetItem(items, k);  // borrowed
    if (const VarHandle* v = as_var(item)) {
      total.add_term(v->index, 1.0);
    } else if (const Expr* e = as_expr(item)) {
      for (const auto& [i, c] : e->terms) total.add_term(i, c);
      total.constant += e->constant;
    } else if (as_quad(item) || as_nl(item)) {
      binding::raise_value_error(text::kSumItem);
    } else {
      // The conversion may run Python code: hold the item meanwhile.
      Ref held = Ref::borrow(item);
      std::optional<double> v = as_number(item);
      if (!v) binding::raise_value_error(text::kSumItem);
      total.constant += *v;
    }
  }
  total.terms.shrink_to_fit();
  return make_expr(std::move(total));
}

namespace {

Ref wrap_in(NodeKind kind, PyObject* obj) {
  NlExpr n;
  n.nl_terms.push_back({1.0, make_unary_node(kind, node_of(classify(obj)))});
  return make_nl(std::move(n));
}

}  // namespace

Ref py_sin(Args& args) { return wrap_in(NodeKind::kSin, args.get(0)); }
Ref py_cos(Args& args) { return wrap_in(NodeKind::kCos, args.get(0)); }
Ref py_sqrt(Args& args) { return wrap_in(NodeKind::kSqrt, args.get(0)); }

}  // namespace kx::expr
