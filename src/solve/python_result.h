// The data of a Result (a solver's output with the model's names and copies)
// and its Python class.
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
  static binding::ClassDef define();
};

inline binding::Ref make_result(ResultData d) { return binding::PyClass<PyResult>::create(PyResult{std::move(d)}); }

}  // namespace kx::solve
