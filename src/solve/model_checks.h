// What every solving entry checks on a model before a solver package runs:
// the refusal of numbers no solver can take, and the warning for the parts of
// the model that the chosen path leaves out.
#pragma once
#include <optional>
#include <string>

#include "../binding/binding.h"
#include "../model/model_state.h"
#include "choice.h"

namespace kx::solve {

// ValueError naming the first number of the model that no solver can take
// (model::data_findings).
void refuse_invalid_data(const model::ModelState& state);

// ValueError "<keyword>=<repr of value> is refused: <why>", the one form of
// every refused option value (the module's own checks and HiGHS's).
[[noreturn]] void raise_invalid_option(const char* keyword, PyObject* value, const std::string& why);
// The same with the value's repr taken earlier (outside the model's lock).
[[noreturn]] void raise_invalid_option(const char* keyword, const std::string& shown, const std::string& why);

// A time limit is 0 or more seconds (inf for none): NaN or a negative value
// is refused before any solver package is called, whichever path runs.
void refuse_bad_time_limit(std::optional<double> time_limit);

// One RuntimeWarning naming the path and each kind of content it leaves out;
// nothing when it leaves out nothing. A filter that turns the warning into an
// error makes this raise it. Call it with no Model's lock held: the warning
// machinery runs Python code (filters, showwarning, a logging handler) that
// may use any Model.
void warn_left_out(const LeftOutNote& note);

}  // namespace kx::solve
