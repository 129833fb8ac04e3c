// The data of a Result (a solver's output with the model's names and copies)
// and the bodies of its solve-layer methods.
#pragma once
#include <string>
#include <vector>

#include "../binding/binding.h"
#include "../expr/constraint.h"
#include "../model/model_state.h"
#include "solver_output.h"

namespace kx::solve {

struct ResultData {
  SolverOutput output;
  std::vector<std::string> var_names;                 // every variable, index order
  std::vector<expr::LinConstraint> constraint_copy;   // only Model.solve fills it
  std::vector<model::VarRecord> variable_copy;        // only Model.solve fills it
};

struct PyResult {
  ResultData data;
  static binding::ClassDef define();  // with the module entry, in classes.cpp
};

inline binding::Ref make_result(ResultData d) { return binding::PyClass<PyResult>::create(PyResult{std::move(d)}); }

binding::Ref result_status(PyResult& self);
binding::Ref result_objective(PyResult& self);
binding::Ref result_solve_time(PyResult& self);
binding::Ref result_solver(PyResult& self);
binding::Ref result_iterations(PyResult& self);
binding::Ref result_nodes(PyResult& self);
binding::Ref result_gap(PyResult& self);
binding::Ref result_is_optimal(PyResult& self);
binding::Ref result_value(PyResult& self, binding::Args& args);
binding::Ref result_values(PyResult& self);
binding::Ref result_primals(PyResult& self);
binding::Ref result_var_names_list(PyResult& self);
binding::Ref result_duals(PyResult& self);
binding::Ref result_basis(PyResult& self);
binding::Ref result_repr(PyObject* obj);

}  // namespace kx::solve
