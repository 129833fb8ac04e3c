// The entry wrapper every function, method, getter and slot goes through: it
// counts the nesting, applies deferred releases and turns C++ failures into
// Python errors. C++ exceptions never cross into the interpreter.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "error.h"

namespace kx::binding {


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
  } catch (const PyError&) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
  } catch (const InternalFault& f) {
    InternalFault located = f;
    if (located.where.empty()) located.where = where;
    set_internal_fault(located);
  } catch (const std::bad_alloc&) {
    // Exhausted memory ends the process.
    std::fprintf(stderr, "kerno_opt: out of memory in %s\n", where);
    std::abort();
  } catch (const std::exception& e) {
    set_internal_fault(InternalFault{where, e.what()});
  } catch (...) {
    set_internal_fault(InternalFault{where, "unknown C++ exception"});
  }
  return error_value;
}

}  // namespace kx::binding
