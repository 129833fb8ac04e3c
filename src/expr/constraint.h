// Constraint records built by comparisons and kept by models and results.
#pragma once
#include <optional>
#include <string>
#include <variant>

#include "expr.h"

namespace kx::expr {

enum class Sense : uint8_t {
  kLe = 0,  // "<="
  kGe = 1,  // ">="
  kEq = 2,  // "=="
};

const char* sense_text(Sense s);

struct LinConstraint {
  std::optional<std::string> name;
  Expr expr;  // constant 0 in every record a comparison builds
  double rhs = 0.0;
  Sense sense = Sense::kLe;
};

struct NlConstraint {
  NlExpr expr;  // constant 0; nl_terms may be empty
  std::optional<std::string> name;
  double rhs = 0.0;
  Sense sense = Sense::kLe;
};

using ConstraintRecord = std::variant<LinConstraint, NlConstraint>;

std::string constraint_text(const LinConstraint& c);
std::string constraint_text(const NlConstraint& c);
std::string constraint_text(const ConstraintRecord& c);

}  // namespace kx::expr
