// Bound-propagation infeasibility test and the deletion filter that keeps a
// subset of constraints every one of which the infeasibility needs.
#include "iis.h"

#include <cmath>
#include <utility>

#include "../core/error.h"
#include "../core/interrupt.h"
#include "../expr/number_text.h"

namespace kx::diagnostics {

using expr::LinConstraint;
using expr::Sense;
using expr::VarIndex;

namespace {

constexpr double kZeroCoef = 1e-15;
constexpr double kFeasTol = 1e-8;
constexpr int kMaxRounds = 10;

struct Term {
  VarIndex var;
  double coef;
};

// One constraint with its terms taken once in the expression's own order.
struct Row {
  std::vector<Term> terms;
  double constant;
  double rhs;
  Sense sense;
};

inline bool finite_box(double lo, double hi) { return std::isfinite(lo) && std::isfinite(hi); }

class Propagator {
 public:
  Propagator(const std::vector<LinConstraint>& constraints, const std::vector<model::VarRecord>& records)
      : records_(records), lo_(records.size()), hi_(records.size()) {
    rows_.reserve(constraints.size());
    for (const LinConstraint& c : constraints) {
      Row r{{}, c.expr.constant, c.rhs, c.sense};
      r.terms.reserve(c.expr.terms.size());
      for (const auto& [var, coef] : c.expr.terms) r.terms.push_back({var, coef});
      rows_.push_back(std::move(r));
    }
  }

  bool infeasible(const std::vector<size_t>& subset) {
    // Nothing carries over between tests: the box starts from the records.
    for (size_t k = 0; k < records_.size(); ++k) {
      lo_[k] = records_[k].lower;
      hi_[k] = records_[k].upper;
    }
    for (int round = 0; round < kMaxRounds; ++round) {
      bool changed = false;
      for (size_t i : subset) changed |= tighten(i);
      budget_.spend(subset.size() + 1);  // once a round: the row visits are the hot loop
      if (!changed) break;
    }
    for (size_t k = 0; k < lo_.size(); ++k)
      if (lo_[k] > hi_[k] + kFeasTol) return true;
    for (size_t i : subset)
      if (activity_out_of_reach(i)) return true;
    return false;
  }

 private:
  // A term's variable is its position in the box; one without a record is a
  // broken copy of the model.
  size_t slot(size_t row, VarIndex var) const {
    if (var >= lo_.size())
      core::fail_internal("constraint " + std::to_string(row) + " refers to variable " + std::to_string(var) +
                          ", beyond the " + std::to_string(lo_.size()) + " stored variables");
    return var;
  }

  bool raise_lo(size_t k, double b) {
    if (b > lo_[k]) {
      lo_[k] = b;
      return true;
    }
    return false;
  }
  bool lower_hi(size_t k, double b) {
    if (b < hi_[k]) {
      hi_[k] = b;
      return true;
    }
    return false;
  }

  // One visit of row i in a round; bounds are written back at once.
  bool tighten(size_t i) {
    const Row& r = rows_[i];
    bool changed = false;
    if (r.terms.size() == 1) {
      const double a = r.terms[0].coef;
      if (std::fabs(a) < kZeroCoef) return false;
      const size_t k = slot(i, r.terms[0].var);
      const double b = (r.rhs - r.constant) / a;
      if (r.sense == Sense::kEq) {
        changed |= raise_lo(k, b);
        changed |= lower_hi(k, b);
      } else if ((r.sense == Sense::kGe) == (a > 0)) {
        changed |= raise_lo(k, b);
      } else {
        changed |= lower_hi(k, b);
      }
    }
    // Only "<=" and ">=" rows tighten a positive-coefficient term from the
    // others, and only when all the others have a finite box.
    if (r.sense == Sense::kEq) return changed;
    const size_t n = r.terms.size();
    size_t unbounded = 0;  // terms whose variable lacks a finite box
    bool counted = false;
    for (size_t t = 0; t < n; ++t) {
      const double a = r.terms[t].coef;
      if (std::fabs(a) < kZeroCoef || !(a > 0)) continue;
      const size_t k = slot(i, r.terms[t].var);
      if (!counted) {
        for (const Term& u : r.terms) {
          const size_t j = slot(i, u.var);
          if (!finite_box(lo_[j], hi_[j])) ++unbounded;
        }
        counted = true;
      }
      const bool own = !finite_box(lo_[k], hi_[k]);
      if (unbounded - (own ? 1 : 0) > 0) continue;
      double sum = 0.0;
      for (size_t u = 0; u < n; ++u) {
        if (u == t) continue;
        const double aj = r.terms[u].coef;
        const size_t j = r.terms[u].var;
        if (r.sense == Sense::kLe)
          sum += aj > 0 ? aj * lo_[j] : aj * hi_[j];  // minimum of the others
        else
          sum += aj > 0 ? aj * hi_[j] : aj * lo_[j];  // maximum of the others
      }
      const double candidate = (r.rhs - (r.constant + sum)) / a;
      const bool moved = r.sense == Sense::kLe ? lower_hi(k, candidate) : raise_lo(k, candidate);
      if (moved) {
        changed = true;
        const bool now = !finite_box(lo_[k], hi_[k]);
        if (now != own) unbounded = now ? unbounded + 1 : unbounded - 1;
      }
    }
    return changed;
  }

  // A row of two or more terms that the final box cannot satisfy.
  bool activity_out_of_reach(size_t i) const {
    const Row& r = rows_[i];
    if (r.terms.size() < 2) return false;
    double min_sum = 0.0, max_sum = 0.0;
    for (const Term& t : r.terms) {
      const size_t j = slot(i, t.var);
      const double a = t.coef;
      min_sum += a > 0 ? a * lo_[j] : a * hi_[j];
      max_sum += a > 0 ? a * hi_[j] : a * lo_[j];
    }
    const double min_act = r.constant + min_sum;
    const double max_act = r.constant + max_sum;
    const bool above = min_act > r.rhs + kFeasTol;
    const bool below = max_act < r.rhs - kFeasTol;
    switch (r.sense) {
      case Sense::kLe: return above;
      case Sense::kGe: return below;
      default: return above || below;
    }
  }

  const std::vector<model::VarRecord>& records_;
  // The filter runs one test per constraint, each over every row: with many
  // rows it can run for minutes.
  core::InterruptBudget budget_;
  std::vector<Row> rows_;
  std::vector<double> lo_;
  std::vector<double> hi_;
};

std::string display_name(const LinConstraint& c, size_t i) {
  return c.name ? *c.name : "constraint_" + std::to_string(i);
}

std::string suggestion(const LinConstraint& c, size_t i) {
  const std::string name = display_name(c, i);
  switch (c.sense) {
    case Sense::kLe: return "Relax '" + name + "': increase RHS from " + expr::fixed_text(c.rhs, 4);
    case Sense::kGe: return "Relax '" + name + "': decrease RHS from " + expr::fixed_text(c.rhs, 4);
    default: return "Relax '" + name + "': change from equality to inequality";
  }
}

}  // namespace

bool propagate_bounds(const std::vector<LinConstraint>& constraints, const std::vector<size_t>& subset,
                      const std::vector<model::VarRecord>& records) {
  Propagator p(constraints, records);
  return p.infeasible(subset);
}

InfeasibilityReport infeasibility_report(const std::vector<LinConstraint>& constraints,
                                         const std::vector<model::VarRecord>& records) {
  const size_t n = constraints.size();
  Propagator p(constraints, records);
  std::vector<size_t> all(n);
  for (size_t i = 0; i < n; ++i) all[i] = i;
  std::vector<bool> keep(n, true);
  // A set the test finds feasible has no infeasible subset to show; without
  // this check the filter would remove nothing and blame every constraint.
  if (!p.infeasible(all)) {
    keep.assign(n, false);
  } else {
    std::vector<size_t> subset;
    subset.reserve(n);
    for (size_t c = 0; c < n; ++c) {
      subset.clear();
      for (size_t i = 0; i < n; ++i)
        if (keep[i] && i != c) subset.push_back(i);
      if (p.infeasible(subset)) keep[c] = false;
    }
  }

  InfeasibilityReport r;
  std::string lines;
  for (size_t i = 0; i < n; ++i) {
    if (!keep[i]) continue;
    const LinConstraint& c = constraints[i];
    r.constraint_indices.push_back(i);
    r.constraint_names.push_back(c.name ? *c.name : "unnamed");
    r.suggestions.push_back(suggestion(c, i));
    if (!lines.empty()) lines += "\n  ";
    lines += "'" + display_name(c, i) + "' (" + expr::constraint_text(c) + ")";
  }
  if (r.constraint_indices.empty())
    r.explanation = "No infeasible subsystem found.";
  else
    r.explanation = "The following " + std::to_string(r.constraint_indices.size()) +
                    " constraints are mutually infeasible \u2014 no solution satisfies all of them "
                    "simultaneously:\n  " +
                    lines;
  return r;
}

}  // namespace kx::diagnostics
