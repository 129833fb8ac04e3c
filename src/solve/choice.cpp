// Solver choice: default names by cones and problem type, the relaxation
// shortcut, the name-to-path table and what each path leaves out.
#include "choice.h"

#include <algorithm>
#include <cmath>

#include "../binding/binding.h"
#include "clarabel.h"
#include "highs.h"
#include "interrupt.h"
#include "ipopt.h"
#include "model_checks.h"
#include "osqp.h"
#include "py_call.h"
#include "slsqp.h"

namespace kx::solve {

using binding::Ref;

namespace {

constexpr uint64_t kShortcutMaxCols = 4000;
constexpr double kIntegralityTol = 1e-6;
// HiGHS's MIP feasibility tolerance, taken on the row activity itself.
constexpr double kFeasibilityTol = 1e-6;

bool shortcut_excluded(const std::string& name) {
  return name == "scipy" || name == "slsqp" || name == "ipopt" || name == "clarabel" || name == "osqp";
}

// Rounding moves an integer column by up to 1e-6, which a large coefficient
// turns into a large violation: the rounded point must itself satisfy every
// column bound and row. Comparisons are false for NaN, which fails.
bool satisfies_bounds_and_rows(const model::StandardForm& f, const std::vector<double>& x) {
  if (x.size() != f.num_cols) return false;
  for (size_t j = 0; j < x.size(); ++j)
    if (!(x[j] >= f.col_lower[j] - kFeasibilityTol && x[j] <= f.col_upper[j] + kFeasibilityTol)) return false;
  std::vector<double> activity(f.num_rows, 0.0);
  for (size_t j = 0; j < x.size(); ++j)
    for (int32_t k = f.col_starts[j]; k < f.col_starts[j + 1]; ++k)
      activity[static_cast<size_t>(f.row_indices[k])] += f.matrix_values[k] * x[j];
  for (size_t r = 0; r < activity.size(); ++r)
    if (!(activity[r] >= f.row_lower[r] - kFeasibilityTol && activity[r] <= f.row_upper[r] + kFeasibilityTol))
      return false;
  return true;
}

bool has_quadratic_objective(const model::StandardForm& f) {
  if (!f.hessian) return false;
  for (double v : f.hessian->values)
    if (v != 0.0) return true;  // HiGHS solves a Hessian of zeros as linear
  return false;
}

}  // namespace

bool has_nonlinear_terms(const model::ModelState& s) {
  for (const expr::NlConstraint& c : s.nonlinear_constraints)
    if (c.expr.has_nonlinear()) return true;
  const auto* obj = std::get_if<expr::NlExpr>(&s.objective);
  return obj != nullptr && obj->has_nonlinear();
}

std::string choose_default_solver(const model::ModelState& s, const std::optional<std::string>& solver) {
  if (solver) return binding::to_str(binding::lower_text(binding::from_str(*solver).get()).get());
  if (!s.soc_cones.empty() || !s.psd_cones.empty()) return "clarabel";
  switch (model::problem_type_of(s)) {
    case model::ProblemType::kQP: return "osqp";
    case model::ProblemType::kNLP: return "ipopt";
    default: return "highs";
  }
}

std::optional<SolverOutput> try_lp_relaxation(const model::StandardForm& form, const SolveOptions& options,
                                              const std::string& name) {
  if (!form.has_integer_column() || form.num_cols > kShortcutMaxCols || shortcut_excluded(name))
    return std::nullopt;
  model::StandardForm relaxed = form;
  relaxed.integrality.assign(relaxed.integrality.size(), 0u);
  SolverOutput out;
  try {
    out = solve_with_highs(std::move(relaxed), options);
  } catch (const binding::PyError&) {
    if (signal_exception_pending()) throw;  // a signal handler's exception (TimeoutError) ends the solve
    binding::clear_ordinary_error();
    return std::nullopt;
  }
  if (out.status != SolveStatus::kOptimal || !out.primals) return std::nullopt;
  std::vector<double>& x = *out.primals;
  const size_t cols = std::min(x.size(), form.integrality.size());
  for (size_t k = 0; k < cols; ++k) {
    if (form.integrality[k] == 0) continue;
    const double r = std::round(x[k]);  // halves away from zero
    if (std::isnan(x[k]) || std::fabs(x[k] - r) > kIntegralityTol) return std::nullopt;
  }
  for (size_t k = 0; k < cols; ++k)
    if (form.integrality[k] != 0) x[k] = std::round(x[k]);
  if (!satisfies_bounds_and_rows(form, x)) return std::nullopt;
  out.duals.reset();
  out.nodes = 0;
  out.gap = 0.0;
  return out;
}

Path path_for(const std::string& name, const model::ModelState& state) {
  if (name == "osqp") return Path::kOsqp;
  if (name == "scipy" || name == "slsqp") return Path::kSlsqp;
  if (name == "ipopt") return has_nonlinear_terms(state) ? Path::kIpoptNonlinear : Path::kIpopt;
  if (name == "clarabel") return Path::kClarabel;
  return Path::kHighs;
}

const char* path_name(Path path) {
  switch (path) {
    case Path::kOsqp: return "OSQP";
    case Path::kSlsqp: return "SciPy/SLSQP";
    case Path::kIpopt:
    case Path::kIpoptNonlinear: return "Ipopt";
    case Path::kClarabel: return "Clarabel";
    default: return "HiGHS";
  }
}

LeftOut left_out(Path path, const model::ModelState& s, const model::StandardForm& form, bool integral_answer) {
  LeftOut out;
  if (path != Path::kIpoptNonlinear) {
    const auto* obj = std::get_if<expr::NlExpr>(&s.objective);
    out.nonlinear_objective = obj != nullptr && obj->has_nonlinear();
    // Also a member without nonlinear terms: the standard form has no row for it.
    out.nonlinear_constraints = !s.nonlinear_constraints.empty();
  }
  out.cones = path != Path::kClarabel && (!s.soc_cones.empty() || !s.psd_cones.empty());
  if (form.has_integer_column() && !integral_answer) {
    out.integrality = path != Path::kHighs;
    out.miqp = path == Path::kHighs && has_quadratic_objective(form);
  }
  return out;
}

SolverOutput dispatch(Path path, model::StandardForm&& form, const SolveOptions& options,
                      const model::ModelState& state, std::optional<int64_t> slsqp_iteration_cap) {
  switch (path) {
    case Path::kOsqp: return solve_with_osqp(form, options);
    case Path::kSlsqp: return solve_with_slsqp(form, options, slsqp_iteration_cap);
    case Path::kIpopt: return solve_with_ipopt(form, options);
    case Path::kIpoptNonlinear: return solve_nlp_with_ipopt(state, form, options);
    case Path::kClarabel: return solve_with_clarabel(form, options);
    default: return solve_with_highs(std::move(form), options);
  }
}

SolverOutput run_chosen_path(const model::ModelState& state, model::StandardForm&& form,
                             const SolveOptions& options, const std::optional<std::string>& solver,
                             std::optional<int64_t> slsqp_iteration_cap) {
  const std::string name = choose_default_solver(state, solver);
  const Path path = path_for(name, state);
  if (auto answer = try_lp_relaxation(form, options, name)) {
    warn_left_out(path_name(path), left_out(path, state, form, true));
    return std::move(*answer);
  }
  warn_left_out(path_name(path), left_out(path, state, form));
  return dispatch(path, std::move(form), options, state, slsqp_iteration_cap);
}

}  // namespace kx::solve
