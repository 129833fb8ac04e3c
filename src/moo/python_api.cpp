// Entry point of pareto_frontier.
#include "python_api.h"

namespace kx::moo {
binding::Ref pareto_frontier(binding::Args&) {
  binding::raise(PyExc_NotImplementedError, "pareto_frontier() is not implemented yet");
}
}  // namespace kx::moo
