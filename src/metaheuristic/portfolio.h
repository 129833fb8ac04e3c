// The portfolio: DE, PSO, the simple evolution strategy and SA run in turn on one objective; the best run wins.
#pragma once
#include <cstdint>

#include "search.h"

namespace kx::metaheuristic {

// Generations per run: max(max_evals / (10 dim), 50). dim must be at least 1.
uint64_t portfolio_generations(uint64_t max_evals, size_t dim);

// Fails with a value error for an empty box, before any evaluation. The result is
// the winning run's record alone (its own history and evaluation count).
SearchResult run_portfolio(const Objective& objective, const BoxBounds& box, uint64_t max_evals);

}  // namespace kx::metaheuristic
