// The Result methods infeasibility_report, sensitivity, why and why_detail:
// argument and result conversion around the plain diagnostics.
#include "python_diagnostics.h"

#include <initializer_list>

#include "../expr/python_expr.h"
#include "../solve/result.h"
#include "iis.h"
#include "sensitivity.h"
#include "why.h"

namespace kx::diagnostics {

using binding::Args;
using binding::Ref;
using solve::PyResult;
using solve::ResultData;

namespace {

constexpr const char* kNoModelData = "No model data stored \u2014 use Model.solve() for diagnostics";

Ref tuple_of(std::initializer_list<Ref> items) {
  Ref t = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
  Py_ssize_t i = 0;
  for (const Ref& item : items) {
    Ref own = item;
    binding::check(PyTuple_SetItem(t.get(), i++, own.release()));  // steals
  }
  return t;
}

Ref new_list() { return Ref::steal(PyList_New(0)); }
void append(const Ref& list, const Ref& item) { binding::check(PyList_Append(list.get(), item.get())); }
void set_item(const Ref& dict, const char* key, const Ref& value) {
  binding::check(PyDict_SetItemString(dict.get(), key, value.get()));
}

Ref price_list(const std::vector<ShadowPrice>& prices) {
  Ref list = new_list();
  for (const ShadowPrice& p : prices)
    append(list, tuple_of({binding::from_u64(p.index), binding::from_str(p.name), binding::from_f64(p.dual)}));
  return list;
}

template <class T, class F>
Ref list_of(const std::vector<T>& items, F&& make) {
  Ref list = new_list();
  for (const T& item : items) append(list, make(item));
  return list;
}

const std::vector<double>& primals_or_raise(const ResultData& d) {
  if (!d.output.primals) binding::raise_value_error("No solution available");
  return *d.output.primals;
}

// The stored copies and the solution must cover the variable; beyond them no
// report can be built, so the call is refused rather than reading past.
WhyReport explain(const ResultData& d, Args& args, bool need_constraints) {
  const expr::PyVar& var = binding::PyClass<expr::PyVar>::argument(args, 0);
  const std::vector<double>& primals = primals_or_raise(d);
  if (need_constraints && d.constraint_copy.empty()) binding::raise_value_error(kNoModelData);
  const expr::VarIndex k = var.value.index;
  if (auto refusal = why_refusal(k, primals, d.variable_copy)) binding::raise_value_error(*refusal);
  return explain_variable(k, primals, d.constraint_copy, d.variable_copy);
}

Ref result_infeasibility_report(PyResult& self) {
  const ResultData& d = self.data;
  if (d.constraint_copy.empty()) binding::raise_value_error(kNoModelData);
  const InfeasibilityReport r = infeasibility_report(d.constraint_copy, d.variable_copy);
  Ref dict = Ref::steal(PyDict_New());
  set_item(dict, "constraint_indices", list_of(r.constraint_indices, [](size_t i) { return binding::from_u64(i); }));
  set_item(dict, "constraint_names", binding::from_str_list(r.constraint_names));
  set_item(dict, "explanation", binding::from_str(r.explanation));
  set_item(dict, "suggestions", binding::from_str_list(r.suggestions));
  set_item(dict, "num_constraints", binding::from_u64(r.constraint_indices.size()));
  return dict;
}

Ref result_sensitivity(PyResult& self) {
  const ResultData& d = self.data;
  const auto& primals = d.output.primals;
  const auto& duals = d.output.duals;
  const SensitivityReport r = sensitivity_report(primals ? &*primals : nullptr, duals ? &*duals : nullptr,
                                                 d.constraint_copy, d.variable_copy);
  Ref dict = Ref::steal(PyDict_New());
  set_item(dict, "shadow_prices", price_list(r.shadow_prices));
  set_item(dict, "most_impactful", price_list(r.most_impactful));
  set_item(dict, "active_constraints", list_of(r.active_constraints, [](const ActiveConstraint& a) {
             return tuple_of({binding::from_u64(a.index), binding::from_str(a.name)});
           }));
  set_item(dict, "variable_bounds", list_of(r.variable_bounds, [](const VariableBound& b) {
             return tuple_of({binding::from_str(b.name), binding::from_str(bound_status_text(b.status))});
           }));
  return dict;
}

Ref result_why(PyResult& self, Args& args) {
  return binding::from_str(explain(self.data, args, /*need_constraints=*/true).explanation);
}

Ref result_why_detail(PyResult& self, Args& args) {
  const WhyReport r = explain(self.data, args, /*need_constraints=*/false);
  Ref dict = Ref::steal(PyDict_New());
  set_item(dict, "variable", binding::from_str(r.variable));
  set_item(dict, "value", binding::from_f64(r.value));
  set_item(dict, "bound_status", binding::from_str(bound_status_text(r.bound_status)));
  set_item(dict, "explanation", binding::from_str(r.explanation));
  set_item(dict, "binding_constraints", list_of(r.binding, [](const BindingConstraint& b) {
             return tuple_of({binding::from_u64(b.index),
                              binding::from_str(b.name ? *b.name : "c" + std::to_string(b.index))});
           }));
  return dict;
}

}  // namespace

void add_result_diagnostics(binding::ClassDef& c) {
  c.method_noargs<result_infeasibility_report>("infeasibility_report", "($self)",
                                               "Compute the Irreducible Infeasible Subsystem.\n"
                                               "Only meaningful when status is \"infeasible\".")
      .method_noargs<result_sensitivity>("sensitivity", "($self)",
                                         "Get sensitivity analysis: shadow prices, active constraints, bound status.")
      .method<result_why>("why", "($self, var)", "Explain why a variable has its current value at the optimum.")
      .method<result_why_detail>("why_detail", "($self, var)", "Get detailed \"why\" report as a dict.");
}

}  // namespace kx::diagnostics
