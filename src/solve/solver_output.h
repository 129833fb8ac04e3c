// What every solving path hands back: the outcome code and the numbers of
// one solve, before the model's names and copies join them in a Result.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../binding/binding.h"

namespace kx::solve {

enum class SolveStatus : uint8_t {
  kOptimal = 0,
  kInfeasible = 1,
  kUnbounded = 2,
  kInfeasibleOrUnbounded = 3,
  kTimeLimit = 4,
  kIterationLimit = 5,
  kError = 6,  // named, never produced
  kUnknown = 7,
};

inline const char* solve_status_text(SolveStatus s) {
  switch (s) {
    case SolveStatus::kOptimal: return "optimal";
    case SolveStatus::kInfeasible: return "infeasible";
    case SolveStatus::kUnbounded: return "unbounded";
    case SolveStatus::kInfeasibleOrUnbounded: return "infeasible_or_unbounded";
    case SolveStatus::kTimeLimit: return "time_limit";
    case SolveStatus::kIterationLimit: return "iteration_limit";
    case SolveStatus::kError: return "error";
    default: return "unknown";
  }
}

struct SolverOutput {
  std::optional<double> objective;  // the model's own objective at primals
  std::optional<uint64_t> iterations;
  std::optional<uint64_t> nodes;  // MIP only
  std::optional<double> gap;      // MIP only
  std::string solver;
  std::optional<std::vector<double>> primals;
  // Per row: change of the model's own objective per unit increase of the
  // row's bound (for a maximised model the solver's sign is turned back).
  std::optional<std::vector<double>> duals;
  double solve_time = 0.0;
  binding::Ref basis;  // HiGHS only; null when absent
  SolveStatus status = SolveStatus::kUnknown;
};

}  // namespace kx::solve
