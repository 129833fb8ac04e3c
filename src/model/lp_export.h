// LP-format text of the linear part of a model.
#pragma once
#include <string>
#include <vector>

#include "model_state.h"
#include "sorted_terms.h"

namespace kx::model {

// The LP name of each variable and each row: its own name (a row without one:
// "c" and its position) when the LP format holds it and no earlier one of its
// kind has it; otherwise "_v" and its index, or "_r" and its position, forms
// that no own name takes. Two variables or rows of one name would be read
// back as one, and a name with blanks, operators or line breaks as syntax.
class LpNames {
 public:
  explicit LpNames(const ModelState& s);
  void append_var(std::string& out, VarIndex index) const;
  void append_row(std::string& out, size_t i) const;

 private:
  const std::vector<VarRecord>& vars_;
  const std::vector<expr::LinConstraint>& rows_;
  std::vector<bool> own_var_;  // true: the variable's name is written
  std::vector<bool> own_row_;
};

// Append the LP text of e (terms by index, LP sign layout); `scratch` is a
// reusable buffer for the sorted terms.
void append_lp_expr(std::string& out, const expr::Expr& e, const LpNames& names, std::vector<Term>& scratch);
std::string write_lp_expr(const expr::Expr& e, const LpNames& names);

// The whole model as LP text: objective, constraints, bounds, General, Binary.
std::string to_lp_text(const ModelState& s);

}  // namespace kx::model
