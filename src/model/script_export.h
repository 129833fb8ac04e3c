// A standalone Python script that rebuilds, solves and reports a model.
#pragma once
#include <string>
#include <vector>

#include "model_state.h"
#include "sorted_terms.h"

namespace kx::model {

// A float as a Python expression that reads back to the same double:
// float('inf'), float('-inf'), float('nan'), -0.0 for negative zero,
// otherwise the number text.
void append_py_float(std::string& out, double v);
std::string write_py_float(double v);

// A Python str literal in single quotes that reads back to `text`.
void append_py_literal(std::string& out, std::string_view text);

// The Python identifier of each variable: its own name when that is a safe,
// unused identifier, otherwise a generated one.
class PyNames {
 public:
  explicit PyNames(const std::vector<VarRecord>& vars);
  void append(std::string& out, VarIndex index) const;

 private:
  const std::vector<VarRecord>& vars_;
  std::vector<bool> own_;  // true: the variable's name is its identifier
};

// The Python expression of e over the identifiers of `names`.
void append_py_expr(std::string& out, const expr::Expr& e, const PyNames& names, std::vector<Term>& scratch);

std::string to_python_text(const ModelState& s);

}  // namespace kx::model
