// Entry point of pareto_frontier: arguments, options, method choice, and the
// Python dicts of the returned points.
#include "python_api.h"

#include <algorithm>
#include <optional>

#include "../binding/signals.h"
#include "../metaheuristic/python_objective.h"
#include "nsga.h"
#include "weighted_sum.h"

namespace kx::moo {

using binding::Args;
using binding::Options;
using binding::PyError;
using binding::Ref;
using metaheuristic::BoxBounds;
using metaheuristic::PyObjective;

namespace {

// An option that must be an unsigned count; anything else falls back to the
// default without a message. Errors that must end the call still do.
std::optional<uint64_t> count_option(const Options& opts, const char* key) {
  PyObject* v = opts.get(key);
  if (v == nullptr) return std::nullopt;
  try {
    return binding::to_u64(v);
  } catch (const PyError&) {
    binding::clear_ordinary_error();
    return std::nullopt;
  }
}

// "nsga2" / "nsga3" after full Unicode lower-casing select those methods;
// any other text selects the weighted sum; a non-text value is no choice.
std::optional<MooMethod> method_option(const Options& opts) {
  PyObject* v = opts.get("method");
  if (v == nullptr || !PyUnicode_Check(v)) return std::nullopt;
  Ref lower = binding::lower_text(v);
  if (PyUnicode_CompareWithASCIIString(lower.get(), "nsga2") == 0) return MooMethod::kNsga2;
  if (PyUnicode_CompareWithASCIIString(lower.get(), "nsga3") == 0) return MooMethod::kNsga3;
  return MooMethod::kWeightedSum;
}

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

// Values of every objective at x as reported: a failure is +inf, as during
// the runs; a NaN answer stays NaN.
std::vector<double> reported_values(const std::vector<PyObjective>& objectives, const std::vector<double>& x) {
  std::vector<double> values;
  values.reserve(objectives.size());
  for (const PyObjective& f : objectives) values.push_back(f.value(x));
  return values;
}

void set_item(PyObject* dict, const char* key, Ref value) { binding::check(PyDict_SetItemString(dict, key, value.get())); }

Ref nsga_points(const Population& front) {
  Ref list = Ref::steal(PyList_New(0));
  for (const Individual& ind : front) {
    Ref d = Ref::steal(PyDict_New());
    set_item(d.get(), "x", binding::from_f64_list(ind.x));
    set_item(d.get(), "objectives", binding::from_f64_list(ind.objectives));
    set_item(d.get(), "rank", binding::from_u64(ind.rank));
    set_item(d.get(), "crowding", binding::from_f64(ind.crowding));
    binding::check(PyList_Append(list.get(), d.get()));
  }
  return list;
}

Ref weighted_points(const std::vector<WeightedSumPoint>& points) {
  Ref list = Ref::steal(PyList_New(0));
  for (const WeightedSumPoint& p : points) {
    Ref d = Ref::steal(PyDict_New());
    set_item(d.get(), "x", binding::from_f64_list(p.x));
    set_item(d.get(), "weights", binding::from_f64_list(p.weights));
    set_item(d.get(), "objectives", binding::from_f64_list(p.objectives));
    binding::check(PyList_Append(list.get(), d.get()));
  }
  return list;
}

}  // namespace

Ref pareto_frontier(Args& args) {
  binding::SignalWatch signals;  // a handler's exception ends the run
  // The list holds its own reference to every objective for the whole call.
  std::vector<Ref> callables =
      args.convert(0, [](PyObject* o) { return binding::to_list(o, [](PyObject* e) { return Ref::borrow(e); }); });
  const BoxBounds box = metaheuristic::bounds_argument(args, 1);
  const uint64_t n_points = args.given(2) ? args.u64(2) : 20;

  if (callables.size() < 2) binding::raise_value_error("Need at least 2 objectives");

  const Options opts(args.kwargs());
  const uint64_t seed = count_option(opts, "seed").value_or(42);
  MooMethod method;
  if (std::optional<MooMethod> chosen = method_option(opts))
    method = *chosen;
  else
    method = callables.size() == 2 ? MooMethod::kWeightedSum
             : callables.size() == 3 ? MooMethod::kNsga2
                                     : MooMethod::kNsga3;

  std::vector<PyObjective> wrappers;
  wrappers.reserve(callables.size());
  for (const Ref& f : callables) wrappers.emplace_back(f.get());
  ObjectiveList objectives;
  objectives.reserve(wrappers.size());
  for (const PyObjective& w : wrappers) objectives.push_back(w.objective());

  if (method == MooMethod::kWeightedSum) {
    const PointValues reported = [&](const std::vector<double>& x) { return reported_values(wrappers, x); };
    return signals.finish(weighted_points(run_weighted_sum_frontier(objectives, reported, box, n_points, seed)));
  }

  NsgaParams params;
  params.variant = method;
  const std::optional<uint64_t> pop_size = count_option(opts, "pop_size");
  params.generations = count_option(opts, "generations").value_or(250);
  params.divisions = std::max<uint64_t>(count_option(opts, "das_dennis_divisions").value_or(12), 1);
  params.pop_size = pop_size ? std::max<uint64_t>(*pop_size, 4) : saturating_mul(5, std::max<uint64_t>(n_points, 2));
  params.seed = std::max<uint64_t>(seed, 1);
  return signals.finish(nsga_points(run_nsga(objectives, box, params)));
}

}  // namespace kx::moo
