// CasADi-IPOPT adapters: the objective and constraint expressions built on a
// symbol vector, one nlpsol run, and IPOPT's answer read back.
#include "ipopt.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "arrays.h"
#include "casadi_convert.h"
#include "choice.h"
#include "interrupt.h"
#include "py_call.h"

namespace kx::solve {

using binding::Ref;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// What the two adapters hand to the common run.
struct NlpParts {
  Ref f;
  Ref g;  // null without constraints
  std::vector<double> lbg, ubg;
  size_t constraint_count = 0;
};

// c'x plus the Hessian's products: x_i x_j weighted by h off the diagonal
// (an entry stands for both mirrored halves) and by h/2 on it.
Ref standard_objective(PyObject* casadi, const Numpy& np, PyObject* x, const model::StandardForm& f) {
  Ref dm = py::attr(casadi, "DM");
  Ref cost = py::call(dm.get(), np.array(f.col_cost));
  Ref obj = py::call_method(casadi, "dot", std::move(cost), Ref::borrow(x));
  if (f.num_cols > 0 && f.hessian) {
    const model::HessianCsc& h = *f.hessian;
    std::vector<Ref> vars(f.num_cols);
    auto var = [&](uint64_t i) -> PyObject* {
      if (!vars[i]) vars[i] = Ref::steal(PyObject_GetItem(x, binding::from_u64(i).get()));
      return vars[i].get();
    };
    for (uint64_t j = 0; j < f.num_cols; ++j)
      for (int32_t k = h.col_starts[j]; k < h.col_starts[j + 1]; ++k) {
        const auto i = static_cast<uint64_t>(h.row_indices[static_cast<size_t>(k)]);
        const double v = h.values[static_cast<size_t>(k)];
        const double w = i == j ? 0.5 * v : v;
        Ref product = Ref::steal(PyNumber_Multiply(var(i), var(j)));
        Ref term = Ref::steal(PyNumber_Multiply(product.get(), binding::from_f64(w).get()));
        obj = Ref::steal(PyNumber_Add(obj.get(), term.get()));
      }
  }
  return obj;
}

// DM(A) * x with A kept sparse: a Sparsity from the column starts and row
// indices (ascending within each column, as CasADi requires) and the values
// as its nonzeros, so memory follows the entries rather than rows x columns.
// The product is made dense: a row without entries is a structural zero of
// it, and nlpsol refuses a g that is not a dense vector.
Ref matrix_rows(PyObject* casadi, PyObject* x, const model::StandardForm& f) {
  Ref pattern = py::call(py::attr(casadi, "Sparsity").get(), binding::from_u64(f.num_rows),
                         binding::from_u64(f.num_cols), int_list(f.col_starts), int_list(f.row_indices));
  Ref dm = py::call(py::attr(casadi, "DM").get(), std::move(pattern), float_list(f.matrix_values));
  Ref rows = py::call_method(casadi, "mtimes", std::move(dm), Ref::borrow(x));
  return py::call_method(casadi, "densify", std::move(rows));
}

// A return status that is not a str counts as "Unknown".
std::string return_status_or_unknown(PyObject* stats) {
  Ref text = py::call_method(stats, "get", binding::from_str("return_status"));
  try {
    return binding::to_str(text.get());
  } catch (const binding::PyError&) {
    binding::clear_ordinary_error();
    return "Unknown";
  }
}

// Item `key` of the solver's answer as a flat float list.
std::vector<double> answer_floats(PyObject* answer, const char* key) {
  Ref item = Ref::steal(PyObject_GetItem(answer, binding::from_str(key).get()));
  Ref dense = py::call_method(item.get(), "full");
  Ref flat = py::call_method(dense.get(), "flatten");
  return read_floats(flat.get());
}

struct IpoptRun {
  SolverOutput out;
  double value = 0.0;  // IPOPT's objective, read only when optimal
};

IpoptRun run(PackageRun& package, PyObject* time_module, double t0, PyObject* casadi, PyObject* x, NlpParts parts,
             const model::StandardForm& f, const SolveOptions& o) {
  Ref nlp = py::new_dict();
  py::set_item(nlp.get(), "x", Ref::borrow(x));
  py::set_item(nlp.get(), "f", std::move(parts.f));
  const bool constrained = parts.constraint_count != 0;
  if (constrained) py::set_item(nlp.get(), "g", std::move(parts.g));

  Ref ipopt_opts = py::new_dict();
  py::set_item(ipopt_opts.get(), "print_level", binding::from_i64(o.verbose ? 5 : 0));
  py::set_item(ipopt_opts.get(), "sb", binding::from_str("yes"));
  if (o.time_limit) py::set_item(ipopt_opts.get(), "max_cpu_time", binding::from_f64(*o.time_limit));
  Ref opts = py::new_dict();
  py::set_item(opts.get(), "ipopt", std::move(ipopt_opts));
  py::set_item(opts.get(), "print_time", binding::py_bool(o.verbose));
  Ref solver = py::call_method(casadi, "nlpsol", binding::from_str("solver"), binding::from_str("ipopt"),
                               std::move(nlp), std::move(opts));

  const std::vector<double> x0 = o.warm_start ? *o.warm_start : compute_start_point(f.col_lower, f.col_upper);
  Ref kw = py::new_dict();
  py::set_item(kw.get(), "x0", binding::from_f64_list(x0));
  py::set_item(kw.get(), "lbx", binding::from_f64_list(normalize_lower_bounds(f.col_lower)));
  py::set_item(kw.get(), "ubx", binding::from_f64_list(normalize_upper_bounds(f.col_upper)));
  if (constrained) {
    py::set_item(kw.get(), "lbg", binding::from_f64_list(parts.lbg));
    py::set_item(kw.get(), "ubg", binding::from_f64_list(parts.ubg));
  }
  Ref answer = package.call_kw(solver.get(), nullptr, kw.get());
  const double t1 = py::perf_counter(time_module);

  IpoptRun r;
  r.out.solve_time = t1 - t0;
  Ref stats = py::call_method(solver.get(), "stats");
  r.out.status = ipopt_status_from_text(return_status_or_unknown(stats.get()));
  if (r.out.status == SolveStatus::kOptimal) {
    r.out.primals = answer_floats(answer.get(), "x");
    const std::vector<double> fv = answer_floats(answer.get(), "f");
    if (fv.empty()) binding::raise(PyExc_IndexError, "the solver's objective value is empty");
    r.value = fv[0];
  }
  r.out.iterations =
      py::count_or_zero([&] { return py::call_method(stats.get(), "get", binding::from_str("iter_count")); });
  r.out.solver = "Ipopt";
  return r;
}

Ref symbols(PyObject* casadi, uint64_t n) {
  Ref sx = py::attr(casadi, "SX");
  return py::call_method(sx.get(), "sym", binding::from_str("x"), binding::from_u64(n));
}

}  // namespace

SolveStatus ipopt_status_from_text(std::string_view s) {
  if (s == "Solve_Succeeded" || s == "Solved_To_Acceptable_Level") return SolveStatus::kOptimal;
  if (s == "Infeasible_Problem_Detected") return SolveStatus::kInfeasible;
  if (s == "Unbounded" || s == "Diverging_Iterates") return SolveStatus::kUnbounded;
  if (s == "Maximum_CpuTime_Exceeded" || s == "Maximum_WallTime_Exceeded") return SolveStatus::kTimeLimit;
  if (s == "Maximum_Iterations_Exceeded") return SolveStatus::kIterationLimit;
  return SolveStatus::kUnknown;
}

std::vector<double> compute_start_point(const std::vector<double>& lower, const std::vector<double>& upper) {
  const size_t n = std::min(lower.size(), upper.size());
  std::vector<double> start(n);
  for (size_t j = 0; j < n; ++j) {
    const double lo = std::isfinite(lower[j]) ? lower[j] : 0.0;
    const double hi = std::isfinite(upper[j]) ? upper[j] : lo + 1.0;
    start[j] = (lo + hi) * 0.5;
  }
  return start;
}

std::vector<double> normalize_lower_bounds(const std::vector<double>& bounds) {
  std::vector<double> out(bounds);
  for (double& v : out)
    if (!std::isfinite(v)) v = -kInf;
  return out;
}

std::vector<double> normalize_upper_bounds(const std::vector<double>& bounds) {
  std::vector<double> out(bounds);
  for (double& v : out)
    if (!std::isfinite(v)) v = kInf;
  return out;
}

SolverOutput solve_with_ipopt(const model::StandardForm& f, const SolveOptions& o) {
  PackageRun package;  // CasADi's operators drop a handler's exception too
  Ref time_module = import_module("time");
  const double t0 = py::perf_counter(time_module.get());
  Ref casadi = import_module("casadi");
  Numpy np(import_module("numpy"));
  Ref x = symbols(casadi.get(), f.num_cols);

  NlpParts parts;
  parts.f = standard_objective(casadi.get(), np, x.get(), f);
  parts.constraint_count = f.num_rows;
  if (f.num_rows > 0) {
    parts.g = matrix_rows(casadi.get(), x.get(), f);
    parts.lbg = normalize_lower_bounds(f.row_lower);
    parts.ubg = normalize_upper_bounds(f.row_upper);
  }
  IpoptRun r = run(package, time_module.get(), t0, casadi.get(), x.get(), std::move(parts), f, o);
  if (r.out.status == SolveStatus::kOptimal) {
    // The constant never reached IPOPT; the sign is the standard form's.
    const double value = r.value + f.obj_offset;
    r.out.objective = f.maximize ? -value : value;
  }
  package.finish();
  return std::move(r.out);
}

SolverOutput solve_nlp_with_ipopt(const model::ModelState& s, const model::StandardForm& f, const SolveOptions& o) {
  PackageRun package;  // the conversion too: CasADi's operators drop a handler's exception
  Ref time_module = import_module("time");
  const double t0 = py::perf_counter(time_module.get());
  Ref casadi = Ref::steal_or_null(PyImport_ImportModule("casadi"));
  if (!casadi) {
    binding::clear_ordinary_error();
    binding::raise(PyExc_ImportError,
                   "casadi is required for NLP (nonlinear) models. Install with `pip install casadi`.");
  }
  Numpy np(import_module("numpy"));
  Ref x = symbols(casadi.get(), f.num_cols);

  NlpParts parts;
  const auto* nl_objective = std::get_if<expr::NlExpr>(&s.objective);
  if (nl_objective != nullptr && nl_objective->has_nonlinear()) {
    parts.f = nl_expr_to_casadi(*nl_objective, x.get(), casadi.get());
    if (s.maximize) parts.f = Ref::steal(PyNumber_Negative(parts.f.get()));
  } else {
    // Costs and Hessian carry the sign already; the constant joins here.
    parts.f = standard_objective(casadi.get(), np, x.get(), f);
    if (f.obj_offset != 0.0)
      parts.f = Ref::steal(PyNumber_Add(parts.f.get(), binding::from_f64(f.obj_offset).get()));
  }

  // g stacks the linear rows, then every nonlinear constraint in order. A
  // constant one is left out as rows without terms are (dispatch found that
  // it holds): IPOPT would count it against its degrees of freedom.
  std::vector<const expr::NlConstraint*> nonlinear;
  for (const expr::NlConstraint& c : s.nonlinear_constraints)
    if (!is_constant(c.expr)) nonlinear.push_back(&c);
  parts.constraint_count = f.num_rows + nonlinear.size();
  std::vector<Ref> pieces;
  if (f.num_rows > 0) pieces.push_back(matrix_rows(casadi.get(), x.get(), f));
  for (const expr::NlConstraint* c : nonlinear) pieces.push_back(nl_expr_to_casadi(c->expr, x.get(), casadi.get()));
  if (!pieces.empty()) {
    Ref args = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(pieces.size())));
    for (size_t k = 0; k < pieces.size(); ++k)
      binding::check(PyTuple_SetItem(args.get(), static_cast<Py_ssize_t>(k), pieces[k].release()));
    parts.g = Ref::steal(PyObject_Call(py::attr(casadi.get(), "vertcat").get(), args.get(), nullptr));
  }
  parts.lbg = normalize_lower_bounds(f.row_lower);
  parts.ubg = normalize_upper_bounds(f.row_upper);
  for (const expr::NlConstraint* c : nonlinear) {
    switch (c->sense) {
      case expr::Sense::kLe:
        parts.lbg.push_back(-kInf);
        parts.ubg.push_back(c->rhs);
        break;
      case expr::Sense::kGe:
        parts.lbg.push_back(c->rhs);
        parts.ubg.push_back(kInf);
        break;
      default:
        parts.lbg.push_back(c->rhs);
        parts.ubg.push_back(c->rhs);
        break;
    }
  }
  IpoptRun r = run(package, time_module.get(), t0, casadi.get(), x.get(), std::move(parts), f, o);
  // f holds the constant and the model's sign already.
  if (r.out.status == SolveStatus::kOptimal) r.out.objective = s.maximize ? -r.value : r.value;
  package.finish();
  return std::move(r.out);
}

}  // namespace kx::solve
