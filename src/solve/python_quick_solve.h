// minimize and maximize: the module's one-call solves of an objective and a
// list of constraints.
#pragma once
#include "../binding/binding.h"

namespace kx::solve {

binding::Ref minimize(binding::Args& args);
binding::Ref maximize(binding::Args& args);

}  // namespace kx::solve
