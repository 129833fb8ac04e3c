// The data refusal shared by Model.solve, minimize/maximize and
// PersistentHighs.from_model.
#include "model_checks.h"

#include <string>
#include <vector>

#include "../binding/binding.h"
#include "../model/data_check.h"

namespace kx::solve {

void refuse_invalid_data(const model::ModelState& state) {
  const std::vector<model::DataFinding> found = model::data_findings(state, 1);
  if (found.empty()) return;
  binding::raise_value_error(found.front().message +
                             "; a model holding NaN, or an infinite coefficient, cannot be solved "
                             "(infinite bounds and right-hand sides can)");
}

}  // namespace kx::solve
