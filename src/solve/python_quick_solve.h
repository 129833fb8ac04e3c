// Python surface of the solving subsystem: Result, PersistentHighs,
// minimize and maximize.
#pragma once
#include "../binding/binding.h"
#include "persistent_highs.h"
#include "result.h"

namespace kx::solve {

binding::Ref minimize(binding::Args& args);
binding::Ref maximize(binding::Args& args);

}  // namespace kx::solve
