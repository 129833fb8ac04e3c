// NSGA-II and NSGA-III over box bounds: tournament, simulated binary
// crossover, polynomial mutation and elitist survivor selection by fronts.
#pragma once
#include <cstdint>
#include <vector>

#include "../metaheuristic/search.h"
#include "sorting.h"

namespace kx::moo {

enum class MooMethod { kWeightedSum, kNsga2, kNsga3 };

struct NsgaParams {
  MooMethod variant = MooMethod::kNsga2;
  uint64_t pop_size = 100;   // N, at least 4
  uint64_t generations = 250;
  uint64_t divisions = 12;   // H of the reference directions, at least 1
  uint64_t seed = 42;        // at least 1
};

// Each objective scores one point; an objective may throw to end the run.
using ObjectiveList = std::vector<metaheuristic::Objective>;

// Calls every objective once at x, in list order.
std::vector<double> evaluate_objectives(const ObjectiveList& objectives, const std::vector<double>& x);

// The non-dominated members of the final population, in population order,
// with rank 0 and their crowding distance (+inf where infinite or NaN).
// NSGA-III fails with a value error, before any objective call, when its reference
// directions would exceed the limits of reference_directions.h.
Population run_nsga(const ObjectiveList& objectives, const metaheuristic::BoxBounds& box, const NsgaParams& params);

}  // namespace kx::moo
