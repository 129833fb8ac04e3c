// Which solver path answers a model: the default choice, the relaxation
// shortcut for integer models, the dispatch on the solver name, and what each
// path leaves out of a model.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// The adapters a lower-cased name can select.
enum class Path : uint8_t {
  kHighs,  // "highs" and every name no other path claims
  kOsqp,
  kSlsqp,
  kIpopt,           // the standard form alone
  kIpoptNonlinear,  // also the model's nonlinear objective and constraints
  kClarabel,
};

Path path_for(const std::string& name, const model::ModelState& state);
// The path's solver as a Result names it: "HiGHS", "OSQP", ...
const char* path_name(Path path);

// What a path does not solve as stated. Only Clarabel reads cones, only
// HiGHS reads integrality (and refuses it with a quadratic objective), only
// the nonlinear IPOPT adapter reads nonlinear objectives and constraints.
struct LeftOut {
  bool nonlinear_objective = false;
  bool nonlinear_constraints = false;
  bool cones = false;
  bool integrality = false;
  bool miqp = false;  // HiGHS given integer columns and a quadratic objective

  bool any() const { return nonlinear_objective || nonlinear_constraints || cones || integrality || miqp; }
};

// What the answering path left out, with the path's name, for the caller to
// warn about once the model's lock is released (warn_left_out).
struct LeftOutNote {
  const char* path = "";
  LeftOut what;
};

// `integral_answer`: the answer is a relaxation point already checked to be
// integral and feasible, so integrality was met whatever the path.
LeftOut left_out(Path path, const model::ModelState& state, const model::StandardForm& form,
                 bool integral_answer = false);

// What the relaxation shortcut did: its answer when accepted; whether it
// ran HiGHS at all, for how long (the whole attempt, by time.perf_counter)
// and with how many iterations, when it did.
struct RelaxationAttempt {
  std::optional<SolverOutput> answer;
  bool ran = false;
  double seconds = 0.0;
  uint64_t iterations = 0;
};

// For an integer model of at most 4000 columns and a name that allows it:
// HiGHS on the continuous relaxation, accepted when optimal, integral within
// 1e-6 and, once rounded, within 1e-6 of every row and column bound; its
// objective is then the model's at the rounded point. Every error of the
// attempt is discarded.
RelaxationAttempt try_lp_relaxation(const model::StandardForm& form, const SolveOptions& options,
                                    const std::string& name);

// "infeasible" without a point, objective or duals, 0 iterations: the answer
// given before any package runs when no value can meet the model.
SolverOutput infeasible_at_once(const char* solver);

// Whether an expression is a constant: no linear term, and every nonlinear
// term's coefficient is 0.
bool is_constant(const expr::NlExpr& e);

// The answer for a form without columns, which no solver package is given:
// "optimal" with the constant objective when every row (all without
// entries) holds within HiGHS's feasibility tolerance, "infeasible" when one
// does not. Zero duals when `with_duals`.
SolverOutput answer_without_columns(const std::vector<double>& row_lower, const std::vector<double>& row_upper,
                                    double obj_offset, bool maximize, const char* solver, bool with_duals);

// Run a path. `slsqp_iteration_cap` is present exactly when a time limit was
// given.
SolverOutput dispatch(Path path, model::StandardForm&& form, const SolveOptions& options,
                      const model::ModelState& state, std::optional<int64_t> slsqp_iteration_cap);

// The whole road: the solver name (`solver`, else the default), the
// relaxation shortcut for integer models, then the path the name selects.
// `omitted` receives what the answering path left out; the caller warns
// about it once the model's lock is released. The form is the last load's to
// give away (the shortcut loads a copy).
SolverOutput run_chosen_path(const model::ModelState& state, model::StandardForm&& form,
                             const SolveOptions& options, const std::optional<std::string>& solver,
                             std::optional<int64_t> slsqp_iteration_cap, LeftOutNote& omitted);

}  // namespace kx::solve
