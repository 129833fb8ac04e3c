// The presolve stage between the options and the solver road of Model.solve.
#include "presolve_stage.h"

namespace kx::solve {

PresolveStage run_presolve(model::StandardForm& form, const SolveOptions& options) {
  PresolveStage stage;
  // Clean first, so that the elimination sees the cleaned bounds.
  if (options.scale_cleanup) clean_small_bounds(form);
  if (options.eliminate_redundant) {
    stage.rows = eliminate_redundant_rows(form);
    if (stage.rows && options.verbose) stage.report = row_elimination_report(*stage.rows);
  }
  return stage;
}

void write_report(const std::string& report) noexcept {
  // Drops its own write errors and keeps the pending one.
  if (!report.empty()) PySys_WriteStderr("%s", report.c_str());
}

void PresolveStage::restore(SolverOutput& out) const {
  if (rows && out.duals) duals_on_model_rows(*out.duals, *rows);
}

}  // namespace kx::solve
