// Entry points of the black-box optimisers.
#include "python_api.h"

namespace kx::metaheuristic {

using binding::Args;
using binding::Ref;

[[noreturn]] static void not_built(const char* entry) {
  binding::raise(PyExc_NotImplementedError, std::string(entry) + " is not implemented yet");
}

Ref solve_de(Args&) { not_built("solve_de()"); }
Ref solve_pso(Args&) { not_built("solve_pso()"); }
Ref solve_sa(Args&) { not_built("solve_sa()"); }
Ref stochastic_solve(Args&) { not_built("stochastic_solve()"); }
Ref solve_parallel_de(Args&) { not_built("solve_parallel_de()"); }

binding::ClassDef PyBlackBoxResult::define() {
  return binding::ClassDef("BlackBoxResult", "Black-box result returned from metaheuristic solvers.");
}

}  // namespace kx::metaheuristic
