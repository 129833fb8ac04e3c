// Entry nesting counter, the interrupt hook of the cores and the Python form
// of their errors.
#include "entry.h"

#include <exception>
#include <new>
#include <stdexcept>

#include "signals.h"

namespace kx::binding {

namespace {
thread_local int t_depth = 0;

// Runs the interpreter's signal handlers; a handler that raised
// (KeyboardInterrupt) leaves its exception set for the entry wrapper. Outside
// an entry the thread may not hold the interpreter lock: nothing is checked.
bool interpreter_interrupt_pending() noexcept {
  if (t_depth == 0 || PyErr_CheckSignals() == 0) return false;
  note_handler_exception();
  return true;
}

[[maybe_unused]] const bool g_hook_installed = (core::set_interrupt_hook(&interpreter_interrupt_pending), true);
}  // namespace

void set_core_error(const char* where, const core::Error& e) noexcept {
  switch (e.kind()) {
    case core::ErrorKind::kValue: PyErr_SetString(PyExc_ValueError, e.what()); return;
    case core::ErrorKind::kType: PyErr_SetString(PyExc_TypeError, e.what()); return;
    case core::ErrorKind::kIndex: PyErr_SetString(PyExc_IndexError, e.what()); return;
    case core::ErrorKind::kOverflow: PyErr_SetString(PyExc_OverflowError, e.what()); return;
    case core::ErrorKind::kInternal: break;
  }
  set_internal_fault(InternalFault{where, e.what()});
}

namespace {

// The one table of how a C++ exception leaves an entry: sets its Python
// error when `set`, and says whether it is an internal fault.
bool classify_current_exception(const char* where, bool set) noexcept {
  try {
    throw;
  } catch (const PyError&) {
    if (set && !PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
    return false;
  } catch (const InternalFault& f) {
    if (set) {
      InternalFault located = f;
      if (located.where.empty()) located.where = where;
      set_internal_fault(located);
    }
    return true;
  } catch (const core::Error& e) {
    if (set) set_core_error(where, e);
    return e.kind() == core::ErrorKind::kInternal;
  } catch (const core::Interrupted&) {
    // The signal handler's exception (KeyboardInterrupt) is already set.
    if (set && !PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
    return false;
  } catch (const std::bad_alloc&) {
    // Unwinding has freed what the body held, so the interpreter can go on.
    if (set) PyErr_NoMemory();
    return false;
  } catch (const std::length_error&) {
    // A container asked for more than it can ever hold: memory that cannot
    // be had, as the interpreter reports for its own lists.
    if (set) PyErr_NoMemory();
    return false;
  } catch (const std::exception& e) {
    if (set) set_internal_fault(InternalFault{where, e.what()});
    return true;
  } catch (...) {
    if (set) set_internal_fault(InternalFault{where, "unknown C++ exception"});
    return true;
  }
}

}  // namespace

void set_error_from_current_exception(const char* where) noexcept { classify_current_exception(where, true); }

bool handling_internal_fault() noexcept { return classify_current_exception("", false); }

int entry_depth() noexcept { return t_depth; }

EntryScope::EntryScope() noexcept {
  ++t_depth;
  release_deferred();
}

EntryScope::~EntryScope() { --t_depth; }

}  // namespace kx::binding
