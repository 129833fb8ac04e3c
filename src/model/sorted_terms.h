// Expression terms in ascending variable order, for the exporters.
#pragma once
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model_state.h"

namespace kx::model {

using Term = std::pair<VarIndex, double>;

// Refill `out` (its capacity is reused from one expression to the next) with
// the terms of e sorted by index; each index occurs once, so the order is total.
inline void sort_terms(const expr::Expr& e, std::vector<Term>& out) {
  out.assign(e.terms.begin(), e.terms.end());
  std::sort(out.begin(), out.end(), [](const Term& a, const Term& b) { return a.first < b.first; });
}

// Decimal digits of a position, appended without a temporary.
void append_index(std::string& out, size_t i);

}  // namespace kx::model
