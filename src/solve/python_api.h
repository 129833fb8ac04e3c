// Python surface of the solving subsystem: Result, PersistentHighs,
// minimize and maximize.
#pragma once
#include "../binding/binding.h"
#include "result.h"

namespace kx::solve {

struct PyPersistentHighs {
  static binding::ClassDef define();
};

binding::Ref minimize(binding::Args& args);
binding::Ref maximize(binding::Args& args);

}  // namespace kx::solve
