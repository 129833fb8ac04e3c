// Entry point of solve_admm.
#include "python_api.h"

namespace kx::parallel {
binding::Ref solve_admm(binding::Args&) {
  binding::raise(PyExc_NotImplementedError, "solve_admm() is not implemented yet");
}
}  // namespace kx::parallel
