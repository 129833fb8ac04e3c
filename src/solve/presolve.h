// The module's own presolve over a StandardForm: tiny bounds cleared to zero
// and rows that the column bounds alone can never violate removed.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../model/standard_form.h"

namespace kx::solve {

// Bounds that are finite, non-zero and below 1e-9 in magnitude become 0.0.
void clean_small_bounds(model::StandardForm& form);

// What the row elimination removed: the original position of every row kept
// (in order) and the row count before it ran.
struct RowElimination {
  std::vector<uint32_t> kept_rows;
  uint64_t rows_before = 0;
  uint64_t removed() const { return rows_before - kept_rows.size(); }
};

// Remove every row that holds, with a relative margin of 1e-7 on each finite
// side, over the whole box of column bounds. Nothing is removed (and the form
// is untouched) when no row is redundant; the answer is then empty.
std::optional<RowElimination> eliminate_redundant_rows(model::StandardForm& form);

// The line the elimination reports on standard error under `verbose`.
std::string row_elimination_report(const RowElimination& e);

// Row duals of the solved (shrunk) problem placed at the model's own rows: a
// removed row is never binding, so its dual is 0. Entries past the kept rows
// (a solver that also reports other duals) follow the model's rows unchanged.
// Duals shorter than the kept rows are left as they came.
void duals_on_model_rows(std::vector<double>& duals, const RowElimination& e);

}  // namespace kx::solve
