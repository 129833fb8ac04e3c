// Particle swarm kernel; draws and evaluations in a fixed order so that a
// seed reproduces a run bit for bit.
#include "pso.h"

#include <algorithm>

#include "../core/interrupt.h"

namespace kx::metaheuristic {

namespace {
constexpr double kInertia = 0.7298;
constexpr double kAccel = 1.49618;  // both the personal and the global weight
}  // namespace

SearchResult run_pso(const Objective& objective, const BoxBounds& box, const PsoOptions& options, uint64_t seed) {
  const size_t dim = box.dim();
  const uint64_t np =
      options.pop_size != 0 ? options.pop_size : std::min<uint64_t>(10 * static_cast<uint64_t>(dim), 20);
  if (np == 0) core::fail_value("bounds must hold at least one (lower, upper) pair, or pop_size must be given");
  Xorshift64 rng(seed);

  // Reserved first, so that a swarm beyond memory fails before any work.
  std::vector<double> pf;
  pf.reserve(np);
  core::InterruptBudget budget;
  std::vector<std::vector<double>> x = sample_population(rng, box, np, budget);
  // Velocities only after every position has been drawn.
  std::vector<std::vector<double>> v(np, std::vector<double>(dim));
  for (uint64_t i = 0; i < np; ++i) {
    for (size_t j = 0; j < dim; ++j) {
      const double u = rng.next_f64();
      v[i][j] = ((box.upper[j] - box.lower[j]) * (u - 0.5)) * 0.1;
    }
    budget.spend(dim);
  }
  for (uint64_t i = 0; i < np; ++i) pf.push_back(objective(x[i]));
  std::vector<std::vector<double>> p = x;

  const size_t b = index_of_lowest(pf);
  std::vector<double> g = x[b];
  double gf = pf[b];
  std::vector<double> history{gf};

  bool converged = false;
  uint64_t iteration = 0;
  while (iteration < options.iterations) {
    for (uint64_t i = 0; i < np; ++i) {
      std::vector<double>& xi = x[i];
      std::vector<double>& vi = v[i];
      const std::vector<double>& pi = p[i];
      for (size_t j = 0; j < dim; ++j) {
        const double u1 = rng.next_f64();
        const double u2 = rng.next_f64();
        vi[j] = ((vi[j] * kInertia) + ((u1 * kAccel) * (pi[j] - xi[j]))) + ((u2 * kAccel) * (g[j] - xi[j]));
        xi[j] = xi[j] + vi[j];
      }
      clamp_to_bounds(xi, box);
      const double f = objective(xi);
      if (f < pf[i]) {
        p[i] = xi;
        pf[i] = f;
        // Used at once by the particles that follow.
        if (f < gf) {
          g = xi;
          gf = f;
        }
      }
    }
    ++iteration;
    history.push_back(gf);
    if (history_stagnated(history, options.tol)) {
      converged = true;
      break;
    }
  }

  return finish_search(std::move(g), gf, std::move(history), np * (1 + iteration), converged);
}

}  // namespace kx::metaheuristic
