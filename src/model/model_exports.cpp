// Exports and checks of a Model: LP text, Python script, summary, repr, validation.
#include "python_model.h"

namespace kx::model {

using binding::Ref;

Ref model_validate(PyModel&) { not_built("Model.validate()"); }
Ref model_to_lp(PyModel&) { not_built("Model.to_lp()"); }
Ref model_to_python(PyModel&) { not_built("Model.to_python()"); }
Ref model_summary(PyModel&) { not_built("Model.summary()"); }
Ref model_repr(PyObject*) { not_built("Model.__repr__()"); }

}  // namespace kx::model
