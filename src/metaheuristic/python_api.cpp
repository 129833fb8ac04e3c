// Entry points of the black-box optimisers.
#include "python_api.h"

#include "de.h"
#include "python_objective.h"

namespace kx::metaheuristic {

using binding::Args;
using binding::Options;
using binding::Ref;

[[noreturn]] static void not_built(const char* entry) {
  binding::raise(PyExc_NotImplementedError, std::string(entry) + " is not implemented yet");
}

Ref solve_de(Args& args) {
  PyObjective objective(args.get(0));
  BoxBounds box = bounds_argument(args, 1);
  Options opts(args.kwargs());
  DeOptions de;
  uint64_t seed = 42;
  if (auto v = opts.read("pop_size", binding::to_u64)) de.pop_size = *v;
  if (auto v = opts.read("max_generations", binding::to_u64)) de.generations = *v;
  if (auto v = opts.read("f", binding::to_f64)) de.f = *v;
  if (auto v = opts.read("cr", binding::to_f64)) de.cr = *v;
  if (auto v = opts.read("seed", binding::to_u64)) seed = *v;
  if (auto v = opts.read("tol", binding::to_f64)) de.tol = *v;
  return make_black_box_result(run_kernel([&] { return run_de(objective.objective(), box, de, seed); }));
}

Ref solve_pso(Args&) { not_built("solve_pso()"); }
Ref solve_sa(Args&) { not_built("solve_sa()"); }
Ref stochastic_solve(Args&) { not_built("stochastic_solve()"); }
Ref solve_parallel_de(Args&) { not_built("solve_parallel_de()"); }

}  // namespace kx::metaheuristic
