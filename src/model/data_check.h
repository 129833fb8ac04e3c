// Numbers in a model that no solver can take: NaN anywhere in its data,
// infinite coefficients in its rows, trees and objective, an infinite
// objective constant, and infinite bounds that no value meets.
#pragma once
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "model_state.h"

namespace kx::model {

enum class DataFault {
  kNan,
  kInfiniteCoefficient,  // also inside a tree, or made by the Hessian's sums
  kInfiniteConstant,     // the objective's
  kImpossibleBound,      // a lower side of +inf or an upper side of -inf
};

struct DataFinding {
  DataFault fault;
  std::string message;
};

// The findings in a fixed order (variables by index, NaN before a bound no
// value meets, lower before upper; linear rows, then nonlinear rows, each
// term by term and then its right-hand side; the objective last), at most
// `limit` of them. Legal infinities: -inf as a lower side and +inf as an
// upper side of a variable or a row (so `x <= inf`, `x >= -inf`).
std::vector<DataFinding> data_findings(const ModelState& s, size_t limit = std::numeric_limits<size_t>::max());

}  // namespace kx::model
