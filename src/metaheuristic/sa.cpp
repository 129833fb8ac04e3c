// Simulated annealing kernel; draws and evaluations in a fixed order so that
// a seed reproduces a run bit for bit.
#include "sa.h"

namespace kx::metaheuristic {

SearchResult run_sa(const Objective& objective, const BoxBounds& box, const SaOptions& options, uint64_t seed) {
  const size_t dim = box.dim();
  Xorshift64 rng(seed);
  std::vector<double> x = sample_point_in_bounds(rng, box);
  double fx = objective(x);
  std::vector<double> best = x;
  double fbest = fx;
  std::vector<double> history{fx};
  double t = options.temp_init;

  uint64_t step = 0;
  while (step < options.iterations) {
    std::vector<double> y = x;
    for (size_t j = 0; j < dim; ++j) {
      const double z = rng.next_gaussian();
      y[j] = y[j] + ((z * 0.1) * (box.upper[j] - box.lower[j]));
    }
    clamp_to_bounds(y, box);
    const double fy = objective(y);
    const double delta = fy - fx;
    // A NaN delta fails both tests (the draw is still made).
    bool accept = delta < 0;
    if (!accept) {
      const double u = rng.next_f64();
      accept = u < std::exp((-delta) / t);
    }
    if (accept) {
      fx = fy;
      if (fy < fbest) {
        best = y;
        fbest = fy;
      }
      x = std::move(y);
    }
    history.push_back(fbest);
    ++step;
    // Multiplied step by step, never recomputed as a power.
    t = options.cooling_rate * t;
    if (t < kSaMinTemperature) break;
  }

  // One call per history entry.
  const uint64_t evaluations = history.size();
  return finish_search(std::move(best), fbest, std::move(history), evaluations, t < kSaMinTemperature);
}

}  // namespace kx::metaheuristic
