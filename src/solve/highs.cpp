// HiGHS adapter: the calls on highspy in their fixed order, the status table
// and the thread-count guard.
#include "highs.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "../binding/cache.h"
#include "arrays.h"
#include "interrupt.h"
#include "model_checks.h"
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
    binding::clear_ordinary_error();
    return 0;
  }
}

double info_float_or_zero(PyObject* highs, const char* name) {
  try {
    Ref v = info_value(highs, name);
    return binding::to_f64(v.get());
  } catch (const PyError&) {
    binding::clear_ordinary_error();
    return 0.0;
  }
}

// The status table, tested in order on the lower-cased status text.
SolveStatus status_from_text(std::string_view s, bool with_iteration_limit) {
  auto has = [&](std::string_view w) { return s.find(w) != std::string_view::npos; };
  if (has("optimal")) return SolveStatus::kOptimal;
  if (has("infeasible") && has("unbounded")) return SolveStatus::kInfeasibleOrUnbounded;
  if (has("infeasible")) return SolveStatus::kInfeasible;
  if (has("unbounded")) return SolveStatus::kUnbounded;
  if (has("time_limit") || has("timelimit")) return SolveStatus::kTimeLimit;
  if (with_iteration_limit && (has("iteration_limit") || has("iterationlimit"))) return SolveStatus::kIterationLimit;
  return SolveStatus::kUnknown;
}

void set_options(PyObject* highs, const SolveOptions& o) {
  Ref set_fn = attr(highs, "setOptionValue");
  PyObject* set = set_fn.get();
  if (!o.verbose) set_highs_option(set, "output_flag", binding::py_bool(false));
  set_highs_limits(highs, set, o.time_limit, o.gap, o.threads);
  if (o.solver_method) set_highs_option(set, "solver", text(*o.solver_method), "solver_method");
  if (o.run_crossover) set_highs_option(set, "run_crossover", text(*o.run_crossover));
  if (o.parallel) set_highs_option(set, "parallel", text(*o.parallel));
  if (o.simplex_scale_strategy) set_highs_option(set, "simplex_scale_strategy", i64(*o.simplex_scale_strategy));
  if (!o.presolve) set_highs_option(set, "presolve", text("off"));
}

void pass_hessian(PyObject* highspy, PyObject* highs, const Numpy& np, const model::StandardForm& f) {
  const model::HessianCsc& h = *f.hessian;
  Ref triangular = attr(attr(highspy, "HessianFormat").get(), "kTriangular");
  Ref starts = Numpy::astype_int32(np.array(std::span<const int32_t>(h.col_starts)).get());
  Ref rows = Numpy::astype_int32(np.array(std::span<const int32_t>(h.row_indices)).get());
  Ref values = np.array(std::span<const double>(h.values));
  Ref answer = call_method(highs, "passHessian", binding::from_u64(f.num_cols), binding::from_u64(h.values.size()),
                           std::move(triangular), std::move(starts), std::move(rows), std::move(values));
  if (highs_call_status(answer.get()) == HighsCallStatus::kError)
    binding::raise_value_error("HiGHS passHessian refused the quadratic objective");
}

// HiGHS's default limits (its options infinite_bound and large_matrix_value,
// which the module never changes): a bound beyond the first is infinite, and
// a coefficient at or beyond the second, infinite or not a number in a bound,
// makes HiGHS refuse the whole model.
constexpr double kHighsInfiniteBound = 1e20;
constexpr double kHighsLargeMatrixValue = 1e15;

// The first bound pair HiGHS refuses, as "<what> <index> has the <side> bound <value>".
std::optional<std::string> refused_bound(const char* what, std::span<const double> lower,
                                         std::span<const double> upper) {
  for (size_t i = 0; i < lower.size(); ++i) {
    const double lo = lower[i], up = upper[i];
    const char* side = nullptr;
    double value = 0.0;
    if (std::isnan(lo) || lo >= kHighsInfiniteBound) {
      side = "lower";
      value = lo;
    } else if (std::isnan(up) || up <= -kHighsInfiniteBound) {
      side = "upper";
      value = up;
    }
    if (side != nullptr)
      return std::string(what) + " " + std::to_string(i) + " has the " + side + " bound " + highs_value_text(value);
  }
  return std::nullopt;
}

// passModel's arrays, and the values the refusal detail reads (the form gave
// its vectors away: the arrays keep them alive).
struct ModelArrays {
  Ref cost, col_lower, col_upper, row_lower, row_upper, starts, index, value, integrality;
  std::span<const double> col_lower_v, col_upper_v, row_lower_v, row_upper_v;
  std::span<const int32_t> col_starts_v, row_indices_v;
  std::span<const double> values_v;
};

// Why HiGHS refused a form, where the module can tell; empty otherwise.
std::string refused_form_detail(const ModelArrays& a) {
  if (auto col = refused_bound("column", a.col_lower_v, a.col_upper_v)) return ": " + *col;
  if (auto row = refused_bound("row", a.row_lower_v, a.row_upper_v)) return ": " + *row;
  for (size_t j = 0; j + 1 < a.col_starts_v.size(); ++j) {
    for (int32_t k = a.col_starts_v[j]; k < a.col_starts_v[j + 1]; ++k) {
      const double v = a.values_v[static_cast<size_t>(k)];
      if (!(std::fabs(v) < kHighsLargeMatrixValue) && !std::isnan(v))
        return ": row " + std::to_string(a.row_indices_v[static_cast<size_t>(k)]) + " has the coefficient " +
               highs_value_text(v) + " for column " + std::to_string(j);
    }
  }
  return "";
}

void pass_model(PyObject* highs, uint64_t num_cols, uint64_t num_rows, const ModelArrays& a) {
  // One passModel call takes the column-wise matrix as the form holds it: no
  // transpose, no Python object per entry, and HiGHS checks the model once.
  // (Measured faster than addCols + changeColsIntegrality + addRows.)
  constexpr int64_t kColwise = 1;   // MatrixFormat.kColwise
  constexpr int64_t kMinimize = 1;  // ObjSense.kMinimize
  Ref fn = attr(highs, "passModel");
  Ref answer = call(fn.get(), binding::from_u64(num_cols), binding::from_u64(num_rows),
                    binding::from_u64(a.values_v.size()), i64(kColwise), i64(kMinimize), f64(0.0), Ref(a.cost),
                    Ref(a.col_lower), Ref(a.col_upper), Ref(a.row_lower), Ref(a.row_upper), Ref(a.starts),
                    Ref(a.index), Ref(a.value), Ref(a.integrality));
  // A warning (tiny coefficients dropped, say) leaves a model to solve.
  if (highs_call_status(answer.get()) == HighsCallStatus::kError)
    binding::raise_value_error("HiGHS passModel refused the model" + refused_form_detail(a));
}

// passModel cannot be told "no integrality" from Python (an array always
// arrives as a pointer), and an all-continuous one makes every verbose run
// log "No semi-integer/integer variables in model with non-empty
// integrality". HiGHS drops its integrality once a change leaves no integer
// column, so marking one column continuous leaves the LP without any.
void drop_highs_integrality(PyObject* highs, uint64_t num_cols) {
  if (num_cols == 0) return;
  Ref highspy = import_module("highspy");
  Ref continuous = attr(attr(highspy.get(), "HighsVarType").get(), "kContinuous");
  Ref answer = call_method(highs, "changeColIntegrality", i64(0), std::move(continuous));
  if (highs_call_status(answer.get()) == HighsCallStatus::kError)
    binding::raise_value_error("HiGHS changeColIntegrality refused to mark column 0 continuous");
}

// A form's vector given away to an array's owner, which shares it.
template <class T>
std::shared_ptr<std::vector<T>> give(std::vector<T>& v) {
  auto held = std::make_shared<std::vector<T>>(std::move(v));
  v.clear();
  return held;
}

// The vector back from the arrays once they are dropped: moved when nothing
// else holds it, copied when a package kept an array (its memory stays the
// array's).
template <class T>
void take_back(std::shared_ptr<std::vector<T>> held, std::vector<T>& into) {
  if (held.use_count() == 1)
    into = std::move(*held);
  else
    into.assign(held->begin(), held->end());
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
    binding::clear_ordinary_error();
  }
}

void set_basis(PyObject* highs, PyObject* basis) {
  try {
    call_method(highs, "setBasis", Ref::borrow(basis));
  } catch (const PyError&) {
    binding::clear_ordinary_error();
  }
}

// The lower-cased text of a status, as its own __str__ and lower() give it.
std::string shown_status_text(PyObject* status) {
  Ref shown = Ref::steal(PyObject_CallMethod(status, "__str__", nullptr));
  if (!PyUnicode_Check(shown.get())) binding::raise_cannot_convert(shown.get(), "PyString");
  Ref lowered = binding::lower_text(shown.get(), binding::LowerBy::kOwnMethod);
  return binding::to_str(lowered.get());
}

// highspy's status enum shows the same text for the same value in a
// process: each text is made once per value (making it costs more than the
// rest of reading a tiny LP's status). Any other status object, like a
// package's stand-in, is shown every time.
constinit binding::ProcessCache<Ref> g_status_enum;  // highspy's enum, once seen
constinit binding::ProcessCache<std::string, long> g_status_texts;

// Whether a class's __module__ is `module`: how highspy's own classes are
// told from a stand-in's.
bool defined_in(PyObject* type, const char* module) {
  PyObject* found = PyObject_GetAttrString(type, "__module__");
  if (found == nullptr) {
    binding::clear_ordinary_error();
    return false;
  }
  const bool same = PyUnicode_Check(found) && PyUnicode_CompareWithASCIIString(found, module) == 0;
  Py_DECREF(found);
  return same;
}

bool is_highspy_enum(PyObject* type) {
  return defined_in(type, "highspy._core") && PyObject_HasAttrString(type, "__index__") == 1;
}

std::string model_status_text(PyObject* status) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(status));
  std::optional<Ref> known = g_status_enum.find();
  if (!known && is_highspy_enum(type)) known = g_status_enum.insert({}, Ref::borrow(type));
  if (!known || known->get() != type) return shown_status_text(status);
  Ref index = Ref::steal(PyNumber_Index(status));
  const long value = PyLong_AsLong(index.get());
  if (value == -1 && PyErr_Occurred()) throw PyError{};
  return g_status_texts.get(value, [&] { return shown_status_text(status); });
}

}  // namespace

void note_highs_run() noexcept { g_highs_ran.store(true); }

SolveStatus highs_model_status(PyObject* highs, bool with_iteration_limit, std::optional<uint32_t> threads) {
  Ref status = call_method(highs, "getModelStatus");
  const std::string text = model_status_text(status.get());
  // A run HiGHS refuses before it starts leaves the status
  // HighsModelStatus.kNotset. With a loaded, checked model and an
  // explicit count, that refusal is the thread pool's: it serves another
  // count, set by a HiGHS user this module does not see (HiGHS logs
  // "Option 'threads' is set to ... but the scheduler has already been
  // initialized to use ... threads").
  if (threads && (text.find("notset") != std::string::npos || text.find("not set") != std::string::npos))
    raise_invalid_option("threads", binding::from_u64(*threads).get(),
                         "HiGHS did not run: its thread pool in this process serves another count, set by "
                         "another HiGHS user since this module last asked; keep `threads` uniform per process, "
                         "or call highspy.Highs.resetGlobalScheduler(True) before solving");
  return status_from_text(text, with_iteration_limit);
}

HighsCallStatus highs_call_status(PyObject* answer) {
  PyObject* code = PyNumber_Index(answer);
  if (code == nullptr) {
    // No status at all (None, from a package that returns nothing).
    binding::clear_ordinary_error();
    return HighsCallStatus::kOk;
  }
  const long value = PyLong_AsLong(code);
  Py_DECREF(code);
  if (value == -1 && PyErr_Occurred()) binding::clear_ordinary_error();
  if (value < 0) return HighsCallStatus::kError;
  return value > 0 ? HighsCallStatus::kWarning : HighsCallStatus::kOk;
}

std::string highs_value_text(double v) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
  return std::string(buffer, end);
}

void set_highs_option(PyObject* set_fn, const char* name, Ref value, const char* keyword) {
  Ref answer = call(set_fn, text(name), value);
  if (highs_call_status(answer.get()) != HighsCallStatus::kError) return;
  raise_invalid_option(keyword != nullptr ? keyword : name, value.get(),
                       std::string("HiGHS does not take it for its option '") + name + "'");
}

void set_highs_limits(PyObject* highs, PyObject* set_fn, std::optional<double> time_limit, std::optional<double> gap,
                      std::optional<uint32_t> threads) {
  if (time_limit) set_highs_option(set_fn, "time_limit", f64(*time_limit));
  if (gap) set_highs_option(set_fn, "mip_rel_gap", f64(*gap), "gap");
  if (threads) {
    guard_highs_thread_count(highs, *threads);
    set_highs_option(set_fn, "threads", i64(*threads));
  }
}

namespace {

// The length of obj.name, absent when it has no such attribute or no length.
std::optional<uint64_t> status_count(PyObject* obj, const char* name) {
  Ref list = Ref::steal_or_null(PyObject_GetAttrString(obj, name));
  const Py_ssize_t n = list ? PyObject_Size(list.get()) : -1;
  if (n < 0) {
    binding::clear_ordinary_error();
    return std::nullopt;
  }
  return static_cast<uint64_t>(n);
}

std::string counted(uint64_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

}  // namespace

std::optional<BasisShape> read_basis_shape(PyObject* basis) {
  const std::optional<uint64_t> cols = status_count(basis, "col_status");
  if (!cols) return std::nullopt;
  const std::optional<uint64_t> rows = status_count(basis, "row_status");
  if (!rows) return std::nullopt;
  // A repr that fails must not fail a basis that fits.
  Ref shown = Ref::steal_or_null(PyObject_Repr(basis));
  if (!shown) binding::clear_ordinary_error();
  return BasisShape{*cols, *rows, shown ? binding::to_str(shown.get()) : "<" + binding::type_name(basis) + " object>"};
}

void refuse_misfit_basis(const SolveOptions& options, const model::StandardForm& form, uint64_t model_rows) {
  if (!options.basis_shape) return;
  const BasisShape& b = *options.basis_shape;
  if (b.cols == form.num_cols && b.rows == form.num_rows) return;
  std::string why = "it holds statuses for " + counted(b.cols, "column") + " and " + counted(b.rows, "row") +
                    ", but HiGHS is given " + counted(form.num_cols, "column") + " and " +
                    counted(form.num_rows, "row");
  if (model_rows > form.num_rows)
    why += " (eliminate_redundant removed " + std::to_string(model_rows - form.num_rows) + " of the model's " +
           counted(model_rows, "row") + ")";
  raise_invalid_option("basis", b.shown, why);
}

void set_highs_run_limit(PyObject* highs, double limit, bool integer) {
  if (integer || std::isinf(limit)) return;
  Ref clock = call_method(highs, "getRunTime");
  const double elapsed = binding::to_f64(clock.get());
  Ref set_fn = attr(highs, "setOptionValue");
  set_highs_option(set_fn.get(), "time_limit", f64(elapsed + limit));
}

void read_highs_point(PyObject* highs, double obj_offset, bool maximize, bool with_duals, SolverOutput& out) {
  if (out.status != SolveStatus::kOptimal && out.status != SolveStatus::kTimeLimit) return;
  Ref v = info_value(highs, "objective_function_value");
  const double value = binding::to_f64(v.get()) + obj_offset;
  // A time limit reached before a feasible point was found leaves a point
  // that breaks rows (or zeros and a placeholder objective): no solution.
  if (out.status != SolveStatus::kOptimal && !highs_primal_feasible(highs)) return;
  Ref solution = call_method(highs, "getSolution");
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

bool highs_primal_feasible(PyObject* highs) {
  constexpr int64_t kSolutionStatusFeasible = 2;
  Ref v = info_value(highs, "primal_solution_status");
  return binding::to_i64(v.get()) == kSolutionStatusFeasible;
}

void pass_highs_hessian(PyObject* highs, PyObject* numpy, const model::StandardForm& f) {
  if (!f.hessian || f.hessian->values.empty()) return;
  Ref highspy = import_module("highspy");
  pass_hessian(highspy.get(), highs, Numpy(Ref::borrow(numpy)), f);
}

void guard_highs_thread_count(PyObject* highs, uint32_t requested) {
  const int64_t previous = g_highs_thread_count.exchange(static_cast<int64_t>(requested));
  // The scheduler is built by the first run with the count in force then;
  // HiGHS refuses a later run whose count differs from it. Before the first
  // explicit count the caller may have run highspy with any count, which
  // this module cannot see: that first count always resets.
  const bool first = previous < 0;
  const int64_t in_force = first ? 0 : previous;
  const bool scheduler_differs = static_cast<int64_t>(requested) != in_force;
  const bool scheduler_exists = previous >= 1 || g_highs_ran.load();
  if (!first && (!scheduler_differs || !scheduler_exists)) return;
  PyObject* reset = PyObject_GetAttrString(highs, "resetGlobalScheduler");
  PyObject* answer = reset ? PyObject_CallFunctionObjArgs(reset, Py_True, nullptr) : nullptr;
  Py_XDECREF(reset);
  if (answer != nullptr) {
    Py_DECREF(answer);
    return;
  }
  // A missing or failing reset is only warned about; Ctrl-C during the reset
  // still ends the call. A first count with no run of this module's before
  // may meet no scheduler at all: no warning then (a refused run still
  // raises, see highs_model_status).
  binding::clear_ordinary_error();
  if (first && !scheduler_exists) return;
  std::string line = "[kerno-opt] warning: HiGHS thread count changed (" + std::to_string(in_force) + " -> " +
                     std::to_string(requested) +
                     ") within this process and resetGlobalScheduler is unavailable; solve may return status "
                     "'unknown'. Keep `threads` uniform per process.\n";
  PySys_WriteStderr("%s", line.c_str());  // drops its own write errors
}

namespace {

// Vectors this short go to HiGHS as copies: copying them costs less than
// giving them to an owner and taking them back.
constexpr size_t kCopiedEntries = 256;

void load_copies(PyObject* highs, const Numpy& np, const model::StandardForm& f) {
  ModelArrays a;
  a.cost = np.copy(std::span<const double>(f.col_cost));
  a.col_lower = np.copy(std::span<const double>(f.col_lower));
  a.col_upper = np.copy(std::span<const double>(f.col_upper));
  a.row_lower = np.copy(std::span<const double>(f.row_lower));
  a.row_upper = np.copy(std::span<const double>(f.row_upper));
  a.starts = np.copy(std::span<const int32_t>(f.col_starts));
  a.index = np.copy(std::span<const int32_t>(f.row_indices));
  a.value = np.copy(std::span<const double>(f.matrix_values));
  a.integrality = np.copy(std::span<const uint32_t>(f.integrality));
  a.col_lower_v = f.col_lower;
  a.col_upper_v = f.col_upper;
  a.row_lower_v = f.row_lower;
  a.row_upper_v = f.row_upper;
  a.col_starts_v = f.col_starts;
  a.row_indices_v = f.row_indices;
  a.values_v = f.matrix_values;
  pass_model(highs, f.num_cols, f.num_rows, a);
}

}  // namespace

void load_highs_columns_and_rows(PyObject* highs, PyObject* numpy, model::StandardForm&& f) {
  Numpy np(Ref::borrow(numpy));
  if (std::max({f.col_cost.size(), f.row_lower.size(), f.col_starts.size(), f.matrix_values.size()}) <=
      kCopiedEntries) {
    load_copies(highs, np, f);
    if (!f.has_integer_column()) drop_highs_integrality(highs, f.num_cols);
    return;
  }
  // Every vector moves into an array's owner instead of being copied, so the
  // hand-off holds the form once; a package that keeps an array keeps its
  // memory alive. Made one after another: the order of a call's arguments is
  // not fixed in C++.
  auto cost = give(f.col_cost);
  auto col_lower = give(f.col_lower);
  auto col_upper = give(f.col_upper);
  auto row_lower = give(f.row_lower);
  auto row_upper = give(f.row_upper);
  auto starts = give(f.col_starts);
  auto index = give(f.row_indices);
  auto value = give(f.matrix_values);
  const bool integer = f.has_integer_column();
  auto integrality = give(f.integrality);
  {
    ModelArrays a;
    a.cost = np.share(cost);
    a.col_lower = np.share(col_lower);
    a.col_upper = np.share(col_upper);
    a.row_lower = np.share(row_lower);
    a.row_upper = np.share(row_upper);
    a.starts = np.share(starts);
    a.index = np.share(index);
    a.value = np.share(value);
    // HiGHS reads one integrality entry per column, also for an LP (see
    // drop_highs_integrality).
    a.integrality = np.share(integrality);
    a.col_lower_v = *col_lower;
    a.col_upper_v = *col_upper;
    a.row_lower_v = *row_lower;
    a.row_upper_v = *row_upper;
    a.col_starts_v = *starts;
    a.row_indices_v = *index;
    a.values_v = *value;
    pass_model(highs, f.num_cols, f.num_rows, a);
  }
  if (!integer) drop_highs_integrality(highs, f.num_cols);
  // The matrix is HiGHS's now; its memory goes with the arrays.
  starts.reset();
  index.reset();
  value.reset();
  take_back(std::move(cost), f.col_cost);
  take_back(std::move(col_lower), f.col_lower);
  take_back(std::move(col_upper), f.col_upper);
  take_back(std::move(row_lower), f.row_lower);
  take_back(std::move(row_upper), f.row_upper);
  take_back(std::move(integrality), f.integrality);
}

namespace {

// A small LP solves on a Highs object an earlier one used: making one costs
// about a third of solving a tiny LP (HiGHS builds every option record,
// highspy its callback table), and clear() leaves it as new for everything
// such a run reads. Not with a time limit or a log: both read HiGHS's run
// clock, which is the object's and never reset. Not for a MIP or a QP,
// whose fixed cost is small beside their work. Only forms this small, so
// that an idle object (which keeps its vectors' capacity) holds little.
constexpr size_t kReusedEntries = 4096;
// Idle objects kept, for solves on several threads at once (one is 80 kB).
constexpr size_t kIdleObjects = 4;

struct IdleHighs {
  Ref type;   // the highspy.Highs class that made it
  Ref highs;
  Ref cell;   // its kept poll's cell (PackageRun::run_highs_kept)
};

bool reusable_run(const model::StandardForm& f, const SolveOptions& o, bool quadratic, bool integer) {
  return !o.verbose && !o.time_limit && !quadratic && !integer && f.num_cols <= kReusedEntries &&
         f.num_rows <= kReusedEntries && f.matrix_values.size() <= kReusedEntries;
}

// Only highspy's own class: clear() must be HiGHS's, which a stand-in may
// lack or do otherwise. The verdict holds its class, so that no other class
// can be born at its address.
struct ReusableVerdict {
  Ref type;
  bool reusable;
};
constinit binding::ProcessCache<ReusableVerdict, PyObject*> g_reusable_types;

bool reusable_type(PyObject* type) {
  return g_reusable_types.get(type, [&] { return ReusableVerdict{Ref::borrow(type), defined_in(type, "highspy.highs")}; })
      .reusable;
}

std::vector<IdleHighs>& idle_highs() {
  // Never destroyed: the interpreter may be gone when statics are.
  static auto* idle = new std::vector<IdleHighs>;
  return *idle;
}

// An idle object of `type`, or null to make a new one. Objects of another
// class (highspy replaced in sys.modules) are dropped.
std::optional<IdleHighs> take_idle(PyObject* type) {
  std::vector<IdleHighs>& idle = idle_highs();
  while (!idle.empty()) {
    IdleHighs found = std::move(idle.back());
    idle.pop_back();
    if (found.type.get() == type) return found;
  }
  return std::nullopt;
}

// Cleared, the object waits for the next small LP; one that cannot be
// cleared is dropped.
void keep_idle(IdleHighs&& entry) {
  std::vector<IdleHighs>& idle = idle_highs();
  if (idle.size() >= kIdleObjects) return;
  PyObject* cleared = PyObject_CallMethod(entry.highs.get(), "clear", nullptr);
  if (cleared == nullptr) {
    binding::clear_ordinary_error();
    return;
  }
  const bool ok = highs_call_status(cleared) != HighsCallStatus::kError;
  Py_DECREF(cleared);
  // Another thread may have filled the list while clear() ran.
  if (ok && idle.size() < kIdleObjects) idle.push_back(std::move(entry));
}

}  // namespace

SolverOutput solve_with_highs(model::StandardForm&& f, const SolveOptions& o) {
  PackageRun package;
  Ref time_module = import_module("time");
  const double t0 = perf_counter(time_module.get());
  Ref highspy = import_module("highspy");
  Ref type = attr(highspy.get(), "Highs");
  const bool quadratic = f.hessian && !f.hessian->values.empty();
  const bool integer = f.has_integer_column();
  const bool reused = reusable_run(f, o, quadratic, integer) && reusable_type(type.get());
  IdleHighs entry;
  if (reused) {
    if (std::optional<IdleHighs> found = take_idle(type.get())) entry = std::move(*found);
  }
  if (!entry.highs) entry = IdleHighs{type, call(type.get()), Ref()};
  PyObject* h = entry.highs.get();

  set_options(h, o);

  Ref numpy = import_module("numpy");
  // Below, only the Hessian, integrality, counts and objective are read.
  load_highs_columns_and_rows(h, numpy.get(), std::move(f));
  Numpy np(numpy);

  if (quadratic) pass_hessian(highspy.get(), h, np, f);

  if (integer && o.warm_start && o.warm_start->size() == f.num_cols) set_warm_start(h, np, *o.warm_start);
  if (o.basis) set_basis(h, o.basis.get());

  note_highs_run();
  if (reused)
    package.run_highs_kept(h, entry.cell);  // the poll stays for the next run
  else
    package.run_highs(h, {quadratic, integer});
  const double t1 = perf_counter(time_module.get());

  SolverOutput out;
  out.solve_time = t1 - t0;
  out.status = highs_model_status(h, true, o.threads);
  read_highs_point(h, f.obj_offset, f.maximize, !integer, out);
  if (integer && (out.status == SolveStatus::kOptimal || out.status == SolveStatus::kTimeLimit)) {
    out.nodes = info_count(h, "mip_node_count");
    out.gap = info_float_or_zero(h, "mip_gap");
  }
  out.iterations = info_count(h, "simplex_iteration_count");
  out.basis = call_method(h, "getBasis");
  out.solver = "HiGHS";
  package.finish();
  if (reused) keep_idle(std::move(entry));
  return out;
}

}  // namespace kx::solve
