// Differential evolution (rand/1/bin, greedy in-place replacement, stagnation
// stop): the kernel behind solve_de and every driver that reuses it.
#pragma once
#include <cstdint>

#include "search.h"

namespace kx::metaheuristic {

struct DeOptions {
  uint64_t pop_size = 0;        // 0 means 10 * dim
  uint64_t generations = 1000;  // most generations to run
  double f = 0.8;               // differential weight
  double cr = 0.9;              // crossover rate
  double tol = 1e-8;            // stagnation threshold on the best-value history
};

// Fails with a value error for an empty box (before any evaluation) and for a
// population below 4 (after the initial population has been evaluated,
// before the first generation). Exceptions thrown by the objective end the run.
SearchResult run_de(const Objective& objective, const BoxBounds& box, const DeOptions& options, uint64_t seed);

}  // namespace kx::metaheuristic
