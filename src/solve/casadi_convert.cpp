// NlExpr and NlNode trees to CasADi: an explicit post-order walk (trees can be
// far deeper than the C stack), sharing the result of shared subtrees.
#include "casadi_convert.h"

#include <unordered_map>
#include <vector>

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

  Ref node(const NlNode* root) {
    struct Frame {
      const NlNode* node;
      bool expanded;
    };
    std::vector<Frame> stack{{root, false}};
    std::vector<Ref> values;
    while (!stack.empty()) {
      Frame& top = stack.back();
      const NlNode* n = top.node;
      if (auto hit = shared_.find(n); hit != shared_.end()) {
        values.push_back(hit->second);
        stack.pop_back();
        continue;
      }
      if (n->kind == NodeKind::kVar || n->kind == NodeKind::kConst) {
        values.push_back(n->kind == NodeKind::kVar ? variable(n->index) : constant(n->value));
        stack.pop_back();
        continue;
      }
      if (!top.expanded) {
        top.expanded = true;
        // Pushed right first so that the left child is converted first.
        if (n->is_binary()) stack.push_back({n->right, false});
        stack.push_back({n->left, false});
        continue;
      }
      Ref result;
      if (n->is_binary()) {
        Ref b = std::move(values.back());
        values.pop_back();
        Ref a = std::move(values.back());
        values.pop_back();
        switch (n->kind) {
          case NodeKind::kAdd: result = Ref::steal(PyNumber_Add(a.get(), b.get())); break;
          case NodeKind::kMul: result = Ref::steal(PyNumber_Multiply(a.get(), b.get())); break;
          default: result = Ref::steal(PyNumber_TrueDivide(a.get(), b.get())); break;
        }
      } else {
        Ref a = std::move(values.back());
        values.pop_back();
        switch (n->kind) {
          case NodeKind::kNeg: result = Ref::steal(PyNumber_Negative(a.get())); break;
          case NodeKind::kSin: result = function("sin", sin_, a.get()); break;
          case NodeKind::kCos: result = function("cos", cos_, a.get()); break;
          default: result = function("sqrt", sqrt_, a.get()); break;
        }
      }
      // A subtree reached through more than one parent is converted once.
      if (n->refs.load(std::memory_order_relaxed) > 1) shared_.emplace(n, result);
      values.push_back(std::move(result));
      stack.pop_back();
    }
    return std::move(values.back());
  }

 private:
  PyObject* x_;
  PyObject* casadi_;
  Ref dm_, sin_, cos_, sqrt_;
  std::unordered_map<uint32_t, Ref> vars_;
  std::unordered_map<const NlNode*, Ref> shared_;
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
