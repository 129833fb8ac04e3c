// Model.solve: options, standard form and the solver road.
#include "../model/python_model.h"

namespace kx::model {

binding::Ref model_solve(PyModel&, binding::Args&) { not_built("Model.solve()"); }

}  // namespace kx::model
