// Weighted-sum frontier over the differential-evolution kernel.
#include "weighted_sum.h"

#include <string>

#include "../metaheuristic/de.h"
#include "../core/error.h"

namespace kx::moo {

using metaheuristic::BoxBounds;
using metaheuristic::DeOptions;
using metaheuristic::run_de;

double evaluate_weighted_sum(const ObjectiveList& objectives, const std::vector<double>& weights,
                             const std::vector<double>& x) {
  double total = 0.0;
  for (size_t k = 0; k < objectives.size(); ++k) {
    const double v = objectives[k](x);
    // weights is indexed by objective position without a check, so it must hold at least as many
    // entries as objectives.
    if (weights[k] != 0.0) total += v * weights[k];
  }
  return total;
}

std::vector<WeightedSumPoint> run_weighted_sum_frontier(const ObjectiveList& scored, const PointValues& reported,
                                                        const BoxBounds& box, uint64_t n_points, uint64_t seed) {
  if (scored.size() != 2)
    core::fail_value("the weighted-sum method takes exactly 2 objectives (got " + std::to_string(scored.size()) +
                     "); use method='nsga2' or method='nsga3'");
  if (box.dim() == 0)
    core::fail_value("the weighted-sum method needs at least one variable: bounds must hold at least one "
                     "(lower, upper) pair");
  DeOptions de;
  // The population grows with the dimension: a box of 3 variables gives 30 members per generation.
  de.pop_size = 10 * static_cast<uint64_t>(box.dim());
  de.generations = 200;
  de.f = 0.8;
  de.cr = 0.9;
  de.tol = 1e-8;

  // One run per objective alone. Their outcomes are not used: they only
  // call the objectives, and the evaluation order depends on them.
  for (uint64_t k = 0; k < 2; ++k) run_de(scored[k], box, de, seed + k);

  std::vector<WeightedSumPoint> points;
  // For n_points = 5, last = 4 and w runs 0, 0.25, 0.5, 0.75, 1. A single point divides by 1 and
  // gets only the pair (0, 1); n_points = 0 returns an empty list.
  const double last = static_cast<double>(n_points > 1 ? n_points - 1 : 1);
  for (uint64_t i = 0; i < n_points; ++i) {
    const double w = static_cast<double>(i) / last;
    std::vector<double> weights{w, 1.0 - w};
    // The lambda holds weights by reference and is used only inside this run, before weights is
    // moved out below. Seeds seed + 100 + i never meet the lone runs' seed and seed + 1.
    metaheuristic::SearchResult r = run_de(
        [&](const std::vector<double>& x) { return evaluate_weighted_sum(scored, weights, x); }, box, de,
        seed + 100 + i);
    WeightedSumPoint p;
    // r.x is read here before it is moved into p.x on the next line.
    p.objectives = reported(r.x);
    p.x = std::move(r.x);
    p.weights = std::move(weights);
    points.push_back(std::move(p));
  }
  return points;
}

}  // namespace kx::moo
