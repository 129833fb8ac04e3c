// Signals during one long call of the module (a solver package's run, a
// black-box run): the one owner of the Python handlers relayed for it.
#pragma once
#include <signal.h>

#include <cstdint>
#include <vector>

#include "python.h"
#include "ref.h"

namespace kx::binding {

// True on the thread where the interpreter runs Python signal handlers (the
// main thread of the main interpreter, the one that initialised it), decided
// as the interpreter decides it, not by the `threading` module.
bool thread_runs_signal_handlers();

// Reads the signal's C-level action into `action`: true when its handler is
// a plain C function (neither SIG_DFL nor SIG_IGN, no SA_SIGINFO), whose
// image dladdr can then name.
bool read_c_handler(int signum, struct sigaction& action) noexcept;

// Lives for one call's whole work. On the thread that runs signal handlers it
// relays every Python-level handler: the relay runs the handler and keeps
// what it raises (a package or an objective may swallow it). A handler set
// during the call (by a handler, by an objective) is relayed as soon as the
// watch sees it: after a relayed handler ran, after each call of the
// caller's code once a relay was replaced or a few milliseconds passed, and
// when an ordinary error is dropped (the error is kept when it came out of
// such a handler). Elsewhere it relays nothing (no handler runs there) and
// only the polls use the box.
//
// C-level actions: a handler is changed only through `signal.signal()`,
// which writes the interpreter's own action, and a relay is installed only
// where that action is the one in place; the watch never writes an action
// it read. So an action another thread installs and takes back meanwhile
// (OSQP's SIGINT listener) is never left behind, and an action set outside
// Python (SIG_IGN through libc) keeps its Python handler unrelayed.
//
// Exceptions: the first one a handler raised is the call's; any other one is
// raised in the caller's code at its next chance (an interpreter pending
// call), or handed to the enclosing watch (a solve inside an objective).
class SignalWatch {
 public:
  // Throws PyError with the exception of an earlier call's handler that is
  // still waiting to be raised.
  SignalWatch();
  // Puts everything back if finish() did not; never raises.
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // The list of every exception handlers raised during the watch, the first
  // one first: (type, value, traceback) tuples. Polls add theirs through
  // keep_pending.
  PyObject* box() const noexcept { return box_.get(); }
  bool raised() const noexcept;
  // Keep the pending error in `box` as a handler's exception (once; an
  // exception already there is not added again); `leave_set` leaves it
  // pending, else it is cleared. Never raises.
  static void keep_pending(PyObject* box, bool leave_set) noexcept;
  // Runs pending handlers; true when a handler raised during the watch.
  bool poll() noexcept;

  // Put every handler back where one of the watch's relays is still the
  // installed one (a handler the caller's code set meanwhile stays, and so
  // does one that a handler sets while they are put back). A relay called
  // meanwhile defers its signal; the deferred signals' handlers run once
  // every handler is back, called as the interpreter calls them (no second
  // wakeup byte). Whatever handlers raise meanwhile is kept. Idempotent.
  void restore() noexcept;
  // The first kept exception set as the pending error; false when there is
  // none. `take` empties the box, so that nothing keeps a traceback alive.
  bool set_kept(bool take) noexcept;
  // True when `value` is an exception a handler raised during the watch.
  bool is_kept(PyObject* value) const noexcept;

  // restore(), then raise the first kept exception, else that of a signal
  // pending now (the handlers are the caller's own again).
  void finish();
  Ref finish(Ref result) {
    finish();
    return result;
  }
  // The thread's innermost live watch, or null.
  static SignalWatch* innermost() noexcept;
  // True on the thread that runs signal handlers: the watch relays there.
  bool relays_here() const noexcept { return relays_; }

  // Relay the handlers set since the last look when a relay was replaced or
  // the look is due; after each call of the caller's code.
  void look_if_due() noexcept;
  // Relay every handler set since the last look, now (at most a few passes
  // while handlers keep changing them). Returns the callable handlers it
  // found unrelayed: their exceptions so far came to nobody's relay.
  std::vector<Ref> look() noexcept;
  // Appends the handlers the installed relays stand for.
  void add_relayed_handlers(std::vector<Ref>& handlers) const noexcept;

 private:
  struct Relayed {
    int signum;
    PyObject* number;  // the signal module's, kept for the process
    Ref handler;       // the one its installed relay stands for
  };
  void look_pass(std::vector<Ref>* found) noexcept;
  void relay(int signum, PyObject* number, Ref handler) noexcept;
  void put_back(int signum, PyObject* number, Ref handler, Ref expected) noexcept;
  Ref exchange(PyObject* number, PyObject* handler) noexcept;
  PyObject* relayed_handler(PyObject* obj) const noexcept;
  void note(int signum, PyObject* number, Ref handler) noexcept;
  void forget(int signum) noexcept;
  void run_deferred(std::vector<int> deferred) noexcept;
  void settle(PyObject* raised) noexcept;

  Ref box_;      // see box()
  Ref control_;  // shared with the relays: [] relaying, [None, signums...] deferring, [True] over
  std::vector<Relayed> relayed_;
  uint64_t relayed_bits_[2] = {0, 0};  // the signals in relayed_ (numbers below 128)
  std::vector<Ref> tripwires_;  // weak references to the installed relays
  SignalWatch* outer_;
  bool relays_ = false;    // on the thread that runs handlers
  bool restored_ = false;
  bool looking_ = false;   // a look is running: a nested request only asks for another pass
  bool look_again_ = false;
  uint64_t seen_changes_ = 0;  // replaced relays counted at the last look
  int64_t next_look_ns_ = 0;   // coarse clock, read every 16th call of the caller's code
  uint32_t calls_ = 0;
};

// True when the pending error is an exception a signal handler raised
// during the thread's innermost watch: whatever drops ordinary errors must
// let it through (pending_error_ends_call).
bool handler_exception_pending() noexcept;
// The same, or the exception of the watch that last ended on this thread
// (the caller of a failed attempt that drops its ordinary errors, right
// after it). Compared by identity: ask only right after that watch.
bool signal_exception_pending() noexcept;
// Before an ordinary error is dropped during a watch: an exception that came
// out of a handler the watch had not relayed yet (set during the run) is
// kept as the watch's, so that it ends the run.
void claim_handler_exception() noexcept;
// Keep the pending error, a signal handler's, in the innermost watch (left
// set); for whoever got it from PyErr_CheckSignals.
void note_handler_exception() noexcept;
// After one call of the caller's code during a watched run: runs the
// handlers of pending signals when `run_pending` (a built-in callable runs
// no bytecode that would have run them), relays the handlers set meanwhile,
// then throws PyError with the exception a handler raised during the
// thread's innermost watch, also one the call swallowed: it ends the run.
void end_run_on_signal(bool run_pending);

}  // namespace kx::binding
