// Model state operations and the problem-type rule.
#include "model_state.h"

#include <algorithm>
#include <limits>

#include "../core/error.h"

namespace kx::model {

// Any value past the four named kinds, kNLP included, falls to the default and reads "NLP".
const char* problem_type_text(ProblemType t) {
  switch (t) {
    case ProblemType::kLP: return "LP";
    case ProblemType::kMILP: return "MILP";
    case ProblemType::kQP: return "QP";
    case ProblemType::kMIQP: return "MIQP";
    default: return "NLP";
  }
}

// The test subtracts the current count from the index limit instead of adding `count`, so a huge
// request cannot wrap around. For example, with 4294967290 variables a count of 5 passes and a
// count of 6 fails.
void ModelState::require_room(uint64_t count) const {
  // Indices are 32-bit: refuse the variables rather than wrap around.
  if (count > std::numeric_limits<VarIndex>::max() - variables.size())
    core::fail_overflow("a model holds at most 4294967295 variables");
}

VarIndex ModelState::add_var(std::string var_name, VarKind kind, double lower, double upper) {
  require_room(1);
  const auto index = static_cast<VarIndex>(variables.size());
  // A binary's bounds are always 0 and 1, whatever the caller passed.
  if (kind == VarKind::kBinary) {
    lower = 0.0;
    upper = 1.0;
  }
  variables.push_back(VarRecord{std::move(var_name), lower, upper, index, kind});
  return index;
}

void ModelState::add_constraint(expr::ConstraintRecord c, std::optional<std::string> rename) {
  // The rename goes into whichever alternative the record holds, before the record is routed, so a
  // demoted row keeps it.
  if (rename) std::visit([&](auto& r) { r.name = std::move(rename); }, c);
  if (auto* lin = std::get_if<expr::LinConstraint>(&c)) {
    linear_constraints.push_back(std::move(*lin));
    return;
  }
  // Anything that is not a linear record is read as a nonlinear one.
  expr::NlConstraint& nl = std::get<expr::NlConstraint>(c);
  if (nl.expr.has_nonlinear()) {
    nonlinear_constraints.push_back(std::move(nl));
    return;
  }
  // The demoted row keeps its name, the linear part, rhs and sense, so nonlinear_constraints only
  // ever holds records with a nonlinear term.
  linear_constraints.push_back({std::move(nl.name), std::move(nl.expr.linear), nl.rhs, nl.sense});
}

// Nonlinearity wins over integrality. With no nonlinearity, one non-continuous variable plus a
// quadratic objective gives MIQP. Cones and linear rows never change the result.
ProblemType problem_type_of(const ModelState& s) {
  for (const auto& c : s.nonlinear_constraints)
    if (c.expr.has_nonlinear()) return ProblemType::kNLP;
  if (std::holds_alternative<expr::NlExpr>(s.objective)) return ProblemType::kNLP;
  const bool quadratic = std::holds_alternative<expr::QuadExpr>(s.objective);
  for (const auto& v : s.variables)
    if (v.kind != VarKind::kContinuous) return quadratic ? ProblemType::kMIQP : ProblemType::kMILP;
  return quadratic ? ProblemType::kQP : ProblemType::kLP;
}

namespace {

// The first index seen sets k, and later ones only raise it.
void see(std::optional<VarIndex>& k, VarIndex i) { k = k ? std::max(*k, i) : i; }
void see_terms(std::optional<VarIndex>& k, const expr::Expr& e) {
  for (const auto& [i, c] : e.terms) see(k, i);
}

}  // namespace

// Only the alternative actually held is scanned, so a monostate objective gives none. A term
// counts even when its coefficient is zero.
std::optional<VarIndex> largest_index(const Objective& o) {
  std::optional<VarIndex> k;
  if (const auto* e = std::get_if<expr::Expr>(&o)) see_terms(k, *e);
  if (const auto* q = std::get_if<expr::QuadExpr>(&o)) {
    see_terms(k, q->linear);
    for (const expr::QuadTerm& t : q->quad_terms) {
      see(k, t.i);
      see(k, t.j);
    }
  }
  if (const auto* n = std::get_if<expr::NlExpr>(&o))
    for (VarIndex i : expr::collect_vars(*n)) see(k, i);
  return k;
}

std::optional<VarIndex> largest_index(const expr::ConstraintRecord& c) {
  std::optional<VarIndex> k;
  if (const auto* lin = std::get_if<expr::LinConstraint>(&c))
    see_terms(k, lin->expr);
  else
    for (VarIndex i : expr::collect_vars(std::get<expr::NlConstraint>(c).expr)) see(k, i);
  return k;
}

std::optional<VarIndex> largest_index(const std::vector<VarIndex>& indices) {
  std::optional<VarIndex> k;
  for (VarIndex i : indices) see(k, i);
  return k;
}

}  // namespace kx::model
