// HiGHS adapter: the calls on highspy in their fixed order, the status table
// and the thread-count guard.
#include "highs.h"

#include <atomic>
#include <string>
#include <string_view>

#include "arrays.h"
#include "interrupt.h"
#include "py_call.h"

namespace kx::solve {

using binding::check;
using binding::PyError;
using binding::Ref;

namespace {

// The thread count the last solve (or PersistentHighs) asked for; -1 before
// the first request in the process.
std::atomic<int64_t> g_highs_thread_count{-1};
// Whether HiGHS has run in this process, so that its scheduler exists.
std::atomic<bool> g_highs_ran{false};

using py::attr;
using py::call;
using py::call_method;
using py::drop_error;
using py::perf_counter;

Ref f64(double v) { return binding::from_f64(v); }
Ref i64(int64_t v) { return binding::from_i64(v); }
Ref text(const std::string& s) { return binding::from_str(s); }

// Element 1 of what getInfoValue returns for `name` (element 0 is HiGHS's status).
Ref info_value(PyObject* highs, const char* name) {
  Ref pair = call_method(highs, "getInfoValue", text(name));
  return Ref::steal(PySequence_GetItem(pair.get(), 1));
}

// A counter that cannot be read counts as zero.
uint64_t info_count(PyObject* highs, const char* name) {
  try {
    Ref v = info_value(highs, name);
    return binding::to_u64(v.get());
  } catch (const PyError&) {
    drop_error();
    return 0;
  }
}

double info_float_or_zero(PyObject* highs, const char* name) {
  try {
    Ref v = info_value(highs, name);
    return binding::to_f64(v.get());
  } catch (const PyError&) {
    drop_error();
    return 0.0;
  }
}

// The status table, tested in order on the lower-cased status text.
SolveStatus status_from_text(std::string_view s) {
  auto has = [&](std::string_view w) { return s.find(w) != std::string_view::npos; };
  if (has("optimal")) return SolveStatus::kOptimal;
  if (has("infeasible") && has("unbounded")) return SolveStatus::kInfeasibleOrUnbounded;
  if (has("infeasible")) return SolveStatus::kInfeasible;
  if (has("unbounded")) return SolveStatus::kUnbounded;
  if (has("time_limit") || has("timelimit")) return SolveStatus::kTimeLimit;
  if (has("iteration_limit") || has("iterationlimit")) return SolveStatus::kIterationLimit;
  return SolveStatus::kUnknown;
}

void set_option(PyObject* set_fn, const char* name, Ref value) { call(set_fn, text(name), std::move(value)); }

void set_options(PyObject* highs, const SolveOptions& o) {
  Ref set_fn = attr(highs, "setOptionValue");
  if (!o.verbose) set_option(set_fn.get(), "output_flag", binding::py_bool(false));
  if (o.time_limit) set_option(set_fn.get(), "time_limit", f64(*o.time_limit));
  if (o.gap) set_option(set_fn.get(), "mip_rel_gap", f64(*o.gap));
  if (o.threads) {
    guard_highs_thread_count(highs, *o.threads);
    set_option(set_fn.get(), "threads", i64(*o.threads));
  }
  if (o.solver_method) set_option(set_fn.get(), "solver", text(*o.solver_method));
  if (o.run_crossover) set_option(set_fn.get(), "run_crossover", text(*o.run_crossover));
  if (o.parallel) set_option(set_fn.get(), "parallel", text(*o.parallel));
  if (o.simplex_scale_strategy) set_option(set_fn.get(), "simplex_scale_strategy", i64(*o.simplex_scale_strategy));
  if (!o.presolve) set_option(set_fn.get(), "presolve", text("off"));
}

void pass_hessian(PyObject* highspy, PyObject* highs, const Numpy& np, const model::StandardForm& f) {
  const model::HessianCsc& h = *f.hessian;
  Ref triangular = attr(attr(highspy, "HessianFormat").get(), "kTriangular");
  Ref starts = Numpy::astype_int32(np.array(std::span<const int32_t>(h.col_starts)).get());
  Ref rows = Numpy::astype_int32(np.array(std::span<const int32_t>(h.row_indices)).get());
  Ref values = np.array(std::span<const double>(h.values));
  call_method(highs, "passHessian", binding::from_u64(f.num_cols), binding::from_u64(h.values.size()),
              std::move(triangular), std::move(starts), std::move(rows), std::move(values));
}

// A MIP start of every column. highspy takes column values through its
// (count, indices, values) overload; a bare value array is refused.
void set_warm_start(PyObject* highs, const Numpy& np, const std::vector<double>& values) {
  try {
    std::vector<uint64_t> index(values.size());
    for (size_t j = 0; j < index.size(); ++j) index[j] = j;
    Ref idx = np.array(int_list(std::span<const uint64_t>(index)).get());
    Ref val = np.array(std::span<const double>(values));
    call_method(highs, "setSolution", binding::from_u64(values.size()), std::move(idx), std::move(val));
  } catch (const PyError&) {
    drop_error();
  }
}

void set_basis(PyObject* highs, PyObject* basis) {
  try {
    call_method(highs, "setBasis", Ref::borrow(basis));
  } catch (const PyError&) {
    drop_error();
  }
}

}  // namespace

void note_highs_run() noexcept { g_highs_ran.store(true); }

std::string highs_status_text(PyObject* highs) {
  Ref status = call_method(highs, "getModelStatus");
  Ref shown = Ref::steal(PyObject_CallMethod(status.get(), "__str__", nullptr));
  if (!PyUnicode_Check(shown.get())) binding::raise_cannot_convert(shown.get(), "PyString");
  Ref lowered = Ref::steal(PyObject_CallMethod(shown.get(), "lower", nullptr));
  return binding::to_str(lowered.get());
}

void read_highs_point(PyObject* highs, double obj_offset, bool maximize, bool with_duals, SolverOutput& out) {
  if (out.status != SolveStatus::kOptimal && out.status != SolveStatus::kTimeLimit) return;
  Ref v = info_value(highs, "objective_function_value");
  const double value = binding::to_f64(v.get()) + obj_offset;
  Ref solution = call_method(highs, "getSolution");
  // A time limit reached before any point was found leaves zeros in
  // col_value and a placeholder objective: neither is a solution.
  if (out.status != SolveStatus::kOptimal && !highs_holds_point(solution.get())) return;
  // HiGHS minimised the negated objective of a maximised model.
  out.objective = maximize ? -value : value;
  out.primals = read_floats(attr(solution.get(), "col_value").get());
  if (!with_duals) return;
  std::vector<double> duals = read_floats(attr(solution.get(), "row_dual").get());
  // HiGHS's duals are rates of its own (minimised) objective; a maximised
  // model's objective moves the other way.
  if (maximize)
    for (double& d : duals) d = 0.0 - d;
  out.duals = std::move(duals);
}

bool highs_holds_point(PyObject* solution) {
  PyObject* flag = PyObject_GetAttrString(solution, "value_valid");
  if (flag == nullptr) {
    drop_error();
    return true;
  }
  const int valid = PyObject_IsTrue(flag);
  Py_DECREF(flag);
  if (valid < 0) {
    drop_error();
    return true;
  }
  return valid != 0;
}

void pass_highs_hessian(PyObject* highs, PyObject* numpy, const model::StandardForm& f) {
  if (!f.hessian || f.hessian->values.empty()) return;
  Ref highspy = import_module("highspy");
  pass_hessian(highspy.get(), highs, Numpy(Ref::borrow(numpy)), f);
}

void guard_highs_thread_count(PyObject* highs, uint32_t requested) {
  const int64_t previous = g_highs_thread_count.exchange(static_cast<int64_t>(requested));
  // The scheduler is built by the first run with the count in force then;
  // HiGHS refuses a later run whose count differs from it. Before any
  // explicit count that is HiGHS's default, 0.
  const int64_t in_force = previous < 0 ? 0 : previous;
  const bool scheduler_differs = static_cast<int64_t>(requested) != in_force;
  const bool scheduler_exists = previous >= 1 || g_highs_ran.load();
  if (!scheduler_differs || !scheduler_exists) return;
  PyObject* reset = PyObject_GetAttrString(highs, "resetGlobalScheduler");
  PyObject* answer = reset ? PyObject_CallFunctionObjArgs(reset, Py_True, nullptr) : nullptr;
  Py_XDECREF(reset);
  if (answer != nullptr) {
    Py_DECREF(answer);
    return;
  }
  PyErr_Clear();
  std::string line = "[kerno-opt] warning: HiGHS thread count changed (" + std::to_string(in_force) + " -> " +
                     std::to_string(requested) +
                     ") within this process and resetGlobalScheduler is unavailable; solve may return status "
                     "'unknown'. Keep `threads` uniform per process.\n";
  PySys_WriteStderr("%s", line.c_str());
  if (PyErr_Occurred()) PyErr_Clear();
}

void load_highs_columns_and_rows(PyObject* highs, PyObject* numpy, const model::StandardForm& f) {
  Numpy np(Ref::borrow(numpy));
  const size_t n = static_cast<size_t>(f.num_cols);
  const size_t m = static_cast<size_t>(f.num_rows);
  Ref empty_indices = np.array(Ref::steal(PyList_New(0)).get());
  Ref empty_values = np.array(Ref::steal(PyList_New(0)).get());
  Ref zero = i64(0);

  Ref add_col = attr(highs, "addCol");
  for (size_t j = 0; j < n; ++j)
    call(add_col.get(), f64(f.col_cost[j]), f64(f.col_lower[j]), f64(f.col_upper[j]), zero, empty_indices,
         empty_values);

  if (f.has_integer_column()) {
    Ref highspy = import_module("highspy");
    Ref integer = attr(attr(highspy.get(), "HighsVarType").get(), "kInteger");
    Ref change = attr(highs, "changeColIntegrality");
    for (size_t j = 0; j < n; ++j)
      if (f.integrality[j] != 0) call(change.get(), binding::from_u64(j), integer);
  }

  // Rows from the column-wise matrix: visiting columns in order makes every
  // row's column indices ascend.
  std::vector<size_t> row_starts(m + 1, 0);
  for (int32_t r : f.row_indices) ++row_starts[static_cast<size_t>(r) + 1];
  for (size_t r = 0; r < m; ++r) row_starts[r + 1] += row_starts[r];
  std::vector<size_t> cursor(row_starts.begin(), row_starts.end() - 1);
  std::vector<uint32_t> row_cols(f.row_indices.size());
  std::vector<double> row_vals(f.row_indices.size());
  for (size_t j = 0; j < n; ++j) {
    for (int32_t k = f.col_starts[j]; k < f.col_starts[j + 1]; ++k) {
      size_t& at = cursor[static_cast<size_t>(f.row_indices[static_cast<size_t>(k)])];
      row_cols[at] = static_cast<uint32_t>(j);
      row_vals[at] = f.matrix_values[static_cast<size_t>(k)];
      ++at;
    }
  }

  // One int object per column, shared by every row that uses it.
  std::vector<Ref> col_ints(n);
  Ref add_row = attr(highs, "addRow");
  for (size_t r = 0; r < m; ++r) {
    const size_t begin = row_starts[r], count = row_starts[r + 1] - begin;
    Ref idx_list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(count)));
    Ref val_list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(count)));
    for (size_t k = 0; k < count; ++k) {
      Ref& col = col_ints[row_cols[begin + k]];
      if (!col) col = binding::from_u64(row_cols[begin + k]);
      check(PyList_SetItem(idx_list.get(), static_cast<Py_ssize_t>(k), Ref(col).release()));
      check(PyList_SetItem(val_list.get(), static_cast<Py_ssize_t>(k), f64(row_vals[begin + k]).release()));
    }
    // Named in turn: the order of a call's arguments is not fixed in C++.
    Ref idx = np.array(idx_list.get());
    Ref val = np.array(val_list.get());
    call(add_row.get(), f64(f.row_lower[r]), f64(f.row_upper[r]), binding::from_u64(count), std::move(idx),
         std::move(val));
  }
}

SolverOutput solve_with_highs(const model::StandardForm& f, const SolveOptions& o) {
  Ref time_module = import_module("time");
  const double t0 = perf_counter(time_module.get());
  Ref highspy = import_module("highspy");
  Ref highs = call(attr(highspy.get(), "Highs").get());
  PyObject* h = highs.get();

  set_options(h, o);

  Ref numpy = import_module("numpy");
  load_highs_columns_and_rows(h, numpy.get(), f);
  Numpy np(numpy);

  if (f.hessian && !f.hessian->values.empty()) pass_hessian(highspy.get(), h, np, f);

  const bool integer = f.has_integer_column();
  if (integer && o.warm_start && o.warm_start->size() == f.num_cols) set_warm_start(h, np, *o.warm_start);
  if (o.basis) set_basis(h, o.basis.get());

  note_highs_run();
  run_highs_interruptibly(h);
  const double t1 = perf_counter(time_module.get());

  SolverOutput out;
  out.solve_time = t1 - t0;
  out.status = status_from_text(highs_status_text(h));
  read_highs_point(h, f.obj_offset, f.maximize, !integer, out);
  if (integer && (out.status == SolveStatus::kOptimal || out.status == SolveStatus::kTimeLimit)) {
    out.nodes = info_count(h, "mip_node_count");
    out.gap = info_float_or_zero(h, "mip_gap");
  }
  out.iterations = info_count(h, "simplex_iteration_count");
  out.basis = call_method(h, "getBasis");
  out.solver = "HiGHS";
  return out;
}

}  // namespace kx::solve
