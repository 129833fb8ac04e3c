// minimize and maximize: a one-call solve of an objective and a list of
// constraints over a temporary model of free variables x0 ... xk.
#include <algorithm>
#include <limits>
#include <string>

#include "../expr/python_expr.h"
#include "../model/python_model.h"
#include "../model/standard_form.h"
#include "choice.h"
#include "model_checks.h"
#include "python_quick_solve.h"
#include "python_result.h"

namespace kx::solve {

using binding::Args;
using binding::Ref;

namespace {

std::vector<expr::ConstraintRecord> to_constraints(Args& args, size_t i) {
  if (!args.given_not_none(i)) return {};
  return args.convert(i, [](PyObject* list) {
    return binding::to_list(list, [](PyObject* item) {
      const auto* c = binding::PyClass<expr::PyConstraint>::cast(item);
      if (c == nullptr) binding::raise_cannot_convert(item, "Constraint");
      return c->value;
    });
  });
}

// The largest variable index the objective and the constraints use (0 when
// they use none).
expr::VarIndex largest_index(const model::Objective& objective, const std::vector<expr::ConstraintRecord>& cs) {
  std::optional<expr::VarIndex> k = model::largest_index(objective);
  for (const expr::ConstraintRecord& c : cs)
    if (const auto i = model::largest_index(c)) k = std::max(k.value_or(*i), *i);
  return k.value_or(0);
}

Ref quick_solve(Args& args, bool maximize) {
  std::vector<expr::ConstraintRecord> constraints = to_constraints(args, 1);
  model::ModelState state("quick_model");
  model::Objective objective = model::objective_from(args.get(0));

  const expr::VarIndex k = largest_index(objective, constraints);
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (uint64_t i = 0; i <= k; ++i)
    state.add_var("x" + std::to_string(i), model::VarKind::kContinuous, -kInf, kInf);
  state.objective = std::move(objective);
  state.maximize = maximize;
  for (expr::ConstraintRecord& c : constraints) state.add_constraint(std::move(c));
  model::StandardForm form = model::build_standard_form(state);

  SolveOptions options;
  binding::Options opts(args.kwargs());
  if (auto v = opts.read("verbose", binding::to_bool)) options.verbose = *v;
  options.time_limit = opts.read("time_limit", binding::to_f64);
  refuse_bad_time_limit(options.time_limit);

  refuse_invalid_data(state);
  // The default choice of Model.solve: every variable is continuous and
  // there are no cones, so a model with nonlinear terms goes whole to IPOPT,
  // a quadratic objective to OSQP and the rest to HiGHS, without the
  // relaxation shortcut.
  LeftOutNote omitted;
  SolverOutput out = run_chosen_path(state, std::move(form), options, std::nullopt, std::nullopt, omitted);
  // After the solve, as Model.solve warns: a filter that makes it an error
  // discards the answer.
  warn_left_out(omitted);

  ResultData data;
  data.output = std::move(out);
  data.var_names.reserve(state.variables.size());
  for (model::VarRecord& v : state.variables) data.var_names.push_back(std::move(v.name));
  return make_result(std::move(data));
}

}  // namespace

Ref minimize(Args& args) { return quick_solve(args, false); }
Ref maximize(Args& args) { return quick_solve(args, true); }

}  // namespace kx::solve
