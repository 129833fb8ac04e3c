// The HiGHS adapter: a StandardForm solved through highspy into a
// SolverOutput, the loading shared with PersistentHighs, and the guard around
// HiGHS's process-wide thread pool.
#pragma once
#include <cstdint>
#include <string>

#include "../binding/binding.h"
#include "../model/standard_form.h"
#include "solve_options.h"
#include "solver_output.h"

namespace kx::solve {

// Build, load, run and read back one HiGHS solve. Python errors of the
// package propagate as binding::PyError.
SolverOutput solve_with_highs(const model::StandardForm& form, const SolveOptions& options);

// Add the form's columns (with their integrality) and rows to a Highs object;
// `numpy` is the imported numpy module.
void load_highs_columns_and_rows(PyObject* highs, PyObject* numpy, const model::StandardForm& form);

// Pass the form's Hessian (when it has entries) to a Highs object as the
// adapter does; `numpy` is the imported numpy module.
void pass_highs_hessian(PyObject* highs, PyObject* numpy, const model::StandardForm& form);

// Record a requested thread count; reset HiGHS's scheduler when it cannot
// serve the new count (warning on standard error when that is impossible).
// Never fails.
void guard_highs_thread_count(PyObject* highs, uint32_t requested);

// The lower-cased text of getModelStatus(), for each caller's status table.
std::string highs_status_text(PyObject* highs);

// After a run with out.status set: the objective (offset added, sign turned
// back for a maximised model), the column values and, when asked, the row
// duals in the model's own sense. Nothing is read without a point.
void read_highs_point(PyObject* highs, double obj_offset, bool maximize, bool with_duals, SolverOutput& out);

// Whether a solution object carries a point: highspy's value_valid flag
// (true when the object has none). A time limit hit before any point leaves
// zeros and a placeholder objective, which are no solution.
bool highs_holds_point(PyObject* solution);

// Every path that runs HiGHS calls this just before run(): once a scheduler
// exists with the default count, a first explicit count needs a reset too.
void note_highs_run() noexcept;

}  // namespace kx::solve
