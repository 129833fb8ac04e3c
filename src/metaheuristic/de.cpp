// Differential evolution kernel. The draw and evaluation order is fixed so
// that a seed reproduces a run bit for bit.
#include "de.h"

#include <string>

#include "../core/interrupt.h"

namespace kx::metaheuristic {

namespace {

// A partner index different from every excluded one; one full draw per try.
uint64_t draw_partner(Xorshift64& rng, uint64_t np, uint64_t a, uint64_t b, uint64_t c) {
  uint64_t r;
  do {
    r = rng.next_index(np);
  } while (r == a || r == b || r == c);
  return r;
}

}  // namespace

SearchResult run_de(const Objective& objective, const BoxBounds& box, const DeOptions& options, uint64_t seed) {
  const size_t dim = box.dim();
  if (dim == 0) core::fail_value("bounds must hold at least one (lower, upper) pair");
  const uint64_t np = options.pop_size != 0 ? options.pop_size : 10 * static_cast<uint64_t>(dim);
  Xorshift64 rng(seed);

  // Every initial point is drawn before the first evaluation. Reserved
  // first, so that a population beyond memory fails before any work.
  std::vector<double> fit;
  fit.reserve(np);
  core::InterruptBudget budget;
  std::vector<std::vector<double>> pop = sample_population(rng, box, np, budget);
  for (uint64_t i = 0; i < np; ++i) fit.push_back(objective(pop[i]));

  const size_t b = index_of_lowest(fit);
  std::vector<double> best_x = pop[b];
  double best_f = fit[b];
  std::vector<double> history{best_f};

  // Three partners distinct from the target and from each other.
  if (options.generations > 0 && np < 4)
    core::fail_value("pop_size must be at least 4 for differential evolution (got " + std::to_string(np) + ")");

  const double f = options.f;
  const double cr = options.cr;
  bool converged = false;
  uint64_t generation = 0;
  while (generation < options.generations) {
    for (uint64_t i = 0; i < np; ++i) {
      // Sentinels np never match a drawn index.
      const uint64_t r1 = draw_partner(rng, np, i, np, np);
      const uint64_t r2 = draw_partner(rng, np, i, r1, np);
      const uint64_t r3 = draw_partner(rng, np, i, r1, r2);
      const uint64_t jrand = rng.next_index(dim);
      const std::vector<double>& x1 = pop[r1];
      const std::vector<double>& x2 = pop[r2];
      const std::vector<double>& x3 = pop[r3];
      const std::vector<double>& xi = pop[i];
      std::vector<double> trial(dim);
      for (size_t j = 0; j < dim; ++j) {
        const double u = rng.next_f64();
        trial[j] = (j == jrand || u < cr) ? x1[j] + f * (x2[j] - x3[j]) : xi[j];
      }
      clamp_to_bounds(trial, box);
      const double ft = objective(trial);
      if (ft <= fit[i]) {
        fit[i] = ft;
        if (ft < best_f) {
          best_x = trial;
          best_f = ft;
        }
        pop[i] = std::move(trial);
      }
    }
    ++generation;
    history.push_back(best_f);
    if (history_stagnated(history, options.tol)) {
      converged = true;
      break;
    }
  }

  return finish_search(std::move(best_x), best_f, std::move(history), np * (1 + generation), converged);
}

}  // namespace kx::metaheuristic
