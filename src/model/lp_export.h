// LP-format text of the linear part of a model.
#pragma once
#include <string>
#include <vector>

#include "model_state.h"
#include "sorted_terms.h"

namespace kx::model {

// Append the LP text of e (terms by index, LP sign layout); `scratch` is a
// reusable buffer for the sorted terms.
void append_lp_expr(std::string& out, const expr::Expr& e, const std::vector<VarRecord>& vars,
                    std::vector<Term>& scratch);
std::string write_lp_expr(const expr::Expr& e, const std::vector<VarRecord>& vars);

// The whole model as LP text: objective, constraints, bounds, General, Binary.
std::string to_lp_text(const ModelState& s);

}  // namespace kx::model
