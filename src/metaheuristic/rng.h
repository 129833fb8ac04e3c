// The black-box optimisers' random generator: xorshift64 (13, 7, 17). Runs
// reproduce bit for bit, so every draw below consumes exactly the steps named.
#pragma once
#include <cmath>
#include <cstdint>

#include "../core/error.h"

namespace kx::metaheuristic {

class Xorshift64 {
 public:
  explicit Xorshift64(uint64_t seed) : state_(seed == 0 ? 1 : seed) {}

  uint64_t next_u64() {
    uint64_t x = state_;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    state_ = x;
    return x;
  }
  // One step: a double in [0, 1) on the 2^-53 grid.
  double next_f64() { return static_cast<double>(next_u64() >> 11) * 0x1.0p-53; }
  // One step: state mod n. Kernels check their limits first; n = 0 would
  // divide by zero, so it is refused rather than reached.
  uint64_t next_index(uint64_t n) {
    if (n == 0) core::fail_value("cannot draw an index from an empty range");
    return next_u64() % n;
  }
  // Two steps: Box-Muller, cosine branch only.
  double next_gaussian() {
    double u1 = next_f64();
    double u2 = next_f64();
    return std::sqrt(std::log(std::fmax(u1, 1e-15)) * -2.0) * std::cos(u2 * 6.283185307179586);
  }
  uint64_t state() const { return state_; }

 private:
  uint64_t state_;
};

}  // namespace kx::metaheuristic
