// Python entries of the post-solve diagnostics that a Result offers.
#pragma once
#include "../binding/binding.h"

namespace kx::diagnostics {

// Append infeasibility_report, sensitivity, why and why_detail to the Result
// class table, in that order.
void add_result_diagnostics(binding::ClassDef& result_class);

}  // namespace kx::diagnostics
