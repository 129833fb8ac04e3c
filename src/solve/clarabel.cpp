// Clarabel path: rows of A x + s = b grouped by cone (zero, nonnegative,
// second-order, PSD triangle with its sqrt(2) scaling), then one solve.
#include "clarabel.h"

#include <cmath>
#include <utility>
#include <vector>

#include "arrays.h"
#include "interrupt.h"
#include "py_call.h"

namespace kx::solve {

using binding::Ref;

namespace {

constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kTolerance = 1e-9;

// One row of A x + s = b: sign times a row of the form, or sign times one
// column (a column bound).
struct ConeRow {
  uint64_t index;  // the form's row, or the bounded column
  bool bound;
  double sign;
  double rhs;
};

// The matrix of A x + s = b as triplets, filled block after block.
struct ConicRows {
  std::vector<uint64_t> rows, cols;
  std::vector<double> values, rhs;
  uint64_t count = 0;

  void add(const model::RowWiseMatrix& t, const ConeRow& r) {
    if (r.bound) {
      add_entry(r.index, r.sign);
    } else {
      for (int32_t k = t.row_starts[r.index]; k < t.row_starts[r.index + 1]; ++k)
        add_entry(static_cast<uint64_t>(t.col_indices[static_cast<size_t>(k)]),
                  r.sign * t.values[static_cast<size_t>(k)]);
    }
    finish(r.rhs);
  }
  void add_entry(uint64_t col, double value) {
    rows.push_back(count);
    cols.push_back(col);
    values.push_back(value);
  }
  void finish(double b) {
    rhs.push_back(b);
    ++count;
  }
};

// Order d of a PSD cone over `len` entries: the smallest d with d(d+1)/2 >= len.
uint64_t psd_order(uint64_t len) {
  uint64_t d = 0;
  while (d * (d + 1) / 2 < len) ++d;
  return d;
}

}  // namespace

SolveStatus clarabel_status_from_text(std::string_view s) {
  auto has = [&](std::string_view w) { return s.find(w) != std::string_view::npos; };
  if (has("Solved") && !has("Almost")) return SolveStatus::kOptimal;
  if (has("PrimalInfeasible")) return SolveStatus::kInfeasible;
  if (has("DualInfeasible")) return SolveStatus::kUnbounded;
  if (has("MaxIterations") || has("MaxTime")) return SolveStatus::kTimeLimit;
  if (has("AlmostSolved")) return SolveStatus::kOptimal;
  return SolveStatus::kUnknown;
}

SolverOutput solve_with_clarabel(const model::StandardForm& f, const SolveOptions& o) {
  const uint64_t n = f.num_cols, m = f.num_rows;
  PackageRun package;
  Ref time_module = import_module("time");
  const double t0 = py::perf_counter(time_module.get());
  Ref clarabel = import_module("clarabel");
  SparseMatrices sp(import_module("scipy.sparse"));
  Numpy np(import_module("numpy"));

  const model::RowWiseMatrix rows = model::row_wise(f);
  std::vector<ConeRow> zero_rows, nonneg_rows;
  for (uint64_t i = 0; i < m; ++i) {
    const double L = f.row_lower[i], U = f.row_upper[i];
    if (L == U) {
      zero_rows.push_back(ConeRow{i, false, 1.0, L});
      continue;
    }
    if (std::isfinite(U)) nonneg_rows.push_back(ConeRow{i, false, 1.0, U});
    // a x >= L as -a x + s = -L
    if (std::isfinite(L)) nonneg_rows.push_back(ConeRow{i, false, -1.0, -L});
  }
  for (uint64_t j = 0; j < n; ++j) {
    const double l = f.col_lower[j], u = f.col_upper[j];
    if (std::isfinite(u)) nonneg_rows.push_back(ConeRow{j, true, 1.0, u});
    if (std::isfinite(l)) nonneg_rows.push_back(ConeRow{j, true, -1.0, -l});
  }

  ConicRows a;
  for (const ConeRow& r : zero_rows) a.add(rows, r);
  for (const ConeRow& r : nonneg_rows) a.add(rows, r);
  // A cone over variables: s = x of the listed columns.
  for (const auto& cone : f.soc_cones)
    for (uint64_t c : cone) {
      a.add_entry(c, -1.0);
      a.finish(0.0);
    }
  // The PSD triangle cone holds the upper triangle column by column with the
  // off-diagonal entries scaled by sqrt(2), so that its inner product is the
  // matrix one.
  std::vector<uint64_t> psd_orders;
  psd_orders.reserve(f.psd_cones.size());
  for (const auto& cone : f.psd_cones) {
    const uint64_t d = psd_order(cone.size());
    psd_orders.push_back(d);
    size_t next = 0;
    for (uint64_t p = 0; p < d && next < cone.size(); ++p)
      for (uint64_t r = 0; r <= p && next < cone.size(); ++r) {
        a.add_entry(cone[next++], r == p ? -1.0 : -kSqrt2);
        a.finish(0.0);
      }
  }

  Ref A = SparseMatrices::tocsc(sp.coo_matrix(np, a.values, a.rows, a.cols, a.count, n)
                                    .get());
  Ref P_full;
  if (f.hessian) {
    P_full = sp.csc_matrix(np, f.hessian->values, f.hessian->row_indices, f.hessian->col_starts, n, n);
  } else {
    const std::vector<int32_t> zero_starts(n + 1, 0);
    P_full = sp.csc_matrix(np, std::span<const double>(), std::span<const int32_t>(), zero_starts, n, n);
  }
  Ref P = sp.triu(P_full.get());
  Ref q = np.array(f.col_cost);
  Ref b = np.array(a.rhs);

  Ref cones = Ref::steal(PyList_New(0));
  auto append_cone = [&](const char* kind, uint64_t size) {
    Ref cone = py::call(py::attr(clarabel.get(), kind).get(), binding::from_u64(size));
    binding::check(PyList_Append(cones.get(), cone.get()));
  };
  if (!zero_rows.empty()) append_cone("ZeroConeT", zero_rows.size());
  if (!nonneg_rows.empty()) append_cone("NonnegativeConeT", nonneg_rows.size());
  for (const auto& cone : f.soc_cones) append_cone("SecondOrderConeT", cone.size());
  for (uint64_t d : psd_orders) append_cone("PSDTriangleConeT", d);

  Ref settings = py::call(py::attr(clarabel.get(), "DefaultSettings").get());
  py::set_attr(settings.get(), "verbose", binding::py_bool(o.verbose));
  if (o.time_limit) py::set_attr(settings.get(), "time_limit", binding::from_f64(*o.time_limit));
  py::set_attr(settings.get(), "tol_feas", binding::from_f64(kTolerance));
  py::set_attr(settings.get(), "tol_gap_abs", binding::from_f64(kTolerance));
  py::set_attr(settings.get(), "tol_gap_rel", binding::from_f64(kTolerance));

  package.check();  // the set-up below is not interrupted
  Ref solver = py::call(py::attr(clarabel.get(), "DefaultSolver").get(), std::move(P), std::move(q), std::move(A),
                        std::move(b), std::move(cones), std::move(settings));
  Ref solution = package.solve_clarabel(solver.get());
  const double t1 = py::perf_counter(time_module.get());

  SolverOutput out;
  out.solve_time = t1 - t0;
  Ref status = py::attr(solution.get(), "status");
  Ref shown = py::call_method(status.get(), "__repr__");
  out.status = clarabel_status_from_text(binding::to_str(shown.get()));
  if (out.status == SolveStatus::kOptimal) {
    out.primals = read_floats(py::attr(solution.get(), "x").get());
    const double value = binding::to_f64(py::attr(solution.get(), "obj_val").get()) + f.obj_offset;
    out.objective = f.maximize ? -value : value;
  }
  out.iterations = py::count_or_zero([&] { return py::attr(solution.get(), "iterations"); });
  out.solver = "Clarabel";
  package.finish();
  return out;
}

}  // namespace kx::solve
