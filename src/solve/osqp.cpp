// OSQP adapter: P from the Hessian's upper triangle, A stacked over the
// identity for the bounds, and OSQP's answer read back in the module's own
// sign conventions.
#include "osqp.h"

#include <vector>

#include "arrays.h"
#include "interrupt.h"
#include "py_call.h"

namespace kx::solve {

using binding::Ref;

SolveStatus osqp_status_from_text(std::string_view s) {
  // The texts OSQP writes; anything else ("unsolved", "problem non convex",
  // "interrupted", ...) carries no usable point.
  if (s == "solved" || s == "solved inaccurate") return SolveStatus::kOptimal;
  if (s == "primal infeasible" || s == "primal infeasible inaccurate") return SolveStatus::kInfeasible;
  if (s == "dual infeasible" || s == "dual infeasible inaccurate") return SolveStatus::kUnbounded;
  if (s == "run time limit reached" || s == "maximum iterations reached") return SolveStatus::kTimeLimit;
  return SolveStatus::kUnknown;
}

SolverOutput solve_with_osqp(const model::StandardForm& f, const SolveOptions& o) {
  const uint64_t n = f.num_cols, m = f.num_rows;
  PackageRun package;
  Ref time_module = import_module("time");
  const double t0 = py::perf_counter(time_module.get());
  Ref osqp = import_module("osqp");
  SparseMatrices sp(import_module("scipy.sparse"));
  Numpy np(import_module("numpy"));

  // The stored triangle is what OSQP reads as the symmetric P.
  Ref P;
  if (f.hessian) {
    P = sp.csc_matrix(np, f.hessian->values, f.hessian->row_indices, f.hessian->col_starts, n, n);
  } else {
    const std::vector<int32_t> zero_starts(n + 1, 0);
    P = sp.csc_matrix(np, std::span<const double>(), std::span<const int32_t>(), zero_starts, n, n);
  }
  Ref A = sp.csc_matrix(np, f.matrix_values, f.row_indices, f.col_starts, m, n);
  Ref eye = sp.eye(n);
  Ref A_full = SparseMatrices::tocsc(sp.vstack(A.get(), eye.get()).get());
  Ref q = np.array(f.col_cost);
  std::vector<double> lower(f.row_lower), upper(f.row_upper);
  lower.insert(lower.end(), f.col_lower.begin(), f.col_lower.end());
  upper.insert(upper.end(), f.col_upper.begin(), f.col_upper.end());
  Ref l = np.array(lower);
  Ref u = np.array(upper);

  Ref solver = py::call(py::attr(osqp.get(), "OSQP").get());
  Ref kw = py::new_dict();
  py::set_item(kw.get(), "P", std::move(P));
  py::set_item(kw.get(), "q", std::move(q));
  py::set_item(kw.get(), "A", std::move(A_full));
  py::set_item(kw.get(), "l", std::move(l));
  py::set_item(kw.get(), "u", std::move(u));
  py::set_item(kw.get(), "verbose", binding::py_bool(o.verbose));
  if (o.time_limit) py::set_item(kw.get(), "time_limit", binding::from_f64(*o.time_limit));
  py::set_item(kw.get(), "eps_abs", binding::from_f64(1e-8));
  py::set_item(kw.get(), "eps_rel", binding::from_f64(1e-8));
  // A long set-up (the factorisation) that OSQP does not interrupt.
  package.call_kw(py::attr(solver.get(), "setup").get(), nullptr, kw.get());

  // raise_error=False keeps a failed solve an answer (and spares the
  // warning osqp 1.x gives when the flag is left out).
  Ref solve_kw = py::new_dict();
  py::set_item(solve_kw.get(), "raise_error", binding::py_bool(false));
  Ref result = package.solve_osqp(solver.get(), solve_kw.get());
  const double t1 = py::perf_counter(time_module.get());

  SolverOutput out;
  out.solve_time = t1 - t0;
  Ref info = py::attr(result.get(), "info");
  const std::string status = binding::to_str(py::attr(info.get(), "status").get());
  package.osqp_answered(status);
  out.status = osqp_status_from_text(status);
  if (out.status == SolveStatus::kOptimal) {
    out.primals = read_floats(py::attr(result.get(), "x").get());
    const double value = binding::to_f64(py::attr(info.get(), "obj_val").get()) + f.obj_offset;
    out.objective = f.maximize ? -value : value;
    // OSQP's y is the multiplier of A x in its Lagrangian, so a row whose
    // bound binds from above has y > 0 while raising that bound lowers the
    // minimised objective: the rate is -y, and for a maximised model (whose
    // objective is the negated one) +y. Constraint rows, then bound rows.
    std::vector<double> duals = read_floats(py::attr(result.get(), "y").get());
    if (!f.maximize)
      for (double& d : duals) d = 0.0 - d;
    out.duals = std::move(duals);
  }
  out.iterations = py::count_or_zero([&] { return py::attr(info.get(), "iter"); });
  out.solver = "OSQP";
  package.finish();
  return out;
}

}  // namespace kx::solve
