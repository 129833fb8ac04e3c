// LP-format export: objective, rows, bounds table and integrality sections.
#include "lp_export.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <variant>

#include "../core/interrupt.h"
#include "../expr/number_text.h"

namespace kx::model {

using expr::append_number_text;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A rough size of the text, so that big models are written into one buffer
// without repeated growth.
size_t estimated_size(const ModelState& s) {
  size_t names = 0;
  for (const auto& v : s.variables) names += v.name.size();
  const size_t nvars = s.variables.size();
  const size_t avg_name = nvars ? names / nvars + 1 : 1;
  size_t terms = 0;
  for (const auto& c : s.linear_constraints) terms += c.expr.terms.size() + 2;
  if (const auto* e = std::get_if<expr::Expr>(&s.objective)) terms += e->terms.size();
  if (const auto* q = std::get_if<expr::QuadExpr>(&s.objective)) terms += q->linear.terms.size();
  // A term is "+ " a coefficient of up to ~20 characters, a blank and a name;
  // a bounds line holds the name and up to two numbers.
  return 256 + s.name.size() + terms * (avg_name + 24) + names * 3 + nvars * 52;
}

}  // namespace

void append_index(std::string& out, size_t i) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, res.ptr);
}

void append_lp_expr(std::string& out, const expr::Expr& e, const std::vector<VarRecord>& vars,
                    std::vector<Term>& scratch) {
  sort_terms(e, scratch);
  bool first = true;
  for (const auto& [index, c] : scratch) {
    std::string_view name = term_name(vars, index);
    if (first) {
      if (std::fabs(c - 1.0) < expr::kZeroTol) {
        out += name;
      } else if (std::fabs(c + 1.0) < expr::kZeroTol) {
        out += "- ";
        out += name;
      } else {
        append_number_text(out, c);
        out += ' ';
        out += name;
      }
      first = false;
      continue;
    }
    if (c > 0) {
      out += " + ";
      if (std::fabs(c - 1.0) >= expr::kZeroTol) {
        append_number_text(out, c);
        out += ' ';
      }
    } else {
      // Not greater than 0: zero and NaN coefficients fall here too.
      out += " - ";
      if (std::fabs(c + 1.0) >= expr::kZeroTol) {
        append_number_text(out, std::fabs(c));
        out += ' ';
      }
    }
    out += name;
  }
  const double k = e.constant;
  if (k != 0.0) {  // NaN is not 0
    if (!first) out += ' ';
    if (k < 0 || std::isnan(k)) {
      out += "- ";
      append_number_text(out, std::fabs(k));
    } else {
      out += "+ ";
      append_number_text(out, k);
    }
    first = false;
  }
  if (first) out += '0';
}

std::string write_lp_expr(const expr::Expr& e, const std::vector<VarRecord>& vars) {
  std::string out;
  std::vector<Term> scratch;
  append_lp_expr(out, e, vars, scratch);
  return out;
}

std::string to_lp_text(const ModelState& s) {
  std::string out;
  out.reserve(estimated_size(s));
  std::vector<Term> scratch;
  const auto& vars = s.variables;

  out += "\\ Problem: ";
  out += s.name;
  out += '\n';
  out += s.maximize ? "Maximize\n" : "Minimize\n";
  out += " obj: ";
  bool dropped_quadratic = false;
  if (const auto* e = std::get_if<expr::Expr>(&s.objective)) {
    append_lp_expr(out, *e, vars, scratch);
  } else if (const auto* q = std::get_if<expr::QuadExpr>(&s.objective)) {
    append_lp_expr(out, q->linear, vars, scratch);
    dropped_quadratic = !q->quad_terms.empty();
  } else if (std::holds_alternative<expr::NlExpr>(s.objective)) {
    out += "\\ <nonlinear objective: LP export unsupported>";
  }
  out += '\n';
  // Say what the text leaves out, so it is not taken for the whole model.
  if (dropped_quadratic) out += "\\ <quadratic objective terms: LP export unsupported>\n";

  out += "Subject To\n";
  core::InterruptBudget budget;  // a large model writes for seconds
  for (size_t i = 0; i < s.linear_constraints.size(); ++i) {
    const auto& c = s.linear_constraints[i];
    budget.spend(c.expr.terms.size() + 1);
    out += ' ';
    if (c.name) {
      out += *c.name;
    } else {
      out += 'c';
      append_index(out, i);
    }
    out += ": ";
    append_lp_expr(out, c.expr, vars, scratch);
    switch (c.sense) {
      case expr::Sense::kLe: out += " <= "; break;
      case expr::Sense::kGe: out += " >= "; break;
      case expr::Sense::kEq: out += " = "; break;
    }
    append_number_text(out, c.rhs);
    out += '\n';
  }
  if (!s.nonlinear_constraints.empty()) out += "\\ <nonlinear constraints: LP export unsupported>\n";
  if (!s.soc_cones.empty()) out += "\\ <second-order cones: LP export unsupported>\n";
  if (!s.psd_cones.empty()) out += "\\ <semidefinite cones: LP export unsupported>\n";

  out += "Bounds\n";
  bool any_integer = false;
  bool any_binary = false;
  for (const auto& v : vars) {
    budget.spend();
    any_integer |= v.kind == VarKind::kInteger;
    any_binary |= v.kind == VarKind::kBinary;
    out += ' ';
    if (v.lower == -kInf && v.upper == kInf) {
      out += v.name;
      out += " free\n";
    } else if (v.lower == -kInf) {
      out += "-inf <= ";
      out += v.name;
      out += " <= ";
      append_number_text(out, v.upper);
      out += '\n';
    } else if (v.upper == kInf) {
      out += v.name;
      out += " >= ";
      append_number_text(out, v.lower);
      out += '\n';
    } else {
      append_number_text(out, v.lower);
      out += " <= ";
      out += v.name;
      out += " <= ";
      append_number_text(out, v.upper);
      out += '\n';
    }
  }
  if (any_integer) {
    out += "General\n";
    for (const auto& v : vars)
      if (v.kind == VarKind::kInteger) {
        out += ' ';
        out += v.name;
        out += '\n';
      }
  }
  if (any_binary) {
    out += "Binary\n";
    for (const auto& v : vars)
      if (v.kind == VarKind::kBinary) {
        out += ' ';
        out += v.name;
        out += '\n';
      }
  }
  out += "End\n";
  return out;
}

}  // namespace kx::model
