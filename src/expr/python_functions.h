// The module functions sum, sin, cos and sqrt.
#pragma once
#include "../binding/binding.h"

namespace kx::expr {
binding::Ref py_sum(binding::Args& args);
binding::Ref py_sin(binding::Args& args);
binding::Ref py_cos(binding::Args& args);
binding::Ref py_sqrt(binding::Args& args);
}  // namespace kx::expr
