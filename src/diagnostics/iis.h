// Infeasibility report: a subset of the linear constraints that bound
// propagation shows cannot hold together, shrunk by a deletion filter.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "../expr/constraint.h"
#include "../model/model_state.h"

namespace kx::diagnostics {

// True when bound propagation proves the constraints at the ascending
// positions `subset` of `constraints` infeasible together within the
// records' bounds. Fails with an internal fault when it reaches a term whose
// variable has no record.
bool propagate_bounds(const std::vector<expr::LinConstraint>& constraints, const std::vector<size_t>& subset,
                      const std::vector<model::VarRecord>& records);

struct InfeasibilityReport {
  std::vector<size_t> constraint_indices;  // ascending
  std::vector<std::string> constraint_names;  // "unnamed" for an unnamed one
  std::string explanation;
  std::vector<std::string> suggestions;  // one per kept constraint
};

// Empty (no constraint kept) when the whole set passes the test.
InfeasibilityReport infeasibility_report(const std::vector<expr::LinConstraint>& constraints,
                                         const std::vector<model::VarRecord>& records);

}  // namespace kx::diagnostics
