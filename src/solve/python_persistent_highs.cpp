// PersistentHighs: from_model loads a model's standard form into HiGHS once;
// the update methods change it in place (with mirrors of bounds and costs)
// and resolve() runs HiGHS again into a Result.
#include "python_persistent_highs.h"

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>

#include "../model/python_model.h"
#include "../model/standard_form.h"
#include "arrays.h"
#include "highs.h"
#include "model_checks.h"
#include "interrupt.h"
#include "py_call.h"
#include "python_result.h"

namespace kx::solve {

using binding::Args;
using binding::ClassDef;
using binding::PyError;
using binding::Ref;

namespace {

using py::attr;
using py::call;
using py::call_method;
using py::perf_counter;

Ref f64(double v) { return binding::from_f64(v); }

// The iteration count: a failing getInfoValue propagates, a value that does
// not read as a count gives 0.
uint64_t iteration_count(PyObject* highs) {
  Ref pair = call_method(highs, "getInfoValue", binding::from_str("simplex_iteration_count"));
  try {
    Ref v = Ref::steal(PySequence_GetItem(pair.get(), 1));
    return binding::to_u64(v.get());
  } catch (const PyError&) {
    binding::clear_ordinary_error();
    return 0;
  }
}

// from_model's keyword options, read in their fixed order.
struct LoadOptions {
  bool verbose = false;
  std::optional<uint32_t> threads;
  std::optional<double> gap;
  std::optional<double> time_limit;
};

LoadOptions read_load_options(PyObject* kwargs) {
  binding::Options opts(kwargs);
  LoadOptions o;
  if (auto v = opts.read("verbose", binding::to_bool)) o.verbose = *v;
  o.threads = opts.read("threads", binding::to_u32);
  o.gap = opts.read("gap", binding::to_f64);
  o.time_limit = opts.read("time_limit", binding::to_f64);
  refuse_bad_time_limit(o.time_limit);
  return o;
}

PyPersistentHighs load(model::StandardForm&& f, const LoadOptions& o) {
  Ref highspy = import_module("highspy");
  Ref numpy = import_module("numpy");
  PyPersistentHighs p;
  p.highs = call(attr(highspy.get(), "Highs").get());
  PyObject* h = p.highs.get();

  Ref set_fn = attr(h, "setOptionValue");
  if (!o.verbose) set_highs_option(set_fn.get(), "output_flag", binding::py_bool(false));
  // Changes are followed by a warm resolve from HiGHS's own basis.
  set_highs_option(set_fn.get(), "presolve", binding::from_str("off"));
  set_highs_limits(h, set_fn.get(), o.time_limit, o.gap, o.threads);

  const bool integer = f.has_integer_column();
  // Nothing below reads the matrix, and the bounds and costs come back: the
  // form goes to HiGHS without a copy.
  load_highs_columns_and_rows(h, numpy.get(), std::move(f));
  // A quadratic objective must reach HiGHS, or the model is solved as an LP.
  pass_highs_hessian(h, numpy.get(), f);

  p.row_lower = std::move(f.row_lower);
  p.row_upper = std::move(f.row_upper);
  p.col_lower = std::move(f.col_lower);
  p.col_upper = std::move(f.col_upper);
  p.col_costs = std::move(f.col_cost);
  p.num_cols = f.num_cols;
  p.num_rows = f.num_rows;
  p.obj_offset = f.obj_offset;
  p.maximize = f.maximize;
  p.threads = o.threads;
  p.time_limit = o.time_limit;
  p.integer = integer;
  return p;
}

Ref ph_from_model(Args& args) {
  PyObject* kwargs = args.kwargs();
  PyObject* model_obj = binding::Options(kwargs).get("model");
  if (model_obj == nullptr) binding::raise_value_error("model keyword required");
  using ModelClass = binding::PyClass<model::PyModel>;
  if (!ModelClass::check(model_obj)) binding::raise_cannot_convert(model_obj, ModelClass::class_name());
  binding::BorrowGuard hold(ModelClass::header(model_obj), binding::Borrow::kShared);
  // Converted before the lock, as Model.solve does.
  const LoadOptions options = read_load_options(kwargs);
  LeftOutNote omitted{"PersistentHighs", {}};
  PyPersistentHighs loaded = model::with_state(ModelClass::value(model_obj), [&](model::ModelState& s) {
    model::StandardForm form = model::build_standard_form(s);
    refuse_invalid_data(s);
    omitted.what = left_out(Path::kHighs, s, form);
    return load(std::move(form), options);
  });
  // Once the lock is released, as Model.solve warns: the warning runs Python
  // code that may use any Model. A filter that makes it an error drops the
  // loaded object.
  warn_left_out(omitted);
  using Class = binding::PyClass<PyPersistentHighs>;
  Ref made = Class::create(std::move(loaded));
  Class::value(made.get()).header = Class::header(made.get());
  return made;
}

// Lists of an update method. Every later list must reach as far as the first.
std::vector<uint64_t> index_list(Args& args, size_t i) {
  return args.convert(i, [](PyObject* o) { return binding::to_list(o, binding::to_u64); });
}
std::vector<double> float_list(Args& args, size_t i) {
  return args.convert(i, [](PyObject* o) { return binding::to_list(o, binding::to_f64); });
}

// Position i of the first list needs an entry at i in every other list.
template <class V>
void require_entry(const char* method, const Args& args, size_t list, const std::vector<V>& values, size_t i,
                   size_t total) {
  if (i < values.size()) return;
  binding::raise_value_error(std::string(method) + "(): " + args.name(list) + " has " +
                             std::to_string(values.size()) + " entries but " + args.name(0) + " has " +
                             std::to_string(total));
}

void require_index(const char* method, uint64_t index, size_t size, const char* what) {
  if (index < size) return;
  binding::raise(PyExc_IndexError, std::string(method) + "(): " + what + " index " + std::to_string(index) +
                                       " is out of range (" + std::to_string(size) + " " + what + "s)");
}

// HiGHS answers a change it refuses with an error status and leaves its model
// as it was. The indices were checked before the call, so a refusal is of a
// value HiGHS cannot take: a ValueError naming the call, the index and the
// values. A warning lets the change stand.
struct Indexed {
  const char* what;  // "row" or "column"
  uint64_t index;
};

void check_change(Ref answer, const char* method, const char* highs_call, std::initializer_list<Indexed> at,
                  const std::string& values) {
  if (highs_call_status(answer.get()) != HighsCallStatus::kError) return;
  std::string where;
  for (const Indexed& i : at) where += std::string(where.empty() ? "" : ", ") + i.what + " " + std::to_string(i.index);
  binding::raise_value_error(std::string(method) + "(): HiGHS " + highs_call + " refused " + where + " with " +
                             values);
}

// The values the model's own data check refuses (NaN, an infinite cost or
// coefficient, a lower bound of inf or an upper bound of -inf) are refused
// here too, before HiGHS sees them: HiGHS takes a NaN cost or coefficient
// and then answers "optimal" for another problem, or runs without end.
// Positions before the refused one stay applied, as for any other failure.
std::string nonfinite_text(double v) { return std::isnan(v) ? "NaN" : v > 0 ? "inf" : "-inf"; }

void refuse_value(const char* method, const Args& args, size_t list, size_t i, const std::string& at, double v,
                  const char* rule) {
  binding::raise_value_error(std::string(method) + "(): " + args.name(list) + "[" + std::to_string(i) + "] is " +
                             nonfinite_text(v) + " (" + at + "); " + rule);
}

void require_finite(const char* method, const Args& args, size_t list, size_t i, const std::string& at, double v,
                    const char* what) {
  if (std::isfinite(v)) return;
  refuse_value(method, args, list, i, at, v, (std::string("a ") + what + " must be a finite number").c_str());
}

void require_bounds(const char* method, const Args& args, size_t i, const std::string& at, double lower,
                    double upper) {
  if (std::isnan(lower) || lower == std::numeric_limits<double>::infinity())
    refuse_value(method, args, 1, i, at, lower, "a lower bound must be a number below inf (-inf for none)");
  if (std::isnan(upper) || upper == -std::numeric_limits<double>::infinity())
    refuse_value(method, args, 2, i, at, upper, "an upper bound must be a number above -inf (inf for none)");
}

std::string bounds_text(double lower, double upper) {
  return "the bounds (" + highs_value_text(lower) + ", " + highs_value_text(upper) + ")";
}

// update_col_bounds / update_row_bounds: one HiGHS call per position, then
// the mirrors at that index.
Ref update_bounds(PyPersistentHighs& self, Args& args, const char* method, const char* highs_call, const char* what,
                  std::vector<double>& lower_mirror, std::vector<double>& upper_mirror) {
  const std::vector<uint64_t> indices = index_list(args, 0);
  const std::vector<double> lowers = float_list(args, 1);
  const std::vector<double> uppers = float_list(args, 2);
  for (size_t i = 0; i < indices.size(); ++i) {
    require_entry(method, args, 1, lowers, i, indices.size());
    require_entry(method, args, 2, uppers, i, indices.size());
    const uint64_t j = indices[i];
    require_bounds(method, args, i, std::string(what) + " " + std::to_string(j), lowers[i], uppers[i]);
    require_index(method, j, lower_mirror.size(), what);
    Ref answer = call_method(self.highs.get(), highs_call, binding::from_u64(j), f64(lowers[i]), f64(uppers[i]));
    check_change(std::move(answer), method, highs_call, {{what, j}},
                 bounds_text(lowers[i], uppers[i]));
    lower_mirror[j] = lowers[i];
    upper_mirror[j] = uppers[i];
  }
  return binding::none();
}

Ref ph_update_col_bounds(PyPersistentHighs& self, Args& args) {
  return update_bounds(self, args, "PersistentHighs.update_col_bounds", "changeColBounds", "column", self.col_lower,
                       self.col_upper);
}

Ref ph_update_row_bounds(PyPersistentHighs& self, Args& args) {
  return update_bounds(self, args, "PersistentHighs.update_row_bounds", "changeRowBounds", "row", self.row_lower,
                       self.row_upper);
}

Ref ph_update_col_costs(PyPersistentHighs& self, Args& args) {
  const char* method = "PersistentHighs.update_col_costs";
  const std::vector<uint64_t> indices = index_list(args, 0);
  const std::vector<double> costs = float_list(args, 1);
  for (size_t i = 0; i < indices.size(); ++i) {
    require_entry(method, args, 1, costs, i, indices.size());
    const uint64_t j = indices[i];
    require_finite(method, args, 1, i, "column " + std::to_string(j), costs[i], "cost");
    require_index(method, j, self.col_costs.size(), "column");
    Ref answer = call_method(self.highs.get(), "changeColCost", binding::from_u64(j), f64(costs[i]));
    check_change(std::move(answer), method, "changeColCost", {{"column", j}},
                 "the cost " + highs_value_text(costs[i]));
    self.col_costs[j] = costs[i];
  }
  return binding::none();
}

// No mirror, but the indices are checked as the other updates' are: highspy
// takes 32-bit indices and fails with its own TypeError past them.
Ref ph_update_matrix_coeffs(PyPersistentHighs& self, Args& args) {
  const char* method = "PersistentHighs.update_matrix_coeffs";
  const std::vector<uint64_t> rows = index_list(args, 0);
  const std::vector<uint64_t> cols = index_list(args, 1);
  const std::vector<double> values = float_list(args, 2);
  for (size_t i = 0; i < rows.size(); ++i) {
    require_entry(method, args, 1, cols, i, rows.size());
    require_entry(method, args, 2, values, i, rows.size());
    require_finite(method, args, 2, i, "row " + std::to_string(rows[i]) + ", column " + std::to_string(cols[i]),
                   values[i], "coefficient");
    require_index(method, rows[i], static_cast<size_t>(self.num_rows), "row");
    require_index(method, cols[i], static_cast<size_t>(self.num_cols), "column");
    Ref answer = call_method(self.highs.get(), "changeCoeff", binding::from_u64(rows[i]), binding::from_u64(cols[i]),
                             f64(values[i]));
    check_change(std::move(answer), method, "changeCoeff", {{"row", rows[i]}, {"column", cols[i]}},
                 "the value " + highs_value_text(values[i]));
  }
  return binding::none();
}

Ref pair_of_lists(const std::vector<double>& a, const std::vector<double>& b) {
  Ref tuple = Ref::steal(PyTuple_New(2));
  binding::check(PyTuple_SetItem(tuple.get(), 0, binding::from_f64_list(a).release()));
  binding::check(PyTuple_SetItem(tuple.get(), 1, binding::from_f64_list(b).release()));
  return tuple;
}

Ref ph_row_bounds(PyPersistentHighs& self) { return pair_of_lists(self.row_lower, self.row_upper); }
Ref ph_col_bounds(PyPersistentHighs& self) { return pair_of_lists(self.col_lower, self.col_upper); }
Ref ph_col_costs(PyPersistentHighs& self) { return binding::from_f64_list(self.col_costs); }
Ref ph_num_cols(PyPersistentHighs& self) { return binding::from_u64(self.num_cols); }
Ref ph_num_rows(PyPersistentHighs& self) { return binding::from_u64(self.num_rows); }

// resolve()'s exclusive borrow, taken by the body: a conflict with a
// resolve() already running says what happened; any other conflict (an
// update or a read running) is the borrow error as for every method.
class ResolveBorrow {
 public:
  explicit ResolveBorrow(PyPersistentHighs& p) : p_(p) {
    if (p.resolving)
      binding::raise_runtime_error(
          "PersistentHighs.resolve() was entered again while a resolve() of the same object runs (from a "
          "signal handler or another thread); a PersistentHighs runs one resolve() at a time");
    binding::acquire_exclusive(p.header);
    p.resolving = true;
  }
  ~ResolveBorrow() {
    p_.resolving = false;
    binding::release_exclusive(p_.header);
  }
  ResolveBorrow(const ResolveBorrow&) = delete;
  ResolveBorrow& operator=(const ResolveBorrow&) = delete;

 private:
  PyPersistentHighs& p_;
};

Ref ph_resolve(PyPersistentHighs& self) {
  ResolveBorrow hold(self);
  PyObject* h = self.highs.get();
  if (self.num_cols == 0) {
    // HiGHS answers an empty model "unknown": the rows, as updated, decide.
    ResultData empty;
    empty.output =
        answer_without_columns(self.row_lower, self.row_upper, self.obj_offset, self.maximize, "HiGHS", true);
    return make_result(std::move(empty));
  }
  PackageRun package;
  Ref time_module = import_module("time");
  const double t0 = perf_counter(time_module.get());
  // A solve with another count since from_model changed HiGHS's thread
  // pool: asked again, the guard resets it as for a changed count.
  if (self.threads) guard_highs_thread_count(h, *self.threads);
  if (self.time_limit) set_highs_run_limit(h, *self.time_limit, self.integer);
  note_highs_run();
  package.run_highs_kept(h, self.poll_cell);
  const double t1 = perf_counter(time_module.get());

  SolverOutput out;
  out.solve_time = t1 - t0;
  out.status = highs_model_status(h, false, self.threads);
  read_highs_point(h, self.obj_offset, self.maximize, true, out);
  out.iterations = iteration_count(h);
  out.basis = call_method(h, "getBasis");
  out.solver = "HiGHS";
  package.finish();

  ResultData data;
  data.output = std::move(out);
  return make_result(std::move(data));
}

}  // namespace

ClassDef PyPersistentHighs::define() {
  using binding::Borrow;
  ClassDef c("PersistentHighs",
             "A model kept loaded in HiGHS: change costs, bounds and matrix coefficients\n"
             "in place and solve again. Made by PersistentHighs.from_model(model=...).");
  c.static_method<ph_from_model>("from_model", "(**kwargs)",
                                 "Load a Model into a new HiGHS object; the Model is read once, never again.\n\n"
                                 "Keywords: model (a Model, required); verbose, threads, gap and time_limit,\n"
                                 "as for Model.solve (each resolve() gets the whole time_limit). HiGHS's\n"
                                 "presolve is off.\n"
                                 "Returns a new PersistentHighs.\n"
                                 "Raises ValueError \"model keyword required\" without model, ValueError for\n"
                                 "model data or option values that cannot be solved, and the errors of highspy.")
      .method<ph_update_col_bounds>("update_col_bounds", "($self, indices, lowers, uppers)",
                                    "Change column bounds in place: column indices[i] gets [lowers[i], uppers[i]].\n\n"
                                    "Returns None.\n"
                                    "Raises ValueError for a NaN, a lower bound of inf, an upper bound of -inf,\n"
                                    "a list shorter than indices or a change HiGHS refuses, IndexError for a\n"
                                    "column past the model; the positions before the failing one stay applied.",
                                    Borrow::kExclusive)
      .method<ph_update_row_bounds>("update_row_bounds", "($self, indices, lowers, uppers)",
                                    "Change row bounds in place: row indices[i] gets [lowers[i], uppers[i]].\n\n"
                                    "Rows are the linear constraints in the order they were added.\n"
                                    "Returns None.\n"
                                    "Raises ValueError for a NaN, a lower bound of inf, an upper bound of -inf,\n"
                                    "a list shorter than indices or a change HiGHS refuses, IndexError for a\n"
                                    "row past the model; the positions before the failing one stay applied.",
                                    Borrow::kExclusive)
      .method<ph_update_col_costs>("update_col_costs", "($self, indices, costs)",
                                   "Change column costs in place: column indices[i] gets costs[i].\n\n"
                                   "Costs are those of the minimisation HiGHS holds: for a maximised\n"
                                   "model pass the negated coefficient.\n"
                                   "Returns None.\n"
                                   "Raises ValueError for a NaN or infinite cost, a list shorter than indices\n"
                                   "or a change HiGHS refuses, IndexError for a column past the model; the\n"
                                   "positions before the failing one stay applied.",
                                   Borrow::kExclusive)
      .method<ph_update_matrix_coeffs>("update_matrix_coeffs", "($self, rows, cols, values)",
                                    "Update individual constraint-matrix coefficients in place\n"
                                    "(HiGHS changeCoeff) \xe2\x80\x94 Phase 20.x.4. Expert API: the caller is\n"
                                    "responsible for keeping the mirrored Gridwerk consistent.",
                                    Borrow::kExclusive)
      .method_noargs<ph_row_bounds>("row_bounds", "($self)",
                                 "Current (lower, upper) row bounds as loaded/updated \xe2\x80\x94 Phase 18.a.")
      .method_noargs<ph_col_bounds>("col_bounds", "($self)", "Current (lower, upper) column bounds as loaded/updated.")
      .method_noargs<ph_col_costs>("col_costs", "($self)", "Current column costs as loaded/updated.")
      // HiGHS lets other threads run while it solves; held exclusively (by
      // ResolveBorrow), the Highs object is never entered by a second
      // resolve or an update.
      .method_noargs<ph_resolve>("resolve", "($self)",
                                 "Run HiGHS on the loaded model, from its last basis.\n\n"
                                 "Returns a new Result: the model's own objective, primals by column and\n"
                                 "duals by row, but no variable names (values() is empty) and no model\n"
                                 "copies (why and infeasibility_report refuse it).\n"
                                 "Raises the errors of highspy, what a signal handler raises during the\n"
                                 "run (KeyboardInterrupt on Ctrl-C), and RuntimeError when entered again\n"
                                 "while a resolve() of this object runs.",
                                 Borrow::kByBody)
      .method_noargs<ph_num_cols>("num_cols", "($self)", "Number of columns (the model's variables) loaded.")
      .method_noargs<ph_num_rows>("num_rows", "($self)", "Number of rows (the model's linear constraints) loaded.");
  return c;
}

}  // namespace kx::solve
