// Error signalling between C++ bodies and the interpreter: Python errors,
// fixed-text raises and the internal-fault exception.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "python.h"
#include "ref.h"

namespace kx::binding {

// A broken invariant; the entry wrapper raises it as the internal-fault
// exception after a short report on standard error.
struct InternalFault {
  std::string where;
  std::string message;
};

[[noreturn]] void raise(PyObject* type, std::string_view message);
[[noreturn]] inline void raise_type_error(std::string_view m) { raise(PyExc_TypeError, m); }
[[noreturn]] inline void raise_value_error(std::string_view m) { raise(PyExc_ValueError, m); }
[[noreturn]] inline void raise_runtime_error(std::string_view m) { raise(PyExc_RuntimeError, m); }
[[noreturn]] void fault(std::string where, std::string message);

// The internal-fault exception class (derives directly from BaseException).
PyObject* internal_fault_class();
// Write the fault report and set the internal-fault exception.
void set_internal_fault(const InternalFault& f) noexcept;
// True when the pending Python error is the internal-fault exception.
bool internal_fault_pending() noexcept;
// True when the pending Python error must end the whole call instead of
// being scored as a failed callback: the internal fault and every exception
// that does not derive from Exception (KeyboardInterrupt, SystemExit), and
// the exception a signal handler raised during a watched run (signals.h).
bool pending_error_ends_call() noexcept;
// Drop the pending error where the caller is told to ignore a failure; one
// that must end the call (see above) stays set and is thrown as PyError.
void clear_ordinary_error();

// Throw PyError with the handler's exception set when a signal (Ctrl-C) is
// pending; a watched run keeps that exception (signals.h). For loops that
// call C functions only: bytecode checks by itself.
void check_signals();

// check_signals at every 65,536th step of a loop over items that C code
// yields (a range, an array): cheap enough for any loop.
inline void check_signals_every(uint64_t step) {
  if ((step & 0xFFFF) == 0xFFFF) check_signals();
}

// True for a plain Python function: calling one runs bytecode, which handles
// a pending signal at its first instruction, so a caller need not check.
// Throws PyError when an error that must end the call interrupts the one-time
// look-up of the function type.
bool is_python_function(PyObject* callable);

// The type name of an object, as the interpreter's messages write it.
std::string type_name(PyObject* obj);

// Check a C-API result: throw PyError when it signals failure.
inline PyObject* check(PyObject* p) {
  if (p == nullptr) throw PyError{};
  return p;
}
inline int check(int rc) {
  if (rc < 0) throw PyError{};
  return rc;
}

}  // namespace kx::binding
