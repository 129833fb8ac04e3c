// SLSQP path: start point, bound pairs, one LinearConstraint over all rows
// and the objective lambda, then one scipy.optimize.minimize call.
#include "slsqp.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "arrays.h"
#include "interrupt.h"
#include "py_call.h"

namespace kx::solve {

using binding::Ref;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// P holds the whole symmetric matrix built by symmetric_hessian, so x @ P @ x counts each
// off-diagonal pair twice and the 0.5 halves it; the linear text needs only q in its namespace.
constexpr const char* kQuadraticObjective = "lambda x: 0.5 * x @ P @ x + q @ x";
constexpr const char* kLinearObjective = "lambda x: q @ x";

// The stored Hessian triangle plus the mirror of its strict part: the lambda
// reads P as the whole symmetric matrix.
model::HessianCsc symmetric_hessian(const model::HessianCsc& h, uint64_t n) {
  // The first pass counts each column's entries in the full matrix: a stored (i, j) adds one to
  // column j, and an off-diagonal one adds its mirror to column i. Example: n = 2 with stored
  // (0,0) and (1,0) gives count = [2, 1], so col_starts becomes [0, 2, 3].
  std::vector<int32_t> count(n, 0);
  for (uint64_t j = 0; j < n; ++j)
    for (int32_t k = h.col_starts[j]; k < h.col_starts[j + 1]; ++k) {
      const auto i = static_cast<uint64_t>(h.row_indices[static_cast<size_t>(k)]);
      ++count[j];
      if (i != j) ++count[i];
    }
  model::HessianCsc full;
  full.col_starts.assign(n + 1, 0);
  for (uint64_t j = 0; j < n; ++j) full.col_starts[j + 1] = full.col_starts[j] + count[j];
  const auto nnz = static_cast<size_t>(full.col_starts[n]);
  full.row_indices.resize(nnz);
  full.values.resize(nnz);
  // Each column's cursor starts at that column's start and advances as put fills it, so after the
  // second pass every column holds exactly count[j] entries.
  std::vector<int32_t> cursor(full.col_starts.begin(), full.col_starts.end() - 1);
  auto put = [&](uint64_t row, uint64_t col, double v) {
    const auto at = static_cast<size_t>(cursor[col]++);
    full.row_indices[at] = static_cast<int32_t>(row);
    full.values[at] = v;
  };
  for (uint64_t j = 0; j < n; ++j)
    for (int32_t k = h.col_starts[j]; k < h.col_starts[j + 1]; ++k) {
      const auto i = static_cast<uint64_t>(h.row_indices[static_cast<size_t>(k)]);
      const double v = h.values[static_cast<size_t>(k)];
      put(i, j, v);
      if (i != j) put(j, i, v);
    }
  return full;
}

// The rows picked by `keep`, renumbered in order, as a column-wise matrix
// with their bounds.
struct RowBlock {
  std::vector<int32_t> col_starts, row_indices;
  std::vector<double> values, lower, upper;
};

// number maps each original row to its new index, or -1 when it is dropped. Example: keep =
// [false, true, true] gives number = [-1, 0, 1], and the bounds of rows 1 and 2 become entries 0
// and 1.
RowBlock select_rows(const model::StandardForm& f, const std::vector<bool>& keep) {
  RowBlock b;
  std::vector<int32_t> number(keep.size(), -1);
  for (size_t i = 0; i < keep.size(); ++i)
    if (keep[i]) {
      number[i] = static_cast<int32_t>(b.lower.size());
      b.lower.push_back(f.row_lower[i]);
      b.upper.push_back(f.row_upper[i]);
    }
  // Every column is kept, so the block has f.num_cols columns and only the kept rows; entries of
  // dropped rows are skipped through the -1.
  b.col_starts.assign(f.num_cols + 1, 0);
  for (uint64_t j = 0; j < f.num_cols; ++j) {
    for (int32_t k = f.col_starts[j]; k < f.col_starts[j + 1]; ++k) {
      const int32_t r = number[static_cast<size_t>(f.row_indices[static_cast<size_t>(k)])];
      if (r < 0) continue;
      b.row_indices.push_back(r);
      b.values.push_back(f.matrix_values[static_cast<size_t>(k)]);
    }
    b.col_starts[j + 1] = static_cast<int32_t>(b.values.size());
  }
  return b;
}

// Evaluate a single expression with the dict as globals and locals, the
// interpreter's builtins added under "__builtins__" as eval() does.
Ref eval_lambda(const char* text, PyObject* namespace_dict) {
  // The same dict is the lambda's globals, so P, q and np are looked up in it on each call of the
  // objective.
  if (PyDict_GetItemString(namespace_dict, "__builtins__") == nullptr)
    binding::check(PyDict_SetItemString(namespace_dict, "__builtins__", PyEval_GetBuiltins()));
  Ref code = Ref::steal(Py_CompileString(text, "<objective>", Py_eval_input));
  return Ref::steal(PyEval_EvalCode(code.get(), namespace_dict, namespace_dict));
}

}  // namespace

std::vector<std::pair<double, double>> make_bound_pairs(const std::vector<double>& lower,
                                                        const std::vector<double>& upper) {
  // Only the shorter bound vector's length is used. A NaN bound fails isfinite as well, so it
  // becomes an infinity like any non-finite bound.
  const size_t n = std::min(lower.size(), upper.size());
  std::vector<std::pair<double, double>> pairs(n);
  for (size_t j = 0; j < n; ++j)
    pairs[j] = {std::isfinite(lower[j]) ? lower[j] : -kInf, std::isfinite(upper[j]) ? upper[j] : kInf};
  return pairs;
}

// The options go unread: only the iteration cap reaches SciPy.
SolverOutput solve_with_slsqp(const model::StandardForm& f, const SolveOptions&, std::optional<int64_t> cap) {
  const uint64_t n = f.num_cols, m = f.num_rows;
  PackageRun package;
  Ref time_module = import_module("time");
  const double t0 = py::perf_counter(time_module.get());
  Ref optimize = import_module("scipy.optimize");
  Numpy np(import_module("numpy"));

  // The start is the midpoint of the finite bounds, with an infinite lower bound taken as 0 and an
  // infinite upper bound as lo + 1. Example: [2, inf) gives lo 2, hi 3, start 2.5; a free column
  // gives 0.5.
  const size_t cols = std::min(f.col_lower.size(), f.col_upper.size());
  std::vector<double> start(cols);
  for (size_t j = 0; j < cols; ++j) {
    const double lo = std::isfinite(f.col_lower[j]) ? f.col_lower[j] : 0.0;
    const double hi = std::isfinite(f.col_upper[j]) ? f.col_upper[j] : lo + 1.0;
    start[j] = (lo + hi) * 0.5;
  }
  Ref x0 = np.array(start);
  const auto bounds = make_bound_pairs(f.col_lower, f.col_upper);

  // When there are no rows, or every row is free, the list stays empty and is not passed to
  // minimize at all.
  Ref constraints = Ref::steal(PyList_New(0));
  if (m > 0) {
    SparseMatrices sp(import_module("scipy.sparse"));
    Ref linear_constraint = py::attr(optimize.get(), "LinearConstraint");
    auto append = [&](const RowBlock& block) {
      Ref A = sp.csc_matrix(np, block.values, block.row_indices, block.col_starts, block.lower.size(), n);
      Ref lower = np.array(block.lower);
      Ref upper = np.array(block.upper);
      Ref linear = py::call(linear_constraint.get(), std::move(A), std::move(lower), std::move(upper));
      binding::check(PyList_Append(constraints.get(), linear.get()));
    };
    // SciPy's SLSQP wants equality and inequality rows in separate
    // constraint objects (it warns on every solve otherwise). A free row
    // binds nothing and is left out: SciPy warns about one, and a constraint
    // object of free rows alone makes it fail with IndexError.
    std::vector<bool> equality(m), inequality(m);
    size_t equalities = 0, inequalities = 0;
    for (uint64_t i = 0; i < m; ++i) {
      const bool free_row = f.row_lower[i] == -kInf && f.row_upper[i] == kInf;
      equality[i] = f.row_lower[i] == f.row_upper[i];
      inequality[i] = !equality[i] && !free_row;
      equalities += equality[i];
      inequalities += inequality[i];
    }
    // Inequality rows go in first, then equality rows. Each block keeps both bounds of its rows,
    // so a one-sided row carries an infinite bound into LinearConstraint.
    if (inequalities > 0) append(select_rows(f, inequality));
    if (equalities > 0) append(select_rows(f, equality));
  }

  Ref names = py::new_dict();
  const char* text = kLinearObjective;
  if (f.hessian) {
    SparseMatrices sp(import_module("scipy.sparse"));
    const model::HessianCsc full = symmetric_hessian(*f.hessian, n);
    Ref P = sp.csc_matrix(np, full.values, full.row_indices, full.col_starts, n, n);
    py::set_item(names.get(), "P", std::move(P));
    py::set_item(names.get(), "q", np.array(f.col_cost));
    py::set_item(names.get(), "np", Ref::borrow(np.module()));
    text = kQuadraticObjective;
  } else {
    py::set_item(names.get(), "q", np.array(f.col_cost));
  }
  Ref objective = eval_lambda(text, names.get());

  Ref kw = py::new_dict();
  py::set_item(kw.get(), "method", binding::from_str("SLSQP"));
  // PyList_SetItem takes over the tuple's reference, hence release(); each "(dd)" tuple is one
  // column's (lower, upper) pair as floats.
  Ref bound_list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(bounds.size())));
  for (size_t j = 0; j < bounds.size(); ++j) {
    Ref pair = Ref::steal(Py_BuildValue("(dd)", bounds[j].first, bounds[j].second));
    binding::check(PyList_SetItem(bound_list.get(), static_cast<Py_ssize_t>(j), pair.release()));
  }
  py::set_item(kw.get(), "bounds", std::move(bound_list));
  if (PyList_Size(constraints.get()) > 0) py::set_item(kw.get(), "constraints", std::move(constraints));
  if (cap) {
    Ref options = py::new_dict();
    // SciPy keeps maxiter in a C int: a larger cap wraps round and stops
    // SLSQP before its first iteration.
    const int64_t maxiter = std::min<int64_t>(*cap, std::numeric_limits<int32_t>::max());
    py::set_item(options.get(), "maxiter", binding::from_i64(maxiter));
    py::set_item(kw.get(), "options", std::move(options));
  }

  // scipy.optimize.minimize(objective, x0, **kw), with method SLSQP, bounds, and constraints and
  // options only when present.
  Ref args = Ref::steal(PyTuple_Pack(2, objective.get(), x0.get()));
  Ref result = package.call_kw(py::attr(optimize.get(), "minimize").get(), args.get(), kw.get());
  // t0 was read before scipy.optimize was imported and the arrays were built, so solve_time
  // includes the imports and the set-up as well as the minimisation.
  const double t1 = py::perf_counter(time_module.get());

  SolverOutput out;
  out.solve_time = t1 - t0;
  const bool success = binding::to_bool(py::attr(result.get(), "success").get());
  out.primals = read_floats(py::attr(result.get(), "x").get());
  // fun is the minimised standard-form value; adding obj_offset and negating for a maximised model
  // gives the model's own objective. Example: maximised, fun = -7, obj_offset = -1 gives value -8
  // and objective 8.
  const double value = binding::to_f64(py::attr(result.get(), "fun").get()) + f.obj_offset;
  out.objective = f.maximize ? -value : value;
  out.iterations = py::count_or_zero([&] { return py::attr(result.get(), "nit"); });
  // Any outcome but success, a reached iteration cap included, is reported as unknown, never as
  // time_limit or iteration_limit.
  out.status = success ? SolveStatus::kOptimal : SolveStatus::kUnknown;
  out.solver = "SciPy/SLSQP";
  package.finish();
  return out;
}

}  // namespace kx::solve
