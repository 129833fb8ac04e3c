// The HiGHS adapter: a StandardForm solved through highspy into a
// SolverOutput, the loading shared with PersistentHighs, and the guard around
// HiGHS's process-wide thread pool.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "../binding/binding.h"
#include "../model/standard_form.h"
#include "solve_options.h"
#include "solver_output.h"

namespace kx::solve {

// Build, load, run and read back one HiGHS solve; the form's matrix goes to
// HiGHS (see load_highs_columns_and_rows). Python errors of the package
// propagate as binding::PyError.
SolverOutput solve_with_highs(model::StandardForm&& form, const SolveOptions& options);

// Add the form's columns (with their integrality) and rows to a Highs object
// in one bulk call; `numpy` is the imported numpy module. The form's vectors
// are handed to HiGHS without a copy: afterwards col_starts, row_indices and
// matrix_values are empty and every other field is as it was. A form HiGHS
// refuses raises ValueError naming the call and, where it can be told, the
// offending row or column and value (the form's vectors may then be empty).
void load_highs_columns_and_rows(PyObject* highs, PyObject* numpy, model::StandardForm&& form);

// Pass the form's Hessian (when it has entries) to a Highs object as the
// adapter does; `numpy` is the imported numpy module. Refused: ValueError.
void pass_highs_hessian(PyObject* highs, PyObject* numpy, const model::StandardForm& form);

// The shape of a `basis` option: the lengths of its col_status and
// row_status, with its repr. Absent when it lacks either list or a length
// cannot be read (None, an object of another kind): HiGHS is handed it as
// before, and highspy refuses what is no HighsBasis.
std::optional<BasisShape> read_basis_shape(PyObject* basis);

// A basis HiGHS is given must have one status per column and per row of the
// form it solves. HiGHS refuses one of another shape with a status the
// adapter ignores, so the solve would start without it and without a word;
// on a form without rows it reads a short one out of bounds and crashes.
// Raises ValueError naming both counts (`model_rows`, the model's own, tells
// the rows presolve removed). Nothing is checked when the shape cannot be
// told.
void refuse_misfit_basis(const SolveOptions& options, const model::StandardForm& form, uint64_t model_rows);

// What a highspy call answered. HighsStatus is kError (-1), kOk (0) or
// kWarning (1); an answer that is no integer counts as kOk.
enum class HighsCallStatus { kOk, kWarning, kError };
HighsCallStatus highs_call_status(PyObject* answer);

// A float as a message shows it: the shortest text that reads back.
std::string highs_value_text(double v);

// setOptionValue(name, value) through a looked-up setOptionValue. A value
// HiGHS refuses (kError; it would keep its default) raises ValueError naming
// the caller's option `keyword` (HiGHS's `name` when null) and the value.
void set_highs_option(PyObject* set_fn, const char* name, binding::Ref value, const char* keyword = nullptr);

// The options both HiGHS paths take, each when given, in this order:
// time_limit, mip_rel_gap (the option gap), then threads after
// guard_highs_thread_count.
void set_highs_limits(PyObject* highs, PyObject* set_fn, std::optional<double> time_limit,
                      std::optional<double> gap, std::optional<uint32_t> threads);

// Give the next run() of a Highs object `limit` seconds of its own, however
// long its earlier runs took. HiGHS's LP and QP solvers compare the option
// time_limit with the object's run clock, which adds up over all its runs
// and which highspy cannot reset: the option becomes the clock's reading
// plus `limit` (as HiGHS's MIP solver sets the limit of its own LP runs).
// The MIP solver itself reads a clock each run starts afresh: with integer
// columns, and for an infinite limit, the option stays as set.
void set_highs_run_limit(PyObject* highs, double limit, bool integer);

// Record a requested thread count; reset HiGHS's scheduler when it cannot
// serve the new count (warning on standard error when that is impossible).
// Never fails.
void guard_highs_thread_count(PyObject* highs, uint32_t requested);

// The SolveStatus of getModelStatus()'s lower-cased text, tested in order;
// PersistentHighs reads no iteration limit (it shows as unknown). With
// `threads` (the run's explicit count), a run HiGHS refused for its thread
// count raises ValueError naming the option.
SolveStatus highs_model_status(PyObject* highs, bool with_iteration_limit,
                               std::optional<uint32_t> threads = std::nullopt);

// After a run with out.status set: the objective (offset added, sign turned
// back for a maximised model), the column values and, when asked, the row
// duals in the model's own sense. Nothing is read without a point: at a time
// limit, a point only when HiGHS says its primal solution is feasible.
void read_highs_point(PyObject* highs, double obj_offset, bool maximize, bool with_duals, SolverOutput& out);

// Whether HiGHS's info primal_solution_status is kSolutionStatusFeasible (2).
// A time limit hit before a feasible point leaves a point that breaks rows
// (or zeros and a placeholder objective): no solution.
bool highs_primal_feasible(PyObject* highs);

// Every path that runs HiGHS calls this just before run(): once a scheduler
// exists with the default count, a first explicit count needs a reset too.
void note_highs_run() noexcept;

}  // namespace kx::solve
