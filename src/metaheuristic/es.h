// The simple (mu/mu, lambda) evolution strategy with a success rule for the step size.
#pragma once
#include <cstdint>
#include <vector>

#include "search.h"

namespace kx::metaheuristic {

// One offspring of a generation: its clamped point and its score.
struct ScoredPoint {
  std::vector<double> x;
  double fitness = 0.0;
};

// Stable ascending order of fitness; NaN scores go last (among themselves
// they keep sampling order), so the order stays a strict weak ordering.
void sort_by_fitness(std::vector<ScoredPoint>& points);

// max(trunc(3 ln dim) + 4, 5): the offspring count used when none is asked for.
uint64_t default_es_lambda(size_t dim);

// Runs the strategy from the box centre. lambda must be at least 2 (one
// parent): a smaller one fails with a value error before any evaluation.
SearchResult run_es_simple(const Objective& objective, const BoxBounds& box, uint64_t lambda,
                           uint64_t generations, double sigma, double tol, uint64_t seed);

}  // namespace kx::metaheuristic
