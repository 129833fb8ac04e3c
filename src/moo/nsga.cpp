// NSGA-II and NSGA-III kernels. Every random draw comes from the run's one
// generator in a fixed order, so a seed reproduces a run draw for draw.
#include "nsga.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "../core/error.h"
#include "../core/interrupt.h"
#include "reference_directions.h"

namespace kx::moo {

using metaheuristic::BoxBounds;
using metaheuristic::Xorshift64;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kFloor = 1e-30;  // floor of every divisor, NaN-ignoring

inline double clamp_one(double v, double lo, double hi) { return std::fmin(std::fmax(v, lo), hi); }

Individual make_member(std::vector<double> x, std::vector<double> objectives) {
  Individual ind;
  ind.x = std::move(x);
  ind.objectives = std::move(objectives);
  return ind;
}

// Two index draws; a wins on a lower rank or, at equal rank, a strictly
// larger crowding distance, so b takes every tie and every NaN comparison.
size_t binary_tournament(const Population& pop, Xorshift64& rng) {
  const size_t a = rng.next_index(pop.size());
  const size_t b = rng.next_index(pop.size());
  const Individual& ia = pop[a];
  const Individual& ib = pop[b];
  if (ia.rank < ib.rank || (ia.rank == ib.rank && ia.crowding > ib.crowding)) return a;
  return b;
}

// Spread factor of bounded SBX (distribution index 15) for one side.
double sbx_beta_q(double beta, double r) {
  const double alpha = 2.0 - std::pow(beta, -16.0);
  if (r <= 1.0 / alpha) return std::pow(r * alpha, 1.0 / 16.0);
  return std::pow(1.0 / (2.0 - r * alpha), 1.0 / 16.0);
}

// Bounded simulated binary crossover: per variable one draw when it is not
// crossed, three (u, r, s) when it is.
void sbx_crossover(const std::vector<double>& p1, const std::vector<double>& p2, const BoxBounds& box,
                   Xorshift64& rng, std::vector<double>& child1, std::vector<double>& child2) {
  child1 = p1;
  child2 = p2;
  for (size_t j = 0; j < box.dim(); ++j) {
    const double lo = box.lower[j];
    const double hi = box.upper[j];
    if (rng.next_f64() > 0.5) continue;
    const double a = p1[j];
    const double b = p2[j];
    if (std::fabs(a - b) < 1e-14) continue;
    const double y1 = a < b ? a : b;
    const double y2 = a < b ? b : a;
    const double r = rng.next_f64();
    const double d = y2 - y1;
    const double den = std::fmax(d, kFloor);
    const double betaq1 = sbx_beta_q(1.0 + 2.0 * (y1 - lo) / den, r);
    const double betaq2 = sbx_beta_q(1.0 + 2.0 * (hi - y2) / den, r);
    const double c1 = clamp_one(0.5 * ((a + b) - d * betaq1), lo, hi);
    const double c2 = clamp_one(0.5 * ((a + b) + d * betaq2), lo, hi);
    if (rng.next_f64() < 0.5) {
      child1[j] = c2;
      child2[j] = c1;
    } else {
      child1[j] = c1;
      child2[j] = c2;
    }
  }
}

// Bounded polynomial mutation (distribution index 20): per variable one draw
// when it is left alone, two (u, r) when it is mutated.
void polynomial_mutation(std::vector<double>& y, const BoxBounds& box, Xorshift64& rng) {
  const double rate = 1.0 / static_cast<double>(box.dim());
  for (size_t j = 0; j < box.dim(); ++j) {
    const double lo = box.lower[j];
    const double hi = box.upper[j];
    if (rng.next_f64() > rate) continue;
    const double range = std::fmax(hi - lo, kFloor);
    const double r = rng.next_f64();
    double dq;
    if (r < 0.5) {
      const double xy = 1.0 - (y[j] - lo) / range;
      const double val = 2.0 * r + (1.0 - 2.0 * r) * std::pow(xy, 21.0);
      dq = std::pow(val, 1.0 / 21.0) - 1.0;
    } else {
      const double xy = 1.0 - (hi - y[j]) / range;
      const double val = 2.0 * (1.0 - r) + 2.0 * (r - 0.5) * std::pow(xy, 21.0);
      dq = 1.0 - std::pow(val, 1.0 / 21.0);
    }
    y[j] = clamp_one(y[j] + range * dq, lo, hi);
  }
}

// Whole fronts in order while they fit; returns the index of the first front
// that does not fit (fronts.size() when they all did).
size_t take_whole_fronts(const std::vector<Front>& fronts, size_t n, std::vector<size_t>& selected) {
  for (size_t f = 0; f < fronts.size(); ++f) {
    if (selected.size() + fronts[f].size() > n) return f;
    selected.insert(selected.end(), fronts[f].begin(), fronts[f].end());
    if (selected.size() == n) return fronts.size();
  }
  return fronts.size();
}

std::vector<size_t> select_nsga2(Population& combined, const std::vector<Front>& fronts, size_t n) {
  std::vector<size_t> selected;
  const size_t cut = take_whole_fronts(fronts, n, selected);
  if (cut < fronts.size() && selected.size() < n) {
    Front last = fronts[cut];
    crowding_distance(combined, last);
    sort_indices_by_crowding(last, combined);
    last.resize(n - selected.size());
    selected.insert(selected.end(), last.begin(), last.end());
  }
  return selected;
}

// The reference directions laid out flat, with each direction's squared norm
// (floored) computed once: the association loop is the hot path of NSGA-III.
struct ReferenceSet {
  size_t m = 0;
  size_t count = 0;
  std::vector<double> w;       // count x m
  std::vector<double> sq;      // max(sum of squares, 1e-30)

  ReferenceSet(size_t objectives, uint64_t divisions) : m(objectives) {
    std::vector<std::vector<double>> dirs = das_dennis_weights(objectives, divisions);
    count = dirs.size();
    w.reserve(count * m);
    sq.reserve(count);
    for (const auto& dir : dirs) {
      double s = 0.0;
      for (size_t k = 0; k < m; ++k) {
        w.push_back(dir[k]);
        s += dir[k] * dir[k];
      }
      sq.push_back(std::fmax(s, kFloor));
    }
  }
};

// NSGA-III survivor choice: whole fronts, then niching over the reference
// directions for the last front L.
std::vector<size_t> select_nsga3(const Population& combined, const std::vector<Front>& fronts, size_t n,
                                 const ReferenceSet& refs) {
  std::vector<size_t> selected;
  const size_t cut = take_whole_fronts(fronts, n, selected);
  if (selected.size() >= n) return selected;
  const Front empty;
  const Front& last = cut < fronts.size() ? fronts[cut] : empty;
  const size_t taken = selected.size();

  std::vector<size_t> candidates = selected;
  candidates.insert(candidates.end(), last.begin(), last.end());
  const size_t m_count = combined[0].objectives.size();

  std::vector<double> z_min(m_count, kInf);
  std::vector<double> z_max(m_count, -kInf);
  for (size_t c : candidates) {
    for (size_t m = 0; m < m_count; ++m) {
      z_min[m] = std::fmin(z_min[m], combined[c].objectives[m]);
      z_max[m] = std::fmax(z_max[m], combined[c].objectives[m]);
    }
  }
  std::vector<double> span(m_count);
  for (size_t m = 0; m < m_count; ++m) span[m] = std::fmax(z_max[m] - z_min[m], kFloor);

  // Association: the first direction of least perpendicular distance.
  std::vector<size_t> assoc(candidates.size(), 0);
  std::vector<double> dist(candidates.size(), kInf);
  std::vector<double> fn(m_count);
  core::InterruptBudget budget;
  for (size_t c = 0; c < candidates.size(); ++c) {
    budget.spend(refs.count * m_count);
    const std::vector<double>& f = combined[candidates[c]].objectives;
    for (size_t m = 0; m < m_count; ++m) fn[m] = (f[m] - z_min[m]) / span[m];
    size_t best = 0;
    double best_d = kInf;
    for (size_t k = 0; k < refs.count; ++k) {
      const double* w = &refs.w[k * refs.m];
      double dot = 0.0;
      for (size_t m = 0; m < m_count; ++m) dot += fn[m] * w[m];
      const double t = dot / refs.sq[k];
      double s = 0.0;
      for (size_t m = 0; m < m_count; ++m) {
        const double e = fn[m] - t * w[m];
        s += e * e;
      }
      const double d = std::sqrt(s);
      if (d < best_d) {
        best_d = d;
        best = k;
      }
    }
    assoc[c] = best;
    dist[c] = best_d;
  }

  std::vector<uint64_t> niche(refs.count, 0);
  for (size_t c = 0; c < taken; ++c) ++niche[assoc[c]];

  // Remaining members of L, as positions into `candidates`.
  std::vector<size_t> remaining;
  remaining.reserve(last.size());
  for (size_t c = taken; c < candidates.size(); ++c) remaining.push_back(c);

  while (!remaining.empty() && selected.size() < n) {
    budget.spend(remaining.size());
    size_t dir = assoc[remaining[0]];
    for (size_t c : remaining) {
      const size_t d = assoc[c];
      if (niche[d] < niche[dir] || (niche[d] == niche[dir] && d < dir)) dir = d;
    }
    size_t pos = remaining.size();
    double best_d = kInf;
    for (size_t k = 0; k < remaining.size(); ++k) {
      const size_t c = remaining[k];
      if (assoc[c] == dir && dist[c] < best_d) {
        best_d = dist[c];
        pos = k;
      }
    }
    if (pos == remaining.size()) break;
    const size_t chosen = remaining[pos];
    remaining[pos] = remaining.back();
    remaining.pop_back();
    selected.push_back(candidates[chosen]);
    ++niche[dir];
  }
  for (size_t k = 0; k < remaining.size() && selected.size() < n; ++k) selected.push_back(candidates[remaining[k]]);
  return selected;
}

// NSGA-III refuses a direction set above the documented limits before it
// allocates anything (or calls any objective).
void check_reference_limit(uint64_t m, uint64_t h) {
  if (m != 0 && das_dennis_within_limits(m, h)) return;
  const uint64_t count = das_dennis_count(m, h, kMaxReferenceDirections);
  const std::string need =
      count > kMaxReferenceDirections ? "more than " + std::to_string(kMaxReferenceDirections) : std::to_string(count);
  core::fail_value("NSGA-III would need " + need + " reference directions for " + std::to_string(m) +
                                  " objectives and das_dennis_divisions=" + std::to_string(h) + "; the limit is " +
                                  std::to_string(kMaxReferenceDirections) + " directions and " +
                                  std::to_string(kMaxReferenceValues) + " values in all: lower das_dennis_divisions");
}

void rank_and_crowd(Population& pop, std::vector<Front>* out = nullptr) {
  std::vector<Front> fronts = fast_non_dominated_sort(pop);
  for (const Front& f : fronts) crowding_distance(pop, f);
  if (out) *out = std::move(fronts);
}

}  // namespace

std::vector<double> evaluate_objectives(const ObjectiveList& objectives, const std::vector<double>& x) {
  std::vector<double> values;
  values.reserve(objectives.size());
  for (const auto& f : objectives) values.push_back(f(x));
  return values;
}

Population run_nsga(const ObjectiveList& objectives, const BoxBounds& box, const NsgaParams& params) {
  if (params.pop_size < 4 || params.divisions < 1 || params.seed < 1)
    core::fail_internal("run_nsga needs a population of 4, one division and a non-zero seed");
  const size_t n = params.pop_size;
  // Each evaluation gives one value per objective, so the direction set's
  // size is known before any call.
  if (params.variant == MooMethod::kNsga3) check_reference_limit(objectives.size(), params.divisions);

  // Midpoint probe: fixes the number of values per point; the values are
  // not used.
  const size_t m_count = evaluate_objectives(objectives, metaheuristic::box_centre(box)).size();

  // Only NSGA-III reads the directions; NSGA-II never builds them (with many
  // objectives the set alone would not fit in memory).
  std::unique_ptr<ReferenceSet> refs;
  if (params.variant == MooMethod::kNsga3) {
    check_reference_limit(m_count, params.divisions);
    refs = std::make_unique<ReferenceSet>(m_count, params.divisions);
  }

  Xorshift64 rng(params.seed);
  // Reserved first, so that a population beyond memory fails before any call.
  Population pop;
  pop.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    std::vector<double> x = metaheuristic::sample_point_in_bounds(rng, box);
    std::vector<double> f = evaluate_objectives(objectives, x);
    pop.push_back(make_member(std::move(x), std::move(f)));
  }
  rank_and_crowd(pop);

  std::vector<double> child1, child2;
  for (uint64_t g = 0; g < params.generations; ++g) {
    // Only dominance cycles among NaN values could empty the population;
    // the tournament has nothing to draw from then.
    if (pop.empty()) break;
    Population offspring;
    offspring.reserve(n);
    while (offspring.size() < n) {
      const size_t p1 = binary_tournament(pop, rng);
      const size_t p2 = binary_tournament(pop, rng);
      sbx_crossover(pop[p1].x, pop[p2].x, box, rng, child1, child2);
      polynomial_mutation(child1, box, rng);
      polynomial_mutation(child2, box, rng);
      std::vector<double> f1 = evaluate_objectives(objectives, child1);
      offspring.push_back(make_member(child1, std::move(f1)));
      // With N odd the last pair's second child is drawn and mutated but
      // never evaluated.
      if (offspring.size() < n) {
        std::vector<double> f2 = evaluate_objectives(objectives, child2);
        offspring.push_back(make_member(child2, std::move(f2)));
      }
    }

    Population combined = std::move(pop);
    for (Individual& ind : offspring) combined.push_back(std::move(ind));
    const std::vector<Front> fronts = fast_non_dominated_sort(combined);
    const std::vector<size_t> selected = refs ? select_nsga3(combined, fronts, n, *refs)
                                              : select_nsga2(combined, fronts, n);
    pop.clear();
    pop.reserve(selected.size());
    for (size_t i : selected) pop.push_back(std::move(combined[i]));  // each index is selected once
    rank_and_crowd(pop);
  }

  std::vector<Front> fronts;
  rank_and_crowd(pop, &fronts);
  Population result;
  result.reserve(fronts[0].size());
  for (size_t i : fronts[0]) {
    Individual ind = pop[i];
    if (!std::isfinite(ind.crowding)) ind.crowding = kInf;
    result.push_back(std::move(ind));
  }
  return result;
}

}  // namespace kx::moo
