// Constraint texts.
#include "constraint.h"

#include "number_text.h"

namespace kx::expr {

// Formats constraints as text. text_of writes the optional "name: " prefix, the expression through
// a writer for its kind, the sense symbol and the rhs. The ConstraintRecord overload dispatches on
// the variant, and any sense other than kLe and kGe prints as ==.
const char* sense_text(Sense s) {
  switch (s) {
    case Sense::kLe: return "<=";
    case Sense::kGe: return ">=";
    default: return "==";
  }
}

template <class C, class F>
static std::string text_of(const C& c, F&& write_expr) {
  std::string s;
  if (c.name) s += *c.name + ": ";
  write_expr(s);
  s += ' ';
  s += sense_text(c.sense);
  s += ' ';
  append_number_text(s, c.rhs);
  return s;
}

std::string constraint_text(const LinConstraint& c) {
  return text_of(c, [&](std::string& s) { append_expr_text(s, c.expr); });
}

std::string constraint_text(const NlConstraint& c) {
  return text_of(c, [&](std::string& s) { append_nl_text(s, c.expr); });
}

std::string constraint_text(const ConstraintRecord& c) {
  return std::visit([](const auto& r) { return constraint_text(r); }, c);
}

}  // namespace kx::expr
