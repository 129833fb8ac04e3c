// LP-format export: objective, rows, bounds table and integrality sections.
#include "lp_export.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <deque>
#include <limits>
#include <string_view>
#include <unordered_set>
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

// Words HiGHS's LP reader takes, in any letter case, for a section head
// (objective sense, constraints, bounds, integer, binary, semi-continuous and
// SOS sections, end), for infinity or for "free": the British spellings and
// the forms with periods included. "subject" and "such" begin the two-word
// heads "subject to" and "such that", which adjacent names could spell.
constexpr std::array<std::string_view, 30> kKeywords = {
    "minimize", "minimise", "min",     "minimum",  "maximize", "maximise", "max",      "maximum",
    "subject",  "such",     "st",      "st.",      "s.t.",     "bounds",   "bound",    "general",
    "generals", "gen",      "integer", "integers", "binary",   "binaries", "bin",      "semi",
    "semis",    "sos",      "end",     "free",     "infinity", "inf"};

bool is_keyword(std::string_view n) {
  for (std::string_view k : kKeywords) {
    if (k.size() != n.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(n[i])) == static_cast<unsigned char>(k[i]);
    if (same) return true;
  }
  return false;
}

// The LP format's name characters: ASCII letters and digits and these
// symbols. Blanks, operators (+ - * / ^ < > = : [ ]), the comment mark and
// line breaks would be read as syntax; a name must not start with a digit or
// a period (it would read as a number) or with a slash, which HiGHS refuses.
// Other bytes (non-ASCII text) are outside the format.
bool holds_name(std::string_view n) {
  if (n.empty()) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto symbol = [](char c) { return std::string_view("!\"#$%&()/,.;?@_`'{}|~").find(c) != std::string_view::npos; };
  const char head = n[0];
  if (!letter(head) && (!symbol(head) || head == '.' || head == '/')) return false;
  for (char c : n)
    if (!letter(c) && !symbol(c) && !(c >= '0' && c <= '9')) return false;
  return !is_keyword(n);
}

// prefix followed by decimal digits: the form of the generated names, which
// no given name takes, so that generated and given names never meet.
bool is_generated_form(std::string_view n, std::string_view prefix) {
  if (n.size() <= prefix.size() || n.substr(0, prefix.size()) != prefix) return false;
  for (size_t i = prefix.size(); i < n.size(); ++i)
    if (n[i] < '0' || n[i] > '9') return false;
  return true;
}

constexpr std::string_view kVarPrefix = "_v";
constexpr std::string_view kRowPrefix = "_r";

// Keep each name the format holds that no earlier one of its kind took.
template <class NameOf>
std::vector<bool> own_names(size_t count, std::string_view prefix, NameOf name_of) {
  std::vector<bool> own(count, false);
  std::unordered_set<std::string_view> used;
  used.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::string_view n = name_of(i);
    own[i] = holds_name(n) && !is_generated_form(n, prefix) && used.insert(n).second;
  }
  return own;
}

// The model name sits in a comment line: a line break would end it.
void append_comment_text(std::string& out, std::string_view text) {
  for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
}

}  // namespace

LpNames::LpNames(const ModelState& s) : vars_(s.variables), rows_(s.linear_constraints) {
  own_var_ = own_names(vars_.size(), kVarPrefix, [&](size_t i) { return std::string_view(vars_[i].name); });
  std::deque<std::string> defaults;  // the "c{i}" names of unnamed rows, while they are compared
  own_row_ = own_names(rows_.size(), kRowPrefix, [&](size_t i) -> std::string_view {
    if (rows_[i].name) return *rows_[i].name;
    std::string& d = defaults.emplace_back(1, 'c');
    append_index(d, i);
    return d;
  });
}

void LpNames::append_var(std::string& out, VarIndex index) const {
  if (index >= vars_.size()) {
    out += '?';
  } else if (own_var_[index]) {
    out += vars_[index].name;
  } else {
    out += kVarPrefix;
    append_index(out, index);
  }
}

void LpNames::append_row(std::string& out, size_t i) const {
  if (!own_row_[i]) {
    out += kRowPrefix;
  } else if (rows_[i].name) {
    out += *rows_[i].name;
    return;
  } else {
    out += 'c';
  }
  append_index(out, i);
}

void append_index(std::string& out, size_t i) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, res.ptr);
}

void append_lp_expr(std::string& out, const expr::Expr& e, const LpNames& names, std::vector<Term>& scratch) {
  sort_terms(e, scratch);
  bool first = true;
  for (const auto& [index, c] : scratch) {
    if (first) {
      if (std::fabs(c - 1.0) < expr::kZeroTol) {
        names.append_var(out, index);
      } else if (std::fabs(c + 1.0) < expr::kZeroTol) {
        out += "- ";
        names.append_var(out, index);
      } else {
        append_number_text(out, c);
        out += ' ';
        names.append_var(out, index);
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
    names.append_var(out, index);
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

std::string write_lp_expr(const expr::Expr& e, const LpNames& names) {
  std::string out;
  std::vector<Term> scratch;
  append_lp_expr(out, e, names, scratch);
  return out;
}

std::string to_lp_text(const ModelState& s) {
  std::string out;
  out.reserve(estimated_size(s));
  std::vector<Term> scratch;
  const auto& vars = s.variables;
  const LpNames names(s);

  out += "\\ Problem: ";
  append_comment_text(out, s.name);
  out += '\n';
  out += s.maximize ? "Maximize\n" : "Minimize\n";
  out += " obj: ";
  bool dropped_quadratic = false;
  if (const auto* e = std::get_if<expr::Expr>(&s.objective)) {
    append_lp_expr(out, *e, names, scratch);
  } else if (const auto* q = std::get_if<expr::QuadExpr>(&s.objective)) {
    append_lp_expr(out, q->linear, names, scratch);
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
    names.append_row(out, i);
    out += ": ";
    append_lp_expr(out, c.expr, names, scratch);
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
      names.append_var(out, v.index);
      out += " free\n";
    } else if (v.lower == -kInf) {
      out += "-inf <= ";
      names.append_var(out, v.index);
      out += " <= ";
      append_number_text(out, v.upper);
      out += '\n';
    } else if (v.upper == kInf) {
      names.append_var(out, v.index);
      out += " >= ";
      append_number_text(out, v.lower);
      out += '\n';
    } else {
      append_number_text(out, v.lower);
      out += " <= ";
      names.append_var(out, v.index);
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
        names.append_var(out, v.index);
        out += '\n';
      }
  }
  if (any_binary) {
    out += "Binary\n";
    for (const auto& v : vars)
      if (v.kind == VarKind::kBinary) {
        out += ' ';
        names.append_var(out, v.index);
        out += '\n';
      }
  }
  out += "End\n";
  return out;
}

}  // namespace kx::model
