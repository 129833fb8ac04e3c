// The presolve stage between the options and the solver road of Model.solve.
#include "presolve_stage.h"

namespace kx::solve {

PresolveStage run_presolve(model::StandardForm& form, const SolveOptions& options) {
  PresolveStage stage;
  // Clean first, so that the elimination sees the cleaned bounds.
  if (options.scale_cleanup) clean_small_bounds(form);
  if (options.eliminate_redundant) {
    stage.rows = eliminate_redundant_rows(form);
    if (stage.rows && options.verbose) {
      const std::string line = row_elimination_report(*stage.rows);
      PySys_WriteStderr("%s", line.c_str());  // drops its own write errors
    }
  }
  return stage;
}

void PresolveStage::restore(SolverOutput& out) const {
  if (rows && out.duals) duals_on_model_rows(*out.duals, *rows);
}

}  // namespace kx::solve
