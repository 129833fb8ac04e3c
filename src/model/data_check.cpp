// The data check of a model: NaN in bounds, coefficients, right-hand sides,
// objective constants and expression trees; infinite coefficients.
#include "data_check.h"

#include <cmath>

namespace kx::model {

namespace {

// Texts are made only for a finding, so a scan of clean data builds no
// strings: the owner (a row, the objective) and the term are callables.
class Finder {
 public:
  Finder(const ModelState& s, size_t limit) : s_(s), limit_(limit) {}

  bool full() const { return found_.size() >= limit_; }
  std::vector<DataFinding> take() { return std::move(found_); }

  template <class Owner>
  void add(bool nan, const Owner& owner, const std::string& what) {
    if (!full()) found_.push_back({nan, owner() + " has " + what});
  }

  // A coefficient must be a finite number.
  template <class Owner, class On>
  void coefficient(const Owner& owner, double c, const On& on) {
    if (std::isnan(c))
      add(true, owner, "a NaN coefficient on " + on());
    else if (std::isinf(c))
      add(false, owner, "an infinite coefficient on " + on());
  }

  template <class Owner>
  void linear(const Owner& owner, const expr::Expr& e) {
    for (const auto& [index, c] : e.terms) coefficient(owner, c, [&] { return "variable " + var_label(index); });
  }

  template <class Owner>
  void nonlinear(const Owner& owner, const expr::NlExpr& n) {
    linear(owner, n.linear);
    for (const expr::NlTerm& t : n.nl_terms) {
      coefficient(owner, t.coef, [] { return std::string("a nonlinear term"); });
      if (tree_holds_nan(t.node.get())) add(true, owner, "a NaN inside a nonlinear term");
    }
  }

  std::string var_label(expr::VarIndex i) const {
    if (i < s_.variables.size()) return "'" + s_.variables[i].name + "'";
    return "index " + std::to_string(i);
  }

 private:
  static bool tree_holds_nan(const expr::NlNode* root) {
    expr::NodeWalker walker;  // each shared node once, interruptible
    return !walker.walk(root, [](const expr::NlNode* n, bool) {
      return !(n->kind == expr::NodeKind::kConst && std::isnan(n->value));
    });
  }

  const ModelState& s_;
  size_t limit_;
  std::vector<DataFinding> found_;
};

template <class C>
auto row_label(const char* kind, const char* unnamed, const C& c, size_t i) {
  return [kind, unnamed, &c, i] {
    return std::string(kind) + " '" + (c.name ? *c.name : unnamed + std::to_string(i)) + "'";
  };
}

}  // namespace

std::vector<DataFinding> data_findings(const ModelState& s, size_t limit) {
  Finder f(s, limit);
  for (const VarRecord& v : s.variables) {
    if (f.full()) return f.take();
    auto owner = [&v] { return "Variable '" + v.name + "'"; };
    if (std::isnan(v.lower)) f.add(true, owner, "a NaN lower bound");
    if (std::isnan(v.upper)) f.add(true, owner, "a NaN upper bound");
  }
  for (size_t i = 0; i < s.linear_constraints.size() && !f.full(); ++i) {
    const expr::LinConstraint& c = s.linear_constraints[i];
    const auto owner = row_label("Constraint", "constraint_", c, i);
    f.linear(owner, c.expr);
    // The row bound is rhs minus the expression's constant.
    if (std::isnan(c.rhs) || std::isnan(c.expr.constant)) f.add(true, owner, "a NaN right-hand side");
  }
  for (size_t i = 0; i < s.nonlinear_constraints.size() && !f.full(); ++i) {
    const expr::NlConstraint& c = s.nonlinear_constraints[i];
    const auto owner = row_label("Nonlinear constraint", "nonlinear_constraint_", c, i);
    f.nonlinear(owner, c.expr);
    if (std::isnan(c.rhs) || std::isnan(c.expr.linear.constant)) f.add(true, owner, "a NaN right-hand side");
  }
  const auto owner = [] { return std::string("The objective"); };
  double constant = 0.0;
  if (const auto* e = std::get_if<expr::Expr>(&s.objective)) {
    f.linear(owner, *e);
    constant = e->constant;
  } else if (const auto* q = std::get_if<expr::QuadExpr>(&s.objective)) {
    f.linear(owner, q->linear);
    for (const expr::QuadTerm& t : q->quad_terms)
      f.coefficient(owner, t.coef, [&] { return "the product of " + f.var_label(t.i) + " and " + f.var_label(t.j); });
    constant = q->linear.constant;
  } else if (const auto* n = std::get_if<expr::NlExpr>(&s.objective)) {
    f.nonlinear(owner, *n);
    constant = n->linear.constant;
  }
  if (std::isnan(constant)) f.add(true, owner, "a NaN constant");
  return f.take();
}

}  // namespace kx::model
