// The OSQP adapter: a StandardForm solved as a convex QP, with the variable
// bounds as extra constraint rows.
#pragma once
#include <string_view>

#include "../model/standard_form.h"
#include "solve_options.h"
#include "solver_output.h"

namespace kx::solve {

// Reads only `verbose` and `time_limit`; integrality and cones are not
// passed. Python errors of the package propagate as binding::PyError.
SolverOutput solve_with_osqp(const model::StandardForm& form, const SolveOptions& options);

// OSQP's status text, matched whole.
SolveStatus osqp_status_from_text(std::string_view text);

}  // namespace kx::solve
