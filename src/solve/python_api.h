// Python surface of the solving subsystem: Result, PersistentHighs,
// minimize and maximize.
#pragma once
#include "../binding/binding.h"

namespace kx::solve {

struct PyResult {
  static binding::ClassDef define();
};
struct PyPersistentHighs {
  static binding::ClassDef define();
};

binding::Ref minimize(binding::Args& args);
binding::Ref maximize(binding::Args& args);

}  // namespace kx::solve
