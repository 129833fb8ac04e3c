// The options every solving path reads, filled by Model.solve from its
// keyword arguments (minimize/maximize fill only verbose and time_limit).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../binding/binding.h"

namespace kx::solve {

// How many column and row statuses a basis holds, read with the options
// when it has both lists (a highspy HighsBasis does), and its repr for a
// refusal: both are Python code, which never runs under the model's lock.
struct BasisShape {
  uint64_t cols = 0;
  uint64_t rows = 0;
  std::string shown;
};

struct SolveOptions {
  std::optional<double> time_limit;  // seconds
  std::optional<double> gap;
  std::optional<std::vector<double>> warm_start;
  std::optional<std::string> solver_method;
  std::optional<std::string> run_crossover;
  std::optional<std::string> parallel;
  std::optional<uint32_t> threads;
  std::optional<int32_t> simplex_scale_strategy;
  binding::Ref basis;  // null when no basis was given (None is a basis)
  std::optional<BasisShape> basis_shape;  // absent when it cannot be told
  bool verbose = false;
  bool scale_cleanup = false;
  bool eliminate_redundant = false;
  bool presolve = true;  // false also whenever a basis is given
};

}  // namespace kx::solve
