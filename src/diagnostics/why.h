// Why a variable has its value: its bound position and the binding linear
// constraints that contain it, as a report and as one sentence.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "../expr/constraint.h"
#include "../model/model_state.h"
#include "sensitivity.h"

namespace kx::diagnostics {

struct BindingConstraint {
  size_t index;  // position in the constraint list
  std::optional<std::string> name;
};

struct WhyReport {
  std::string variable;
  double value;
  BoundStatus bound_status;
  std::vector<BindingConstraint> binding;  // in constraint order
  std::string explanation;
};

// Why no report can be built for variable k, or nullopt when one can: k must
// name a stored record, and every stored record needs its primal value.
std::optional<std::string> why_refusal(expr::VarIndex k, const std::vector<double>& primals,
                                       const std::vector<model::VarRecord>& records);

// Requires why_refusal(k, primals, records) to be empty.
WhyReport explain_variable(expr::VarIndex k, const std::vector<double>& primals,
                           const std::vector<expr::LinConstraint>& constraints,
                           const std::vector<model::VarRecord>& records);

}  // namespace kx::diagnostics
