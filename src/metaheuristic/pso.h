// Particle swarm (global best, constriction constants, clamped positions,
// unlimited velocities): the kernel behind solve_pso and the portfolio.
#pragma once
#include <cstdint>

#include "search.h"

namespace kx::metaheuristic {

struct PsoOptions {
  uint64_t pop_size = 0;        // 0 means min(10 * dim, 20)
  uint64_t iterations = 1000;   // most iterations to run
  double tol = 1e-8;            // stagnation threshold on the best-value history
};

// Fails with a value error for an empty swarm (empty box and no explicit size),
// before any evaluation.
SearchResult run_pso(const Objective& objective, const BoxBounds& box, const PsoOptions& options, uint64_t seed);

}  // namespace kx::metaheuristic
