// Which solver path answers a model: the default choice, the relaxation
// shortcut for integer models and the dispatch on the solver name.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "../model/model_state.h"
#include "../model/standard_form.h"
#include "solve_options.h"
#include "solver_output.h"

namespace kx::solve {

// True when a nonlinear constraint or a Nonlinear objective holds a
// nonlinear term: the models only the nonlinear IPOPT adapter solves whole.
bool has_nonlinear_terms(const model::ModelState& state);

// The lower-cased solver name: `solver` when given (full Unicode
// lower-casing), else the default for the model's cones and problem type.
std::string choose_default_solver(const model::ModelState& state, const std::optional<std::string>& solver);

// For an integer model of at most 4000 columns and a name that allows it:
// HiGHS on the continuous relaxation, accepted when optimal, integral within
// 1e-6 and, once rounded, within 1e-6 of every row and column bound. Every
// error of the attempt is discarded.
std::optional<SolverOutput> try_lp_relaxation(const model::StandardForm& form, const SolveOptions& options,
                                              const std::string& name);

// The path the name selects (HiGHS for every name no other path claims).
// `slsqp_iteration_cap` is present exactly when a time limit was given.
SolverOutput dispatch(const std::string& name, const model::StandardForm& form, const SolveOptions& options,
                      const model::ModelState& state, std::optional<int64_t> slsqp_iteration_cap);

}  // namespace kx::solve
