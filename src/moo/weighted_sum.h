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
  std::vector<double> objectives;  // the reported values at x
};

// Values of every objective at one point, for its report (called once per
// point, right after its run); throws only what ends the whole call.
using PointValues = std::function<std::vector<double>(const std::vector<double>&)>;

// Sum over k of weights[k] * objective k at x; every objective is called, in
// list order, but a term of weight 0 contributes 0 (not 0 * inf = NaN).
double evaluate_weighted_sum(const ObjectiveList& objectives, const std::vector<double>& weights,
                             const std::vector<double>& x);

// Exactly two objectives and a non-empty box (a value error otherwise, before
// any objective call). Neither `scored` nor `reported` fails on an
// objective's own error: each scores it +inf.
std::vector<WeightedSumPoint> run_weighted_sum_frontier(const ObjectiveList& scored, const PointValues& reported,
                                                        const metaheuristic::BoxBounds& box, uint64_t n_points,
                                                        uint64_t seed);

}  // namespace kx::moo
