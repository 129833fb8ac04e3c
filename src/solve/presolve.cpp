// Bound clean-up and redundant-row elimination on a StandardForm: one pass
// over the entries for the activity bounds, one over the rows to decide, one
// over the entries to rebuild when a row goes.
#include "presolve.h"

#include <cmath>

#include "../core/interrupt.h"

namespace kx::solve {

namespace {

constexpr double kTinyBound = 1e-9;
constexpr double kRedundancyMargin = 1e-7;

void clean(std::vector<double>& values) {
  for (double& v : values)
    if (std::isfinite(v) && v != 0.0 && std::fabs(v) < kTinyBound) v = 0.0;
}

// The row can never exceed U over the box; a side at plus infinity always holds.
bool upper_side_holds(double maximum, double upper) {
  if (std::isfinite(upper)) return maximum <= upper + (std::fabs(upper) + 1.0) * (-kRedundancyMargin);
  return upper > 0.0;
}

bool lower_side_holds(double minimum, double lower) {
  if (std::isfinite(lower)) return minimum >= lower + (std::fabs(lower) + 1.0) * kRedundancyMargin;
  return lower < 0.0;
}

}  // namespace

void clean_small_bounds(model::StandardForm& f) {
  clean(f.col_lower);
  clean(f.col_upper);
  clean(f.row_lower);
  clean(f.row_upper);
}

std::optional<RowElimination> eliminate_redundant_rows(model::StandardForm& f) {
  const size_t m = static_cast<size_t>(f.num_rows);
  const size_t n = static_cast<size_t>(f.num_cols);
  if (m == 0) return std::nullopt;

  // Activity bounds; an infinite column bound makes its row's bound infinite,
  // infinities of both signs make it NaN (and the row stays).
  // Checked only in this pass, which reads: once rows are dropped the form
  // is rebuilt in place without a stop.
  std::vector<double> minimum(m, 0.0), maximum(m, 0.0);
  core::InterruptBudget budget;
  for (size_t j = 0; j < n; ++j) {
    budget.spend(static_cast<uint64_t>(f.col_starts[j + 1] - f.col_starts[j]) + 1);
    const double l = f.col_lower[j], u = f.col_upper[j];
    for (int32_t k = f.col_starts[j]; k < f.col_starts[j + 1]; ++k) {
      const size_t i = static_cast<size_t>(f.row_indices[static_cast<size_t>(k)]);
      const double a = f.matrix_values[static_cast<size_t>(k)];
      if (a > 0.0) {
        minimum[i] += a * l;
        maximum[i] += a * u;
      } else if (a < 0.0) {
        minimum[i] += a * u;
        maximum[i] += a * l;
      }
    }
  }

  std::vector<uint8_t> keep(m, 1);
  size_t removed = 0;
  for (size_t i = 0; i < m; ++i) {
    if (std::isnan(minimum[i]) || std::isnan(maximum[i])) continue;
    if (upper_side_holds(maximum[i], f.row_upper[i]) && lower_side_holds(minimum[i], f.row_lower[i])) {
      keep[i] = 0;
      ++removed;
    }
  }
  if (removed == 0) return std::nullopt;

  RowElimination e;
  e.rows_before = f.num_rows;
  e.kept_rows.reserve(m - removed);
  constexpr uint32_t kGone = UINT32_MAX;
  std::vector<uint32_t> new_number(m, kGone);
  for (size_t i = 0; i < m; ++i) {
    if (!keep[i]) continue;
    new_number[i] = static_cast<uint32_t>(e.kept_rows.size());
    e.kept_rows.push_back(static_cast<uint32_t>(i));
  }

  // Rebuild in place: the write cursor never passes the read cursor.
  size_t out = 0;
  int32_t read_start = f.col_starts[0];
  for (size_t j = 0; j < n; ++j) {
    const int32_t read_end = f.col_starts[j + 1];
    for (int32_t k = read_start; k < read_end; ++k) {
      const uint32_t row = new_number[static_cast<size_t>(f.row_indices[static_cast<size_t>(k)])];
      if (row == kGone) continue;
      f.row_indices[out] = static_cast<int32_t>(row);
      f.matrix_values[out] = f.matrix_values[static_cast<size_t>(k)];
      ++out;
    }
    read_start = read_end;
    f.col_starts[j + 1] = static_cast<int32_t>(out);
  }
  f.row_indices.resize(out);
  f.matrix_values.resize(out);

  std::vector<double> lower, upper;
  lower.reserve(e.kept_rows.size());
  upper.reserve(e.kept_rows.size());
  for (uint32_t i : e.kept_rows) {
    lower.push_back(f.row_lower[i]);
    upper.push_back(f.row_upper[i]);
  }
  f.row_lower = std::move(lower);
  f.row_upper = std::move(upper);
  f.num_rows = e.kept_rows.size();
  return e;
}

std::string row_elimination_report(const RowElimination& e) {
  return "[kerno-opt 18.s.3] eliminated " + std::to_string(e.removed()) + " provably-redundant rows (" +
         std::to_string(e.kept_rows.size()) + " remain)\n";
}

void duals_on_model_rows(std::vector<double>& duals, const RowElimination& e) {
  const size_t kept = e.kept_rows.size();
  if (duals.size() < kept) return;
  std::vector<double> placed(static_cast<size_t>(e.rows_before), 0.0);
  for (size_t r = 0; r < kept; ++r) placed[e.kept_rows[r]] = duals[r];
  placed.insert(placed.end(), duals.begin() + static_cast<std::ptrdiff_t>(kept), duals.end());
  duals = std::move(placed);
}

}  // namespace kx::solve
