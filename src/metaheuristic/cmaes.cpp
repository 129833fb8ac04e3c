// Full CMA-ES with a cyclic Jacobi eigen-decomposition and the restart driver (see docs/cmaes.md).
#include "cmaes.h"

#include <algorithm>
#include <cmath>

#include "../core/interrupt.h"
#include "float_count.h"

namespace kx::metaheuristic {

CmaParameters cma_parameters(size_t dim, uint64_t pop_size, double tol) {
  CmaParameters p;
  const double n = static_cast<double>(dim);
  if (pop_size > 0)
    p.lambda = std::max<uint64_t>(pop_size, 4);
  else
    p.lambda = std::max<uint64_t>(saturating_u64(std::floor(3.0 * std::log(n))) + 4, 4);
  p.mu = p.lambda / 2;

  const double mu = static_cast<double>(p.mu);
  p.weights.resize(p.mu);
  double sum = 0.0;
  for (uint64_t i = 0; i < p.mu; ++i) {
    p.weights[i] = std::log(mu + 0.5) - std::log(static_cast<double>(i + 1));
    sum += p.weights[i];
  }
  double squares = 0.0;
  for (double& w : p.weights) {
    w = w / sum;
    squares += w * w;
  }
  p.mueff = 1.0 / squares;
  const double mueff = p.mueff;

  p.c1 = 2.0 / ((n + 1.3) * (n + 1.3) + mueff);
  p.cmu = std::fmin(1.0 - p.c1, (2.0 * ((mueff - 2.0) + 1.0 / mueff)) / ((n + 2.0) * (n + 2.0) + mueff));
  p.cc = ((mueff / n) + 4.0) / ((n + 4.0) + (2.0 * mueff) / n);
  p.cs = (mueff + 2.0) / ((mueff + n) + 5.0);
  p.damps = p.cs + ((2.0 * std::fmax(std::sqrt((mueff - 1.0) / (n + 1.0)) - 1.0, 0.0)) + 1.0);
  p.chi_n = std::sqrt(n) * ((1.0 + (-1.0 / (n * 4.0))) + 1.0 / ((n * 21.0) * n));
  p.eigen_period = std::max<uint64_t>(saturating_u64(std::fmax(((1.0 / (p.c1 + p.cmu)) / n) / 10.0, 1.0)), 1);
  p.ps_coefficient = std::sqrt(mueff * (p.cs * (2.0 - p.cs)));
  p.pc_coefficient = std::sqrt(mueff * (p.cc * (2.0 - p.cc)));
  p.hsig_threshold = 2.0 / (n + 1.0) + 1.4;
  p.flat_threshold = tol * 0.001;
  return p;
}

void sort_candidates_by_fitness(std::vector<CmaCandidate>& candidates) {
  core::InterruptBudget budget;  // the comparisons pay for the checks
  std::stable_sort(candidates.begin(), candidates.end(), [&budget](const CmaCandidate& a, const CmaCandidate& b) {
    budget.spend();
    return fitness_before(a.f, b.f);
  });
}

EigenDecomposition jacobi_eigen(std::vector<double> a, size_t n) {
  std::vector<double> v(n * n, 0.0);
  for (size_t i = 0; i < n; ++i) v[i * n + i] = 1.0;

  // Rotate columns p and q of a row-major n x n matrix.
  auto rotate_columns = [n](std::vector<double>& m, size_t p, size_t q, double c, double s) {
    for (size_t k = 0; k < n; ++k) {
      double x = m[k * n + p];
      double y = m[k * n + q];
      m[k * n + p] = (c * x) - (s * y);
      m[k * n + q] = (s * x) + (c * y);
    }
  };

  // A sweep costs n^3: in thousands of dimensions it runs for seconds.
  core::InterruptBudget budget;
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0;
    for (size_t i = 0; i < n; ++i) {
      for (size_t j = i + 1; j < n; ++j) off += a[i * n + j] * a[i * n + j];
      budget.spend(n - i);
    }
    if (std::sqrt(off) < 1e-14) break;

    for (size_t p = 0; p + 1 < n; ++p) {
      for (size_t q = p + 1; q < n; ++q) {
        double apq = a[p * n + q];
        if (std::fabs(apq) < 1e-300) continue;
        double theta = ((a[q * n + q] - a[p * n + p]) * 0.5) / apq;
        // Sign by the sign bit; a NaN theta stays NaN.
        double sign = std::isnan(theta) ? theta : std::copysign(1.0, theta);
        double t = sign / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        double c = 1.0 / std::sqrt(t * t + 1.0);
        double s = t * c;
        rotate_columns(a, p, q, c, s);
        for (size_t k = 0; k < n; ++k) {
          double x = a[p * n + k];
          double y = a[q * n + k];
          a[p * n + k] = (c * x) - (s * y);
          a[q * n + k] = (s * x) + (c * y);
        }
        rotate_columns(v, p, q, c, s);
        budget.spend(n);
      }
    }
  }

  EigenDecomposition out;
  out.values.resize(n);
  for (size_t i = 0; i < n; ++i) out.values[i] = a[i * n + i];
  out.vectors = std::move(v);
  return out;
}

SearchResult run_cmaes_full(const Objective& objective, const BoxBounds& box, uint64_t pop_size,
                            uint64_t generations, uint64_t seed, uint64_t offset, double sigma, double tol) {
  const size_t n = box.dim();
  const CmaParameters p = cma_parameters(n, pop_size, tol);
  const uint64_t lambda = p.lambda;
  const uint64_t mu = p.mu;
  Xorshift64 rng(seed);

  std::vector<double> m = box_centre(box);
  std::vector<double> ps(n, 0.0), pc(n, 0.0), d(n, 1.0);
  std::vector<double> c(n * n, 0.0), b(n * n, 0.0);
  for (size_t i = 0; i < n; ++i) c[i * n + i] = b[i * n + i] = 1.0;
  uint64_t since_decomposition = 0;

  double fbest = objective(m);
  std::vector<double> best = m;
  std::vector<double> history{fbest};
  uint64_t evaluations = offset + 1;
  bool converged = false;

  // Per generation: the candidates (sorted in place) and, in sample order,
  // the unclamped steps and the normals.
  std::vector<CmaCandidate> cands(lambda);
  std::vector<std::vector<double>> ys(lambda, std::vector<double>(n));
  std::vector<std::vector<double>> zs(lambda, std::vector<double>(n));
  std::vector<double> dz(n), m_new(n), y_w(n), z_w(n), wy(mu * n);

  core::InterruptBudget budget;  // the n^2 loops below, in many dimensions
  for (uint64_t gen = 0; gen < generations; ++gen) {
    evaluations += lambda;

    for (uint64_t k = 0; k < lambda; ++k) {
      std::vector<double>& z = zs[k];
      std::vector<double>& y = ys[k];
      CmaCandidate& cand = cands[k];
      cand.k = k;
      std::vector<double>& x = cand.x;
      x.resize(n);
      for (size_t j = 0; j < n; ++j) z[j] = rng.next_gaussian();
      for (size_t j = 0; j < n; ++j) dz[j] = d[j] * z[j];
      for (size_t i = 0; i < n; ++i) {
        double acc = 0.0;
        const double* row = &b[i * n];
        for (size_t j = 0; j < n; ++j) acc += row[j] * dz[j];
        y[i] = acc;
        budget.spend(n);
      }
      for (size_t j = 0; j < n; ++j) x[j] = m[j] + (sigma * y[j]);
      clamp_to_bounds(x, box);
      cand.f = objective(x);
    }

    sort_candidates_by_fitness(cands);
    if (cands[0].f < fbest) {
      best = cands[0].x;
      fbest = cands[0].f;
    }

    std::fill(m_new.begin(), m_new.end(), 0.0);
    std::fill(y_w.begin(), y_w.end(), 0.0);
    std::fill(z_w.begin(), z_w.end(), 0.0);
    for (uint64_t i = 0; i < mu; ++i) {
      const uint64_t k = cands[i].k;
      const double w = p.weights[i];
      for (size_t j = 0; j < n; ++j) {
        m_new[j] += w * cands[i].x[j];
        y_w[j] += w * ys[k][j];
        z_w[j] += w * zs[k][j];
      }
    }

    double squares = 0.0;
    for (size_t i = 0; i < n; ++i) {
      double bz = 0.0;
      for (size_t j = 0; j < n; ++j) bz += b[i * n + j] * z_w[j];
      ps[i] = ((1.0 - p.cs) * ps[i]) + (p.ps_coefficient * bz);
      budget.spend(n);
    }
    for (size_t j = 0; j < n; ++j) squares += ps[j] * ps[j];
    const double norm = std::sqrt(squares);

    const double evals = static_cast<double>(evaluations);
    const double decay = std::pow(1.0 - p.cs, (evals + evals) / static_cast<double>(lambda));
    const double hsig = (norm / std::sqrt(1.0 - decay)) / p.chi_n < p.hsig_threshold ? 1.0 : 0.0;

    for (size_t j = 0; j < n; ++j) pc[j] = ((1.0 - p.cc) * pc[j]) + ((p.pc_coefficient * hsig) * y_w[j]);

    // Rank-mu sum uses (w_l * y_l[i]) * y_l[j]; the first factor is shared by a row.
    for (uint64_t l = 0; l < mu; ++l) {
      const std::vector<double>& y = ys[cands[l].k];
      for (size_t i = 0; i < n; ++i) wy[l * n + i] = p.weights[l] * y[i];
    }
    const double delta = (2.0 - p.cc) * (p.cc * (1.0 - hsig));
    const double keep = (1.0 - p.c1) - p.cmu;
    for (size_t i = 0; i < n; ++i) {
      for (size_t j = 0; j < n; ++j) {
        double r = 0.0;
        for (uint64_t l = 0; l < mu; ++l) r += wy[l * n + i] * ys[cands[l].k][j];
        double& cij = c[i * n + j];
        cij = (p.cmu * r) + ((keep * cij) + (p.c1 * ((delta * cij) + (pc[i] * pc[j]))));
      }
      budget.spend(n * mu);
    }

    const double factor = std::exp((p.cs / p.damps) * ((norm / p.chi_n) + (-1.0)));

    if (++since_decomposition >= p.eigen_period) {
      for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) c[i * n + j] = c[j * n + i] = (c[i * n + j] + c[j * n + i]) * 0.5;
      EigenDecomposition e = jacobi_eigen(c, n);
      // Rounding can leave C slightly indefinite; the floor keeps every scale real and positive (>= 1e-15).
      for (size_t i = 0; i < n; ++i) d[i] = std::sqrt(std::fmax(e.values[i], 1e-30));
      b = std::move(e.vectors);
      since_decomposition = 0;
    }

    m.swap(m_new);
    history.push_back(fbest);
    // Repeated shrinking must not underflow sigma to 0, which would freeze every later sample on the mean.
    sigma = std::fmax(sigma * factor, 1e-20);

    double max_d = 0.0;
    for (double v : d)
      if (v > max_d) max_d = v;
    if (sigma * max_d < tol || fbest < tol) {
      converged = true;
      break;
    }
    // A best value that has not moved for 20 generations under a tiny step is a stall the scale test misses
    // when tol is very small or C has grown; 20 generations keep a slow descent from passing for one.
    const size_t h = history.size();
    if (h > 20) {
      double lo = INFINITY, hi = -INFINITY;
      for (size_t i = h - 20; i < h; ++i) {
        double v = history[i];
        if (std::isnan(v)) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      if (hi - lo < p.flat_threshold && sigma < 1e-6) {
        converged = true;
        break;
      }
    }
  }

  return finish_search(std::move(best), fbest, std::move(history), evaluations, converged);
}

SearchResult run_cmaes_restarts(const Objective& objective, const BoxBounds& box, uint64_t pop_size,
                                uint64_t generations, uint64_t seed, uint64_t restarts, double sigma,
                                double tol) {
  uint64_t population = pop_size;
  if (population == 0) population = saturating_u64(std::floor(3.0 * std::log(static_cast<double>(box.dim())))) + 4;
  population = std::max<uint64_t>(population, 4);

  SearchResult kept;
  uint64_t offset = 0;
  for (uint64_t r = 0;; ++r) {
    // Each restart draws from a generator of its own; the prime step keeps its seeds clear of seed + 1,
    // seed + 2, ..., which a caller may well give other runs. Wraps like any uint64_t.
    SearchResult run =
        run_cmaes_full(objective, box, population, generations, seed + 7919 * r, offset, sigma, tol);
    offset = run.evaluations;
    // Strict: of equal objectives the earlier run stays; NaN never replaces.
    if (r == 0 || run.objective < kept.objective) kept = std::move(run);
    if (kept.objective < tol || r == restarts) break;
    population = 2 * population;
  }
  return kept;
}

}  // namespace kx::metaheuristic
