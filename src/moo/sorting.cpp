// Pareto ranking: dominance test, fast non-dominated sort, crowding distance.
#include "sorting.h"

#include <cmath>
#include <limits>
#include <utility>

#include "../core/interrupt.h"

namespace kx::moo {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Outcome of comparing two objective lists in one pass.
enum class Relation { kNone, kFirstDominates, kSecondDominates };

Relation compare(const std::vector<double>& a, const std::vector<double>& b) {
  bool a_better = false;  // some a[i] < b[i]
  bool b_better = false;  // some b[i] < a[i]
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    if (a[i] < b[i]) a_better = true;
    if (b[i] < a[i]) b_better = true;
  }
  if (a_better && !b_better) return Relation::kFirstDominates;
  if (b_better && !a_better) return Relation::kSecondDominates;
  return Relation::kNone;
}

// Stable merge sort under a plain "goes before" predicate. Written out rather
// than std::stable_sort because NaN keys make the predicate no strict weak
// order; a merge only ever takes from the right run on a strict "before", so
// any predicate gives a well-defined permutation.
template <class Before>
void stable_merge_sort(std::vector<size_t>& idx, Before before) {
  const size_t n = idx.size();
  if (n < 2) return;
  std::vector<size_t> buf(n);
  std::vector<size_t>* src = &idx;
  std::vector<size_t>* dst = &buf;
  core::InterruptBudget budget;
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      budget.spend(2 * width);
      const size_t mid = lo + width < n ? lo + width : n;
      const size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) (*dst)[k++] = before((*src)[j], (*src)[i]) ? (*src)[j++] : (*src)[i++];
      while (i < mid) (*dst)[k++] = (*src)[i++];
      while (j < hi) (*dst)[k++] = (*src)[j++];
    }
    std::swap(src, dst);
  }
  if (src != &idx) idx = *src;
}

}  // namespace

bool dominates(const std::vector<double>& a, const std::vector<double>& b) {
  return compare(a, b) == Relation::kFirstDominates;
}

namespace {

// Domination counts and lists over flat objective rows of width m (a
// compile-time width for the common small cases, so the pair test unrolls).
template <size_t kWidth>
void count_dominations(const std::vector<double>& flat, size_t n, size_t m, std::vector<size_t>& count,
                       std::vector<std::vector<size_t>>& dominated) {
  const size_t width = kWidth != 0 ? kWidth : m;
  // Each unordered pair is compared once; both directions of the test come
  // from the same pass. Every list still ends up in increasing index order:
  // smaller partners are appended during their own (earlier) outer pass.
  core::InterruptBudget budget;
  for (size_t p = 0; p < n; ++p) {
    budget.spend((n - p) * width);
    const double* fp = &flat[p * width];
    for (size_t q = p + 1; q < n; ++q) {
      const double* fq = &flat[q * width];
      bool p_better = false;
      bool q_better = false;
      for (size_t k = 0; k < width; ++k) {
        p_better |= fp[k] < fq[k];
        q_better |= fq[k] < fp[k];
      }
      if (p_better == q_better) continue;  // equal, NaN ties or incomparable
      if (p_better) {
        dominated[p].push_back(q);
        ++count[q];
      } else {
        dominated[q].push_back(p);
        ++count[p];
      }
    }
  }
}

}  // namespace

std::vector<Front> fast_non_dominated_sort(Population& pop) {
  const size_t n = pop.size();
  // The objective values laid out flat: the pair loop is the hot path of
  // every generation and should not chase one pointer per member.
  size_t m = n == 0 ? 0 : pop[0].objectives.size();
  for (const Individual& ind : pop) m = ind.objectives.size() < m ? ind.objectives.size() : m;
  std::vector<double> flat(n * m);
  for (size_t p = 0; p < n; ++p)
    for (size_t k = 0; k < m; ++k) flat[p * m + k] = pop[p].objectives[k];

  std::vector<size_t> count(n, 0);
  std::vector<std::vector<size_t>> dominated(n);
  switch (m) {
    case 2: count_dominations<2>(flat, n, m, count, dominated); break;
    case 3: count_dominations<3>(flat, n, m, count, dominated); break;
    default: count_dominations<0>(flat, n, m, count, dominated); break;
  }
  std::vector<Front> fronts(1);
  for (size_t p = 0; p < n; ++p) {
    if (count[p] == 0) {
      pop[p].rank = 0;
      fronts[0].push_back(p);
    }
  }
  core::InterruptBudget budget;
  for (size_t i = 0;; ++i) {
    Front next;
    for (size_t p : fronts[i]) {
      budget.spend(dominated[p].size() + 1);
      for (size_t q : dominated[p]) {
        if (--count[q] == 0) {
          pop[q].rank = i + 1;
          next.push_back(q);
        }
      }
    }
    if (next.empty()) break;
    fronts.push_back(std::move(next));
  }
  return fronts;
}

void crowding_distance(Population& pop, const Front& front) {
  if (front.empty() || pop.empty()) return;
  const size_t m_count = pop[0].objectives.size();
  for (size_t i : front) pop[i].crowding = 0.0;
  if (front.size() <= 2) {
    for (size_t i : front) pop[i].crowding = kInf;
    return;
  }
  std::vector<size_t> order;
  for (size_t m = 0; m < m_count; ++m) {
    order = front;
    sort_indices_by_objective(order, pop, m);
    const size_t last = order.size() - 1;
    pop[order[0]].crowding = kInf;
    pop[order[last]].crowding = kInf;
    const double range = std::fmax(pop[order[last]].objectives[m] - pop[order[0]].objectives[m], 1e-30);
    for (size_t k = 1; k < last; ++k) {
      const double gap = pop[order[k + 1]].objectives[m] - pop[order[k - 1]].objectives[m];
      pop[order[k]].crowding += gap / range;
    }
  }
}

void sort_indices_by_objective(std::vector<size_t>& idx, const Population& pop, size_t m) {
  stable_merge_sort(idx, [&](size_t a, size_t b) { return pop[a].objectives[m] < pop[b].objectives[m]; });
}

void sort_indices_by_crowding(std::vector<size_t>& idx, const Population& pop) {
  stable_merge_sort(idx, [&](size_t a, size_t b) { return pop[b].crowding < pop[a].crowding; });
}

}  // namespace kx::moo
