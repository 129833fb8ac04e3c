// Shared pieces of every black-box kernel: the box, the objective callback
// and the outcome record. Plain C++: the Python side adapts callables to
// Objective at the edge (python_objective.h).
#pragma once
#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "../core/interrupt.h"
#include "rng.h"

namespace kx::metaheuristic {

struct BoxBounds {
  std::vector<double> lower;
  std::vector<double> upper;
  size_t dim() const { return lower.size(); }
};

// Scores one point; may throw to end the whole run (the Python adapter throws
// for the internal fault and for exceptions that must not be swallowed).
using Objective = std::function<double(const std::vector<double>&)>;

struct SearchResult {
  std::vector<double> x;
  std::vector<double> history;
  double objective = 0.0;
  uint64_t iterations = 0;
  uint64_t evaluations = 0;
  bool converged = false;
};

// Why a (lower, upper) pair gives no box a search can sample and clamp to,
// or nullptr when it does: an infinite or NaN bound puts non-finite values
// into the samples, a reversed pair has no point, and a width that overflows
// makes every sampled coordinate infinite. lower == upper is a fixed value.
inline const char* unsearchable_pair(double lower, double upper) {
  if (!std::isfinite(lower) || !std::isfinite(upper)) return "a bound is not finite";
  if (lower > upper) return "lower is above upper";
  if (!std::isfinite(upper - lower)) return "the width upper - lower is not finite";
  return nullptr;
}

// The outcome record of a run: its best point and value, the best-so-far
// history (one entry per iteration, the start included) and the call count.
inline SearchResult finish_search(std::vector<double> x, double objective, std::vector<double> history,
                                  uint64_t evaluations, bool converged) {
  SearchResult r;
  r.x = std::move(x);
  r.objective = objective;
  r.iterations = history.size();
  r.evaluations = evaluations;
  r.history = std::move(history);
  r.converged = converged;
  return r;
}

// The first index of the lowest value by plain less-than: a NaN never
// displaces the current choice (values must not be empty).
inline size_t index_of_lowest(const std::vector<double>& values) {
  size_t b = 0;
  for (size_t i = 1; i < values.size(); ++i)
    if (values[i] < values[b]) b = i;
  return b;
}

// The order the strategies sort their samples by: plain less-than, with NaN
// after every number (so that the order stays a strict weak ordering).
inline bool fitness_before(double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); }

// The midpoint of the box, where the strategies start. A sum beyond the
// largest float (both bounds near it, of one sign) is halved first instead,
// which keeps the point inside the box; otherwise (lower + upper) * 0.5 is
// the exact half of the rounded sum, and the bits stay those of that formula.
inline std::vector<double> box_centre(const BoxBounds& b) {
  std::vector<double> m(b.dim());
  for (size_t j = 0; j < b.dim(); ++j) {
    const double sum = b.lower[j] + b.upper[j];
    m[j] = std::isinf(sum) ? b.lower[j] * 0.5 + b.upper[j] * 0.5 : sum * 0.5;
  }
  return m;
}

// dim draws, coordinate by coordinate.
inline std::vector<double> sample_point_in_bounds(Xorshift64& rng, const BoxBounds& b) {
  std::vector<double> x(b.dim());
  for (size_t j = 0; j < b.dim(); ++j) {
    double u = rng.next_f64();
    x[j] = b.lower[j] + u * (b.upper[j] - b.lower[j]);
  }
  return x;
}

// `count` points drawn one after another, before any is evaluated; reserved
// first, so that a population beyond memory fails before any work.
inline std::vector<std::vector<double>> sample_population(Xorshift64& rng, const BoxBounds& b, uint64_t count,
                                                          core::InterruptBudget& budget) {
  std::vector<std::vector<double>> points;
  points.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    points.push_back(sample_point_in_bounds(rng, b));
    budget.spend(b.dim());
  }
  return points;
}

// IEEE maxNum/minNum: a NaN operand yields the other one.
inline void clamp_to_bounds(std::vector<double>& x, const BoxBounds& b) {
  for (size_t j = 0; j < x.size() && j < b.dim(); ++j) x[j] = std::fmin(std::fmax(x[j], b.lower[j]), b.upper[j]);
}

// The stagnation test shared by the population kernels: once the history
// holds at least 11 entries, its last 10 span less than tol. NaN entries are
// skipped (the comparisons below never pick them).
inline bool history_stagnated(const std::vector<double>& history, double tol) {
  if (history.size() < 11) return false;
  double lo = INFINITY;
  double hi = -INFINITY;
  for (size_t k = history.size() - 10; k < history.size(); ++k) {
    double v = history[k];
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  return hi - lo < tol;
}

}  // namespace kx::metaheuristic
