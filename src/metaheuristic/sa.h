// Simulated annealing (Gaussian steps scaled to the box, Metropolis rule,
// geometric cooling): the kernel behind solve_sa and the portfolio.
#pragma once
#include <cstdint>

#include "search.h"

namespace kx::metaheuristic {

struct SaOptions {
  uint64_t iterations = 10000;  // most steps to make
  double temp_init = 100.0;     // starting temperature
  double cooling_rate = 0.999;  // factor applied to the temperature after every step
};

// The run stops once the temperature falls below this.
inline constexpr double kSaMinTemperature = 1e-8;

// No limits: an empty box runs on the empty point.
SearchResult run_sa(const Objective& objective, const BoxBounds& box, const SaOptions& options, uint64_t seed);

}  // namespace kx::metaheuristic
