// Model validation: findings about NaN, infinite coefficients and constants,
// infinite bounds that no value meets, bounds, unused variables, scaling,
// right-hand sides, empty rows and rows that bounds alone make infeasible.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "../model/model_state.h"

namespace kx::diagnostics {

enum class Severity : uint8_t {
  kInfo = 0,
  kWarn = 1,
  kError = 2,
};

const char* severity_text(Severity s);

struct ValidationIssue {
  Severity severity;
  std::string category;
  std::string message;
};

// The findings in check order. The numbers that every solve refuses are
// looked for in the whole model; the other checks read the variables and
// linear rows only.
std::vector<ValidationIssue> validate_model(const model::ModelState& s);

}  // namespace kx::diagnostics
