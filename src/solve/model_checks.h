// What every solving entry checks on a model before a solver package runs:
// the refusal of numbers no solver can take.
#pragma once
#include "../model/model_state.h"

namespace kx::solve {

// ValueError naming the first NaN, or infinite coefficient, of the model.
void refuse_invalid_data(const model::ModelState& state);

}  // namespace kx::solve
