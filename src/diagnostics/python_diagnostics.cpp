// Model.validate and the Result methods infeasibility_report, sensitivity,
// why and why_detail: argument and result conversion around the plain
// diagnostics.
#include "python_diagnostics.h"

#include <initializer_list>

#include "../expr/python_expr.h"
#include "../model/python_model.h"
#include "../solve/python_result.h"
#include "iis.h"
#include "sensitivity.h"
#include "validate.h"
#include "why.h"

namespace kx::diagnostics {

using binding::Args;
using binding::Ref;
using solve::PyResult;
using solve::ResultData;

namespace {

// Refusal text for calls that need the result's stored constraint copy and find it empty.
constexpr const char* kNoModelData = "No model data stored \u2014 use Model.solve() for diagnostics";

// Builds a tuple in the given order, e.g. {index, name, dual} gives (index, name, dual).
Ref tuple_of(std::initializer_list<Ref> items) {
  Ref t = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
  Py_ssize_t i = 0;
  for (const Ref& item : items) {
    Ref own = item;
    // PyTuple_SetItem steals the reference it is handed, so each item goes in through the local
    // Ref own, released here, and the const item in the list is left as it was.
    binding::check(PyTuple_SetItem(t.get(), i++, own.release()));  // steals
  }
  return t;
}

Ref new_list() { return Ref::steal(PyList_New(0)); }
// PyList_Append and PyDict_SetItemString do not steal, so the caller's Refs keep their own
// references.
void append(const Ref& list, const Ref& item) { binding::check(PyList_Append(list.get(), item.get())); }
void set_item(const Ref& dict, const char* key, const Ref& value) {
  binding::check(PyDict_SetItemString(dict.get(), key, value.get()));
}

// One (index, name, dual) tuple per price, in the order given; used for both shadow_prices and
// most_impactful.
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

// A result whose solve gave no primal vector is refused with ValueError before any index is read.
const std::vector<double>& primals_or_raise(const ResultData& d) {
  if (!d.output.primals) binding::raise_value_error("No solution available");
  return *d.output.primals;
}

// The stored copies and the solution must cover the variable; beyond them no
// report can be built, so the call is refused rather than reading past.
WhyReport explain(const ResultData& d, Args& args, bool need_constraints) {
  const expr::PyVar& var = binding::PyClass<expr::PyVar>::argument(args, 0);
  const std::vector<double>& primals = primals_or_raise(d);
  // Only why needs the constraint copy; why_detail passes false and can run with an empty copy.
  if (need_constraints && d.constraint_copy.empty()) binding::raise_value_error(kNoModelData);
  const expr::VarIndex k = var.value.index;
  // When why_refusal yields a message it becomes a ValueError, so explain_variable runs only on an
  // index the checks accept.
  if (auto refusal = why_refusal(k, primals, d.variable_copy)) binding::raise_value_error(*refusal);
  return explain_variable(k, primals, d.constraint_copy, d.variable_copy);
}

}  // namespace

Ref result_infeasibility_report(PyResult& self) {
  const ResultData& d = self.data;
  // An empty copy is refused even when the model simply had no constraints, since the same test
  // covers both cases.
  if (d.constraint_copy.empty()) binding::raise_value_error(kNoModelData);
  const InfeasibilityReport r = infeasibility_report(d.constraint_copy, d.variable_copy);
  Ref dict = Ref::steal(PyDict_New());
  set_item(dict, "constraint_indices", list_of(r.constraint_indices, [](size_t i) { return binding::from_u64(i); }));
  set_item(dict, "constraint_names", binding::from_str_list(r.constraint_names));
  set_item(dict, "explanation", binding::from_str(r.explanation));
  set_item(dict, "suggestions", binding::from_str_list(r.suggestions));
  // num_constraints is the kept count; it is 0, with the explanation "No infeasible subsystem
  // found.", when the whole set passes the propagation test.
  set_item(dict, "num_constraints", binding::from_u64(r.constraint_indices.size()));
  return dict;
}

Ref result_sensitivity(PyResult& self) {
  const ResultData& d = self.data;
  const auto& primals = d.output.primals;
  const auto& duals = d.output.duals;
  // Missing primals or duals go in as null, which leaves their parts of the report empty: no duals
  // gives empty shadow_prices and most_impactful, and no primals gives empty active_constraints
  // and variable_bounds. No stored copy is required here.
  const SensitivityReport r = sensitivity_report(primals ? &*primals : nullptr, duals ? &*duals : nullptr,
                                                 d.constraint_copy, d.variable_copy);
  Ref dict = Ref::steal(PyDict_New());
  set_item(dict, "shadow_prices", price_list(r.shadow_prices));
  set_item(dict, "most_impactful", price_list(r.most_impactful));
  set_item(dict, "active_constraints", list_of(r.active_constraints, [](const ActiveConstraint& a) {
             return tuple_of({binding::from_u64(a.index), binding::from_str(a.name)});
           }));
  set_item(dict, "variable_bounds", list_of(r.variable_bounds, [](const VariableBound& b) {
             // Each bound entry pairs the variable name with a status word such as "at_lower" or
             // "fixed".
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
             // An unnamed binding constraint is shown as "c" plus its index, e.g. index 3 gives
             // "c3".
             return tuple_of({binding::from_u64(b.index),
                              binding::from_str(b.name ? *b.name : "c" + std::to_string(b.index))});
           }));
  return dict;
}

Ref model_validate(model::PyModel& self) {
  // validate_model runs on the model's state inside with_state, and each issue becomes a dict with
  // severity, category and message.
  auto issues = model::with_state(self, [](model::ModelState& s) { return validate_model(s); });
  // The list is made at full length, so every slot must be filled in the loop before it is
  // returned.
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(issues.size())));
  for (size_t i = 0; i < issues.size(); ++i) {
    Ref d = Ref::steal(PyDict_New());
    Ref severity = binding::from_str(severity_text(issues[i].severity));
    Ref category = binding::from_str(issues[i].category);
    Ref message = binding::from_str(issues[i].message);
    binding::check(PyDict_SetItemString(d.get(), "severity", severity.get()));
    binding::check(PyDict_SetItemString(d.get(), "category", category.get()));
    binding::check(PyDict_SetItemString(d.get(), "message", message.get()));
    // PyList_SetItem steals d's reference and fills slot i of the presized list.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), d.release());
  }
  return list;
}

}  // namespace kx::diagnostics
