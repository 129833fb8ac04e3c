// Objective, constraints and cones of a Model, and its problem type.
#include <string>

#include "../expr/python_expr.h"
#include "python_model.h"

namespace kx::model {

using binding::Args;
using binding::Ref;
using expr::Operand;
using expr::OperandKind;

// Objective::from_operand: a copy of the operand's value (trees shared).
Objective objective_from(PyObject* obj) {
  Operand o = expr::classify(obj);
  switch (o.kind) {
    case OperandKind::kVar: {
      expr::Expr e;
      e.terms.append_absent(o.var, 1.0);
      return e;
    }
    case OperandKind::kExpr: return *o.expr;
    case OperandKind::kQuad: return *o.quad;
    case OperandKind::kNl:
      if (o.nl->has_nonlinear()) return *o.nl;
      return o.nl->linear;
    case OperandKind::kNumber: {
      expr::Expr e;
      e.constant = o.number;
      return e;
    }
    case OperandKind::kOther: break;
  }
  binding::raise_value_error(expr::text::kObjective);
}

namespace {

// A Var carries only its index, so one of another model can name a variable
// this model lacks; stored, it would break every later solve and export.
// Called under the lock, before anything is stored.
void require_own_vars(const ModelState& s, std::optional<VarIndex> largest) {
  if (largest && *largest >= s.variables.size())
    binding::raise_value_error("variable index " + std::to_string(*largest) +
                               " is not a variable of this model (num_vars is " +
                               std::to_string(s.variables.size()) + "); was it made by another Model?");
}

Ref set_objective(PyModel& self, Args& args, bool maximize) {
  Objective objective = objective_from(args.get(0));
  const std::optional<VarIndex> largest = largest_index(objective);
  with_state(self, [&](ModelState& s) {
    require_own_vars(s, largest);
    s.objective = std::move(objective);
    s.maximize = maximize;
  });
  return binding::none();
}

// Variable indices of a list of Var, for the cone methods.
std::vector<VarIndex> var_indices(Args& args, size_t i) {
  return args.convert(i, [](PyObject* list) {
    return binding::to_list(list, [](PyObject* item) {
      const expr::VarHandle* v = expr::as_var(item);
      if (!v) binding::raise_cannot_convert(item, "Var");
      return v->index;
    });
  });
}

// A checked cone appended to its list; its position in that list.
Ref store_cone(PyModel& self, std::vector<VarIndex> cone, std::vector<std::vector<VarIndex>> ModelState::*list) {
  const std::optional<VarIndex> largest = largest_index(cone);
  size_t position = with_state(self, [&](ModelState& s) {
    require_own_vars(s, largest);
    (s.*list).push_back(std::move(cone));
    return (s.*list).size() - 1;
  });
  return binding::from_u64(position);
}

}  // namespace

Ref model_minimize(PyModel& self, Args& args) { return set_objective(self, args, false); }
Ref model_maximize(PyModel& self, Args& args) { return set_objective(self, args, true); }

Ref model_add(PyModel& self, Args& args) {
  const expr::PyConstraint& c = binding::PyClass<expr::PyConstraint>::argument(args, 0);
  std::optional<std::string> name = args.opt_str(1);
  expr::ConstraintRecord copy = c.value;
  const std::optional<VarIndex> largest = largest_index(copy);
  with_state(self, [&](ModelState& s) {
    require_own_vars(s, largest);
    s.add_constraint(std::move(copy), std::move(name));
  });
  return binding::none();
}

Ref model_add_soc_cone(PyModel& self, Args& args) {
  std::vector<VarIndex> cone = var_indices(args, 0);
  if (cone.size() < 2)
    binding::raise_value_error(
        "add_soc_cone: need at least 2 variables [head, x_1, \xe2\x80\xa6]; the cone imposes head >= "
        "||(x_1,\xe2\x80\xa6)||_2.");
  return store_cone(self, std::move(cone), &ModelState::soc_cones);
}

Ref model_add_psd_cone(PyModel& self, Args& args) {
  std::vector<VarIndex> cone = var_indices(args, 0);
  const size_t n = cone.size();
  size_t d = 1;
  while (d * (d + 1) / 2 < n) ++d;
  if (n == 0 || d * (d + 1) / 2 != n)
    binding::raise_value_error(
        "add_psd_cone: entry count must equal d(d+1)/2 for some d>=1 (upper-triangle, column-major svec "
        "of a symmetric matrix).");
  return store_cone(self, std::move(cone), &ModelState::psd_cones);
}

Ref model_problem_type(PyModel& self) {
  ProblemType t = with_state(self, [](ModelState& s) { return problem_type_of(s); });
  return binding::from_str(problem_type_text(t));
}

}  // namespace kx::model
