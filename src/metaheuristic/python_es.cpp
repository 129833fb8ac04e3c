// Entry point of the evolution strategies: solve_cmaes.
#include "../binding/signals.h"
#include "cmaes.h"
#include "es.h"
#include "python_api.h"
#include "python_objective.h"

namespace kx::metaheuristic {

using binding::Args;
using binding::Options;
using binding::Ref;

namespace {

enum class CmaesVariant { kSimple, kFull };

// The `variant` option: a str, lower-cased by the interpreter's full Unicode
// case mapping (str.lower itself, not a subclass override); exactly "full"
// selects the full strategy, every other text the simple one.
CmaesVariant to_cmaes_variant(PyObject* obj) {
  binding::to_str(obj);
  Ref lowered = binding::lower_text(obj);
  return PyUnicode_CompareWithASCIIString(lowered.get(), "full") == 0 ? CmaesVariant::kFull : CmaesVariant::kSimple;
}

}  // namespace

Ref solve_cmaes(Args& args) {
  binding::SignalWatch signals;  // a handler's exception ends the run
  PyObjective objective(args.get(0));
  BoxBounds box = bounds_argument(args, 1);
  Options opts(args.kwargs());
  uint64_t pop_size = 0;
  uint64_t generations = 1000;
  double sigma = 0.3;
  uint64_t seed = 42;
  double tol = 1e-8;
  CmaesVariant variant = CmaesVariant::kSimple;
  uint64_t restarts = 0;
  if (auto v = opts.read("pop_size", binding::to_u64)) pop_size = *v;
  if (auto v = opts.read("max_generations", binding::to_u64)) generations = *v;
  if (auto v = opts.read("sigma", binding::to_f64)) sigma = *v;
  if (auto v = opts.read("seed", binding::to_u64)) seed = *v;
  if (auto v = opts.read("tol", binding::to_f64)) tol = *v;
  if (auto v = opts.read("variant", to_cmaes_variant)) variant = *v;
  if (auto v = opts.read("restarts", binding::to_u64)) restarts = *v;

  const Objective f = objective.objective();
  SearchResult found;
  if (variant == CmaesVariant::kSimple) {
    uint64_t lambda = pop_size != 0 ? pop_size : default_es_lambda(box.dim());
    found = run_es_simple(f, box, lambda, generations, sigma, tol, seed);
  } else if (restarts == 0) {
    found = run_cmaes_full(f, box, pop_size, generations, seed, 0, sigma, tol);
  } else {
    found = run_cmaes_restarts(f, box, pop_size, generations, seed, restarts, sigma, tol);
  }
  return signals.finish(make_black_box_result(std::move(found)));
}

}  // namespace kx::metaheuristic
