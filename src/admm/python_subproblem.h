// PySubproblem: a Python subproblem callable adapted to the ADMM kernel's callback.
#pragma once
#include <optional>
#include <vector>

#include "../binding/binding.h"

namespace kx::admm {

// Calls `callable(rho, target)` and reads its answer as floats. A raised
// Exception, or an answer that is not a sequence of numbers, is no answer
// (nullopt; the kernel counts it as zeros); errors that must end the call
// (the internal fault, KeyboardInterrupt, SystemExit) stay set and throw
// binding::PyError.
class PySubproblem {
 public:
  explicit PySubproblem(binding::Ref callable) : callable_(std::move(callable)) {}
  std::optional<std::vector<double>> operator()(double rho, const std::vector<double>& target) const;

 private:
  binding::Ref callable_;
};

}  // namespace kx::admm
