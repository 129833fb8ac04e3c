// Solver choice: default names by cones and problem type, the relaxation
// shortcut, the name-to-path table and what each path leaves out.
#include "choice.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "../binding/binding.h"
#include "arrays.h"
#include "clarabel.h"
#include "highs.h"
#include "interrupt.h"
#include "ipopt.h"
#include "osqp.h"
#include "py_call.h"
#include "slsqp.h"

namespace kx::solve {

using binding::Ref;

namespace {

constexpr uint64_t kShortcutMaxCols = 4000;
// HiGHS's default primal feasibility tolerance: how far a row without
// entries, or a bound pair, may miss before no value meets it.
constexpr double kRowTol = 1e-7;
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

// Whether 0 lies in [lower, upper] within the tolerance.
bool zero_meets(double lower, double upper) { return lower <= kRowTol && upper >= -kRowTol; }

// Whether value `v` meets `sense rhs` within the tolerance.
bool constant_meets(double v, expr::Sense sense, double rhs) {
  switch (sense) {
    case expr::Sense::kLe: return v <= rhs + kRowTol;
    case expr::Sense::kGe: return v >= rhs - kRowTol;
    default: return std::fabs(v - rhs) <= kRowTol;
  }
}

// A pair whose lower bound is above its upper one by more than the
// tolerance: no value meets it. One within the tolerance is made a fixed
// pair at its midpoint, which every package takes (OSQP, IPOPT and SciPy
// refuse any crossed pair).
bool cross_or_mend(std::vector<double>& lower, std::vector<double>& upper) {
  for (size_t i = 0; i < lower.size(); ++i) {
    if (!(lower[i] > upper[i])) continue;
    if (lower[i] - upper[i] > kRowTol) return true;
    lower[i] = upper[i] = lower[i] + (upper[i] - lower[i]) * 0.5;
  }
  return false;
}

// IPOPT counts every equality row against its degrees of freedom, also one
// whose terms are all zero, and stops with too few on a solvable model: such
// rows never reach it. Removes them from the form; true when one of them
// breaks (0 is outside its bounds), or a nonlinear constraint without terms
// breaks, so no value meets the model.
bool drop_rows_without_terms(model::StandardForm& f, const model::ModelState& s, bool nonlinear) {
  if (nonlinear)
    for (const expr::NlConstraint& c : s.nonlinear_constraints)
      if (is_constant(c.expr) && !constant_meets(c.expr.linear.constant, c.sense, c.rhs)) return true;
  std::vector<char> has_terms(f.num_rows, 0);
  for (size_t k = 0; k < f.matrix_values.size(); ++k)
    if (f.matrix_values[k] != 0.0) has_terms[static_cast<size_t>(f.row_indices[k])] = 1;
  std::vector<int32_t> new_row(f.num_rows, -1);
  int32_t kept = 0;
  for (size_t r = 0; r < f.num_rows; ++r) {
    if (has_terms[r]) {
      new_row[r] = kept++;
      continue;
    }
    if (!zero_meets(f.row_lower[r], f.row_upper[r])) return true;
  }
  if (static_cast<uint64_t>(kept) == f.num_rows) return false;
  size_t out = 0;
  for (size_t j = 0; j < f.num_cols; ++j) {
    const auto begin = static_cast<size_t>(f.col_starts[j]), end = static_cast<size_t>(f.col_starts[j + 1]);
    f.col_starts[j] = static_cast<int32_t>(out);
    for (size_t k = begin; k < end; ++k) {
      const int32_t r = new_row[static_cast<size_t>(f.row_indices[k])];
      if (r < 0) continue;
      f.row_indices[out] = r;
      f.matrix_values[out] = f.matrix_values[k];
      ++out;
    }
  }
  f.col_starts[f.num_cols] = static_cast<int32_t>(out);
  f.row_indices.resize(out);
  f.matrix_values.resize(out);
  size_t at = 0;
  for (size_t r = 0; r < f.num_rows; ++r) {
    if (new_row[r] < 0) continue;
    f.row_lower[at] = f.row_lower[r];
    f.row_upper[at] = f.row_upper[r];
    ++at;
  }
  f.row_lower.resize(at);
  f.row_upper.resize(at);
  f.num_rows = at;
  return false;
}

}  // namespace

bool is_constant(const expr::NlExpr& e) {
  if (!e.linear.terms.empty()) return false;
  for (const expr::NlTerm& t : e.nl_terms)
    if (t.coef != 0.0) return false;
  return true;
}

SolverOutput infeasible_at_once(const char* solver) {
  SolverOutput out;
  out.solver = solver;
  out.iterations = 0;
  out.status = SolveStatus::kInfeasible;
  return out;
}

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

RelaxationAttempt try_lp_relaxation(const model::StandardForm& form, const SolveOptions& options,
                                    const std::string& name) {
  RelaxationAttempt attempt;
  if (!form.has_integer_column() || form.num_cols > kShortcutMaxCols || shortcut_excluded(name)) return attempt;
  model::StandardForm relaxed = form;
  relaxed.integrality.assign(relaxed.integrality.size(), 0u);
  Ref time_module = import_module("time");
  const double t0 = py::perf_counter(time_module.get());
  attempt.ran = true;
  SolverOutput out;
  bool failed = false;
  try {
    out = solve_with_highs(std::move(relaxed), options);
  } catch (const binding::PyError&) {
    if (signal_exception_pending()) throw;  // a signal handler's exception (TimeoutError) ends the solve
    binding::clear_ordinary_error();
    failed = true;
  }
  attempt.seconds = py::perf_counter(time_module.get()) - t0;
  if (failed) return attempt;
  attempt.iterations = out.iterations.value_or(0);
  if (out.status != SolveStatus::kOptimal || !out.primals) return attempt;
  std::vector<double>& x = *out.primals;
  const size_t cols = std::min(x.size(), form.integrality.size());
  for (size_t k = 0; k < cols; ++k) {
    if (form.integrality[k] == 0) continue;
    const double r = std::round(x[k]);  // halves away from zero
    if (std::isnan(x[k]) || std::fabs(x[k] - r) > kIntegralityTol) return attempt;
  }
  for (size_t k = 0; k < cols; ++k)
    if (form.integrality[k] != 0) x[k] = std::round(x[k]);
  if (!satisfies_bounds_and_rows(form, x)) return attempt;
  // The answer is the rounded point: its objective, not the relaxation's
  // (rounding by 1e-6 moves a large cost's term far).
  const double minimised = form.objective_at(x);
  out.objective = form.maximize ? -minimised : minimised;
  out.duals.reset();
  out.nodes = 0;
  out.gap = 0.0;
  attempt.answer = std::move(out);
  return attempt;
}

SolverOutput answer_without_columns(const std::vector<double>& row_lower, const std::vector<double>& row_upper,
                                    double obj_offset, bool maximize, const char* solver, bool with_duals) {
  // Judged within HiGHS's feasibility tolerance, as a row with entries is.
  for (size_t r = 0; r < row_lower.size(); ++r)
    if (!zero_meets(row_lower[r], row_upper[r])) return infeasible_at_once(solver);
  SolverOutput out;
  out.solver = solver;
  out.iterations = 0;
  out.status = SolveStatus::kOptimal;
  out.objective = maximize ? -obj_offset : obj_offset;
  out.primals = std::vector<double>{};
  if (with_duals) out.duals = std::vector<double>(row_lower.size(), 0.0);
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
  // Without columns no package has anything to solve (HiGHS answers
  // "unknown", OSQP and SLSQP fail): the rows decide. The nonlinear IPOPT
  // adapter still evaluates the model's constant nonlinear parts itself.
  if (form.num_cols == 0 && path != Path::kIpoptNonlinear)
    return answer_without_columns(form.row_lower, form.row_upper, form.obj_offset, form.maximize, path_name(path),
                                  path == Path::kHighs || path == Path::kOsqp);
  if ((path == Path::kIpopt || path == Path::kIpoptNonlinear) &&
      drop_rows_without_terms(form, state, path == Path::kIpoptNonlinear))
    return infeasible_at_once(path_name(path));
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
                             std::optional<int64_t> slsqp_iteration_cap, LeftOutNote& omitted) {
  const std::string name = choose_default_solver(state, solver);
  const Path path = path_for(name, state);
  // Before any answer, whether HiGHS runs or not: a misfit is the caller's.
  if (path == Path::kHighs) refuse_misfit_basis(options, form, state.linear_constraints.size());
  omitted.path = path_name(path);
  // A bound pair no value meets is answered here, whichever path was chosen:
  // OSQP, IPOPT and SciPy fail on one instead of answering.
  if (cross_or_mend(form.col_lower, form.col_upper) || cross_or_mend(form.row_lower, form.row_upper)) {
    omitted.what = left_out(path, state, form);
    return infeasible_at_once(path_name(path));
  }
  RelaxationAttempt attempt = try_lp_relaxation(form, options, name);
  if (attempt.answer) {
    omitted.what = left_out(path, state, form, true);
    return std::move(*attempt.answer);
  }
  omitted.what = left_out(path, state, form);
  // The time limit is the whole solve's: the full solve gets what the
  // relaxation left, nothing left ends the solve here, and the time spent
  // counts both runs.
  SolveOptions rest = options;
  if (attempt.ran && rest.time_limit) {
    const double left = *rest.time_limit - attempt.seconds;
    if (left <= 0.0) {
      // As HiGHS reports a MIP stopped before its first node: no incumbent.
      SolverOutput out;
      out.status = SolveStatus::kTimeLimit;
      out.solver = path_name(path);
      out.iterations = attempt.iterations;
      out.nodes = 0;
      out.gap = std::numeric_limits<double>::infinity();
      out.solve_time = attempt.seconds;
      return out;
    }
    rest.time_limit = left;
  }
  SolverOutput out = dispatch(path, std::move(form), rest, state, slsqp_iteration_cap);
  out.solve_time += attempt.seconds;
  return out;
}

}  // namespace kx::solve
