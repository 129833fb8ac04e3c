// The why explanation of one variable: bound position, binding constraints
// that contain it, and the sentence that says so.
#include "why.h"

#include <algorithm>
#include <cmath>

#include "../expr/number_text.h"
#include "../model/variable_range.h"

namespace kx::diagnostics {

namespace {

// Explains one variable of a solved model. why_refusal checks that the records and the primal
// vector suffice. explain_variable then classifies the value against the bounds and collects each
// linear constraint that stores a term for the variable and whose activity is within 1e-6 of its
// rhs. sentence turns that result into the explanation text. explain_variable indexes records and
// primals without checks, so it must follow an empty refusal.
constexpr double kBindingTol = 1e-6;

std::string six(double v) { return expr::fixed_text(v, 6); }

// A fixed or at-bound variable names its bound. Between its bounds, the text lists the names of
// the binding constraints in constraint order, or says that none bind.
std::string sentence(const WhyReport& r, const model::VarRecord& rec) {
  const std::string head = r.variable + " = " + six(r.value);
  const size_t n = r.binding.size();
  switch (r.bound_status) {
    case BoundStatus::kFixed:
      return head + " because it is fixed (lower = upper = " + six(rec.lower) + ").";
    case BoundStatus::kAtLower:
      return head + " because it is at its lower bound (" + six(rec.lower) + ")." +
             (n > 0 ? " " + std::to_string(n) + " binding constraint(s) involve this variable."
                    : std::string(" No binding constraints force it higher."));
    case BoundStatus::kAtUpper:
      return head + " because it is at its upper bound (" + six(rec.upper) + ")." +
             (n > 0 ? " " + std::to_string(n) + " binding constraint(s) push it to this limit." : std::string());
    default:
      break;
  }
  if (n == 0)
    return head + " \u2014 it is between its bounds [" + six(rec.lower) + ", " + six(rec.upper) +
           "] and no constraints are binding.";
  std::string s = head + " is determined by binding constraint(s): ";
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) s += ", ";
    s += r.binding[i].name ? *r.binding[i].name : "unnamed";
  }
  return s;
}

}  // namespace

std::optional<std::string> why_refusal(expr::VarIndex k, const std::vector<double>& primals,
                                       const std::vector<model::VarRecord>& records) {
  if (records.empty()) return "No model data stored \u2014 use Model.solve() for diagnostics";
  if (k >= records.size()) return model::variable_out_of_range(k, records.size());
  // The primal vector must reach past both k and the largest record index. With k = 2 and a record
  // of index 7, eight primals are needed.
  size_t needed = size_t{k} + 1;
  for (const model::VarRecord& r : records) needed = std::max<size_t>(needed, size_t{r.index} + 1);
  if (primals.size() < needed)
    return "The solution covers " + std::to_string(primals.size()) + " of the " + std::to_string(needed) +
           " variables; no explanation can be built";
  return std::nullopt;
}

WhyReport explain_variable(expr::VarIndex k, const std::vector<double>& primals,
                           const std::vector<expr::LinConstraint>& constraints,
                           const std::vector<model::VarRecord>& records) {
  // Takes the record at position k as variable k's record.
  const model::VarRecord& rec = records[k];
  WhyReport r;
  r.variable = rec.name;
  r.value = primals[k];
  r.bound_status = bound_status(r.value, rec.lower, rec.upper);
  // Every activity below reads these values, so variables without a record count as 0.0.
  const VariableValues values(primals, records);
  for (size_t i = 0; i < constraints.size(); ++i) {
    const expr::LinConstraint& c = constraints[i];
    // A constraint counts if it stores a term for k at all, even one with a zero coefficient.
    if (c.expr.terms.find(k) == c.expr.terms.end()) continue;
    // |slack| below the tolerance for every sense: a constraint violated by
    // less than it binds too.
    if (std::fabs(activity(c.expr, values) - c.rhs) < kBindingTol) r.binding.push_back({i, c.name});
  }
  r.explanation = sentence(r, rec);
  return r;
}

}  // namespace kx::diagnostics
