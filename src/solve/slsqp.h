// The SciPy SLSQP path: the standard form handed to scipy.optimize.minimize
// with an objective evaluated from a fixed lambda text.
#pragma once
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "../model/standard_form.h"
#include "solve_options.h"
#include "solver_output.h"

namespace kx::solve {

// `iteration_cap` is present exactly when a time limit was given; nothing
// else of the options is read.
SolverOutput solve_with_slsqp(const model::StandardForm& form, const SolveOptions& options,
                              std::optional<int64_t> iteration_cap);

// One (lower, upper) pair per column, non-finite bounds as the infinities.
std::vector<std::pair<double, double>> make_bound_pairs(const std::vector<double>& lower,
                                                        const std::vector<double>& upper);

}  // namespace kx::solve
