// Python surface of multi-objective optimisation.
#pragma once
#include "../binding/binding.h"

namespace kx::moo {
binding::Ref pareto_frontier(binding::Args& args);
}
