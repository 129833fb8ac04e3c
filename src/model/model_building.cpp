// Objective, constraints and cones of a Model, and its problem type.
#include "python_model.h"

namespace kx::model {

using binding::Args;
using binding::Ref;

Ref model_minimize(PyModel&, Args&) { not_built("Model.minimize()"); }
Ref model_maximize(PyModel&, Args&) { not_built("Model.maximize()"); }
Ref model_add(PyModel&, Args&) { not_built("Model.add()"); }
Ref model_add_soc_cone(PyModel&, Args&) { not_built("Model.add_soc_cone()"); }
Ref model_add_psd_cone(PyModel&, Args&) { not_built("Model.add_psd_cone()"); }

Ref model_problem_type(PyModel& self) {
  ProblemType t = with_state(self, [](ModelState& s) { return problem_type_of(s); });
  return binding::from_str(problem_type_text(t));
}

}  // namespace kx::model
