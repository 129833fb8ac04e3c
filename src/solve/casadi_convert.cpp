// NlExpr and NlNode trees to CasADi through the shared node walk (iterative,
// each distinct node once, interruptible), keeping shared subtrees shared.
#include "casadi_convert.h"

#include <span>
#include <unordered_map>

#include "py_call.h"

namespace kx::solve {

using binding::Ref;
using expr::NlNode;
using expr::NodeKind;

namespace {

class Converter {
 public:
  Converter(PyObject* x, PyObject* casadi) : x_(x), casadi_(casadi) {}

  Ref constant(double c) {
    if (!dm_) dm_ = py::attr(casadi_, "DM");
    return py::call(dm_.get(), binding::from_f64(c));
  }

  Ref variable(uint32_t index) {
    Ref& v = vars_[index];
    if (!v) {
      Ref key = binding::from_u64(index);
      v = Ref::steal(PyObject_GetItem(x_, key.get()));
    }
    return v;
  }

  Ref function(const char* name, Ref& cached, PyObject* arg) {
    if (!cached) cached = py::attr(casadi_, name);
    return py::call(cached.get(), Ref::borrow(arg));
  }

  // Each distinct node is converted once and its CasADi object reused for
  // every occurrence, so a shared subtree stays one shared SX node.
  Ref node(const NlNode* root) {
    return fold_(root, [this](const NlNode* n, std::span<Ref> kids) -> Ref {
      switch (n->kind) {
        case NodeKind::kVar: return variable(n->index);
        case NodeKind::kConst: return constant(n->value);
        case NodeKind::kNeg: return Ref::steal(PyNumber_Negative(kids[0].get()));
        case NodeKind::kAdd: return Ref::steal(PyNumber_Add(kids[0].get(), kids[1].get()));
        case NodeKind::kMul: return Ref::steal(PyNumber_Multiply(kids[0].get(), kids[1].get()));
        case NodeKind::kDiv: return Ref::steal(PyNumber_TrueDivide(kids[0].get(), kids[1].get()));
        case NodeKind::kSin: return function("sin", sin_, kids[0].get());
        case NodeKind::kCos: return function("cos", cos_, kids[0].get());
        default: return function("sqrt", sqrt_, kids[0].get());
      }
    });
  }

 private:
  PyObject* x_;
  PyObject* casadi_;
  Ref dm_, sin_, cos_, sqrt_;
  std::unordered_map<uint32_t, Ref> vars_;
  expr::NodeFold<Ref> fold_;  // one per expression: its terms share subtrees too
};

}  // namespace

Ref nl_expr_to_casadi(const expr::NlExpr& e, PyObject* x, PyObject* casadi) {
  Converter conv(x, casadi);
  Ref r = conv.constant(e.linear.constant);
  for (const auto& [i, c] : e.linear.terms) {
    Ref term = Ref::steal(PyNumber_Multiply(conv.variable(i).get(), binding::from_f64(c).get()));
    r = Ref::steal(PyNumber_Add(r.get(), term.get()));
  }
  for (const expr::NlTerm& t : e.nl_terms) {
    Ref term = conv.node(t.node.get());
    if (!expr::is_unit(t.coef)) term = Ref::steal(PyNumber_Multiply(term.get(), binding::from_f64(t.coef).get()));
    r = Ref::steal(PyNumber_Add(r.get(), term.get()));
  }
  return r;
}

}  // namespace kx::solve
