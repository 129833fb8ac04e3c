// Das-Dennis reference directions: every vector of M fractions c/H (c >= 0)
// summing to one, as NSGA-III's fixed set of niches.
#pragma once
#include <cstdint>
#include <vector>

namespace kx::moo {

// The most directions NSGA-III builds, and the most floats they may hold in
// all (a quarter of a GiB), so that no option can exhaust memory.
inline constexpr uint64_t kMaxReferenceDirections = 1'000'000;
inline constexpr uint64_t kMaxReferenceValues = 32'000'000;

// C(H + M - 1, M - 1) for M >= 1, or `cap` + 1 when it exceeds `cap` (so it
// never overflows).
uint64_t das_dennis_count(uint64_t m, uint64_t h, uint64_t cap);

// True when the set for M objectives and H divisions stays within both limits.
bool das_dennis_within_limits(uint64_t m, uint64_t h);

// Every composition of H into M parts, each count divided by H, in increasing
// lexicographic order of the counts (first count slowest). M >= 1, H >= 1.
std::vector<std::vector<double>> das_dennis_weights(uint64_t m, uint64_t h);

}  // namespace kx::moo
