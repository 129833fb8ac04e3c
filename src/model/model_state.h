// The data of one model: variables, objective, constraints and cones, and the
// problem-type rule that classifies it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "../expr/constraint.h"
#include "../expr/expr.h"

namespace kx::model {

using expr::VarIndex;

enum class VarKind : uint8_t {
  kContinuous = 0,
  kInteger = 1,
  kBinary = 2,
};

struct VarRecord {
  std::string name;
  double lower;
  double upper;
  VarIndex index;
  VarKind kind;
};

// none, Linear(Expr), Quadratic(QuadExpr) or Nonlinear(NlExpr with a nonlinear term).
using Objective = std::variant<std::monostate, expr::Expr, expr::QuadExpr, expr::NlExpr>;

enum class ProblemType : uint8_t {
  kLP = 0,
  kMILP = 1,
  kQP = 2,
  kMIQP = 3,
  kNLP = 4,
};

const char* problem_type_text(ProblemType t);

struct ModelState {
  std::string name;
  Objective objective;
  bool maximize = false;
  std::vector<VarRecord> variables;
  std::vector<expr::LinConstraint> linear_constraints;
  std::vector<expr::NlConstraint> nonlinear_constraints;
  std::vector<std::vector<VarIndex>> soc_cones;
  std::vector<std::vector<VarIndex>> psd_cones;

  explicit ModelState(std::string n) : name(std::move(n)) {}

  // OverflowError when `count` more variables would pass the 32-bit index
  // limit (4294967295 variables); nothing changes.
  void require_room(uint64_t count) const;
  // Append a variable; binary forces the bounds 0 and 1. Returns its index.
  VarIndex add_var(std::string var_name, VarKind kind, double lower, double upper);
  // Append a constraint, renamed when `rename` is given. A nonlinear record
  // without a nonlinear term is stored as the linear row it holds, so that
  // every path solves it like any other row.
  void add_constraint(expr::ConstraintRecord c, std::optional<std::string> rename = std::nullopt);
};

ProblemType problem_type_of(const ModelState& s);

// The largest variable index a value uses, or none when it uses none.
std::optional<VarIndex> largest_index(const Objective& o);
std::optional<VarIndex> largest_index(const expr::ConstraintRecord& c);
std::optional<VarIndex> largest_index(const std::vector<VarIndex>& indices);

}  // namespace kx::model
