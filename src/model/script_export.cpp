// Python script export: variables, objective and linear rows rebuilt through
// the module's own API, then a solve and three report lines.
#include "script_export.h"

#include <array>
#include <cmath>
#include <string_view>
#include <unordered_set>
#include <variant>

#include "../core/interrupt.h"
#include "../expr/number_text.h"

namespace kx::model {

namespace {

// Names a variable may not take as its identifier: the language's keywords,
// the names the script itself binds or calls, and __debug__ (not assignable).
constexpr std::array<std::string_view, 41> kReserved = {
    "False",  "None",   "True",   "and",    "as",       "assert", "async",  "await",  "break",
    "class",  "continue", "def",  "del",    "elif",     "else",   "except", "finally", "for",
    "from",   "global", "if",     "import", "in",       "is",     "lambda", "nonlocal", "not",
    "or",     "pass",   "raise",  "return", "try",      "while",  "with",   "yield",  "m",
    "kx",     "result", "float",  "print",  "__debug__"};

bool is_ascii_identifier(std::string_view n) {
  if (n.empty()) return false;
  auto head = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!head(n[0])) return false;
  for (char c : n)
    if (!head(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

// The generated identifiers are "_v" and the index; a name of that form is
// never used as given, so no name can collide with a generated one.
bool is_generated_form(std::string_view n) {
  if (n.size() < 3 || n[0] != '_' || n[1] != 'v') return false;
  for (size_t i = 2; i < n.size(); ++i)
    if (n[i] < '0' || n[i] > '9') return false;
  return true;
}

// Only plain ASCII identifiers are taken as they are: the interpreter folds
// other identifiers (NFKC), which could make two distinct names one.
bool usable_as_identifier(std::string_view n) {
  if (!is_ascii_identifier(n) || is_generated_form(n)) return false;
  if (n.size() >= 4 && n.substr(0, 2) == "__" && n.substr(n.size() - 2) == "__") return false;
  for (std::string_view r : kReserved)
    if (n == r) return false;
  return true;
}

void append_hex_escape(std::string& out, unsigned v) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[(v >> 4) & 0xf];
  out += kHex[v & 0xf];
}

void append_sense(std::string& out, expr::Sense s) {
  switch (s) {
    case expr::Sense::kLe: out += "<="; break;
    case expr::Sense::kGe: out += ">="; break;
    case expr::Sense::kEq: out += "=="; break;
  }
}

}  // namespace

void append_py_float(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "float('nan')";
  } else if (std::isinf(v)) {
    out += v < 0 ? "float('-inf')" : "float('inf')";
  } else if (v == 0.0 && std::signbit(v)) {
    out += "-0.0";  // "-0" would read back as the integer 0
  } else {
    expr::append_number_text(out, v);
  }
}

std::string write_py_float(double v) {
  std::string out;
  append_py_float(out, v);
  return out;
}

void append_py_literal(std::string& out, std::string_view text) {
  out += '\'';
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '\'': out += "\\'"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      append_hex_escape(out, c);
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // U+0080 to U+009F, the second block of control characters.
      append_hex_escape(out, static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '\'';
}

PyNames::PyNames(const std::vector<VarRecord>& vars) : vars_(vars), own_(vars.size(), false) {
  std::unordered_set<std::string_view> used;
  used.reserve(vars.size());
  core::InterruptBudget budget;  // millions of names take a second
  for (size_t i = 0; i < vars.size(); ++i) {
    budget.spend(16);
    std::string_view n = vars[i].name;
    // The first variable of a name keeps it; a repeat would rebind it.
    if (usable_as_identifier(n) && used.insert(n).second) own_[i] = true;
  }
}

void PyNames::append(std::string& out, VarIndex index) const {
  if (index >= vars_.size()) {
    out += '?';
  } else if (own_[index]) {
    out += vars_[index].name;
  } else {
    out += "_v";
    append_index(out, index);
  }
}

void append_py_expr(std::string& out, const expr::Expr& e, const PyNames& names, std::vector<Term>& scratch) {
  sort_terms(e, scratch);
  bool first = true;
  for (const auto& [index, c] : scratch) {
    if (!first) out += " + ";
    first = false;
    if (std::fabs(c - 1.0) < expr::kZeroTol) {
      names.append(out, index);
    } else if (std::fabs(c + 1.0) < expr::kZeroTol) {
      out += "(-";
      names.append(out, index);
      out += ')';
    } else {
      append_py_float(out, c);
      out += " * ";
      names.append(out, index);
    }
  }
  if (e.constant != 0.0) {  // NaN is not 0
    if (!first) out += " + ";
    first = false;
    append_py_float(out, e.constant);
  }
  if (first) out += '0';
}

std::string to_python_text(const ModelState& s) {
  const auto& vars = s.variables;
  const PyNames names(vars);
  std::vector<Term> scratch;

  size_t size = 512 + s.name.size() * 2;
  for (const auto& v : vars) size += 2 * v.name.size() + 64;
  for (const auto& c : s.linear_constraints) size += c.expr.terms.size() * 32 + 48;
  std::string out;
  out.reserve(size);

  out += "\"\"\"Auto-generated by Kerno \xe2\x80\x94 standalone solver code.\"\"\"\n";
  out += "import kerno_opt as kx\n\n";
  out += "m = kx.Model(";
  append_py_literal(out, s.name);
  out += ")\n\n";

  out += "# Variables\n";
  core::InterruptBudget budget;  // a large model writes for seconds
  for (const auto& v : vars) {
    budget.spend();
    names.append(out, v.index);
    switch (v.kind) {
      case VarKind::kBinary:
        out += " = m.binary(";
        append_py_literal(out, v.name);
        out += ")\n";
        continue;
      case VarKind::kInteger: out += " = m.integer("; break;
      case VarKind::kContinuous: out += " = m.variable("; break;
    }
    append_py_literal(out, v.name);
    out += ", lower=";
    append_py_float(out, v.lower);
    out += ", upper=";
    append_py_float(out, v.upper);
    out += ")\n";
  }

  out += "\n# Objective\n";
  const expr::Expr* linear = nullptr;
  bool dropped_quadratic = false;
  if (const auto* e = std::get_if<expr::Expr>(&s.objective)) {
    linear = e;
  } else if (const auto* q = std::get_if<expr::QuadExpr>(&s.objective)) {
    linear = &q->linear;
    dropped_quadratic = !q->quad_terms.empty();
  } else if (std::holds_alternative<expr::NlExpr>(s.objective)) {
    out += "# <nonlinear objective: Python-code export unsupported>\n";
  }
  if (linear) {
    out += s.maximize ? "m.maximize(" : "m.minimize(";
    append_py_expr(out, *linear, names, scratch);
    out += ")\n";
  }
  if (dropped_quadratic) out += "# <quadratic objective terms: Python-code export unsupported>\n";

  out += "\n# Constraints\n";
  for (size_t i = 0; i < s.linear_constraints.size(); ++i) {
    const auto& c = s.linear_constraints[i];
    budget.spend(c.expr.terms.size() + 1);
    out += "m.add(";
    // A row without terms needs an Expr on the left: "0 <= 5" would be a
    // plain bool, which Model.add refuses.
    if (c.expr.terms.empty()) {
      out += "kx.sum([])";
      if (c.expr.constant != 0.0) {
        out += " + ";
        append_py_float(out, c.expr.constant);
      }
    } else {
      append_py_expr(out, c.expr, names, scratch);
    }
    out += ' ';
    append_sense(out, c.sense);
    out += ' ';
    append_py_float(out, c.rhs);
    out += ", name=";
    if (c.name) {
      append_py_literal(out, *c.name);
    } else {
      out += "'c";
      append_index(out, i);
      out += '\'';
    }
    out += ")\n";
  }
  if (!s.nonlinear_constraints.empty()) out += "# <nonlinear constraints: Python-code export unsupported>\n";
  if (!s.soc_cones.empty()) out += "# <second-order cones: Python-code export unsupported>\n";
  if (!s.psd_cones.empty()) out += "# <semidefinite cones: Python-code export unsupported>\n";

  out += "\n# Solve\n";
  out += "result = m.solve()\n";
  out += "print(f'Status: {result.status}')\n";
  out += "print(f'Objective: {result.objective}')\n";
  // An infeasible or unbounded model has no point: values() would raise.
  out += "if result.objective is not None:\n";
  out += "    print(f'Values: {result.values()}')\n";
  return out;
}

}  // namespace kx::model
