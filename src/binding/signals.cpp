// Relayed signal handlers for one long call. The relays and the polls run
// inside packages and objectives, so they use bare references and never
// throw.
#include "signals.h"

#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <utility>

#include "cache.h"
#include "error.h"

namespace kx::binding {

namespace {

thread_local SignalWatch* t_innermost = nullptr;
// Watches of this thread putting their handlers back: no look runs then, or
// it would relay the relays being taken away.
thread_local int t_restoring = 0;
// The exception a handler raised in the watch that last ended on this
// thread; compared by identity only, never dereferenced.
thread_local const PyObject* t_last_exception = nullptr;
// Relays that died, replaced by the caller's code (or put back): each makes
// the watches look for the handler that took their place.
std::atomic<uint64_t> g_replaced_relays{0};

// A look for handlers set during the run comes at least this often after a
// call of the caller's code (a handler that replaced no relay leaves no
// trace); on the coarse clock, whose reading costs nanoseconds.
constexpr int64_t kLookPeriodNs = 2'000'000;

int64_t coarse_now_ns() noexcept {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The C module under `signal` (no enum wrapping) and the valid signal
// numbers, read once: they never change in a process.
struct SignalModule {
  PyObject* getsignal = nullptr;
  PyObject* set_signal = nullptr;
  PyObject* sigint = nullptr;
  // What getsignal() answers for SIG_DFL and SIG_IGN (the module's ints).
  PyObject* default_handler = nullptr;
  PyObject* ignore_handler = nullptr;
  // Attribute names for reading tracebacks and handlers, interned.
  PyObject* tb_next = nullptr;
  PyObject* tb_frame = nullptr;
  PyObject* f_code = nullptr;
  PyObject* code_names[3] = {nullptr, nullptr, nullptr};  // __code__, __func__, func
  // _thread's view of the main thread, where the interpreter has one (3.13+;
  // 3.12.1 lacks it).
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

  ~SignalModule() {
    for (auto& s : signals) {
      Py_XDECREF(s.number);
      Py_XDECREF(s.args);
    }
    Py_XDECREF(getsignal);
    Py_XDECREF(set_signal);
    Py_XDECREF(sigint);
    Py_XDECREF(default_handler);
    Py_XDECREF(ignore_handler);
    Py_XDECREF(tb_next);
    Py_XDECREF(tb_frame);
    Py_XDECREF(f_code);
    for (PyObject* n : code_names) Py_XDECREF(n);
    Py_XDECREF(main_thread_ident);
    Py_XDECREF(is_main_interpreter);
    Py_XDECREF(get_ident);
  }
};

PyObject* optional_attr(PyObject* obj, const char* name) noexcept {
  PyObject* found = PyObject_GetAttrString(obj, name);
  if (found == nullptr) PyErr_Clear();  // an attribute look-up on a module: no Python code runs
  return found;
}

std::shared_ptr<const SignalModule> read_signal_module() {
  Ref signal = Ref::steal(PyImport_ImportModule("_signal"));
  Ref thread = Ref::steal(PyImport_ImportModule("_thread"));
  auto m = std::make_shared<SignalModule>();
  m->getsignal = check(PyObject_GetAttrString(signal.get(), "getsignal"));
  m->set_signal = check(PyObject_GetAttrString(signal.get(), "signal"));
  m->sigint = check(PyLong_FromLong(SIGINT));
  m->default_handler = check(PyObject_GetAttrString(signal.get(), "SIG_DFL"));
  m->ignore_handler = check(PyObject_GetAttrString(signal.get(), "SIG_IGN"));
  m->tb_next = check(PyUnicode_InternFromString("tb_next"));
  m->tb_frame = check(PyUnicode_InternFromString("tb_frame"));
  m->f_code = check(PyUnicode_InternFromString("f_code"));
  m->code_names[0] = check(PyUnicode_InternFromString("__code__"));
  m->code_names[1] = check(PyUnicode_InternFromString("__func__"));
  m->code_names[2] = check(PyUnicode_InternFromString("func"));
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
  std::sort(m->signals.begin(), m->signals.end());
  return m;
}

constinit ProcessCache<std::shared_ptr<const SignalModule>> g_signal_module;

// Kept alive by the cache for the process, so a plain reference is safe.
const SignalModule& signal_module() { return *g_signal_module.get(read_signal_module); }

// The same once read (every watch on the signal thread read it first).
const SignalModule* cached_signal_module() noexcept {
  std::optional<std::shared_ptr<const SignalModule>> m = g_signal_module.find();
  return m ? m->get() : nullptr;
}

const SignalModule::Signal* find_signal(const SignalModule& m, int signum) {
  for (const auto& s : m.signals)
    if (s.signum == signum) return &s;
  return nullptr;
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

// True when the signal's C-level action is the one signal.signal() installs
// for a Python handler: the interpreter's own C handler (inside the image
// that holds the interpreter), with SA_ONSTACK alone and an empty mask. Any
// other action (SIG_IGN set through libc, a package's listener) means the
// Python handler is not what a signal reaches now.
bool interpreter_action(int signum) noexcept {
  struct sigaction a;
  if (!read_c_handler(signum, a)) return false;
  int flags = a.sa_flags;
#ifdef __linux__
  flags &= ~0x04000000;  // SA_RESTORER: the C library adds it to every action it installs
#endif
  if (flags != SA_ONSTACK) return false;
  for (int s = 1; s < NSIG; ++s)
    if (sigismember(&a.sa_mask, s) == 1) return false;
  static std::atomic<void*> known{nullptr};
  void* handler = reinterpret_cast<void*>(a.sa_handler);
  if (handler == known.load(std::memory_order_relaxed)) return true;
  Dl_info found, interpreter;
  if (dladdr(handler, &found) == 0 || dladdr(reinterpret_cast<void*>(&PyErr_CheckSignals), &interpreter) == 0 ||
      found.dli_fbase != interpreter.dli_fbase)
    return false;
  known.store(handler, std::memory_order_relaxed);
  return true;
}

// The relays' shared control list: its first item is the watch's mode, the
// signal numbers the relays deferred follow it.
enum Mode : long { kRelaying = 0, kRestoring = 1, kOver = 2 };

long mode_of(PyObject* control) noexcept { return PyLong_AsLong(PyList_GetItem(control, 0)); }

void set_mode(PyObject* control, Mode mode) noexcept {
  PyObject* m = PyLong_FromLong(mode);
  if (m == nullptr || PyList_SetItem(control, 0, m) < 0) PyErr_Clear();  // memory only
}

// Stands in for a signal's handler during the watch (self: box, handler,
// control). Relaying, it keeps what the handler raised and hands it on, so
// that the package or the objective stops on it, then has the watch relay
// any handler the handler set. Once a handler raised, and while the watch
// puts the handlers back, it defers the signal, which stays pending for the
// caller's code as the interpreter leaves the signals after one whose
// handler raised. After the watch (the caller kept the relay and set it
// again) it is the handler itself.
PyObject* relay_signal(PyObject* self, PyObject* args) noexcept {
  // The handler may replace this very relay, which then dies while it runs:
  // its self stays.
  Py_INCREF(self);
  PyObject* box = PyTuple_GetItem(self, 0);
  PyObject* handler = PyTuple_GetItem(self, 1);
  PyObject* control = PyTuple_GetItem(self, 2);
  const long mode = mode_of(control);
  PyObject* answer;
  if (mode == kOver) {
    answer = PyObject_Call(handler, args, nullptr);
  } else if (mode == kRestoring || PyList_Size(box) > 0) {
    PyObject* signum = PyTuple_Size(args) > 0 ? PyTuple_GetItem(args, 0) : nullptr;
    answer = signum != nullptr && PyList_Append(control, signum) < 0 ? nullptr : Py_NewRef(Py_None);
  } else {
    answer = PyObject_Call(handler, args, nullptr);
    if (answer == nullptr) SignalWatch::keep_pending(box, true);
    if (SignalWatch* watch = SignalWatch::innermost()) {
      PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
      PyErr_Fetch(&type, &value, &traceback);
      watch->look();  // the handler may have set handlers of its own
      PyErr_Restore(type, value, traceback);
    }
  }
  Py_DECREF(self);
  return answer;
}

PyMethodDef g_relay_signal{"relay_signal", reinterpret_cast<PyCFunction>(relay_signal), METH_VARARGS, nullptr};

// Called as an installed relay dies (its weak reference's callback): the
// caller's code replaced it and dropped it, and the watch relays what took
// its place at once, before any more of that code runs (an objective that
// sets its handler again at each call leaves no moment without a relay).
PyObject* relay_replaced(PyObject* /*self*/, PyObject* /*weakref*/) noexcept {
  g_replaced_relays.fetch_add(1, std::memory_order_relaxed);
  if (SignalWatch* watch = SignalWatch::innermost()) watch->look();
  Py_INCREF(Py_None);
  return Py_None;
}

PyMethodDef g_relay_replaced{"relay_replaced", reinterpret_cast<PyCFunction>(relay_replaced), METH_O, nullptr};

constinit ProcessCache<Ref> g_relay_replaced_callback;

void empty_list(PyObject* list) noexcept {
  if (PyList_SetSlice(list, 0, PyList_Size(list), nullptr) < 0) PyErr_Clear();  // never fails
}

PyObject* value_of(PyObject* entry) noexcept { return PyTuple_GetItem(entry, 1); }

bool holds_value(PyObject* box, PyObject* value) noexcept {
  for (Py_ssize_t i = 0; i < PyList_Size(box); ++i)
    if (value_of(PyList_GetItem(box, i)) == value) return true;
  return false;
}

// Sets a kept (type, value, traceback) entry as the pending error.
void set_entry(PyObject* entry) noexcept {
  auto part = [&](Py_ssize_t i) -> PyObject* {
    PyObject* p = PyTuple_GetItem(entry, i);
    return p == Py_None ? nullptr : Py_NewRef(p);
  };
  PyObject* type = part(0);
  PyObject* value = part(1);
  PyObject* traceback = part(2);
  PyErr_Restore(type, value, traceback);
}

// Appends the entries of `from` that `to` lacks.
void hand_over(PyObject* from, PyObject* to) noexcept {
  for (Py_ssize_t i = 0; i < PyList_Size(from); ++i) {
    PyObject* entry = PyList_GetItem(from, i);
    if (!holds_value(to, value_of(entry)) && PyList_Append(to, entry) < 0) PyErr_Clear();  // memory only
  }
}

// A handler's failure or signal.signal()'s own? The function's own errors
// (a bad number or handler, the wrong thread, sigaction's errno) are raised
// in C with no traceback; a Python handler's exception has its frame.
bool own_failure() noexcept {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  const bool own = traceback == nullptr && (PyErr_GivenExceptionMatches(type, PyExc_ValueError) ||
                                            PyErr_GivenExceptionMatches(type, PyExc_TypeError) ||
                                            PyErr_GivenExceptionMatches(type, PyExc_OSError));
  PyErr_Restore(type, value, traceback);
  return own;
}

// What handlers left for the caller's code: the exception of a handler that
// the call did not raise itself, (type, value, traceback), and a signal
// that stayed pending, (signum,). A list of the signal thread, taken one
// entry after another by an interpreter pending call (at the next bytecode
// the interpreter checks at, where it runs a pending signal's handler) or by
// the next watch at its start, until an exception is raised.
constinit ProcessCache<Ref> g_later;
bool g_later_scheduled = false;  // under the interpreter lock

PyObject* later_list() noexcept {
  PyObject* later = g_later.get_object([] { return Ref::steal_or_null(PyList_New(0)); });
  if (later == nullptr) PyErr_Clear();  // memory only
  return later;
}

// Calls a signal's handler as the interpreter does; false when it raised.
bool call_handler(const SignalModule& m, int signum) noexcept {
  const SignalModule::Signal* s = find_signal(m, signum);
  if (s == nullptr) return true;
  Ref handler = Ref::steal_or_null(PyObject_Call(m.getsignal, s->args, nullptr));
  if (!handler) PyErr_Clear();  // memory only
  // None of the caller's handlers any more (SIG_DFL, SIG_IGN): the
  // interpreter drops such a signal too.
  if (!handler || !PyCallable_Check(handler.get())) return true;
  PyObject* frame = reinterpret_cast<PyObject*>(PyEval_GetFrame());
  PyObject* answer = PyObject_CallFunction(handler.get(), "iO", signum, frame != nullptr ? frame : Py_None);
  Py_XDECREF(answer);
  return answer != nullptr;
}

// Takes the entries until one raises: true with its exception set.
bool run_later() noexcept {
  PyObject* later = later_list();
  const SignalModule* m = cached_signal_module();
  while (later != nullptr && m != nullptr && PyList_Size(later) > 0) {
    PyObject* entry = Py_NewRef(PyList_GetItem(later, 0));
    if (PyList_SetSlice(later, 0, 1, nullptr) < 0) PyErr_Clear();  // never fails
    bool raised;
    if (PyTuple_Size(entry) == 1) {
      raised = !call_handler(*m, static_cast<int>(PyLong_AsLong(PyTuple_GetItem(entry, 0))));
    } else {
      set_entry(entry);
      raised = true;
    }
    Py_DECREF(entry);
    if (raised) return true;
  }
  return false;
}

int take_later(void* /*arg*/) noexcept;

void schedule_later() noexcept {
  PyObject* later = later_list();
  if (g_later_scheduled || later == nullptr || PyList_Size(later) == 0) return;
  // A full queue of pending calls: the next watch takes them at its start.
  g_later_scheduled = Py_AddPendingCall(take_later, nullptr) == 0;
}

int take_later(void* /*arg*/) noexcept {
  g_later_scheduled = false;
  if (!run_later()) return 0;
  schedule_later();  // the rest, each at its own chance
  return -1;
}

// The code objects a handler runs: a function's, a method's, a partial's.
void handler_codes(const SignalModule& m, PyObject* handler, std::vector<PyObject*>& codes, int depth = 0) noexcept {
  if (handler == nullptr || depth > 2) return;
  if (PyObject* code = PyObject_GetAttr(handler, m.code_names[0])) {
    codes.push_back(code);
    return;
  }
  PyErr_Clear();  // not a function
  for (PyObject* name : {m.code_names[1], m.code_names[2]}) {
    if (PyObject* inner = PyObject_GetAttr(handler, name)) {
      handler_codes(m, inner, codes, depth + 1);
      Py_DECREF(inner);
      return;
    }
    PyErr_Clear();  // not this kind of callable
  }
}

// The traceback's next entry (a new reference), or null at its end.
PyObject* next_entry(const SignalModule& m, PyObject* traceback) noexcept {
  PyObject* next = PyObject_GetAttr(traceback, m.tb_next);
  if (next == nullptr) PyErr_Clear();  // memory only
  if (next == Py_None) Py_CLEAR(next);
  return next;
}

// True when the traceback has more than one frame. A handler's exception
// has the handler's frame beyond the one the signal interrupted; one raised
// by the called function's own frame cannot be a handler's.
bool beyond_first_frame(PyObject* traceback) noexcept {
  const SignalModule* m = cached_signal_module();
  if (traceback == nullptr || m == nullptr) return false;
  PyObject* next = next_entry(*m, traceback);
  Py_XDECREF(next);
  return next != nullptr;
}

// True when a frame of the traceback runs one of the handlers' code.
bool raised_in(PyObject* traceback, const std::vector<Ref>& handlers) noexcept {
  const SignalModule* m = cached_signal_module();
  if (m == nullptr) return false;
  std::vector<PyObject*> codes;
  for (const Ref& h : handlers) handler_codes(*m, h.get(), codes);
  bool found = false;
  for (PyObject* tb = Py_XNewRef(traceback); tb != nullptr;) {
    PyObject* frame = PyObject_GetAttr(tb, m->tb_frame);
    PyObject* code = frame != nullptr ? PyObject_GetAttr(frame, m->f_code) : nullptr;
    if (code == nullptr) PyErr_Clear();  // memory only
    found = found || (code != nullptr && std::find(codes.begin(), codes.end(), code) != codes.end());
    Py_XDECREF(code);
    Py_XDECREF(frame);
    PyObject* next = found ? nullptr : next_entry(*m, tb);
    Py_DECREF(tb);
    tb = next;
  }
  for (PyObject* c : codes) Py_DECREF(c);
  return found;
}

}  // namespace

bool read_c_handler(int signum, struct sigaction& action) noexcept {
  std::memset(&action, 0, sizeof action);
  if (sigaction(signum, nullptr, &action) != 0 || (action.sa_flags & SA_SIGINFO) != 0) return false;
  return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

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
    : box_(Ref::steal(PyList_New(0))), control_(Ref::steal(Py_BuildValue("[l]", kRelaying))), outer_(t_innermost) {
  relays_ = thread_runs_signal_handlers();
  // A handler's exception of an earlier call that the caller's code has not
  // met yet: this call is its next chance.
  if (relays_ && outer_ == nullptr && run_later()) {
    schedule_later();
    throw PyError{};
  }
  t_last_exception = nullptr;
  t_innermost = this;
  if (!relays_) return;
  seen_changes_ = g_replaced_relays.load(std::memory_order_relaxed);
  next_look_ns_ = coarse_now_ns() + kLookPeriodNs;
  look();
}

void SignalWatch::look_if_due() noexcept {
  if (!relays_ || restored_) return;
  if (g_replaced_relays.load(std::memory_order_relaxed) == seen_changes_ &&
      ((++calls_ & 15) != 0 || coarse_now_ns() < next_look_ns_))
    return;
  look();
}

std::vector<Ref> SignalWatch::look() noexcept {
  std::vector<Ref> found;
  if (!relays_ || restored_ || t_innermost != this || t_restoring > 0) return found;
  if (looking_) {
    look_again_ = true;  // a handler ran during the look
    return found;
  }
  looking_ = true;
  // A storm of handlers that keep setting handlers cannot hold the call:
  // what a third pass still leaves goes to the next look.
  for (int pass = 0; pass < 3; ++pass) {
    look_again_ = false;
    seen_changes_ = g_replaced_relays.load(std::memory_order_relaxed);
    look_pass(&found);
    if (!look_again_) break;
  }
  looking_ = false;
  next_look_ns_ = coarse_now_ns() + kLookPeriodNs;
  return found;
}

// One pass over every signal: relays each callable handler that is not one
// of the watch's relays.
void SignalWatch::look_pass(std::vector<Ref>* found) noexcept {
  const SignalModule* m = cached_signal_module();
  if (m == nullptr) return;  // read by the constructor
  for (const SignalModule::Signal& s : m->signals) {
    Ref handler = Ref::steal_or_null(PyObject_Call(m->getsignal, s.args, nullptr));
    if (!handler) {
      PyErr_Clear();  // memory only
      continue;
    }
    // Most signals keep SIG_DFL: nothing to relay.
    if (handler.get() == m->default_handler || handler.get() == m->ignore_handler) {
      forget(s.signum);
      continue;
    }
    if (PyObject* stands_for = relayed_handler(handler.get())) {
      note(s.signum, s.number, Ref::borrow(stands_for));  // a relay of ours (the caller may have set an older one)
      continue;
    }
    forget(s.signum);
    if (!PyCallable_Check(handler.get())) continue;  // SIG_DFL, SIG_IGN, or set outside Python
    found->push_back(handler);
    // A C-level action that is not the interpreter's (SIG_IGN through libc,
    // a package's own listener): signal.signal() would replace it.
    if (!interpreter_action(s.signum)) continue;
    relay(s.signum, s.number, std::move(handler));
  }
}

// Installs a relay for `handler`, the signal's handler a moment ago.
void SignalWatch::relay(int signum, PyObject* number, Ref handler) noexcept {
  Ref expected = handler;
  for (int tries = 0; tries < 4; ++tries) {
    PyObject* self = PyTuple_Pack(3, box_.get(), handler.get(), control_.get());
    Ref relay = Ref::steal_or_null(self != nullptr ? PyCFunction_NewEx(&g_relay_signal, self, nullptr) : nullptr);
    Py_XDECREF(self);
    if (!relay) {
      PyErr_Clear();  // memory only
      return;
    }
    Ref old = exchange(number, relay.get());
    if (!old) return;  // signal.signal() refused (never here): the handler stays
    note(signum, number, handler);
    PyObject* callback = g_relay_replaced_callback.get_object(
        [] { return Ref::steal_or_null(PyCFunction_NewEx(&g_relay_replaced, nullptr, nullptr)); });
    if (callback == nullptr) {
      PyErr_Clear();  // memory only: no tripwire, the periodic look still comes
    } else {
      // An objective that sets its handler at each call replaces a relay at
      // each call: the dead ones' references go.
      if (tripwires_.size() >= 2 * relayed_.size() + 8)
        std::erase_if(tripwires_, [](const Ref& w) { return PyWeakref_GetObject(w.get()) == Py_None; });
      Ref tripwire = Ref::steal_or_null(PyWeakref_NewRef(relay.get(), callback));
      if (tripwire)
        tripwires_.push_back(std::move(tripwire));
      else
        PyErr_Clear();  // memory only
    }
    if (old.get() == expected.get()) return;
    // A handler that ran just before the change (signal.signal() runs the
    // pending ones first) set `old`, which the relay replaced.
    forget(signum);
    if (PyObject* stands_for = relayed_handler(old.get())) old = Ref::borrow(stands_for);
    if (!PyCallable_Check(old.get())) {
      put_back(signum, number, std::move(old), std::move(relay));
      return;
    }
    expected = std::move(relay);
    handler = std::move(old);
  }
}

// Sets `handler` for the signal where `expected` is installed. When a
// handler that ran just before the change (signal.signal() runs the pending
// ones first) had set another one, that one is put back: the check and the
// change are one step, signal.signal()'s own exchange.
void SignalWatch::put_back(int /*signum*/, PyObject* number, Ref handler, Ref expected) noexcept {
  for (int tries = 0; tries < 8; ++tries) {
    Ref old = exchange(number, handler.get());
    if (!old || old.get() == expected.get()) return;
    if (PyObject* stands_for = relayed_handler(old.get())) old = Ref::borrow(stands_for);
    expected = std::move(handler);
    handler = std::move(old);
  }
}

// signal.signal(number, handler): the handler it replaced, or null when it
// refused. It first runs the handlers of pending signals and fails, changing
// nothing, when one raises: they run here first and what they raise is kept,
// and a signal that comes in between only makes it try again.
Ref SignalWatch::exchange(PyObject* number, PyObject* handler) noexcept {
  const SignalModule* m = cached_signal_module();
  if (m == nullptr) return Ref();
  for (int own_failures = 0; own_failures < 2;) {
    if (PyErr_CheckSignals() < 0) {
      keep_pending(box_.get(), false);
      continue;
    }
    PyObject* old = PyObject_CallFunctionObjArgs(m->set_signal, number, handler, nullptr);
    if (old != nullptr) return Ref::steal_or_null(old);
    if (own_failure()) {
      ++own_failures;
      PyErr_Clear();
    } else {
      keep_pending(box_.get(), false);
    }
  }
  return Ref();
}

void SignalWatch::add_relayed_handlers(std::vector<Ref>& handlers) const noexcept {
  for (const Relayed& r : relayed_) handlers.push_back(r.handler);
}

PyObject* SignalWatch::relayed_handler(PyObject* obj) const noexcept {
  if (!PyCFunction_Check(obj) || PyCFunction_GetFunction(obj) != reinterpret_cast<PyCFunction>(relay_signal))
    return nullptr;
  PyObject* self = PyCFunction_GetSelf(obj);
  if (self == nullptr || !PyTuple_Check(self) || PyTuple_Size(self) != 3 || PyTuple_GetItem(self, 2) != control_.get())
    return nullptr;
  return PyTuple_GetItem(self, 1);
}

void SignalWatch::note(int signum, PyObject* number, Ref handler) noexcept {
  relayed_bits_[signum / 64] |= uint64_t{1} << (signum % 64);
  for (Relayed& r : relayed_) {
    if (r.signum == signum) {
      r.handler = std::move(handler);
      return;
    }
  }
  relayed_.push_back({signum, number, std::move(handler)});
}

void SignalWatch::forget(int signum) noexcept {
  uint64_t& bits = relayed_bits_[signum / 64];
  const uint64_t bit = uint64_t{1} << (signum % 64);
  if ((bits & bit) == 0) return;
  bits &= ~bit;
  for (auto r = relayed_.begin(); r != relayed_.end(); ++r) {
    if (r->signum == signum) {
      relayed_.erase(r);
      return;
    }
  }
}

SignalWatch::~SignalWatch() {
  // Leaving by an error: put everything back, and let the first kept
  // exception stand for the error, which came from being stopped (a fault
  // report stands itself).
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  restore();
  if (type != nullptr && raised()) {
    PyErr_NormalizeException(&type, &value, &traceback);
    if (!PyErr_GivenExceptionMatches(type, internal_fault_class())) {
      Py_XDECREF(type);
      Py_XDECREF(value);
      Py_XDECREF(traceback);
      type = value = traceback = nullptr;
      set_kept(false);
      PyErr_Fetch(&type, &value, &traceback);
      t_last_exception = value;
    }
  }
  settle(value);
  if (type != nullptr) PyErr_Restore(type, value, traceback);
  empty_list(box_.get());
}

bool SignalWatch::raised() const noexcept { return PyList_Size(box_.get()) > 0; }

void SignalWatch::keep_pending(PyObject* box, bool leave_set) noexcept {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return;
  PyErr_NormalizeException(&type, &value, &traceback);
  if (!holds_value(box, value ? value : Py_None)) {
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
  if (!relays_) return;
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyObject* control = control_.get();
  set_mode(control, kRestoring);
  ++t_restoring;
  const SignalModule* m = cached_signal_module();
  std::vector<Relayed> relayed = std::move(relayed_);
  relayed_.clear();
  relayed_bits_[0] = relayed_bits_[1] = 0;
  for (const Relayed& r : relayed) {
    const SignalModule::Signal* s = m != nullptr ? find_signal(*m, r.signum) : nullptr;
    if (s == nullptr) continue;
    Ref current = Ref::steal_or_null(PyObject_Call(m->getsignal, s->args, nullptr));
    // A handler the caller's code set meanwhile stays; an unreadable one
    // (memory only) is taken for the relay, which must not stay.
    if (!current) PyErr_Clear();
    PyObject* stands_for = current ? relayed_handler(current.get()) : r.handler.get();
    if (stands_for != nullptr) put_back(r.signum, r.number, Ref::borrow(stands_for), current);
  }
  --t_restoring;
  tripwires_.clear();
  // Over: a relay the caller kept is the handler itself from now on.
  std::vector<int> deferred;
  for (Py_ssize_t i = 1; i < PyList_Size(control); ++i) {
    const long signum = PyLong_AsLong(PyList_GetItem(control, i));
    if (signum == -1 && PyErr_Occurred())
      PyErr_Clear();  // the relay appends the ints the interpreter passes
    else
      deferred.push_back(static_cast<int>(signum));
  }
  if (PyList_SetSlice(control, 1, PyList_Size(control), nullptr) < 0) PyErr_Clear();  // never fails
  set_mode(control, kOver);
  run_deferred(std::move(deferred));
  PyErr_Restore(type, value, traceback);
}

// The signals the relays deferred, each once (the interpreter too runs a
// handler once for signals that came together), in signal order: their
// signal came once, and its wakeup byte was written once. With no exception
// kept yet their handlers run now, as the interpreter calls them, until one
// raises; the rest stay pending, for the enclosing watch or the caller's
// code.
void SignalWatch::run_deferred(std::vector<int> deferred) noexcept {
  std::sort(deferred.begin(), deferred.end());
  deferred.erase(std::unique(deferred.begin(), deferred.end()), deferred.end());
  const SignalModule* m = cached_signal_module();
  if (m == nullptr) return;
  size_t next = 0;
  while (next < deferred.size() && !raised()) {
    if (!call_handler(*m, deferred[next++])) keep_pending(box_.get(), false);
  }
  for (; next < deferred.size(); ++next) {
    PyObject* signum = PyLong_FromLong(deferred[next]);
    if (signum == nullptr) {
      PyErr_Clear();  // memory only
      continue;
    }
    if (outer_ != nullptr) {
      if (PyList_Append(outer_->control_.get(), signum) < 0) PyErr_Clear();  // the outer relays' deferred
    } else if (PyObject* later = later_list()) {
      PyObject* entry = PyTuple_Pack(1, signum);
      if (entry == nullptr || PyList_Append(later, entry) < 0) PyErr_Clear();  // memory only
      Py_XDECREF(entry);
    }
    Py_DECREF(signum);
  }
}

bool SignalWatch::set_kept(bool take) noexcept {
  if (!raised()) return false;
  PyObject* entry = Py_NewRef(PyList_GetItem(box_.get(), 0));
  t_last_exception = value_of(entry);
  if (take) empty_list(box_.get());
  set_entry(entry);
  Py_DECREF(entry);
  return true;
}

bool SignalWatch::is_kept(PyObject* value) const noexcept { return value != nullptr && holds_value(box_.get(), value); }

// The exceptions that the call does not raise (all but `raised`) go on: to
// the enclosing watch, or to the caller's code at its next chance.
void SignalWatch::settle(PyObject* raised) noexcept {
  if (!relays_) return;
  if (outer_ != nullptr) {
    hand_over(box_.get(), outer_->box());
    return;
  }
  if (PyObject* later = later_list()) {
    for (Py_ssize_t i = 0; i < PyList_Size(box_.get()); ++i) {
      PyObject* entry = PyList_GetItem(box_.get(), i);
      if (value_of(entry) != raised && PyList_Append(later, entry) < 0) PyErr_Clear();  // memory only
    }
  }
  schedule_later();
}

void SignalWatch::finish() {
  restore();
  const bool kept = raised();
  PyObject* first = kept ? value_of(PyList_GetItem(box_.get(), 0)) : nullptr;
  settle(first);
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

void claim_handler_exception() noexcept {
  SignalWatch* watch = t_innermost;
  if (watch == nullptr || !watch->relays_here() || !PyErr_Occurred()) return;
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  // A Python handler's exception has the handler's frame; what a relay
  // kept is the watch's already, and what does not derive from Exception
  // ends the call anyway.
  bool claim = false;
  if (value != nullptr && beyond_first_frame(traceback) && !watch->is_kept(value) &&
      PyErr_GivenExceptionMatches(type, PyExc_Exception)) {
    // Every handler in place now: one that ran before the watch relayed it
    // (set during the run, relayed a moment ago by the look that replacing
    // a relay starts) raised no kept exception. One relayed all along would
    // have had its exception kept.
    std::vector<Ref> handlers = watch->look();
    watch->add_relayed_handlers(handlers);
    claim = !handlers.empty() && raised_in(traceback, handlers);
  }
  PyErr_Restore(type, value, traceback);
  if (claim) SignalWatch::keep_pending(watch->box(), true);
}

void note_handler_exception() noexcept {
  if (SignalWatch* watch = t_innermost) SignalWatch::keep_pending(watch->box(), true);
}

void check_signals() {
  if (PyErr_CheckSignals() < 0) {
    note_handler_exception();
    throw PyError{};
  }
}

void end_run_on_signal(bool run_pending) {
  if (run_pending) check_signals();
  SignalWatch* watch = t_innermost;
  if (watch == nullptr) return;
  watch->look_if_due();
  if (watch->raised()) {
    PyErr_Clear();  // whatever the callback left: the handler's exception ends the run
    watch->set_kept(false);
    throw PyError{};
  }
}

}  // namespace kx::binding
