// Sensitivity of a solved model: duals per constraint, the largest of them,
// the constraints that hold with equality and where each variable sits.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../expr/constraint.h"
#include "../model/model_state.h"

namespace kx::diagnostics {

enum class BoundStatus : uint8_t {
  kAtLower = 0,  // 0
  kAtUpper = 1,  // 1
  kBetween = 2,  // 2
  kFixed = 3,    // 3
};

const char* bound_status_text(BoundStatus s);

// Where `value` sits against [lower, upper]; a NaN value is "between" unless
// the bounds alone make the variable fixed.
BoundStatus bound_status(double value, double lower, double upper);

// Values of the variables by index for computing activities: the record's
// primal, 0.0 past the end of `primals` and for indices no record has.
class VariableValues {
 public:
  VariableValues(const std::vector<double>& primals, const std::vector<model::VarRecord>& records);
  double operator[](expr::VarIndex index) const { return index < values_.size() ? values_[index] : 0.0; }

 private:
  std::vector<double> values_;
};

// The constant of the expression plus the sum of coefficient times value.
double activity(const expr::Expr& e, const VariableValues& values);

// A constraint's name, or "c{}" with its position.
std::string constraint_display_name(const expr::LinConstraint& c, size_t index);

struct ShadowPrice {
  size_t index;
  std::string name;
  double dual;
};

struct ActiveConstraint {
  size_t index;
  std::string name;
};

struct VariableBound {
  std::string name;
  BoundStatus status;
};

struct SensitivityReport {
  std::vector<ShadowPrice> shadow_prices;   // empty without duals
  std::vector<ShadowPrice> most_impactful;  // empty without duals
  std::vector<ActiveConstraint> active_constraints;  // empty without primals
  std::vector<VariableBound> variable_bounds;        // empty without primals
};

inline constexpr size_t kMostImpactful = 5;
inline constexpr double kActiveTol = 1e-6;

// `primals` and `duals` may be null (absent); duals pair with constraints by
// position alone.
SensitivityReport sensitivity_report(const std::vector<double>* primals, const std::vector<double>* duals,
                                     const std::vector<expr::LinConstraint>& constraints,
                                     const std::vector<model::VarRecord>& records);

}  // namespace kx::diagnostics
