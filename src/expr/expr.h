// Value types of the modelling algebra: linear, quadratic and nonlinear
// expressions over variable indices, with their core operations.
#pragma once
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "nl_node.h"
#include "shared_list.h"
#include "term_map.h"

namespace kx::expr {

using VarIndex = uint32_t;

// Coefficients below this magnitude are dropped when terms are added; a
// coefficient within it of 1 is written and folded as a unit.
inline constexpr double kZeroTol = 1e-15;
inline bool is_unit(double c) { return std::fabs(c - 1.0) < kZeroTol; }


struct Expr {
  TermMap terms;
  double constant = 0.0;

  // Add to a term; the entry disappears when the sum falls below 1e-15.
  void add_term(VarIndex index, double coef) {
    const size_t p = terms.position(index);
    if (p == TermMap::npos) {
      if (!(std::fabs(coef) < kZeroTol)) terms.append_absent(index, coef);  // NaN is kept
      return;
    }
    const double sum = terms[p].second + coef;
    if (std::fabs(sum) < kZeroTol)
      terms.erase_at(p);
    else
      terms.set(p, sum);
  }
  void negate() {
    for (auto& [i, c] : terms.writable()) c = -c;
    constant = -constant;
  }
  void scale(double f) {
    for (auto& [i, c] : terms.writable()) c *= f;
    constant *= f;
  }
};

struct QuadTerm {
  VarIndex i;
  VarIndex j;
  double coef;
};

struct QuadExpr {
  // Appended, never merged; i <= j. Copies share it (shared_list.h).
  detail::SharedList<QuadTerm> quad_terms;
  Expr linear;
};

struct NlTerm {
  double coef;
  NodeRef node;
};

struct NlExpr {
  detail::SharedList<NlTerm> nl_terms;  // copies share it (shared_list.h)
  Expr linear;

  bool has_nonlinear() const { return !nl_terms.empty(); }
};

// A model variable as Python sees it.
struct VarHandle {
  std::string name;
  VarIndex index;
};

// Join source into target: linear terms by add_term, constants summed,
// term lists appended.
void merge_terms(QuadExpr& target, QuadExpr source);
void merge_terms(NlExpr& target, NlExpr source);

// Lifts of the linear kinds into NlExpr (no nonlinear terms).
NlExpr nl_from_var(VarIndex index);
NlExpr nl_from_expr(const Expr& e);
NlExpr nl_from_quad(const QuadExpr& q);
NlExpr nl_from_number(double v);

// Fold a whole NlExpr into one tree, left to right.
NodeRef to_node(const NlExpr& n);
// The same for an Expr taken as an NlExpr without nonlinear terms.
NodeRef to_node(const Expr& e);
std::unordered_set<VarIndex> collect_vars(const NlExpr& n);

// Texts used by the reprs and the constraint texts.
void append_expr_text(std::string& out, const Expr& e);
std::string expr_text(const Expr& e);
void append_nl_text(std::string& out, const NlExpr& n);
std::string nl_text(const NlExpr& n);
std::string quad_repr(const QuadExpr& q);

}  // namespace kx::expr
