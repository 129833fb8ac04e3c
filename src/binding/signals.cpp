// Relayed signal handlers for one long call. The relays and the polls run
// inside packages and objectives, so they use bare references and never
// throw.
#include "signals.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "error.h"

namespace kx::binding {

namespace {

thread_local SignalWatch* t_innermost = nullptr;
// The exception a handler raised in the watch that last ended on this
// thread; compared by identity only, never dereferenced.
thread_local const PyObject* t_last_exception = nullptr;

// The C module under `signal` (no enum wrapping) and the valid signal
// numbers, read once: they never change in a process.
struct SignalModule {
  PyObject* getsignal = nullptr;
  PyObject* set_signal = nullptr;
  PyObject* sigint = nullptr;
  // _thread's view of the main thread, where the interpreter has one (3.12+).
  PyObject* main_thread_ident = nullptr;
  PyObject* is_main_interpreter = nullptr;
  PyObject* get_ident = nullptr;
  // Each valid signal: its number, and (number,), the argument tuple of
  // getsignal.
  struct Signal {
    int signum;
    PyObject* number;
    PyObject* args;
    bool operator<(const Signal& o) const { return signum < o.signum; }
  };
  std::vector<Signal> signals;
};

PyObject* optional_attr(PyObject* obj, const char* name) noexcept {
  PyObject* found = PyObject_GetAttrString(obj, name);
  if (found == nullptr) PyErr_Clear();  // an attribute look-up on a module: no Python code runs
  return found;
}

void drop(SignalModule* m) noexcept {
  for (auto& s : m->signals) {
    Py_XDECREF(s.number);
    Py_XDECREF(s.args);
  }
  Py_XDECREF(m->getsignal);
  Py_XDECREF(m->set_signal);
  Py_XDECREF(m->sigint);
  Py_XDECREF(m->main_thread_ident);
  Py_XDECREF(m->is_main_interpreter);
  Py_XDECREF(m->get_ident);
  delete m;
}

SignalModule* read_signal_module() {
  Ref signal = Ref::steal(PyImport_ImportModule("_signal"));
  Ref thread = Ref::steal(PyImport_ImportModule("_thread"));
  auto* m = new SignalModule;
  try {
    m->getsignal = check(PyObject_GetAttrString(signal.get(), "getsignal"));
    m->set_signal = check(PyObject_GetAttrString(signal.get(), "signal"));
    m->sigint = check(PyLong_FromLong(SIGINT));
    m->main_thread_ident = optional_attr(thread.get(), "_get_main_thread_ident");
    m->is_main_interpreter = optional_attr(thread.get(), "_is_main_interpreter");
    m->get_ident = optional_attr(thread.get(), "get_ident");
    Ref valid = Ref::steal(PyObject_CallMethod(signal.get(), "valid_signals", nullptr));
    Ref it = Ref::steal(PyObject_GetIter(valid.get()));
    while (PyObject* number = PyIter_Next(it.get())) {
      const long signum = PyLong_AsLong(number);
      m->signals.push_back({static_cast<int>(signum), number, PyTuple_Pack(1, number)});
      if ((signum == -1 && PyErr_Occurred()) || m->signals.back().args == nullptr) throw PyError{};
    }
    if (PyErr_Occurred()) throw PyError{};
  } catch (...) {
    drop(m);
    throw;
  }
  std::sort(m->signals.begin(), m->signals.end());
  return m;
}

const SignalModule& signal_module() {
  // Read once and kept for the process's life. No static-local guard: the
  // imports may let another thread run into this function, which would then
  // wait on the guard holding the interpreter lock; the lock orders the
  // assignment, and a second read is dropped.
  static SignalModule* module = nullptr;
  if (module == nullptr) {
    SignalModule* m = read_signal_module();
    if (module == nullptr)
      module = m;
    else
      drop(m);
  }
  return *module;
}

Ref call0(PyObject* fn) { return Ref::steal(PyObject_CallObject(fn, nullptr)); }

bool compute_runs_signal_handlers(const SignalModule& m) {
  if (m.main_thread_ident != nullptr && m.is_main_interpreter != nullptr && m.get_ident != nullptr) {
    Ref main_interpreter = call0(m.is_main_interpreter);
    if (PyObject_IsTrue(main_interpreter.get()) != 1) return false;
    Ref main = call0(m.main_thread_ident);
    Ref me = call0(m.get_ident);
    return check(PyObject_RichCompareBool(main.get(), me.get(), Py_EQ)) == 1;
  }
  // signal.signal() refuses a thread that cannot handle signals, then a
  // handler that is none, before it runs a pending handler or changes
  // anything: None tells the two threads apart and touches nothing.
  PyObject* done = PyObject_CallFunctionObjArgs(m.set_signal, m.sigint, Py_None, nullptr);
  if (done != nullptr) {
    Py_DECREF(done);
    fault("thread_runs_signal_handlers", "signal.signal accepted None as a handler");
  }
  const bool main = PyErr_ExceptionMatches(PyExc_TypeError);
  if (!main && !PyErr_ExceptionMatches(PyExc_ValueError)) throw PyError{};  // memory only
  PyErr_Clear();  // raised by signal.signal itself, before any handler ran
  return main;
}

// Handler, flags and mask; the rest of the struct (and of the mask past
// the signals that exist) may hold any bytes.
bool same_action(const struct sigaction& a, const struct sigaction& b) {
  const bool info = (a.sa_flags & SA_SIGINFO) != 0;
  if (a.sa_flags != b.sa_flags) return false;
  if (info ? a.sa_sigaction != b.sa_sigaction : a.sa_handler != b.sa_handler) return false;
  for (int s = 1; s < NSIG; ++s)
    if (sigismember(&a.sa_mask, s) != sigismember(&b.sa_mask, s)) return false;
  return true;
}

struct sigaction read_action(int signum) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  sigaction(signum, nullptr, &action);
  return action;
}

// Stands in for a signal's handler during the watch (self: box, handler,
// control). Relaying, it keeps what the handler raised and hands it on, so
// that the package or the objective stops on it; while the watch puts the
// handlers back it defers the signal; after the watch (the caller kept the
// relay and set it again) it is the handler itself.
PyObject* relay_signal(PyObject* self, PyObject* args) noexcept {
  PyObject* box = PyTuple_GetItem(self, 0);
  PyObject* handler = PyTuple_GetItem(self, 1);
  PyObject* control = PyTuple_GetItem(self, 2);
  if (PyList_Size(control) > 0) {
    if (PyList_GetItem(control, 0) == Py_None) {
      PyObject* signum = PyTuple_Size(args) > 0 ? PyTuple_GetItem(args, 0) : nullptr;
      if (signum != nullptr && PyList_Append(control, signum) < 0) return nullptr;
      Py_INCREF(Py_None);
      return Py_None;
    }
    return PyObject_Call(handler, args, nullptr);
  }
  PyObject* answer = PyObject_Call(handler, args, nullptr);
  if (answer == nullptr) SignalWatch::keep_pending(box, true);
  return answer;
}

PyMethodDef g_relay_signal{"relay_signal", reinterpret_cast<PyCFunction>(relay_signal), METH_VARARGS, nullptr};

void empty_list(PyObject* list) noexcept {
  if (PyList_SetSlice(list, 0, PyList_Size(list), nullptr) < 0) PyErr_Clear();  // never fails
}

PyObject* kept_value(PyObject* box) noexcept {
  if (PyList_Size(box) == 0) return nullptr;
  return PyTuple_GetItem(PyList_GetItem(box, 0), 1);
}

}  // namespace

bool thread_runs_signal_handlers() {
  // Cached per thread; a fork makes the forking thread the main one.
  thread_local pid_t t_pid = -1;
  thread_local PyInterpreterState* t_interpreter = nullptr;
  thread_local bool t_answer = false;
  const pid_t pid = getpid();
  PyInterpreterState* interpreter = PyInterpreterState_Get();
  if (pid != t_pid || interpreter != t_interpreter) {
    t_answer = compute_runs_signal_handlers(signal_module());
    t_pid = pid;
    t_interpreter = interpreter;
  }
  return t_answer;
}

SignalWatch::SignalWatch()
    : box_(Ref::steal(PyList_New(0))), control_(Ref::steal(PyList_New(0))), outer_(t_innermost) {
  t_last_exception = nullptr;
  t_innermost = this;
  try {
    if (thread_runs_signal_handlers()) install();
  } catch (...) {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    restore();
    PyErr_Restore(type, value, traceback);
    throw;
  }
}

void SignalWatch::install() {
  const SignalModule& m = signal_module();
  for (const SignalModule::Signal& s : m.signals) {
    Ref handler = Ref::steal(PyObject_Call(m.getsignal, s.args, nullptr));
    if (!PyCallable_Check(handler.get())) continue;  // SIG_DFL, SIG_IGN, or set outside Python
    Ref self = Ref::steal(PyTuple_Pack(3, box_.get(), handler.get(), control_.get()));
    // Listed before it is installed, so that an installed relay is always
    // listed. No room is reserved for every signal: a block that large
    // makes the allocator merge all its freed small blocks first, which
    // costs more than the rest of the watch.
    relays_.push_back({s.signum, Ref::borrow(s.number), std::move(handler),
                       Ref::steal(PyCFunction_NewEx(&g_relay_signal, self.get(), nullptr))});
    set_handler(relays_.back(), relays_.back().relay.get());
  }
}

// signal.signal(signum, handler) with the signal's C-level action left as
// it was. signal.signal() first runs the handlers of pending signals and
// fails, leaving the old handler, when one raises: they run here first and
// what they raise is kept, so that a failure of signal.signal() is its own
// (never taken for a handler's exception) or, should a signal come in
// between, that of its handler. Only a new signal whose handler raises makes
// it try again; the watch's own relays never raise while it puts handlers
// back.
void SignalWatch::set_handler(const Relay& r, PyObject* handler) noexcept {
  const SignalModule& m = signal_module();
  const struct sigaction before = read_action(r.signum);
  for (int own_failures = 0; own_failures < 2;) {
    if (PyErr_CheckSignals() < 0) {
      keep_pending(box_.get(), false);
      continue;
    }
    PyObject* done = PyObject_CallFunctionObjArgs(m.set_signal, r.number.get(), handler, nullptr);
    if (done != nullptr) {
      Py_DECREF(done);
      break;
    }
    // What signal.signal() raises itself (a bad number or handler, the
    // wrong thread, sigaction's errno) cannot happen here; anything else
    // came from a handler.
    if (PyErr_ExceptionMatches(PyExc_ValueError) || PyErr_ExceptionMatches(PyExc_TypeError) ||
        PyErr_ExceptionMatches(PyExc_OSError)) {
      ++own_failures;
      PyErr_Clear();
    } else {
      keep_pending(box_.get(), false);
    }
  }
  const struct sigaction after = read_action(r.signum);
  if (!same_action(before, after)) sigaction(r.signum, &before, nullptr);
}

SignalWatch::~SignalWatch() {
  // Leaving by an error: put everything back, and let the kept exception
  // stand for the error, which came from being stopped (a fault report
  // stands itself).
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  restore();
  if (type != nullptr && raised()) {
    PyErr_NormalizeException(&type, &value, &traceback);
    if (is_kept(value)) {
      t_last_exception = value;
    } else if (!PyErr_GivenExceptionMatches(type, internal_fault_class())) {
      Py_XDECREF(type);
      Py_XDECREF(value);
      Py_XDECREF(traceback);
      type = value = traceback = nullptr;
      set_kept(true);
    }
  }
  if (type != nullptr) PyErr_Restore(type, value, traceback);
  empty_list(box_.get());
}

bool SignalWatch::raised() const noexcept { return PyList_Size(box_.get()) > 0; }

void SignalWatch::keep_pending(PyObject* box, bool leave_set) noexcept {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return;
  PyErr_NormalizeException(&type, &value, &traceback);
  if (PyList_Size(box) == 0) {
    PyObject* entry = PyTuple_Pack(3, type, value ? value : Py_None, traceback ? traceback : Py_None);
    if (entry == nullptr || PyList_Append(box, entry) < 0) PyErr_Clear();  // memory only
    Py_XDECREF(entry);
  }
  if (leave_set) {
    PyErr_Restore(type, value, traceback);
    return;
  }
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
}

bool SignalWatch::poll() noexcept {
  if (raised()) return true;
  if (PyErr_CheckSignals() == 0) return false;
  keep_pending(box_.get(), false);
  return true;
}

void SignalWatch::restore() noexcept {
  if (restored_) return;
  restored_ = true;
  if (t_innermost == this) t_innermost = outer_;
  if (relays_.empty()) return;
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyObject* control = control_.get();
  if (PyList_Append(control, Py_None) < 0) PyErr_Clear();  // memory only: the relays then keep relaying
  const SignalModule& m = signal_module();
  for (auto r = relays_.rbegin(); r != relays_.rend(); ++r) {
    PyObject* current = PyObject_CallFunctionObjArgs(m.getsignal, r->number.get(), nullptr);
    // A handler the caller's code set meanwhile stays; an unreadable one
    // (memory only) is taken for the relay, which must not stay.
    const bool ours = current == nullptr || current == r->relay.get();
    if (current == nullptr) PyErr_Clear();
    Py_XDECREF(current);
    if (ours) set_handler(*r, r->handler.get());
  }
  relays_.clear();
  // Over: a relay the caller kept is the handler itself from now on. The
  // signals deferred meanwhile are pending again, for their own handlers.
  std::vector<int> deferred;
  for (Py_ssize_t i = 1; i < PyList_Size(control); ++i) {
    const long signum = PyLong_AsLong(PyList_GetItem(control, i));
    if (signum == -1 && PyErr_Occurred())
      PyErr_Clear();  // the relay appends the ints the interpreter passes
    else if (std::find(deferred.begin(), deferred.end(), signum) == deferred.end())
      deferred.push_back(static_cast<int>(signum));
  }
  empty_list(control);
  if (PyList_Append(control, Py_True) < 0) PyErr_Clear();  // memory only
  for (int signum : deferred) PyErr_SetInterruptEx(signum);
  PyErr_Restore(type, value, traceback);
}

bool SignalWatch::set_kept(bool take) noexcept {
  if (!raised()) return false;
  PyObject* entry = PyList_GetItem(box_.get(), 0);
  auto part = [&](Py_ssize_t i) -> PyObject* {
    PyObject* p = PyTuple_GetItem(entry, i);
    if (p == Py_None) return nullptr;
    Py_INCREF(p);
    return p;
  };
  PyObject* type = part(0);
  PyObject* value = part(1);
  PyObject* traceback = part(2);
  t_last_exception = value;
  if (take) empty_list(box_.get());
  PyErr_Restore(type, value, traceback);
  return true;
}

bool SignalWatch::is_kept(PyObject* value) const noexcept {
  return value != nullptr && value == kept_value(box_.get());
}

void SignalWatch::finish() {
  restore();
  if (set_kept(true)) throw PyError{};
  if (PyErr_CheckSignals() < 0) {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    t_last_exception = value;
    PyErr_Restore(type, value, traceback);
    throw PyError{};
  }
}

SignalWatch* SignalWatch::innermost() noexcept { return t_innermost; }

namespace {

bool pending_matches(bool with_last) noexcept {
  const SignalWatch* watch = t_innermost;
  const bool watched = watch != nullptr && watch->raised();
  const PyObject* last = with_last ? t_last_exception : nullptr;
  if ((!watched && last == nullptr) || !PyErr_Occurred()) return false;
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  const bool same = value != nullptr && (value == last || (watched && watch->is_kept(value)));
  PyErr_Restore(type, value, traceback);
  return same;
}

}  // namespace

bool handler_exception_pending() noexcept { return pending_matches(false); }

bool signal_exception_pending() noexcept { return pending_matches(true); }

void end_run_on_signal(bool run_pending) {
  if (run_pending) check_signals();
  SignalWatch* watch = t_innermost;
  if (watch != nullptr && watch->raised()) {
    PyErr_Clear();  // whatever the callback left: the handler's exception ends the run
    watch->set_kept(false);
    throw PyError{};
  }
}

}  // namespace kx::binding
