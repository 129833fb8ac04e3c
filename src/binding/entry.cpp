// Entry nesting counter.
#include "entry.h"

namespace kx::binding {

namespace {
thread_local int t_depth = 0;
}

int entry_depth() noexcept { return t_depth; }

EntryScope::EntryScope() noexcept {
  ++t_depth;
  release_deferred();
}

EntryScope::~EntryScope() { --t_depth; }

}  // namespace kx::binding
