// The error a kernel throws for a request outside its limits (a population
// too small for its draws, an empty box); the Python edge raises it as
// ValueError.
#pragma once
#include <stdexcept>

namespace kx::metaheuristic {

struct LimitError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

}  // namespace kx::metaheuristic
