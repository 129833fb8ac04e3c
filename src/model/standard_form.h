// The solver-ready matrix form of a model: column-wise constraint matrix,
// bounds, costs and Hessian of the minimisation that every solving path reads.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "model_state.h"

namespace kx::model {

// Upper triangle (row <= column) of the objective's Hessian, column-wise, read
// as 1/2 x'Hx with H symmetric: a diagonal entry holds 2*s*c for c*x_i^2, an
// off-diagonal one s*c for c*x_i*x_j (its mirror is implied).
struct HessianCsc {
  std::vector<int32_t> col_starts;
  std::vector<int32_t> row_indices;
  std::vector<double> values;
};

struct StandardForm {
  std::vector<int32_t> col_starts;   // n + 1 entries
  std::vector<int32_t> row_indices;  // ascending within a column
  std::vector<double> matrix_values;
  std::vector<double> col_lower;
  std::vector<double> col_upper;
  std::vector<double> col_cost;  // s * linear objective coefficient
  std::vector<double> row_lower;
  std::vector<double> row_upper;
  std::vector<uint32_t> integrality;  // 1 for integer and binary columns
  std::vector<std::vector<uint64_t>> soc_cones;
  std::vector<std::vector<uint64_t>> psd_cones;
  std::optional<HessianCsc> hessian;
  uint64_t num_cols = 0;
  uint64_t num_rows = 0;
  double obj_offset = 0.0;  // s * objective constant
  bool maximize = false;

  bool has_integer_column() const {
    for (uint32_t v : integrality)
      if (v != 0) return true;
    return false;
  }

  // The minimised objective at x: costs, constant and 1/2 x'Hx.
  double objective_at(const std::vector<double>& x) const;
};

// The constraint matrix row by row: each row's entries with their columns
// ascending, as visiting the columns in order appends them.
struct RowWiseMatrix {
  std::vector<int32_t> row_starts;  // num_rows + 1 entries
  std::vector<int32_t> col_indices;
  std::vector<double> values;
};

RowWiseMatrix row_wise(const StandardForm& f);

// Build the form of a model; the caller holds the model's lock. Fails with an
// internal fault when an index reaches past the variable list (a Var of
// another, larger model), and with a ValueError when its rows or a matrix
// outgrow 32-bit indices.
StandardForm build_standard_form(const ModelState& s);

}  // namespace kx::model
