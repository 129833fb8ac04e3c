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
  expr::VarIndex k = 0;
  auto see = [&k](expr::VarIndex i) { k = std::max(k, i); };
  auto see_terms = [&](const expr::Expr& e) {
    for (const auto& [i, c] : e.terms) see(i);
  };
  auto see_nl = [&](const expr::NlExpr& n) {
    for (expr::VarIndex i : expr::collect_vars(n)) see(i);
  };
  if (const auto* e = std::get_if<expr::Expr>(&objective)) see_terms(*e);
  if (const auto* q = std::get_if<expr::QuadExpr>(&objective)) {
    see_terms(q->linear);
    for (const expr::QuadTerm& t : q->quad_terms) {
      see(t.i);
      see(t.j);
    }
  }
  if (const auto* n = std::get_if<expr::NlExpr>(&objective)) see_nl(*n);
  for (const expr::ConstraintRecord& c : cs) {
    if (const auto* lin = std::get_if<expr::LinConstraint>(&c))
      see_terms(lin->expr);
    else
      see_nl(std::get<expr::NlConstraint>(c).expr);
  }
  return k;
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
  for (expr::ConstraintRecord& c : constraints) {
    if (auto* lin = std::get_if<expr::LinConstraint>(&c)) {
      state.linear_constraints.push_back(std::move(*lin));
      continue;
    }
    expr::NlConstraint& nl = std::get<expr::NlConstraint>(c);
    if (nl.expr.has_nonlinear()) {
      state.nonlinear_constraints.push_back(std::move(nl));
      continue;
    }
    // As Model.add does: a nonlinear record without a nonlinear term is the
    // linear row it holds, which every path then solves.
    state.linear_constraints.push_back({std::move(nl.name), std::move(nl.expr.linear), nl.rhs, nl.sense});
  }
  const model::StandardForm form = model::build_standard_form(state);

  SolveOptions options;
  binding::Options opts(args.kwargs());
  if (auto v = opts.read("verbose", binding::to_bool)) options.verbose = *v;
  options.time_limit = opts.read("time_limit", binding::to_f64);

  refuse_invalid_data(state);
  // A model with nonlinear terms is solved whole by IPOPT (HiGHS would drop
  // them and answer another problem); a quadratic objective goes to OSQP.
  const Path path = has_nonlinear_terms(state)                               ? Path::kIpoptNonlinear
                    : std::holds_alternative<expr::QuadExpr>(state.objective) ? Path::kOsqp
                                                                              : Path::kHighs;
  warn_left_out(path_name(path), left_out(path, state, form));
  SolverOutput out = dispatch(path, form, options, state, std::nullopt);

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
