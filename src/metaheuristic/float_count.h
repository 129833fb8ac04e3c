// Float-to-count conversions shared by the strategies' parameter formulas.
#pragma once
#include <cmath>
#include <cstdint>

namespace kx::metaheuristic {

// Toward zero into an unsigned 64-bit count, saturating: negative values and
// -inf give 0, values beyond the range and +inf the largest count, NaN 0.
inline uint64_t saturating_u64(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}

}  // namespace kx::metaheuristic
