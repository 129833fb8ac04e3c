// Python entries of the diagnostics: Model.validate and the reports a Result
// offers. The class tables that name them are assembled with the module entry.
#pragma once
#include "../binding/binding.h"
#include "../model/python_model.h"
#include "../solve/python_result.h"

namespace kx::diagnostics {

binding::Ref model_validate(model::PyModel& self);

binding::Ref result_infeasibility_report(solve::PyResult& self);
binding::Ref result_sensitivity(solve::PyResult& self);
binding::Ref result_why(solve::PyResult& self, binding::Args& args);
binding::Ref result_why_detail(solve::PyResult& self, binding::Args& args);

}  // namespace kx::diagnostics
