// The Clarabel path: the whole model in conic form (linear rows, finite
// bounds, second-order and positive-semidefinite cones) for clarabel.
#pragma once
#include <string_view>

#include "../model/standard_form.h"
#include "solve_options.h"
#include "solver_output.h"

namespace kx::solve {

// Reads only `verbose` and `time_limit`; integrality is not read.
SolverOutput solve_with_clarabel(const model::StandardForm& form, const SolveOptions& options);

// Clarabel's status text (the repr of its status), tested by substrings.
SolveStatus clarabel_status_from_text(std::string_view text);

}  // namespace kx::solve
