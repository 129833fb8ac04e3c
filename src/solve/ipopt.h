// The CasADi-IPOPT adapters: one for a standard form alone, one that also
// reads a model's nonlinear objective and constraints.
#pragma once
#include <string_view>
#include <vector>

#include "../model/model_state.h"
#include "../model/standard_form.h"
#include "solve_options.h"
#include "solver_output.h"

namespace kx::solve {

// Both read only `verbose`, `time_limit` and `warm_start`; integrality and
// cones are never passed. Python errors propagate as binding::PyError.
SolverOutput solve_with_ipopt(const model::StandardForm& form, const SolveOptions& options);
// The caller holds the model's lock.
SolverOutput solve_nlp_with_ipopt(const model::ModelState& state, const model::StandardForm& form,
                                  const SolveOptions& options);

// Midpoint of each column's finite box (lower or 0, upper or lower + 1).
std::vector<double> compute_start_point(const std::vector<double>& lower, const std::vector<double>& upper);
std::vector<double> normalize_lower_bounds(const std::vector<double>& bounds);
std::vector<double> normalize_upper_bounds(const std::vector<double>& bounds);

// IPOPT's return status, compared whole.
SolveStatus ipopt_status_from_text(std::string_view text);

}  // namespace kx::solve
