// The data refusal and the left-out warning shared by Model.solve,
// minimize/maximize and PersistentHighs.from_model.
#include "model_checks.h"

#include <string>
#include <vector>

#include "../binding/binding.h"
#include "../model/data_check.h"

namespace kx::solve {

// Only the first finding reported by data_findings is used; when there is none, the function
// returns without raising, and otherwise that finding's message starts the ValueError text.
void refuse_invalid_data(const model::ModelState& state) {
  const std::vector<model::DataFinding> found = model::data_findings(state, 1);
  if (found.empty()) return;
  binding::raise_value_error(found.front().message +
                             "; a model holding NaN, an infinite coefficient or constant, or an infinite bound "
                             "that no value meets cannot be solved (infinite bounds and right-hand sides can: "
                             "-inf below, inf above)");
}

// The value's repr becomes the shown text, and the string overload below builds the message.
void raise_invalid_option(const char* keyword, PyObject* value, const std::string& why) {
  binding::Ref shown = binding::Ref::steal(PyObject_Repr(value));
  raise_invalid_option(keyword, binding::to_str(shown.get()), why);
}

void raise_invalid_option(const char* keyword, const std::string& shown, const std::string& why) {
  binding::raise_value_error(std::string(keyword) + "=" + shown + " is refused: " + why);
}

void refuse_bad_time_limit(std::optional<double> time_limit) {
  // Comparisons with NaN are false: it fails too.
  if (!time_limit || *time_limit >= 0.0) return;
  // The limit is boxed again as a Python float so that its repr is shown, for example
  // "time_limit=-1.0 is refused: a time limit is 0 or more seconds".
  raise_invalid_option("time_limit", binding::from_f64(*time_limit).get(), "a time limit is 0 or more seconds");
}

void warn_left_out(const LeftOutNote& note) {
  const LeftOut& what = note.what;
  const char* path = note.path;
  if (!what.any()) return;
  std::vector<const char*> kinds;
  if (what.nonlinear_objective) kinds.push_back("nonlinear objective");
  if (what.nonlinear_constraints) kinds.push_back("nonlinear constraints");
  if (what.cones) kinds.push_back("cones");
  if (what.integrality) kinds.push_back("integrality");
  std::string message;
  // The kinds are joined with ", ", so cones and integrality give "<path> leaves out part of this
  // model: cones, integrality; the result is for the model without them".
  if (!kinds.empty()) {
    message = std::string(path) + " leaves out part of this model: ";
    for (size_t i = 0; i < kinds.size(); ++i) message += (i == 0 ? "" : ", ") + std::string(kinds[i]);
    message += "; the result is for the model without them";
  }
  // The MIQP sentence follows after "; ", or stands alone when no other kind is set.
  if (what.miqp) {
    if (!message.empty()) message += "; ";
    message += std::string(path) + " does not solve a quadratic objective with integer variables (MIQP)";
  }
  // A negative return means a filter turned the warning into an error, and PyError carries that
  // pending exception upward.
  if (PyErr_WarnEx(PyExc_RuntimeWarning, message.c_str(), 1) < 0) throw binding::PyError{};
}

}  // namespace kx::solve
