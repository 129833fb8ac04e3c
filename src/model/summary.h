// One-line descriptions of a model: its repr and its summary.
#pragma once
#include <string>

#include "model_state.h"

namespace kx::model {

std::string repr_text(const ModelState& s);
std::string summary_text(const ModelState& s);

}  // namespace kx::model
