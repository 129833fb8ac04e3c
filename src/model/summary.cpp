// Model repr and summary: counts of variables, rows and terms, and the type.
#include "summary.h"

namespace kx::model {

// Builds text like Model('m', vars=3, constraints=2, type=...), with the type word from
// problem_type_text of problem_type_of.
std::string repr_text(const ModelState& s) {
  std::string out = "Model('";
  out += s.name;
  out += "', vars=";
  out += std::to_string(s.variables.size());
  out += ", constraints=";
  out += std::to_string(s.linear_constraints.size());
  out += ", type=";
  out += problem_type_text(problem_type_of(s));
  out += ')';
  return out;
}

std::string summary_text(const ModelState& s) {
  size_t kinds[3] = {0, 0, 0};
  // The modulo keeps every kind value inside the three counters, which the text below labels cont,
  // int and bin in that order.
  for (const auto& v : s.variables) ++kinds[static_cast<size_t>(v.kind) % 3];
  size_t senses[3] = {0, 0, 0};
  size_t nonzeros = 0;
  for (const auto& c : s.linear_constraints) {
    // Sense counters are labelled <=, >= and == below, in index order.
    ++senses[static_cast<size_t>(c.sense) % 3];
    nonzeros += c.expr.terms.size();  // stored zero coefficients count too
  }
  auto n = [](size_t v) { return std::to_string(v); };
  std::string out = "Model '";
  out += s.name;
  // For example, 5 variables give "5 vars (3 cont, 1 int, 1 bin)".
  out += "': " + n(s.variables.size()) + " vars (" + n(kinds[0]) + " cont, " + n(kinds[1]) + " int, " +
         n(kinds[2]) + " bin), " + n(s.linear_constraints.size()) + " constraints (" + n(senses[0]) + " <=, " +
         n(senses[1]) + " >=, " + n(senses[2]) + " ==), " + n(nonzeros) + " nonzeros, type=" +
         problem_type_text(problem_type_of(s));
  return out;
}

}  // namespace kx::model
