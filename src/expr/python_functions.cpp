// sum, sin, cos and sqrt.
#include "python_functions.h"

namespace kx::expr {

[[noreturn]] static void not_built(const char* entry) {
  binding::raise(PyExc_NotImplementedError, std::string(entry) + " is not implemented yet");
}

binding::Ref py_sum(binding::Args&) { not_built("sum()"); }
binding::Ref py_sin(binding::Args&) { not_built("sin()"); }
binding::Ref py_cos(binding::Args&) { not_built("cos()"); }
binding::Ref py_sqrt(binding::Args&) { not_built("sqrt()"); }

}  // namespace kx::expr
