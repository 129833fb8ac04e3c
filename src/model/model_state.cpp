// Model state operations and the problem-type rule.
#include "model_state.h"

#include <limits>

#include <stdexcept>

namespace kx::model {

const char* problem_type_text(ProblemType t) {
  switch (t) {
    case ProblemType::kLP: return "LP";
    case ProblemType::kMILP: return "MILP";
    case ProblemType::kQP: return "QP";
    case ProblemType::kMIQP: return "MIQP";
    default: return "NLP";
  }
}

VarIndex ModelState::add_var(std::string var_name, VarKind kind, double lower, double upper) {
  // Indices are 32-bit: refuse the variable rather than wrap around.
  if (variables.size() >= std::numeric_limits<VarIndex>::max())
    throw std::overflow_error("a model holds at most 4294967295 variables");
  const auto index = static_cast<VarIndex>(variables.size());
  if (kind == VarKind::kBinary) {
    lower = 0.0;
    upper = 1.0;
  }
  variables.push_back(VarRecord{std::move(var_name), lower, upper, index, kind});
  return index;
}

ProblemType problem_type_of(const ModelState& s) {
  for (const auto& c : s.nonlinear_constraints)
    if (c.expr.has_nonlinear()) return ProblemType::kNLP;
  if (std::holds_alternative<expr::NlExpr>(s.objective)) return ProblemType::kNLP;
  const bool quadratic = std::holds_alternative<expr::QuadExpr>(s.objective);
  for (const auto& v : s.variables)
    if (v.kind != VarKind::kContinuous) return quadratic ? ProblemType::kMIQP : ProblemType::kMILP;
  return quadratic ? ProblemType::kQP : ProblemType::kLP;
}

}  // namespace kx::model
