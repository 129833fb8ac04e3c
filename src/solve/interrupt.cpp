// Signals during one call into a solver package. HiGHS and Clarabel take a
// callback that polls for signals; OSQP catches SIGINT itself; CasADi polls by
// itself but drops the handler's exception, as its operators do during the
// conversion. So for the whole call every Python-level handler is relayed
// (binding::SignalWatch): the relay runs the handler and keeps what it raised.
#include "interrupt.h"

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "../binding/cache.h"
#include "arrays.h"
#include "py_call.h"

namespace kx::solve {

using binding::PyError;
using binding::Ref;

namespace {

// The polls run inside the package, possibly on a thread the module never
// entered, so they use bare references and never throw: the first exception
// a signal handler raises is kept in `box`, the watch's.
bool signal_raised(PyObject* box) noexcept {
  if (PyList_Size(box) > 0) return true;
  if (PyErr_CheckSignals() == 0) return false;
  binding::SignalWatch::keep_pending(box, false);
  return true;
}

// HiGHS calls (callback_type, message, data_out, data_in, user_data); an
// interrupt callback stops the solve when it sets data_in.user_interrupt.
// True when it set it.
bool stop_highs(PyObject* box, PyObject* args) noexcept {
  if (!signal_raised(box) || PyTuple_Size(args) <= 3) return false;
  PyObject* data_in = PyTuple_GetItem(args, 3);
  if (data_in == nullptr || data_in == Py_None) return false;
  // The flag is a C++ field of highspy's object: no Python code, no signal.
  if (PyObject_SetAttrString(data_in, "user_interrupt", Py_True) == 0) return true;
  PyErr_Clear();
  return false;
}

PyObject* highs_poll(PyObject* box, PyObject* args) noexcept {
  stop_highs(box, args);
  Py_INCREF(Py_None);
  return Py_None;
}

// The poll a PersistentHighs keeps on its Highs object. Its self, the
// cell, holds the running watch's box during a resolve (None between) and
// whether the poll stopped a run: HiGHS keeps that stop in the callback's
// data, so the next run sets the poll afresh.
PyObject* kept_highs_poll(PyObject* cell, PyObject* args) noexcept {
  PyObject* box = PyList_GetItem(cell, 0);  // a list of two items
  if (box != nullptr && PyList_Check(box) && stop_highs(box, args) && PyList_SetItem(cell, 1, Py_NewRef(Py_True)) < 0)
    PyErr_Clear();
  Py_INCREF(Py_None);
  return Py_None;
}

// Clarabel calls it with its info object each iteration; true terminates.
PyObject* clarabel_poll(PyObject* box, PyObject* /*args*/) noexcept {
  PyObject* answer = signal_raised(box) ? Py_True : Py_False;
  Py_INCREF(answer);
  return answer;
}

PyMethodDef g_highs_poll{"poll_signals", reinterpret_cast<PyCFunction>(highs_poll), METH_VARARGS, nullptr};
PyMethodDef g_kept_highs_poll{"poll_signals", reinterpret_cast<PyCFunction>(kept_highs_poll), METH_VARARGS,
                              nullptr};
PyMethodDef g_clarabel_poll{"poll_signals", reinterpret_cast<PyCFunction>(clarabel_poll), METH_VARARGS, nullptr};

Ref make_function(PyMethodDef* def, PyObject* self) { return Ref::steal(PyCFunction_NewEx(def, self, nullptr)); }

// A method the package may lack (an older release): null without an error.
Ref optional_attr(PyObject* obj, const char* name) {
  Ref found = Ref::steal_or_null(PyObject_GetAttrString(obj, name));
  if (!found) binding::clear_ordinary_error();
  return found;
}

// obj.name(*args) while undoing: a missing method or a failing call is
// dropped. A handler that raises meanwhile is still relayed, so its
// exception is kept in the box.
void call_quietly(PyObject* obj, const char* name, PyObject* args) noexcept {
  PyObject* fn = PyObject_GetAttrString(obj, name);
  PyObject* done = fn != nullptr ? PyObject_Call(fn, args, nullptr) : nullptr;
  if (done == nullptr) PyErr_Clear();
  Py_XDECREF(done);
  Py_XDECREF(fn);
}

// HiGHS's interrupt callback kinds that this highspy has, read once (an
// older release lacks some): simplex, IPM, QP, MIP, each null when absent.
constinit binding::ProcessCache<std::shared_ptr<const std::vector<Ref>>> g_highs_interrupt_kinds;

std::shared_ptr<const std::vector<Ref>> highs_interrupt_kinds() {
  return g_highs_interrupt_kinds.get([] {
    auto found = std::make_shared<std::vector<Ref>>();
    Ref types = py::attr(py::attr(import_module("highspy").get(), "cb").get(), "HighsCallbackType");
    for (const char* name :
         {"kCallbackSimplexInterrupt", "kCallbackIpmInterrupt", "kHighsCallbackQpInterrupt", "kCallbackMipInterrupt"})
      found->push_back(optional_attr(types.get(), name));
    return std::shared_ptr<const std::vector<Ref>>(std::move(found));
  });
}

// The process's one turn at OSQP's solve. A Python lock: waiting for it
// releases the interpreter lock (the solve holding it needs that back to
// end) and still runs signal handlers on the main thread. Its holder may
// take it again: a handler that solves with OSQP runs only once the C solve
// of its thread is over (in osqp's Python code after it), so the two never
// overlap. Each process has its own lock: a child forked while another
// thread held the turn starts with it free.
constinit binding::ProcessCache<Ref, pid_t> g_osqp_locks;

struct OsqpTurn {
  pid_t pid = 0;             // the process whose lock the holder took
  unsigned long holder = 0;  // thread ident
  int depth = 0;
};
OsqpTurn g_osqp_turn;  // under the interpreter lock

// True when SIGINT's C-level action is a handler inside osqp's extension:
// OSQP's listener, which its solve installs and takes back as it ends.
bool osqp_listener_on_sigint() noexcept {
  struct sigaction a;
  if (!binding::read_c_handler(SIGINT, a)) return false;
  Dl_info found;
  return dladdr(reinterpret_cast<void*>(a.sa_handler), &found) != 0 && found.dli_fname != nullptr &&
         std::strstr(found.dli_fname, "osqp") != nullptr;
}

// In a child just forked: the turn is free there, since its holder is not,
// and when that holder was another thread inside an OSQP solve, the
// solve's SIGINT listener, which it would have taken back as it ended,
// goes: SIGINT gets the action its Python handler means again (Ctrl-C
// worked nowhere in such a child). Registered with os.register_at_fork by
// the first solve in a process.
PyObject* osqp_turn_after_fork(PyObject* /*self*/, PyObject* /*args*/) noexcept {
  const bool other_thread_solved = g_osqp_turn.depth > 0 && g_osqp_turn.holder != PyThread_get_thread_ident();
  g_osqp_turn = OsqpTurn{getpid(), 0, 0};
  if (other_thread_solved && osqp_listener_on_sigint()) {
    PyObject* signal = PyImport_ImportModule("_signal");
    PyObject* handler = signal != nullptr ? PyObject_CallMethod(signal, "getsignal", "i", SIGINT) : nullptr;
    PyObject* done = handler != nullptr && handler != Py_None
                         ? PyObject_CallMethod(signal, "signal", "iO", SIGINT, handler)
                         : nullptr;
    if (PyErr_Occurred()) PyErr_WriteUnraisable(nullptr);  // a child's first moment: nobody to tell
    Py_XDECREF(done);
    Py_XDECREF(handler);
    Py_XDECREF(signal);
  }
  Py_INCREF(Py_None);
  return Py_None;
}

PyMethodDef g_osqp_turn_after_fork{"osqp_turn_after_fork", reinterpret_cast<PyCFunction>(osqp_turn_after_fork),
                                   METH_NOARGS, nullptr};
bool g_after_fork_registered = false;  // a child inherits the registration

// Without it (an interpreter that refuses) the turn is still free in a
// child, found so by its process id; only the listener stays.
void register_after_fork() {
  if (g_after_fork_registered) return;
  try {
    Ref hook = Ref::steal(PyCFunction_NewEx(&g_osqp_turn_after_fork, nullptr, nullptr));
    Ref kwargs = Ref::steal(Py_BuildValue("{sO}", "after_in_child", hook.get()));
    Ref args = Ref::steal(PyTuple_New(0));
    py::call_kw(py::attr(import_module("os").get(), "register_at_fork").get(), args.get(), kwargs.get());
    g_after_fork_registered = true;
  } catch (const PyError&) {
    binding::clear_ordinary_error();
  }
}

class TakenOsqpTurn {
 public:
  TakenOsqpTurn() {
    register_after_fork();
    const pid_t pid = getpid();
    const unsigned long me = PyThread_get_thread_ident();
    if (g_osqp_turn.pid != pid) g_osqp_turn = OsqpTurn{pid, 0, 0};  // forked: the holder is not here
    if (g_osqp_turn.depth > 0 && g_osqp_turn.holder == me) {
      ++g_osqp_turn.depth;
    } else {
      lock_ = g_osqp_locks.get(pid, [] { return py::call_method(import_module("_thread").get(), "allocate_lock"); });
      py::call_method(lock_.get(), "acquire");
      g_osqp_turn = OsqpTurn{pid, me, 1};
    }
    pid_ = pid;
  }
  // Gives the turn back; the pending error, if any, stays as it is.
  void release() {
    if (g_osqp_turn.pid != pid_ || getpid() != pid_) return;  // forked meanwhile: the child's turn is free
    if (--g_osqp_turn.depth > 0 || !lock_) return;
    g_osqp_turn.holder = 0;
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyObject* released = PyObject_CallMethod(lock_.get(), "release", nullptr);
    if (released == nullptr) {
      Py_XDECREF(type);
      Py_XDECREF(value);
      Py_XDECREF(traceback);
      binding::fault("PackageRun::solve_osqp", "the OSQP lock could not be released");
    }
    Py_DECREF(released);
    PyErr_Restore(type, value, traceback);
  }
  TakenOsqpTurn(const TakenOsqpTurn&) = delete;
  TakenOsqpTurn& operator=(const TakenOsqpTurn&) = delete;

 private:
  Ref lock_;  // held only by the outermost taker
  pid_t pid_ = 0;
};

}  // namespace

PackageRun::PackageRun() {
  // A signal that came before is raised as it would have been anyway.
  if (watch_.poll()) {
    watch_.set_kept(true);
    throw PyError{};
  }
}

PackageRun::~PackageRun() {
  // The watch, destroyed next, puts the handlers back and lets a kept
  // exception stand for the error the adapter leaves by.
  stop_watching();
}

void PackageRun::check() {
  if (watch_.set_kept(false)) throw PyError{};
  // The relay kept the exception too, so leaving names it as a signal's.
  if (PyErr_CheckSignals() < 0) throw PyError{};
}

namespace {

// setCallback(poll, None), then startCallback for each kind wanted; false
// for an older highspy, whose run is not polled.
bool set_highs_poll(PyObject* highs, Ref poll, HighsRunKinds kinds) {
  Ref set_callback = optional_attr(highs, "setCallback");
  if (!set_callback) return false;
  try {
    py::call(set_callback.get(), std::move(poll), binding::none());
    Ref start = py::attr(highs, "startCallback");
    const std::shared_ptr<const std::vector<Ref>> kinds_here = highs_interrupt_kinds();
    const std::vector<Ref>& all = *kinds_here;
    const bool wanted[] = {true, true, kinds.quadratic, kinds.integer};
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i] && wanted[i]) py::call(start.get(), all[i]);
    return true;
  } catch (const PyError&) {
    binding::clear_ordinary_error();
    return false;
  }
}

}  // namespace

void PackageRun::run_highs(PyObject* highs, HighsRunKinds kinds) {
  // Nothing else listens on the module's own Highs objects, and this one
  // goes with its callback: nothing to undo.
  set_highs_poll(highs, make_function(&g_highs_poll, watch_.box()), kinds);
  check();
  py::call_method(highs, "run");
  check();
}

void PackageRun::run_highs_kept(PyObject* highs, Ref& cell) {
  if (!cell) {
    cell = Ref::steal(PyList_New(2));
    PyList_SetItem(cell.get(), 0, binding::none().release());
    PyList_SetItem(cell.get(), 1, Py_NewRef(Py_True));
  }
  if (PyList_GetItem(cell.get(), 1) == Py_True) {
    // Set once, and again only after a stop: setting and starting callbacks
    // costs more than the rest of a small resolve's own work.
    binding::check(PyList_SetItem(cell.get(), 1, Py_NewRef(Py_False)));
    set_highs_poll(highs, make_function(&g_kept_highs_poll, cell.get()), {true, true});  // false: an older highspy
  }
  // The box is the running watch's; stop_watching puts None back.
  Ref box = Ref::borrow(watch_.box());
  binding::check(PyList_SetItem(cell.get(), 0, box.release()));
  kept_cell_ = cell;
  check();
  py::call_method(highs, "run");
  check();
}

Ref PackageRun::solve_clarabel(PyObject* solver) {
  if (Ref set_callback = optional_attr(solver, "set_termination_callback")) {
    try {
      py::call(set_callback.get(), make_function(&g_clarabel_poll, watch_.box()));
      clarabel_ = Ref::borrow(solver);
    } catch (const PyError&) {
      binding::clear_ordinary_error();
    }
  }
  check();
  Ref solution = py::call_method(solver, "solve");
  check();
  return solution;
}

Ref PackageRun::call_kw(PyObject* fn, PyObject* positional, PyObject* keywords) {
  check();
  Ref answer = py::call_kw(fn, positional, keywords);
  check();
  return answer;
}

Ref PackageRun::solve_osqp(PyObject* solver, PyObject* keywords) {
  check();
  Ref solve = py::attr(solver, "solve");
  Ref answer;
  TakenOsqpTurn turn;
  try {
    answer = py::call_kw(solve.get(), nullptr, keywords);
  } catch (const PyError&) {
    turn.release();
    throw;
  }
  turn.release();
  check();
  return answer;
}

void PackageRun::osqp_answered(const std::string& status) {
  // OSQP's own handler took the signal, so the interpreter never saw it.
  if (status == "interrupted") PyErr_SetInterrupt();
  check();
}

void PackageRun::finish() {
  stop_watching();
  watch_.finish();
}

void PackageRun::stop_watching() noexcept {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (kept_cell_) {
    // A kept poll between runs looks at nothing.
    if (PyList_SetItem(kept_cell_.get(), 0, binding::none().release()) < 0) PyErr_Clear();  // a list of two items
    kept_cell_ = Ref();
  }
  if (clarabel_) {
    PyObject* empty = PyTuple_New(0);
    if (empty != nullptr && PyObject_HasAttrString(clarabel_.get(), "unset_termination_callback"))
      call_quietly(clarabel_.get(), "unset_termination_callback", empty);
    if (empty == nullptr) PyErr_Clear();  // memory only
    Py_XDECREF(empty);
    clarabel_ = Ref();
  }
  PyErr_Restore(type, value, traceback);
}

}  // namespace kx::solve
