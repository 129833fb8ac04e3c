// PySubproblem: one call of a Python subproblem, its failures scored as a zero answer.
#include "python_subproblem.h"

#include "../binding/signals.h"

namespace kx::admm {

using binding::PyError;
using binding::Ref;

namespace {

// A swallowed failure answers zeros; the errors that end the call propagate.
std::vector<double> zero_answer(size_t n) {
  binding::clear_ordinary_error();
  return std::vector<double>(n, 0.0);
}

}  // namespace

std::vector<double> PySubproblem::operator()(double rho, const std::vector<double>& target) const {
  Ref py_rho = binding::from_f64(rho);
  Ref py_target = binding::from_f64_list(target);
  Ref answer =
      Ref::steal_or_null(PyObject_CallFunctionObjArgs(callable_.get(), py_rho.get(), py_target.get(), nullptr));
  std::vector<double> values;
  if (!answer) {
    values = zero_answer(target.size());
  } else {
    try {
      values = binding::to_list(answer.get(), binding::to_f64);
    } catch (const PyError&) {
      values = zero_answer(target.size());
    }
  }
  // A built-in subproblem runs no bytecode that would see Ctrl-C.
  binding::check_signals();
  // A signal handler's exception ends the run, also when the subproblem
  // swallowed it.
  binding::raise_kept_signal_exception();
  return values;
}

}  // namespace kx::admm
