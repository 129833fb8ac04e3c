// The presolve stage of Model.solve: the requested stages run on the form,
// the report line goes to the interpreter's standard error, and the duals of
// the shrunk problem are put back on the model's rows.
#pragma once
#include <optional>

#include "../model/standard_form.h"
#include "presolve.h"
#include "solve_options.h"
#include "solver_output.h"

namespace kx::solve {

struct PresolveStage {
  std::optional<RowElimination> rows;  // set when rows were removed
  // Line the solver's duals up with the model's constraints again.
  void restore(SolverOutput& out) const;
};

PresolveStage run_presolve(model::StandardForm& form, const SolveOptions& options);

}  // namespace kx::solve
