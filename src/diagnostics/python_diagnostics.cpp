// The Result methods infeasibility_report, sensitivity, why and why_detail.
#include "python_diagnostics.h"

#include "../solve/result.h"

namespace kx::diagnostics {

using binding::Args;
using binding::Ref;
using solve::PyResult;

namespace {

[[noreturn]] void not_built(const char* entry) {
  binding::raise(PyExc_NotImplementedError, std::string(entry) + " is not implemented yet");
}

Ref result_infeasibility_report(PyResult&) { not_built("Result.infeasibility_report()"); }
Ref result_sensitivity(PyResult&) { not_built("Result.sensitivity()"); }
Ref result_why(PyResult&, Args&) { not_built("Result.why()"); }
Ref result_why_detail(PyResult&, Args&) { not_built("Result.why_detail()"); }

}  // namespace

void add_result_diagnostics(binding::ClassDef& c) {
  c.method_noargs<result_infeasibility_report>("infeasibility_report", "($self)",
                                               "Compute the Irreducible Infeasible Subsystem.\n"
                                               "Only meaningful when status is \"infeasible\".")
      .method_noargs<result_sensitivity>("sensitivity", "($self)",
                                         "Get sensitivity analysis: shadow prices, active constraints, bound status.")
      .method<result_why>("why", "($self, var)", "Explain why a variable has its current value at the optimum.")
      .method<result_why_detail>("why_detail", "($self, var)", "Get detailed \"why\" report as a dict.");
}

}  // namespace kx::diagnostics
