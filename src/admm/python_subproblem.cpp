// PySubproblem: one call of a Python subproblem; a failed call is no answer.
#include "python_subproblem.h"

#include "../binding/signals.h"

namespace kx::admm {

using binding::PyError;
using binding::Ref;

namespace {

// A swallowed failure is no answer; the errors that end the call propagate.
std::nullopt_t no_answer() {
  binding::clear_ordinary_error();
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<double>> PySubproblem::operator()(double rho, const std::vector<double>& target) const {
  Ref py_rho = binding::from_f64(rho);
  Ref py_target = binding::from_f64_list(target);
  Ref answer =
      Ref::steal_or_null(PyObject_CallFunctionObjArgs(callable_.get(), py_rho.get(), py_target.get(), nullptr));
  std::optional<std::vector<double>> values;
  if (!answer) {
    values = no_answer();
  } else {
    try {
      values = binding::to_list(answer.get(), binding::to_f64);
    } catch (const PyError&) {
      values = no_answer();
    }
  }
  // A built-in subproblem runs no bytecode that would see Ctrl-C.
  binding::end_run_on_signal(true);
  return values;
}

}  // namespace kx::admm
