// Numbers in a model that no solver can take: NaN anywhere in its data, and
// infinite coefficients in its rows and objective.
#pragma once
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "model_state.h"

namespace kx::model {

struct DataFinding {
  bool nan;  // else an infinite coefficient
  std::string message;
};

// The findings in a fixed order (variables by index, lower bound before
// upper; linear rows, then nonlinear rows, each term by term and then its
// right-hand side; the objective last), at most `limit` of them. Infinite
// bounds, right-hand sides and constants are legal.
std::vector<DataFinding> data_findings(const ModelState& s, size_t limit = std::numeric_limits<size_t>::max());

}  // namespace kx::model
