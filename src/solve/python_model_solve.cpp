// Model.solve: the keyword options, then the standard form and the solver
// road under the model's lock; the Result object is made after it is released.
#include <cmath>
#include <limits>

#include "../model/python_model.h"
#include "../model/standard_form.h"
#include "choice.h"
#include "highs.h"
#include "model_checks.h"
#include "presolve_stage.h"
#include "python_model_solve.h"
#include "python_result.h"

namespace kx::solve {

using binding::Args;
using binding::PyError;
using binding::Ref;
using model::build_standard_form;
using model::ModelState;
using model::PyModel;
using model::StandardForm;
using model::VarRecord;
using model::with_state;

namespace {

// The options with the two values read beside them.
struct SolveRequest {
  SolveOptions options;
  std::optional<std::string> solver;           // for the solver choice
  std::optional<int64_t> slsqp_iteration_cap;  // time_limit * 100, when given
};

uint32_t to_thread_count(PyObject* v) {
  const int64_t n = binding::to_i64(v);
  if (n < 0 || n > static_cast<int64_t>(std::numeric_limits<uint32_t>::max()))
    binding::raise(PyExc_OverflowError, "out of range integral type conversion attempted");
  return static_cast<uint32_t>(n);
}

// A Result gives a copy of its primal values; a sequence of numbers is read
// as floats; anything else is no warm start, without a message.
std::optional<std::vector<double>> to_warm_start(PyObject* v) {
  if (binding::PyClass<solve::PyResult>::check(v)) {
    binding::BorrowGuard hold(binding::PyClass<solve::PyResult>::header(v), binding::Borrow::kShared);
    return binding::PyClass<solve::PyResult>::value(v).data.output.primals;
  }
  try {
    return binding::to_list(v, binding::to_f64);
  } catch (const PyError&) {
    binding::clear_ordinary_error();
    return std::nullopt;
  }
}

// time_limit * 100 truncated toward zero, saturating; NaN gives 0.
int64_t iteration_cap(double time_limit) {
  const double scaled = time_limit * 100.0;
  if (std::isnan(scaled)) return 0;
  if (scaled >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (scaled <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(scaled);
}

// Keys in their fixed order; reading stops at the first failing conversion.
SolveRequest read_options(PyObject* kwargs) {
  SolveRequest req;
  SolveOptions& o = req.options;
  binding::Options opts(kwargs);
  bool presolve = true;
  o.time_limit = opts.read("time_limit", binding::to_f64);
  solve::refuse_bad_time_limit(o.time_limit);
  o.gap = opts.read("gap", binding::to_f64);
  if (auto v = opts.read("verbose", binding::to_bool)) o.verbose = *v;
  o.threads = opts.read("threads", to_thread_count);
  req.solver = opts.read("solver", binding::to_str);
  if (PyObject* v = opts.get("warm_start")) o.warm_start = to_warm_start(v);
  if (auto v = opts.read("presolve", binding::to_bool)) presolve = *v;
  o.solver_method = opts.read("solver_method", binding::to_str);
  o.run_crossover = opts.read("run_crossover", binding::to_str);
  o.parallel = opts.read("parallel", binding::to_str);
  if (auto v = opts.read("scale_cleanup", binding::to_bool)) o.scale_cleanup = *v;
  o.simplex_scale_strategy = opts.read("simplex_scale_strategy", binding::to_i32);
  if (auto v = opts.read("eliminate_redundant", binding::to_bool)) o.eliminate_redundant = *v;
  if (PyObject* v = opts.get("basis")) {
    o.basis = Ref::borrow(v);
    o.basis_shape = solve::read_basis_shape(v);
  }
  // A basis hands HiGHS a starting point that its presolve would discard.
  o.presolve = presolve && !o.basis;
  if (o.time_limit) req.slsqp_iteration_cap = iteration_cap(*o.time_limit);
  return req;
}

ResultData assemble(SolverOutput out, const ModelState& s) {
  ResultData d;
  d.output = std::move(out);
  d.var_names.reserve(s.variables.size());
  for (const VarRecord& v : s.variables) d.var_names.push_back(v.name);
  d.constraint_copy = s.linear_constraints;
  d.variable_copy = s.variables;
  return d;
}

}  // namespace

Ref model_solve(PyModel& self, Args& args) {
  // Converted before the lock: an option's own conversion may use another
  // Model, and holding this lock meanwhile could deadlock two threads. For
  // the same reason the presolve report and the left-out warning, which run
  // Python code (sys.stderr, the warning machinery), wait for its release.
  SolveRequest req = read_options(args.kwargs());
  std::string report;
  LeftOutNote omitted;
  ResultData data;
  try {
    data = with_state(self, [&](ModelState& s) {
      StandardForm form = build_standard_form(s);
      solve::refuse_invalid_data(s);
      const solve::PresolveStage presolved = solve::run_presolve(form, req.options);
      report = presolved.report;
      SolverOutput out =
          solve::run_chosen_path(s, std::move(form), req.options, req.solver, req.slsqp_iteration_cap, omitted);
      presolved.restore(out);
      return assemble(std::move(out), s);
    });
  } catch (...) {
    solve::write_report(report);  // the rows went, whatever the path did
    throw;
  }
  solve::write_report(report);
  // After the solve: a filter that makes the warning an error discards the
  // answer, and the error is the call's.
  solve::warn_left_out(omitted);
  return solve::make_result(std::move(data));
}

}  // namespace kx::solve
