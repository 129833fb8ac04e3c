// Entry point of solve_admm: converts the arguments, runs the consensus kernel, builds the dict.
#include "python_api.h"

#include "../binding/signals.h"
#include "admm.h"
#include "python_subproblem.h"

namespace kx::admm {

using binding::Args;
using binding::Ref;

namespace {

void set_item(PyObject* dict, const char* key, Ref value) {
  binding::check(PyDict_SetItemString(dict, key, value.get()));
}

// The items are taken as they are: any object may stand for a subproblem.
std::vector<Ref> to_callables(PyObject* obj) {
  return binding::to_list(obj, [](PyObject* item) { return Ref::borrow(item); });
}

}  // namespace

Ref solve_admm(Args& args) {
  binding::SignalWatch signals;  // a handler's exception ends the run
  std::vector<Ref> callables = args.convert(0, to_callables);
  const uint64_t dim = args.u64(1);
  const double rho = args.f64_or(2, 1.0);
  const uint64_t max_iter = args.given(3) ? args.u64(3) : 200;
  const double tol = args.f64_or(4, 1e-6);

  std::vector<Subproblem> subproblems;
  subproblems.reserve(callables.size());
  for (Ref& c : callables) subproblems.emplace_back(PySubproblem(std::move(c)));

  const AdmmResult r = run_admm_consensus(subproblems, static_cast<size_t>(dim), rho, max_iter, tol);

  Ref dict = Ref::steal(PyDict_New());
  set_item(dict.get(), "x", binding::from_f64_list(r.z));
  set_item(dict.get(), "z", binding::from_f64_list(r.z));
  set_item(dict.get(), "iterations", binding::from_u64(r.iterations));
  set_item(dict.get(), "primal_residual", binding::from_f64(r.primal_residual));
  set_item(dict.get(), "dual_residual", binding::from_f64(r.dual_residual));
  set_item(dict.get(), "converged", binding::py_bool(r.converged));
  return signals.finish(std::move(dict));
}

}  // namespace kx::admm
