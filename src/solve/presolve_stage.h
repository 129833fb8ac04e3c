// The presolve stage of Model.solve: the requested stages run on the form,
// the report line is kept for the interpreter's standard error, and the duals
// of the shrunk problem are put back on the model's rows.
#pragma once
#include <optional>
#include <string>

#include "../model/standard_form.h"
#include "presolve.h"
#include "solve_options.h"
#include "solver_output.h"

namespace kx::solve {

struct PresolveStage {
  std::optional<RowElimination> rows;  // set when rows were removed
  // The report line, when rows went and `verbose` is set. Written by
  // write_report once the model's lock is released: sys.stderr may be any
  // Python object, whose write may use any Model.
  std::string report;
  // Line the solver's duals up with the model's constraints again.
  void restore(SolverOutput& out) const;
};

PresolveStage run_presolve(model::StandardForm& form, const SolveOptions& options);

// The report line to sys.stderr, when there is one; keeps a pending error.
void write_report(const std::string& report) noexcept;

}  // namespace kx::solve
