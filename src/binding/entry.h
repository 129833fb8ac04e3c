// The entry wrapper every function, method, getter and slot goes through: it
// counts the nesting, applies deferred releases and turns C++ failures into
// Python errors. C++ exceptions never cross into the interpreter.
#pragma once
#include "../core/error.h"
#include "../core/interrupt.h"
#include "error.h"

namespace kx::binding {

// Set the Python error a core error stands for.
void set_core_error(const char* where, const core::Error& e) noexcept;

// Inside a catch block: set the Python error that the exception being
// handled stands for (a core error by its kind, a broken invariant as the
// internal-fault exception, exhausted memory as MemoryError), naming `where`
// in a fault's report.
void set_error_from_current_exception(const char* where) noexcept;

// Inside a catch block: true when the exception being handled is one that
// the entry wrapper raises as the internal-fault exception; false for a
// Python error, a refusal (a core::Error of another kind), an interrupt or
// exhausted memory.
bool handling_internal_fault() noexcept;

class EntryScope {
 public:
  EntryScope() noexcept;
  ~EntryScope();
  EntryScope(const EntryScope&) = delete;
  EntryScope& operator=(const EntryScope&) = delete;
};

// Run `body`; on failure leave a Python error set and return `error_value`.
template <class R, class F>
R guarded(const char* where, R error_value, F&& body) noexcept {
  EntryScope scope;
  try {
    return body();
  } catch (...) {
    set_error_from_current_exception(where);
  }
  return error_value;
}

}  // namespace kx::binding
