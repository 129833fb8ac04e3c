// Building the standard form: two passes over the constraints for the matrix,
// one merge-and-sort of the objective's quadratic pairs for the Hessian.
#include "standard_form.h"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>

#include "../core/error.h"
namespace kx::model {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr uint64_t kMaxEntries = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());

[[noreturn]] void index_fault(uint64_t index, uint64_t n) {
  core::fail_internal("variable index " + std::to_string(index) + " is not below the model's " + std::to_string(n) +
                      " variables (a Var of another model?)");
}

inline void check_index(uint64_t index, uint64_t n) {
  if (index >= n) index_fault(index, n);
}

// Row indices and matrix positions are 32-bit signed, as the solvers take
// them: a larger model is a request no solver can take, not a broken
// invariant, and is refused before anything is built.
[[noreturn]] void fail_size(const char* what, const char* items) {
  core::fail_value(std::string(what) + " would hold more than 2147483647 " + items +
                   ", the most a standard form indexes with 32 bits");
}

// The linear part and constant of the objective, when it has one that counts.
const expr::Expr* linear_part(const Objective& obj) {
  if (const auto* e = std::get_if<expr::Expr>(&obj)) return e;
  if (const auto* q = std::get_if<expr::QuadExpr>(&obj)) return &q->linear;
  if (const auto* n = std::get_if<expr::NlExpr>(&obj)) return n->has_nonlinear() ? nullptr : &n->linear;
  return nullptr;
}

void build_matrix(const ModelState& s, StandardForm& f) {
  const uint64_t n = f.num_cols;
  // Pass 1: entries per column, then the starts.
  std::vector<int32_t> cursor(n + 1, 0);
  uint64_t nnz = 0;
  for (const expr::LinConstraint& c : s.linear_constraints) {
    nnz += c.expr.terms.size();
    if (nnz > kMaxEntries) fail_size("the constraint matrix", "entries");
    for (const auto& [j, a] : c.expr.terms) {
      check_index(j, n);
      ++cursor[j + 1];
    }
  }
  for (uint64_t j = 0; j < n; ++j) cursor[j + 1] += cursor[j];
  f.col_starts = cursor;
  // Pass 2: rows arrive in ascending order, so each column fills sorted;
  // cursor[j] is where column j's next entry goes.
  f.row_indices.resize(nnz);
  f.matrix_values.resize(nnz);
  int32_t* rows = f.row_indices.data();
  double* values = f.matrix_values.data();
  // The writes land at scattered places; announcing them a few terms ahead
  // overlaps their cache misses. A constraint holds each variable once, so
  // the cursor of a later term of the same row does not move meanwhile.
  constexpr size_t kAhead = 8;
  int32_t r = 0;
  for (const expr::LinConstraint& c : s.linear_constraints) {
    const auto t = c.expr.terms.begin();
    const size_t count = c.expr.terms.size();
    for (size_t k = 0; k < count; ++k) {
      if (k + kAhead < count) {
        const int32_t ahead = cursor[t[k + kAhead].first];
        __builtin_prefetch(rows + ahead, 1);
        __builtin_prefetch(values + ahead, 1);
      }
      const int32_t at = cursor[t[k].first]++;
      rows[at] = r;
      values[at] = t[k].second;
    }
    ++r;
  }
}

void build_hessian(const expr::QuadExpr& q, double sign, StandardForm& f) {
  const uint64_t n = f.num_cols;
  struct PairHash {
    size_t operator()(uint64_t k) const noexcept { return std::hash<uint64_t>{}(k * 0x9E3779B97F4A7C15ull); }
  };
  // Sum per exact (i, j): the first stored index in the high half.
  std::unordered_map<uint64_t, double, PairHash> sums;
  sums.reserve(q.quad_terms.size());
  for (const expr::QuadTerm& t : q.quad_terms) {
    check_index(t.i, n);
    check_index(t.j, n);
    sums[(static_cast<uint64_t>(t.i) << 32) | t.j] += t.coef;
  }
  if (sums.size() > kMaxEntries) fail_size("the Hessian", "entries");
  struct Entry {
    uint32_t row, col;
    double value;
  };
  std::vector<Entry> entries;
  entries.reserve(sums.size());
  for (const auto& [key, sum] : sums)
    entries.push_back(Entry{static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(key & 0xFFFFFFFFu), sum});
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.col < b.col || (a.col == b.col && a.row < b.row);
  });
  HessianCsc h;
  h.col_starts.assign(n + 1, 0);
  for (const Entry& e : entries) ++h.col_starts[e.col + 1];
  for (uint64_t j = 0; j < n; ++j) h.col_starts[j + 1] += h.col_starts[j];
  h.row_indices.reserve(entries.size());
  h.values.reserve(entries.size());
  // Sorted by (column, row), so writing in order fills every column at its cursor.
  // Solvers read the stored triangle as a symmetric matrix: only the diagonal
  // carries the factor 2 of 1/2 x'Hx; an off-diagonal entry stands for both
  // mirrored halves of c*x_i*x_j.
  for (const Entry& e : entries) {
    h.row_indices.push_back(static_cast<int32_t>(e.row));
    h.values.push_back(e.row == e.col ? 2.0 * sign * e.value : sign * e.value);
  }
  f.hessian = std::move(h);
}

}  // namespace

double StandardForm::objective_at(const std::vector<double>& x) const {
  double value = obj_offset;
  for (size_t j = 0; j < x.size() && j < col_cost.size(); ++j) value += col_cost[j] * x[j];
  if (hessian) {
    // Upper triangle of a symmetric H: a diagonal entry counts once in
    // 1/2 x'Hx, an off-diagonal one twice (its mirror).
    const HessianCsc& h = *hessian;
    for (size_t j = 0; j + 1 < h.col_starts.size() && j < x.size(); ++j)
      for (int32_t k = h.col_starts[j]; k < h.col_starts[j + 1]; ++k) {
        const size_t i = static_cast<size_t>(h.row_indices[k]);
        if (i >= x.size()) continue;
        value += (i == j ? 0.5 : 1.0) * h.values[k] * x[i] * x[j];
      }
  }
  return value;
}

StandardForm build_standard_form(const ModelState& s) {
  StandardForm f;
  const uint64_t n = s.variables.size();
  const uint64_t m = s.linear_constraints.size();
  const double sign = s.maximize ? -1.0 : 1.0;
  f.num_cols = n;
  f.num_rows = m;
  f.maximize = s.maximize;
  if (m > kMaxEntries) fail_size("the constraint matrix", "rows");

  build_matrix(s, f);

  f.col_lower.reserve(n);
  f.col_upper.reserve(n);
  f.integrality.reserve(n);
  for (const VarRecord& v : s.variables) {
    f.col_lower.push_back(v.lower);
    f.col_upper.push_back(v.upper);
    f.integrality.push_back(v.kind == VarKind::kContinuous ? 0u : 1u);
  }

  f.col_cost.assign(n, 0.0);
  if (const expr::Expr* lin = linear_part(s.objective)) {
    for (const auto& [j, c] : lin->terms) {
      check_index(j, n);
      f.col_cost[j] = sign * c;
    }
    f.obj_offset = sign * lin->constant;
  }

  if (const auto* q = std::get_if<expr::QuadExpr>(&s.objective); q != nullptr && !q->quad_terms.empty())
    build_hessian(*q, sign, f);

  f.row_lower.reserve(m);
  f.row_upper.reserve(m);
  for (const expr::LinConstraint& c : s.linear_constraints) {
    const double b = c.rhs - c.expr.constant;
    switch (c.sense) {
      case expr::Sense::kLe:
        f.row_lower.push_back(-kInf);
        f.row_upper.push_back(b);
        break;
      case expr::Sense::kGe:
        f.row_lower.push_back(b);
        f.row_upper.push_back(kInf);
        break;
      default:
        f.row_lower.push_back(b);
        f.row_upper.push_back(b);
        break;
    }
  }

  auto widen = [](const std::vector<VarIndex>& cone) { return std::vector<uint64_t>(cone.begin(), cone.end()); };
  f.soc_cones.reserve(s.soc_cones.size());
  for (const auto& cone : s.soc_cones) f.soc_cones.push_back(widen(cone));
  f.psd_cones.reserve(s.psd_cones.size());
  for (const auto& cone : s.psd_cones) f.psd_cones.push_back(widen(cone));
  return f;
}

RowWiseMatrix row_wise(const StandardForm& f) {
  const auto m = static_cast<size_t>(f.num_rows);
  const auto n = static_cast<size_t>(f.num_cols);
  RowWiseMatrix t;
  t.row_starts.assign(m + 1, 0);
  for (int32_t r : f.row_indices) ++t.row_starts[static_cast<size_t>(r) + 1];
  for (size_t i = 0; i < m; ++i) t.row_starts[i + 1] += t.row_starts[i];
  t.col_indices.resize(f.row_indices.size());
  t.values.resize(f.row_indices.size());
  std::vector<int32_t> cursor(t.row_starts.begin(), t.row_starts.end() - 1);
  for (size_t j = 0; j < n; ++j)
    for (int32_t k = f.col_starts[j]; k < f.col_starts[j + 1]; ++k) {
      const auto at = static_cast<size_t>(cursor[static_cast<size_t>(f.row_indices[static_cast<size_t>(k)])]++);
      t.col_indices[at] = static_cast<int32_t>(j);
      t.values[at] = f.matrix_values[static_cast<size_t>(k)];
    }
  return t;
}

}  // namespace kx::model
