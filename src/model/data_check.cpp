// The data check of a model: NaN in bounds, coefficients, right-hand sides,
// objective constants and expression trees; infinite coefficients (also one
// that only the standard form's Hessian makes), an infinite objective
// constant and infinite bounds that no value meets.
#include "data_check.h"

#include <cmath>
#include <limits>
#include <map>
#include <utility>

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
  void add(DataFault fault, const Owner& owner, const std::string& what) {
    if (!full()) found_.push_back({fault, owner() + " has " + what});
  }

  // A coefficient must be a finite number.
  template <class Owner, class On>
  void coefficient(const Owner& owner, double c, const On& on) {
    if (std::isnan(c))
      add(DataFault::kNan, owner, "a NaN coefficient on " + on());
    else if (std::isinf(c))
      add(DataFault::kInfiniteCoefficient, owner, "an infinite coefficient on " + on());
  }

  // A lower side of +inf or an upper side of -inf: no value meets it.
  template <class Owner>
  void bound(const Owner& owner, double lower, double upper) {
    if (lower == kInf) add(DataFault::kImpossibleBound, owner, "an infinite bound that no value meets: >= inf");
    if (upper == -kInf)
      add(DataFault::kImpossibleBound, owner, "an infinite bound that no value meets: <= -inf");
  }

  // A row's side is rhs minus the expression's constant, as the standard form
  // makes it (NaN also from inf - inf).
  template <class Owner>
  void row_sides(const Owner& owner, double rhs, double constant, expr::Sense sense) {
    const double b = rhs - constant;
    if (std::isnan(b)) return add(DataFault::kNan, owner, "a NaN right-hand side");
    if (!std::isinf(b)) return;
    const char* op = sense == expr::Sense::kLe ? "<=" : sense == expr::Sense::kGe ? ">=" : "==";
    const bool open = (sense == expr::Sense::kLe && b > 0) || (sense == expr::Sense::kGe && b < 0);
    if (!open)
      add(DataFault::kImpossibleBound, owner,
          std::string("an infinite bound that no value meets: ") + op + (b > 0 ? " inf" : " -inf"));
  }

  // The standard form sums each (i, j) pair of quadratic terms and doubles a
  // diagonal sum: finite terms can overflow there. Pairs holding a term that
  // is not finite are reported by its own coefficient already.
  template <class Owner>
  void hessian(const Owner& owner, const expr::QuadExpr& q) {
    double total = 0.0;
    for (const expr::QuadTerm& t : q.quad_terms)
      if (std::isfinite(t.coef)) total += std::fabs(t.coef);
    if (std::isfinite(2.0 * total)) return;  // no sum can overflow
    struct Sum {
      double value = 0.0;
      bool finite_terms = true;
    };
    std::map<std::pair<expr::VarIndex, expr::VarIndex>, Sum> sums;
    for (const expr::QuadTerm& t : q.quad_terms) {
      Sum& sum = sums[{t.i, t.j}];
      sum.value += t.coef;
      sum.finite_terms = sum.finite_terms && std::isfinite(t.coef);
    }
    // Each pair once, at its first term.
    for (const expr::QuadTerm& t : q.quad_terms) {
      auto it = sums.find({t.i, t.j});
      if (it == sums.end()) continue;
      const double entry = t.i == t.j ? 2.0 * it->second.value : it->second.value;
      if (it->second.finite_terms && std::isinf(entry))
        add(DataFault::kInfiniteCoefficient, owner,
            "an infinite coefficient on the product of " + var_label(t.i) + " and " + var_label(t.j) +
                " once its terms are summed" + (t.i == t.j ? " and doubled" : ""));
      sums.erase(it);
    }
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
      const TreeNumbers found = tree_numbers(t.node.get());
      if (found.nan) add(DataFault::kNan, owner, "a NaN inside a nonlinear term");
      if (found.inf) add(DataFault::kInfiniteCoefficient, owner, "an infinite number inside a nonlinear term");
    }
  }

  std::string var_label(expr::VarIndex i) const {
    if (i < s_.variables.size()) return "'" + s_.variables[i].name + "'";
    return "index " + std::to_string(i);
  }

 private:
  static constexpr double kInf = std::numeric_limits<double>::infinity();

  struct TreeNumbers {
    bool nan = false;
    bool inf = false;
  };

  static TreeNumbers tree_numbers(const expr::NlNode* root) {
    TreeNumbers found;
    expr::NodeWalker walker;  // each shared node once, interruptible
    walker.walk(root, [&found](const expr::NlNode* n, bool) {
      if (n->kind == expr::NodeKind::kConst) {
        found.nan |= std::isnan(n->value);
        found.inf |= std::isinf(n->value);
      }
      return !(found.nan && found.inf);
    });
    return found;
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
    if (std::isnan(v.lower)) f.add(DataFault::kNan, owner, "a NaN lower bound");
    if (std::isnan(v.upper)) f.add(DataFault::kNan, owner, "a NaN upper bound");
    f.bound(owner, v.lower, v.upper);
  }
  for (size_t i = 0; i < s.linear_constraints.size() && !f.full(); ++i) {
    const expr::LinConstraint& c = s.linear_constraints[i];
    const auto owner = row_label("Constraint", "constraint_", c, i);
    f.linear(owner, c.expr);
    f.row_sides(owner, c.rhs, c.expr.constant, c.sense);
  }
  for (size_t i = 0; i < s.nonlinear_constraints.size() && !f.full(); ++i) {
    const expr::NlConstraint& c = s.nonlinear_constraints[i];
    const auto owner = row_label("Nonlinear constraint", "nonlinear_constraint_", c, i);
    f.nonlinear(owner, c.expr);
    f.row_sides(owner, c.rhs, c.expr.linear.constant, c.sense);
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
    f.hessian(owner, *q);
    constant = q->linear.constant;
  } else if (const auto* n = std::get_if<expr::NlExpr>(&s.objective)) {
    f.nonlinear(owner, *n);
    constant = n->linear.constant;
  }
  if (std::isnan(constant))
    f.add(DataFault::kNan, owner, "a NaN constant");
  else if (std::isinf(constant))
    f.add(DataFault::kInfiniteConstant, owner, "an infinite constant");
  return f.take();
}

}  // namespace kx::model
