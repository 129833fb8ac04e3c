// Sensitivity report over a result's copies of the model: shadow prices,
// their largest magnitudes, active constraints and bound positions.
#include "sensitivity.h"

#include <cmath>

namespace kx::diagnostics {

namespace {

constexpr double kFixedTol = 1e-8;
constexpr double kAtBoundTol = 1e-6;

}  // namespace

const char* bound_status_text(BoundStatus s) {
  switch (s) {
    case BoundStatus::kAtLower: return "at_lower";
    case BoundStatus::kAtUpper: return "at_upper";
    case BoundStatus::kBetween: return "between";
    default: return "fixed";
  }
}

BoundStatus bound_status(double value, double lower, double upper) {
  // Infinite bounds give infinite or NaN differences, so such a variable is
  // never fixed and never at that bound.
  if (std::fabs(upper - lower) < kFixedTol) return BoundStatus::kFixed;
  if (std::fabs(value - lower) < kAtBoundTol) return BoundStatus::kAtLower;
  if (std::fabs(value - upper) < kAtBoundTol) return BoundStatus::kAtUpper;
  return BoundStatus::kBetween;
}

VariableValues::VariableValues(const std::vector<double>& primals, const std::vector<model::VarRecord>& records)
    : values_(records.size(), 0.0) {
  for (const model::VarRecord& r : records) {
    if (r.index < values_.size() && r.index < primals.size()) values_[r.index] = primals[r.index];
  }
}

double activity(const expr::Expr& e, const VariableValues& values) {
  double sum = 0.0;
  for (const auto& [index, coef] : e.terms) sum += coef * values[index];
  return e.constant + sum;
}

std::string constraint_display_name(const expr::LinConstraint& c, size_t index) {
  return c.name ? *c.name : "c" + std::to_string(index);
}

namespace {

// The first `kMostImpactful` entries of a stable sort by descending |dual|:
// each price goes in front of the first kept one of strictly smaller
// magnitude, so equal magnitudes keep constraint order (and a NaN, which
// compares with nothing, never overtakes).
std::vector<ShadowPrice> largest_duals(const std::vector<ShadowPrice>& prices) {
  std::vector<ShadowPrice> top;
  top.reserve(kMostImpactful + 1);
  for (const ShadowPrice& p : prices) {
    const double m = std::fabs(p.dual);
    size_t at = 0;
    while (at < top.size() && !(std::fabs(top[at].dual) < m)) ++at;
    if (at == kMostImpactful) continue;
    top.insert(top.begin() + static_cast<std::ptrdiff_t>(at), p);
    if (top.size() > kMostImpactful) top.pop_back();
  }
  return top;
}

}  // namespace

SensitivityReport sensitivity_report(const std::vector<double>* primals, const std::vector<double>* duals,
                                     const std::vector<expr::LinConstraint>& constraints,
                                     const std::vector<model::VarRecord>& records) {
  SensitivityReport r;
  if (duals) {
    r.shadow_prices.reserve(constraints.size());
    for (size_t i = 0; i < constraints.size(); ++i) {
      const double dual = i < duals->size() ? (*duals)[i] : 0.0;
      r.shadow_prices.push_back({i, constraint_display_name(constraints[i], i), dual});
    }
    r.most_impactful = largest_duals(r.shadow_prices);
  }
  if (primals) {
    const VariableValues values(*primals, records);
    for (size_t i = 0; i < constraints.size(); ++i) {
      const expr::LinConstraint& c = constraints[i];
      // Equality within the tolerance whatever the sense: a constraint
      // violated by less than it counts as active too.
      if (std::fabs(activity(c.expr, values) - c.rhs) < kActiveTol)
        r.active_constraints.push_back({i, constraint_display_name(c, i)});
    }
    r.variable_bounds.reserve(records.size());
    for (const model::VarRecord& v : records) {
      const double value = v.index < primals->size() ? (*primals)[v.index] : 0.0;
      r.variable_bounds.push_back({v.name, bound_status(value, v.lower, v.upper)});
    }
  }
  return r;
}

}  // namespace kx::diagnostics
