// Model validation checks, in their fixed order, with their messages.
#include "validate.h"

#include <cmath>
#include <limits>

#include "../expr/number_text.h"
#include "../model/data_check.h"

namespace kx::diagnostics {

using expr::fixed_text;
using expr::sci_text;

namespace {

// Builds the list of validation findings for a model, in a fixed order: data faults from
// model::data_findings come first, then variable bound checks, unused-variable notes, a
// coefficient-range warning, large right-hand sides, a count of empty rows and a per-row activity
// test. Every check appends to one vector, so the output order is the check order. All row checks
// are skipped when the model has no linear constraints. The constants here are the tolerances and
// limits those checks compare against.
constexpr double kBoundTol = 1e-10;
constexpr double kRangeLimit = 1e6;
constexpr double kLargeRhs = 1e12;
constexpr double kActivityTol = 1e-6;
// Stand-in for an infinite or NaN bound in the activity sums.
constexpr double kBig = 1e20;

// Falls back to the zero-based position, so an unnamed third row reads constraint_2. The activity
// check below writes "unnamed" instead.
std::string row_name(const expr::LinConstraint& c, size_t i) {
  return c.name ? *c.name : "constraint_" + std::to_string(i);
}

// Every DataFault other than the three named here reports as impossible_bound.
const char* data_category(model::DataFault fault) {
  switch (fault) {
    case model::DataFault::kNan: return "nan_value";
    case model::DataFault::kInfiniteCoefficient: return "infinite_coefficient";
    case model::DataFault::kInfiniteConstant: return "infinite_constant";
    default: return "impossible_bound";
  }
}

}  // namespace

// Any severity other than kInfo and kWarn prints as ERROR.
const char* severity_text(Severity s) {
  switch (s) {
    case Severity::kInfo: return "INFO";
    case Severity::kWarn: return "WARN";
    default: return "ERROR";
  }
}

std::vector<ValidationIssue> validate_model(const model::ModelState& s) {
  std::vector<ValidationIssue> issues;
  const auto& vars = s.variables;
  const auto& rows = s.linear_constraints;

  // Numbers no solver can take come first: they are why a solve is refused.
  for (model::DataFinding& f : model::data_findings(s))
    issues.push_back({Severity::kError, data_category(f.fault), std::move(f.message)});

  // The tolerance lets lower exceed upper by up to 1e-10 without a finding, so lower=1.00000000005
  // with upper=1 passes.
  for (const auto& v : vars)
    if (v.lower > v.upper + kBoundTol)  // false for a NaN bound
      issues.push_back({Severity::kError, "infeasible_bounds",
                        "Variable '" + v.name + "' has infeasible bounds: lower=" + fixed_text(v.lower, 4) +
                            " > upper=" + fixed_text(v.upper, 4)});

  // Every stored term counts as a use, a zero coefficient included; an index
  // beyond the list names no variable of this model.
  std::vector<bool> used(vars.size(), false);
  // An index past the variable list is skipped here; the unknown_variable check further down
  // reports it for its row.
  for (const auto& c : rows)
    for (const auto& [index, coef] : c.expr.terms)
      if (index < used.size()) used[index] = true;
  for (size_t i = 0; i < vars.size(); ++i)
    if (!used[i])
      issues.push_back(
          {Severity::kInfo, "unused_variable", "Variable '" + vars[i].name + "' is not used in any constraint"});

  // With no rows the remaining checks have nothing to read, and min_abs would stay infinite.
  if (rows.empty()) return issues;

  double max_abs = 0.0;
  double min_abs = std::numeric_limits<double>::infinity();
  for (const auto& c : rows)
    for (const auto& [index, coef] : c.expr.terms) {
      const double a = std::fabs(coef);
      // Only magnitudes above 1e-15 count, so a stored zero term cannot make the range infinite.
      // Example: coefficients 2e-4 and 300 give a range of 1.5e6, which is above 1e6, so the
      // scaling warning fires.
      if (a > expr::kZeroTol) {  // false for NaN
        if (a > max_abs) max_abs = a;
        if (a < min_abs) min_abs = a;
      }
    }
  // Both guards matter when no coefficient qualified: max_abs then stays 0 and min_abs stays
  // infinite, and the test is skipped.
  if (max_abs > 0 && min_abs > 0 && max_abs / min_abs > kRangeLimit)
    issues.push_back({Severity::kWarn, "scaling",
                      "Coefficient range is " + sci_text(max_abs / min_abs, 0) + " (min=" + sci_text(min_abs, 2) +
                          ", max=" + sci_text(max_abs, 2) +
                          ") \xe2\x80\x94 may cause numerical issues. Consider scaling."});

  for (size_t i = 0; i < rows.size(); ++i)
    if (std::fabs(rows[i].rhs) > kLargeRhs)
      issues.push_back({Severity::kWarn, "large_rhs",
                        "Constraint '" + row_name(rows[i], i) + "' has very large RHS: " + sci_text(rows[i].rhs, 2)});

  // Empty rows are reported once, as a count, not per row.
  size_t empty = 0;
  for (const auto& c : rows) empty += c.expr.terms.empty() ? 1 : 0;
  if (empty > 0)
    issues.push_back({Severity::kInfo, "empty_constraint", std::to_string(empty) + " constraint(s) have no variables"});

  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& c = rows[i];
    // A Var of another Model leaves a term whose bounds are unknown here:
    // report the row instead of judging it.
    expr::VarIndex unknown = std::numeric_limits<expr::VarIndex>::max();
    // unknown starts at the largest index, so the message names the smallest out-of-range index in
    // the row.
    bool has_unknown = false;
    for (const auto& [index, coef] : c.expr.terms)
      if (index >= vars.size()) {
        has_unknown = true;
        if (index < unknown) unknown = index;
      }
    if (has_unknown) {
      issues.push_back({Severity::kError, "unknown_variable",
                        "Constraint '" + row_name(c, i) + "' uses variable index " + std::to_string(unknown) +
                            ", but the model has " + std::to_string(vars.size()) + " variables"});
      continue;
    }
    // A row with zero or one term gets no activity test.
    if (c.expr.terms.size() < 2) continue;
    // min_act and max_act are the smallest and largest values the left side can take over the
    // variable boxes, with an infinite bound replaced by ±1e20. Example: x in [0,10], y in [0,5]
    // and 2x - y <= -6 give min_act 2*0 + (-1)*5 = -5. Since -5 > -6, the row is trivially
    // infeasible.
    double min_act = c.expr.constant;
    double max_act = c.expr.constant;
    for (const auto& [index, a] : c.expr.terms) {
      const auto& v = vars[index];
      const double lo = std::isfinite(v.lower) ? v.lower : -kBig;
      const double up = std::isfinite(v.upper) ? v.upper : kBig;
      if (a > 0) {
        min_act += a * lo;
        max_act += a * up;
      } else {  // a <= 0 or NaN
        min_act += a * up;
        max_act += a * lo;
      }
    }
    const std::string name = c.name ? *c.name : "unnamed";
    // Only the side the sense restricts is tested, with 1e-6 slack; equality rows get no activity
    // test.
    if (c.sense == expr::Sense::kLe && min_act > c.rhs + kActivityTol)
      issues.push_back({Severity::kError, "trivially_infeasible",
                        "Constraint '" + name + "' is trivially infeasible: min activity " + fixed_text(min_act, 4) +
                            " > RHS " + fixed_text(c.rhs, 4)});
    else if (c.sense == expr::Sense::kGe && max_act < c.rhs - kActivityTol)
      issues.push_back({Severity::kError, "trivially_infeasible",
                        "Constraint '" + name + "' is trivially infeasible: max activity " + fixed_text(max_act, 4) +
                            " < RHS " + fixed_text(c.rhs, 4)});
  }
  return issues;
}

}  // namespace kx::diagnostics
