// The Result methods of the solve layer: read-only getters over one solve's
// data, value look-ups and the repr.
#include "python_result.h"

#include "../expr/number_text.h"
#include "../expr/python_expr.h"
#include "../model/variable_range.h"

namespace kx::solve {

using binding::Args;
using binding::Ref;

namespace {

// Each getter that needs a point raises through this when the solver output holds no primals, so
// asking for values of a solve without a point is a ValueError and never an empty list.
[[noreturn]] void no_solution() { binding::raise_value_error("No solution available"); }

// A present optional becomes a Python value through `make`, an absent one becomes None;
// iterations, nodes and gap use it, so a count the solver did not report shows as None, not 0.
template <class T, class F>
Ref optional_or_none(const std::optional<T>& v, F&& make) {
  return v ? make(*v) : binding::none();
}

}  // namespace

Ref result_status(PyResult& self) { return binding::from_str(solve_status_text(self.data.output.status)); }
Ref result_objective(PyResult& self) { return optional_or_none(self.data.output.objective, binding::from_f64); }
Ref result_solve_time(PyResult& self) { return binding::from_f64(self.data.output.solve_time); }
Ref result_solver(PyResult& self) { return binding::from_str(self.data.output.solver); }
Ref result_iterations(PyResult& self) { return optional_or_none(self.data.output.iterations, binding::from_u64); }
Ref result_nodes(PyResult& self) { return optional_or_none(self.data.output.nodes, binding::from_u64); }
Ref result_gap(PyResult& self) { return optional_or_none(self.data.output.gap, binding::from_f64); }
Ref result_is_optimal(PyResult& self) { return binding::py_bool(self.data.output.status == SolveStatus::kOptimal); }

Ref result_value(PyResult& self, Args& args) {
  const expr::PyVar& var = binding::PyClass<expr::PyVar>::argument(args, 0);
  const auto& primals = self.data.output.primals;
  const size_t index = var.value.index;
  // The missing point is checked before the range, so a Var asked of a solve with no point gets
  // "No solution available" even when its index would also be out of range.
  if (!primals) no_solution();
  // A point is there, only not for this Var: say so, as why() does.
  if (index >= primals->size()) binding::raise_value_error(model::variable_out_of_range(index, primals->size()));
  return binding::from_f64((*primals)[index]);
}

// Keys come from var_names and values from primals by position, and the loop stops at the shorter
// of the two, so a length mismatch drops the trailing entries instead of reading past either
// vector; a repeated name keeps the value of its last index.
Ref result_values(PyResult& self) {
  const auto& primals = self.data.output.primals;
  if (!primals) no_solution();
  Ref dict = Ref::steal(PyDict_New());
  const auto& names = self.data.var_names;
  for (size_t i = 0; i < names.size() && i < primals->size(); ++i) {
    Ref key = binding::from_str(names[i]);
    Ref value = binding::from_f64((*primals)[i]);
    binding::check(PyDict_SetItem(dict.get(), key.get(), value.get()));
  }
  return dict;
}

Ref result_primals(PyResult& self) {
  const auto& primals = self.data.output.primals;
  if (!primals) no_solution();
  return binding::from_f64_list(*primals);
}

Ref result_var_names_list(PyResult& self) { return binding::from_str_list(self.data.var_names); }

// Unlike primals, missing duals are not an error: the getter returns None.
Ref result_duals(PyResult& self) {
  const auto& duals = self.data.output.duals;
  return duals ? binding::from_f64_list(*duals) : binding::none();
}

Ref result_basis(PyResult& self) {
  return self.data.output.basis ? self.data.output.basis : binding::none();
}

// The objective part is left out when there is none, so a solve without one reads like
// SolveResult(status=..., solver=..., time=...s).
Ref result_repr(PyObject* obj) {
  const SolverOutput& o = binding::PyClass<PyResult>::value(obj).data.output;
  std::string s = "SolveResult(status=";
  s += solve_status_text(o.status);
  if (o.objective) s += ", objective=" + expr::fixed_text(*o.objective, 6);
  s += ", solver=" + o.solver + ", time=" + expr::fixed_text(o.solve_time, 3) + "s)";
  return binding::from_str(s);
}

}  // namespace kx::solve
