// The one text for a Var past the variables a result holds, shared by the
// Result look-ups and the why reports.
#pragma once
#include <cstddef>
#include <string>

#include "model_state.h"

namespace kx::model {

// "Variable index k is out of range: the result holds n variables".
inline std::string variable_out_of_range(VarIndex k, size_t held) {
  return "Variable index " + std::to_string(k) + " is out of range: the result holds " + std::to_string(held) +
         " variables";
}

}  // namespace kx::model
