// Entry nesting counter, the interrupt hook of the cores and the Python form
// of their errors.
#include "entry.h"

namespace kx::binding {

namespace {
thread_local int t_depth = 0;

// Runs the interpreter's signal handlers; a handler that raised
// (KeyboardInterrupt) leaves its exception set for the entry wrapper. Outside
// an entry the thread may not hold the interpreter lock: nothing is checked.
bool interpreter_interrupt_pending() noexcept { return t_depth > 0 && PyErr_CheckSignals() < 0; }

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

bool handling_internal_fault() noexcept {
  try {
    throw;
  } catch (const PyError&) {
    return false;
  } catch (const InternalFault&) {
    return true;
  } catch (const core::Error& e) {
    return e.kind() == core::ErrorKind::kInternal;
  } catch (const core::Interrupted&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  } catch (...) {
    return true;
  }
}

int entry_depth() noexcept { return t_depth; }

EntryScope::EntryScope() noexcept {
  ++t_depth;
  release_deferred();
}

EntryScope::~EntryScope() { --t_depth; }

}  // namespace kx::binding
