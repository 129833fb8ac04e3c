// PersistentHighs and the one-call minimize/maximize.
#include "python_api.h"

namespace kx::solve {

using binding::ClassDef;
using binding::Ref;

[[noreturn]] static void not_built(const char* entry) {
  binding::raise(PyExc_NotImplementedError, std::string(entry) + " is not implemented yet");
}

Ref minimize(binding::Args&) {
  not_built("minimize()");
}
Ref maximize(binding::Args&) {
  not_built("maximize()");
}

ClassDef PyPersistentHighs::define() { return ClassDef("PersistentHighs", ""); }

}  // namespace kx::solve
