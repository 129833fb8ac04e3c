// The entry wrapper every function, method, getter and slot goes through: it
// counts the nesting, applies deferred releases and turns C++ failures into
// Python errors. C++ exceptions never cross into the interpreter.
#pragma once
#include <exception>
#include <new>
#include <stdexcept>

#include "../core/error.h"
#include "../core/interrupt.h"
#include "error.h"

namespace kx::binding {

// Set the Python error a core error stands for.
void set_core_error(const char* where, const core::Error& e) noexcept;

// Inside a catch block: true when the exception being handled is one that
// `guarded` raises as the internal-fault exception (a broken invariant),
// false for a Python error, a refusal (core::Error of any other kind), an
// interrupt or exhausted memory. Keep it in step with `guarded` below.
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
  } catch (const PyError&) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
  } catch (const InternalFault& f) {
    InternalFault located = f;
    if (located.where.empty()) located.where = where;
    set_internal_fault(located);
  } catch (const core::Error& e) {
    set_core_error(where, e);
  } catch (const core::Interrupted&) {
    // The signal handler's exception (KeyboardInterrupt) is already set.
    if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
  } catch (const std::bad_alloc&) {
    // Unwinding has freed what the body held, so the interpreter can go on.
    PyErr_NoMemory();
  } catch (const std::length_error&) {
    // A container asked for more than it can ever hold: memory that cannot
    // be had, as the interpreter reports for its own lists.
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    set_internal_fault(InternalFault{where, e.what()});
  } catch (...) {
    set_internal_fault(InternalFault{where, "unknown C++ exception"});
  }
  return error_value;
}

}  // namespace kx::binding
