// Signals during one long call of the module (a solver package's run, a
// black-box run): the one owner of the Python handlers relayed for it.
#pragma once
#include <signal.h>

#include <vector>

#include "python.h"
#include "ref.h"

namespace kx::binding {

// True on the thread where the interpreter runs Python signal handlers (the
// main thread of the main interpreter, the one that initialised it), decided
// as the interpreter decides it, not by the `threading` module.
bool thread_runs_signal_handlers();

// Lives for one call's whole work. On the thread that runs signal handlers it
// relays every Python-level handler: the relay runs the handler and keeps
// the first exception it raises (a package or an objective may swallow it).
// The C-level action of every signal it touches is left as found: installing
// a relay and putting a handler back both go through `signal.signal()`,
// which registers the interpreter's own C handler again. Elsewhere it relays
// nothing (no handler runs there) and only the polls use the box.
// Watches nest (a solve inside an objective): the inner relays the outer's.
class SignalWatch {
 public:
  SignalWatch();
  // Puts everything back if finish() did not; never raises.
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // The list that holds the first exception a handler raised: empty, or one
  // (type, value, traceback) tuple. Polls add theirs through keep_pending.
  PyObject* box() const noexcept { return box_.get(); }
  bool raised() const noexcept;
  // Keep the pending error in `box` as a handler's exception (the first one
  // only); `leave_set` leaves it pending, else it is cleared. Never raises.
  static void keep_pending(PyObject* box, bool leave_set) noexcept;
  // Runs pending handlers; true when a handler raised during the watch.
  bool poll() noexcept;

  // Put every handler back where the relay is still the installed one (a
  // handler the caller's code set meanwhile stays), and every C-level action
  // the calls changed. A relay called meanwhile defers its signal, which is
  // pending again afterwards: nothing a handler raises can leave a relay in
  // place. Whatever handlers raise meanwhile is kept too. Idempotent.
  void restore() noexcept;
  // The kept exception set as the pending error; false when there is none.
  // `take` empties the box, so that nothing keeps its traceback alive.
  bool set_kept(bool take) noexcept;
  // True when `value` is the exception a handler raised during the watch.
  bool is_kept(PyObject* value) const noexcept;

  // restore(), then raise the kept exception, else that of a signal
  // pending now (the handlers are the caller's own again).
  void finish();
  Ref finish(Ref result) {
    finish();
    return result;
  }
  // The thread's innermost live watch, or null.
  static SignalWatch* innermost() noexcept;

 private:
  struct Relay {
    int signum;
    Ref number, handler, relay;
  };
  void install();
  void set_handler(const Relay& r, PyObject* handler) noexcept;

  Ref box_;      // see box()
  Ref control_;  // shared with the relays: [] relaying, [None, signums...] deferring, [True] over
  std::vector<Relay> relays_;
  SignalWatch* outer_;
  bool restored_ = false;
};

// True when the pending error is the exception a signal handler raised
// during the thread's innermost watch: whatever drops ordinary errors must
// let it through (pending_error_ends_call).
bool handler_exception_pending() noexcept;
// The same, or the exception of the watch that last ended on this thread
// (the caller of a failed attempt that drops its ordinary errors, right
// after it). Compared by identity: ask only right after that watch.
bool signal_exception_pending() noexcept;
// After one call of the caller's code during a watched run: runs the
// handlers of pending signals when `run_pending` (a built-in callable runs
// no bytecode that would have run them), then throws PyError with the
// exception a handler raised during the thread's innermost watch, also one
// the call swallowed: it ends the run.
void end_run_on_signal(bool run_pending);

}  // namespace kx::binding
