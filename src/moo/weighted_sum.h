// Weighted-sum Pareto frontier of two objectives: one differential-evolution
// run per weight pair (w, 1 - w), from (0, 1) to (1, 0).
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "../metaheuristic/search.h"
#include "nsga.h"

namespace kx::moo {

struct WeightedSumPoint {
  std::vector<double> x;
  std::vector<double> weights;     // (w, 1 - w)
  std::vector<double> objectives;  // the direct values at x
};

// Values of every objective at one point, computed so that their errors reach
// the caller (called once per point, right after its run).
using PointValues = std::function<std::vector<double>(const std::vector<double>&)>;

// Sum over k of weights[k] * objective k at x; every objective is called, in
// list order, but a term of weight 0 contributes 0 (not 0 * inf = NaN).
double evaluate_weighted_sum(const ObjectiveList& objectives, const std::vector<double>& weights,
                             const std::vector<double>& x);

// Exactly two objectives and a non-empty box (a value error otherwise, before
// any objective call). `scored` objectives never fail; `direct` may throw.
std::vector<WeightedSumPoint> run_weighted_sum_frontier(const ObjectiveList& scored, const PointValues& direct,
                                                        const metaheuristic::BoxBounds& box, uint64_t n_points,
                                                        uint64_t seed);

}  // namespace kx::moo
