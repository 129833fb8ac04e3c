// Das-Dennis simplex lattice, generated depth first over one count buffer.
#include "reference_directions.h"

#include "../core/error.h"

namespace kx::moo {

namespace {

void compose(uint64_t depth, uint64_t remaining, std::vector<uint64_t>& counts, double h,
             std::vector<std::vector<double>>& out) {
  const uint64_t last = counts.size() - 1;
  if (depth == last) {
    counts[last] = remaining;
    std::vector<double> w(counts.size());
    for (size_t j = 0; j < counts.size(); ++j) w[j] = static_cast<double>(counts[j]) / h;
    out.push_back(std::move(w));
    return;
  }
  for (uint64_t v = 0; v <= remaining; ++v) {
    counts[depth] = v;
    compose(depth + 1, remaining - v, counts, h, out);
  }
}

}  // namespace

uint64_t das_dennis_count(uint64_t m, uint64_t h, uint64_t cap) {
  if (m == 0) return 0;
  // C(h + k, k) for k = 1 .. m-1, built as C(h+k, k) = C(h+k-1, k-1) (h+k) / k;
  // each step is exact in integers, and stops as soon as the cap is passed
  // (the sequence only grows with k).
  const uint64_t k_max = m - 1;
  unsigned __int128 c = 1;
  for (uint64_t k = 1; k <= k_max; ++k) {
    c = c * (static_cast<unsigned __int128>(h) + k) / k;
    if (c > cap) return cap + 1;
  }
  return static_cast<uint64_t>(c);
}

bool das_dennis_within_limits(uint64_t m, uint64_t h) {
  const uint64_t n = das_dennis_count(m, h, kMaxReferenceDirections);
  if (n > kMaxReferenceDirections) return false;
  // n <= 1e6, so the product fits unless m is absurd; compare by division.
  return m <= kMaxReferenceValues / (n == 0 ? 1 : n);
}

std::vector<std::vector<double>> das_dennis_weights(uint64_t m, uint64_t h) {
  if (m == 0 || h == 0) core::fail_internal("das_dennis_weights needs at least one objective and one division");
  if (!das_dennis_within_limits(m, h)) core::fail_internal("reference direction set above its size limit");
  std::vector<std::vector<double>> out;
  out.reserve(das_dennis_count(m, h, kMaxReferenceDirections));
  std::vector<uint64_t> counts(m, 0);
  compose(0, h, counts, static_cast<double>(h), out);
  return out;
}

}  // namespace kx::moo
