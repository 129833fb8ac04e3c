// The simple evolution strategy (equal weights, box-scaled steps, success rule on the step size).
#include "es.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "../core/interrupt.h"
#include "float_count.h"
#include "../core/error.h"

namespace kx::metaheuristic {

void sort_by_fitness(std::vector<ScoredPoint>& points) {
  // A huge population sorts for seconds: the comparisons pay for the checks.
  core::InterruptBudget budget;
  std::stable_sort(points.begin(), points.end(), [&budget](const ScoredPoint& a, const ScoredPoint& b) {
    budget.spend();
    return fitness_before(a.fitness, b.fitness);
  });
}

uint64_t default_es_lambda(size_t dim) {
  uint64_t base = saturating_u64(3.0 * std::log(static_cast<double>(dim))) + 4;
  return std::max<uint64_t>(base, 5);
}

SearchResult run_es_simple(const Objective& objective, const BoxBounds& box, uint64_t lambda,
                           uint64_t generations, double sigma, double tol, uint64_t seed) {
  // mu = lambda / 2 parents: below 2 there is nothing to recombine.
  if (lambda < 2)
    core::fail_value("pop_size must be at least 2 for the evolution strategy (got " + std::to_string(lambda) + ")");
  const size_t dim = box.dim();
  const uint64_t mu = lambda / 2;
  const double w = 1.0 / static_cast<double>(mu);
  Xorshift64 rng(seed);

  std::vector<double> m = box_centre(box);
  double fbest = objective(m);
  std::vector<double> best = m;

  std::vector<double> history{fbest};
  uint64_t evaluations = 1;
  bool converged = false;

  std::vector<ScoredPoint> offspring(lambda);
  core::InterruptBudget budget;
  for (uint64_t gen = 0; gen < generations; ++gen) {
    evaluations += lambda;
    for (ScoredPoint& p : offspring) {
      p.x.resize(dim);
      for (size_t j = 0; j < dim; ++j) {
        double z = rng.next_gaussian();
        p.x[j] = m[j] + ((sigma * (box.upper[j] - box.lower[j])) * z);
      }
      clamp_to_bounds(p.x, box);
      p.fitness = objective(p.x);
    }
    sort_by_fitness(offspring);
    if (offspring[0].fitness < fbest) {
      best = offspring[0].x;
      fbest = offspring[0].fitness;
    }

    std::fill(m.begin(), m.end(), 0.0);
    for (uint64_t k = 0; k < mu; ++k) {
      for (size_t j = 0; j < dim; ++j) m[j] = m[j] + (w * offspring[k].x[j]);
      budget.spend(dim);
    }

    // fbest already includes this generation's winner, so no offspring lies below it: the slack counts the
    // offspring that reached the best so far (the winner and its ties), where a strict test would count none.
    uint64_t successes = 0;
    for (uint64_t k = 0; k < mu; ++k)
      if (offspring[k].fitness < fbest + 1e-12) ++successes;
    double rate = static_cast<double>(successes) / static_cast<double>(mu);
    double factor = rate > 0.2 ? 1.05 : 0.95;
    // sigma is a fraction of the box width: capped at the whole box, and floored so that the offspring never
    // collapse onto the mean.
    sigma = std::fmin(std::fmax(sigma * factor, 1e-12), 1.0);

    history.push_back(fbest);
    if (sigma < tol) {
      converged = true;
      break;
    }
  }

  return finish_search(std::move(best), fbest, std::move(history), evaluations, converged);
}

}  // namespace kx::metaheuristic
