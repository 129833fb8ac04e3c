// The portfolio: four kernels with fixed seeds and one generation budget, the lowest objective kept.
#include "portfolio.h"

#include <algorithm>

#include "de.h"
#include "es.h"
#include "../core/error.h"
#include "pso.h"
#include "sa.h"

namespace kx::metaheuristic {

uint64_t portfolio_generations(uint64_t max_evals, size_t dim) {
  return std::max<uint64_t>(max_evals / (10 * static_cast<uint64_t>(dim)), 50);
}

SearchResult run_portfolio(const Objective& objective, const BoxBounds& box, uint64_t max_evals) {
  const size_t dim = box.dim();
  if (dim == 0) core::fail_value("bounds must hold at least one (lower, upper) pair");
  const uint64_t g = portfolio_generations(max_evals, dim);
  const uint64_t size = 10 * static_cast<uint64_t>(dim);

  DeOptions de;
  de.pop_size = size;
  de.generations = g;
  de.f = 0.8;
  de.cr = 0.9;
  de.tol = 1e-8;
  SearchResult chosen = run_de(objective, box, de, 42);

  // Strict: the earlier run keeps a tie, and a NaN objective never wins.
  auto consider = [&chosen](SearchResult r) {
    if (chosen.objective > r.objective) chosen = std::move(r);
  };

  PsoOptions pso;
  pso.pop_size = std::min<uint64_t>(size, 20);
  pso.iterations = g;
  pso.tol = 1e-8;
  consider(run_pso(objective, box, pso, 137));

  consider(run_es_simple(objective, box, default_es_lambda(dim), g, 0.3, 1e-8, 271));

  SaOptions sa;
  sa.iterations = 10 * g;
  sa.temp_init = 100.0;
  sa.cooling_rate = 0.999;
  consider(run_sa(objective, box, sa, 314));
  return chosen;
}

}  // namespace kx::metaheuristic
