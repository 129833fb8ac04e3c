// Entry points of the black-box optimisers.
#include "python_api.h"

#include "../binding/signals.h"
#include "de.h"
#include "pso.h"
#include "python_objective.h"
#include "sa.h"

namespace kx::metaheuristic {

using binding::Args;
using binding::Options;
using binding::Ref;

Ref solve_de(Args& args) {
  binding::SignalWatch signals;  // a handler's exception ends the run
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
  return signals.finish(make_black_box_result(run_de(objective.objective(), box, de, seed)));
}

Ref solve_pso(Args& args) {
  binding::SignalWatch signals;  // a handler's exception ends the run
  PyObjective objective(args.get(0));
  BoxBounds box = bounds_argument(args, 1);
  Options opts(args.kwargs());
  PsoOptions pso;
  uint64_t seed = 42;
  if (auto v = opts.read("pop_size", binding::to_u64)) pso.pop_size = *v;
  if (auto v = opts.read("max_iterations", binding::to_u64)) pso.iterations = *v;
  if (auto v = opts.read("seed", binding::to_u64)) seed = *v;
  if (auto v = opts.read("tol", binding::to_f64)) pso.tol = *v;
  return signals.finish(make_black_box_result(run_pso(objective.objective(), box, pso, seed)));
}

Ref solve_sa(Args& args) {
  binding::SignalWatch signals;  // a handler's exception ends the run
  PyObjective objective(args.get(0));
  BoxBounds box = bounds_argument(args, 1);
  Options opts(args.kwargs());
  SaOptions sa;
  uint64_t seed = 42;
  if (auto v = opts.read("max_iterations", binding::to_u64)) sa.iterations = *v;
  if (auto v = opts.read("seed", binding::to_u64)) seed = *v;
  if (auto v = opts.read("temp_init", binding::to_f64)) sa.temp_init = *v;
  if (auto v = opts.read("cooling_rate", binding::to_f64)) sa.cooling_rate = *v;
  return signals.finish(make_black_box_result(run_sa(objective.objective(), box, sa, seed)));
}

// Plain DE with a default population of 15 per dimension; F, CR and tol are
// fixed, so the keys f, cr and tol are not read.
Ref solve_parallel_de(Args& args) {
  binding::SignalWatch signals;  // a handler's exception ends the run
  PyObjective objective(args.get(0));
  BoxBounds box = bounds_argument(args, 1);
  Options opts(args.kwargs());
  DeOptions de;
  uint64_t seed = 42;
  // Absent: 15 per dimension; a given 0 keeps the kernel's 10 per dimension.
  de.pop_size = 15 * static_cast<uint64_t>(box.dim());
  if (auto v = opts.read("pop_size", binding::to_u64)) de.pop_size = *v;
  if (auto v = opts.read("max_generations", binding::to_u64)) de.generations = *v;
  if (auto v = opts.read("seed", binding::to_u64)) seed = *v;
  return signals.finish(make_black_box_result(run_de(objective.objective(), box, de, seed)));
}

// DE on the plain mean of scenario_func over the scenarios.
Ref stochastic_solve(Args& args) {
  binding::SignalWatch signals;  // a handler's exception ends the run
  PyObject* scenario_func = args.get(0);
  BoxBounds box = bounds_argument(args, 1);
  std::vector<Ref> scenarios =
      args.convert(2, [](PyObject* o) { return binding::to_list(o, [](PyObject* s) { return Ref::borrow(s); }); });
  Options opts(args.kwargs());
  DeOptions de;
  de.generations = 500;
  uint64_t seed = 42;
  if (auto v = opts.read("max_generations", binding::to_u64)) de.generations = *v;
  if (auto v = opts.read("seed", binding::to_u64)) seed = *v;
  if (auto v = opts.read("pop_size", binding::to_u64)) de.pop_size = *v;
  // The mean over no scenario is 0/0 at every point: nothing to minimise.
  if (scenarios.empty()) binding::raise_value_error("scenarios must hold at least one scenario");
  PyScenarioObjective objective(scenario_func, std::move(scenarios));
  return signals.finish(make_black_box_result(run_de(objective.objective(), box, de, seed)));
}

}  // namespace kx::metaheuristic
