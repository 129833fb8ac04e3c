// Python surface of the consensus ADMM solver.
#pragma once
#include "../binding/binding.h"

namespace kx::admm {
binding::Ref solve_admm(binding::Args& args);
}
