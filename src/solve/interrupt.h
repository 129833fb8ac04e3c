// Signals (Ctrl-C, an alarm) during one call into a solver package: the one
// owner of everything installed for it.
#pragma once
#include <string>
#include <vector>

#include "../binding/binding.h"
#include "../binding/signals.h"

namespace kx::solve {

// What a HiGHS run may solve, so that only the interrupt callbacks that can
// come are started (each start is a package call).
struct HighsRunKinds {
  bool quadratic;  // a Hessian is loaded
  bool integer;    // an integer column is loaded
};

// Lives for one adapter's whole work with its package (imports, conversion,
// set-up, run, reading the answer). While it lives, every Python-level signal
// handler is relayed, so that an exception a handler raises is kept even when
// the package swallows it (CasADi does, in its operators and in IPOPT's run);
// the HiGHS and Clarabel runs it starts poll for signals through the
// packages' callbacks. The handlers are relayed by a binding::SignalWatch
// (only on the thread that runs them; on any other thread a solve runs
// without relays). Whatever the exit (finished, interrupted, failed) it
// removes its callbacks (a kept poll stays, looking at nothing), puts every
// handler back and keeps nothing:
// finish() then raises the kept exception, or that of a signal still pending;
// leaving by a Python error replaces that error by the kept exception, since
// the package failed because it was stopped.
class PackageRun {
 public:
  PackageRun();
  ~PackageRun();
  PackageRun(const PackageRun&) = delete;
  PackageRun& operator=(const PackageRun&) = delete;

  // Raise at once the exception a handler raised so far, or that of a
  // pending signal: called before a long package call, which might never
  // look (OSQP's set-up, IPOPT after the conversion).
  void check();

  // highs.run() with HiGHS's interrupt callbacks polling (simplex, IPM, and
  // QP or MIP where they can come; HiGHS's PDLP calls none), on a Highs
  // object that goes when the adapter ends: its callback goes with it.
  void run_highs(PyObject* highs, HighsRunKinds kinds);
  // highs.run() of an object that keeps its poll between runs (a
  // PersistentHighs, an idle object reused for small LPs): the first run,
  // and the first after the poll stopped one, sets the poll, bound to
  // `cell`, which holds this run's box while it runs and None otherwise.
  void run_highs_kept(PyObject* highs, binding::Ref& cell);
  // solver.solve() of Clarabel with its termination callback polling.
  binding::Ref solve_clarabel(PyObject* solver);
  // fn(*positional, **keywords) after check().
  binding::Ref call_kw(PyObject* fn, PyObject* positional, PyObject* keywords);
  // OSQP's solve(**keywords), one at a time in the process: OSQP saves the
  // C-level SIGINT action when it starts and puts it back when it ends, so
  // two that overlap would leave its own handler installed for good.
  binding::Ref solve_osqp(PyObject* solver, PyObject* keywords);
  // OSQP catches SIGINT itself while it solves and answers "interrupted":
  // the signal is handed on to the interpreter's handler.
  void osqp_answered(const std::string& status);

  // Undo everything, then raise the kept exception, else that of a signal
  // pending now. Call it on every normal way out of the adapter.
  void finish();

 private:
  void stop_watching() noexcept;

  binding::SignalWatch watch_;
  binding::Ref clarabel_;   // the solver now carrying a callback
  binding::Ref kept_cell_;  // a kept HiGHS poll's cell, while it looks at this run
};

// True when the pending error is the exception a signal handler raised in
// the package run that just ended on this thread: a caller that drops a
// failed attempt's ordinary errors must let it through.
inline bool signal_exception_pending() noexcept { return binding::signal_exception_pending(); }

}  // namespace kx::solve
