// Exports of a Model: LP text, Python script, summary and repr.
#include "lp_export.h"
#include "python_model.h"
#include "script_export.h"
#include "summary.h"

namespace kx::model {

using binding::Ref;

// Each body reads the state under the lock and builds its Python result
// after releasing it.

Ref model_to_lp(PyModel& self) {
  std::string text = with_state(self, [](ModelState& s) { return to_lp_text(s); });
  return binding::from_str(text);
}

Ref model_to_python(PyModel& self) {
  std::string text = with_state(self, [](ModelState& s) { return to_python_text(s); });
  return binding::from_str(text);
}

Ref model_summary(PyModel& self) {
  std::string text = with_state(self, [](ModelState& s) { return summary_text(s); });
  return binding::from_str(text);
}

Ref model_repr(PyObject* self) {
  PyModel* model = binding::PyClass<PyModel>::cast(self);
  if (model == nullptr) binding::fault("Model.__repr__", "repr called on an object that is not a Model");
  binding::BorrowGuard borrow(binding::PyClass<PyModel>::header(self), binding::Borrow::kShared);
  std::string text = with_state(*model, [](ModelState& s) { return repr_text(s); });
  return binding::from_str(text);
}

}  // namespace kx::model
