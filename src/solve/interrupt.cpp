// Signals during one call into a solver package. HiGHS and Clarabel take a
// callback that polls for signals; OSQP catches SIGINT itself; CasADi polls by
// itself but drops the handler's exception, as its operators do during the
// conversion. So for the whole call every Python-level handler is relayed:
// the relay runs the handler and keeps what it raised.
#include "interrupt.h"

#include "arrays.h"
#include "py_call.h"

namespace kx::solve {

using binding::PyError;
using binding::Ref;

namespace {

// The exception the last package run on this thread raised for a signal;
// compared by identity only, never dereferenced.
thread_local const PyObject* t_signal_exception = nullptr;

// The polls and the relay run inside the package, possibly on a thread the
// module never entered, so they use bare references and never throw: the
// first exception a signal handler raises is kept in `box` (an empty list,
// then one (type, value, traceback) tuple).
void keep_pending_error(PyObject* box, bool leave_set) noexcept {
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

bool signal_raised(PyObject* box) noexcept {
  if (PyList_Size(box) > 0) return true;
  if (PyErr_CheckSignals() == 0) return false;
  keep_pending_error(box, false);
  return true;
}

// HiGHS calls (callback_type, message, data_out, data_in, user_data); an
// interrupt callback stops the solve when it sets data_in.user_interrupt.
PyObject* highs_poll(PyObject* box, PyObject* args) noexcept {
  if (signal_raised(box) && PyTuple_Size(args) > 3) {
    PyObject* data_in = PyTuple_GetItem(args, 3);
    // The flag is a C++ field of highspy's object: no Python code, no signal.
    if (data_in != nullptr && data_in != Py_None && PyObject_SetAttrString(data_in, "user_interrupt", Py_True) < 0)
      PyErr_Clear();
  }
  Py_INCREF(Py_None);
  return Py_None;
}

// Clarabel calls it with its info object each iteration; true terminates.
PyObject* clarabel_poll(PyObject* box, PyObject* /*args*/) noexcept {
  PyObject* answer = signal_raised(box) ? Py_True : Py_False;
  Py_INCREF(answer);
  return answer;
}

// Stands in for a signal's handler during the run: the handler's exception
// is kept and still handed on, so that the package stops on it.
PyObject* relay_signal(PyObject* box_and_handler, PyObject* args) noexcept {
  PyObject* box = PyTuple_GetItem(box_and_handler, 0);
  PyObject* handler = PyTuple_GetItem(box_and_handler, 1);
  PyObject* answer = PyObject_Call(handler, args, nullptr);
  if (answer == nullptr) keep_pending_error(box, true);
  return answer;
}

PyMethodDef g_highs_poll{"poll_signals", reinterpret_cast<PyCFunction>(highs_poll), METH_VARARGS, nullptr};
PyMethodDef g_clarabel_poll{"poll_signals", reinterpret_cast<PyCFunction>(clarabel_poll), METH_VARARGS, nullptr};
PyMethodDef g_relay_signal{"relay_signal", reinterpret_cast<PyCFunction>(relay_signal), METH_VARARGS, nullptr};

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

// signal.signal(signum, handler). It first runs the handlers of pending
// signals, and one that raises leaves the old handler in place: keep what it
// raised and try again. False when every try failed.
bool set_handler(PyObject* signal, PyObject* signum, PyObject* handler, PyObject* box) noexcept {
  for (int attempt = 0; attempt < 8; ++attempt) {
    PyObject* done = PyObject_CallMethod(signal, "signal", "OO", signum, handler);
    if (done != nullptr) {
      Py_DECREF(done);
      return true;
    }
    keep_pending_error(box, false);
  }
  return false;
}

void empty_box(PyObject* box) noexcept {
  if (PyList_SetSlice(box, 0, PyList_Size(box), nullptr) < 0) PyErr_Clear();  // never fails
}

// The pending error, just raised by a signal's handler, is named as such.
[[noreturn]] void throw_as_signal_exception() {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  t_signal_exception = value;
  PyErr_Restore(type, value, traceback);
  throw PyError{};
}

bool on_main_thread(PyObject* threading) {
  Ref main = py::call_method(threading, "main_thread");
  Ref current = py::call_method(threading, "current_thread");
  return main.get() == current.get();
}

}  // namespace

PackageRun::PackageRun() : box_(Ref::steal(PyList_New(0))) {
  t_signal_exception = nullptr;
  // A signal that came before is raised as it would have been anyway.
  if (PyErr_CheckSignals() < 0) throw_as_signal_exception();
  try {
    install_relays();
  } catch (...) {
    undo();
    throw;
  }
}

void PackageRun::install_relays() {
  // The C module under `signal`: the same calls without the enum wrapping,
  // which made reading every signal's handler cost ~200 us per solve.
  signal_ = import_module("_signal");
  // Signals reach Python handlers only on the main thread.
  if (!on_main_thread(import_module("threading").get())) return;
  Ref valid = py::call_method(signal_.get(), "valid_signals");
  Ref it = Ref::steal(PyObject_GetIter(valid.get()));
  while (Ref signum = Ref::steal_or_null(PyIter_Next(it.get()))) {
    Ref handler = py::call_method(signal_.get(), "getsignal", signum);
    if (!PyCallable_Check(handler.get())) continue;  // SIG_DFL, SIG_IGN, or set outside Python
    Ref pair = Ref::steal(PyTuple_Pack(2, box_.get(), handler.get()));
    Ref relay = make_function(&g_relay_signal, pair.get());
    if (set_handler(signal_.get(), signum.get(), relay.get(), box_.get()))
      relays_.push_back(Relay{std::move(signum), std::move(handler)});
  }
  if (PyErr_Occurred()) throw PyError{};  // the iteration's own error
}

PackageRun::~PackageRun() {
  if (done_) return;
  // Leaving by an error: undo, and let the kept exception stand for it.
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  undo();
  if (type != nullptr && PyList_Size(box_.get()) > 0) {
    PyErr_NormalizeException(&type, &value, &traceback);
    PyObject* kept = PyTuple_GetItem(PyList_GetItem(box_.get(), 0), 1);
    if (kept == value) {
      t_signal_exception = value;  // the error is the handler's own
    } else {
      Py_XDECREF(type);
      Py_XDECREF(value);
      Py_XDECREF(traceback);
      type = value = traceback = nullptr;
      restore_kept(true);
    }
  }
  if (type != nullptr) PyErr_Restore(type, value, traceback);
  empty_box(box_.get());
}

void PackageRun::check() {
  if (restore_kept(false)) throw PyError{};
  if (PyErr_CheckSignals() < 0) {
    // The relay kept the exception too, so leaving names it as a signal's.
    throw PyError{};
  }
}

void PackageRun::run_highs(PyObject* highs) {
  if (Ref set_callback = optional_attr(highs, "setCallback")) {
    try {
      py::call(set_callback.get(), make_function(&g_highs_poll, box_.get()), binding::none());
      highs_ = Ref::borrow(highs);
      Ref kinds = py::attr(py::attr(import_module("highspy").get(), "cb").get(), "HighsCallbackType");
      for (const char* name :
           {"kCallbackSimplexInterrupt", "kCallbackIpmInterrupt", "kHighsCallbackQpInterrupt", "kCallbackMipInterrupt"})
        if (Ref kind = optional_attr(kinds.get(), name)) py::call_method(highs, "startCallback", std::move(kind));
    } catch (const PyError&) {
      binding::clear_ordinary_error();  // an older highspy: the run is not polled
    }
  }
  check();
  py::call_method(highs, "run");
  check();
}

Ref PackageRun::solve_clarabel(PyObject* solver) {
  if (Ref set_callback = optional_attr(solver, "set_termination_callback")) {
    try {
      py::call(set_callback.get(), make_function(&g_clarabel_poll, box_.get()));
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

void PackageRun::osqp_answered(const std::string& status) {
  // OSQP's own handler took the signal, so the interpreter never saw it.
  if (status == "interrupted") PyErr_SetInterrupt();
  check();
}

void PackageRun::finish() {
  done_ = true;
  undo();
  if (restore_kept(true)) throw PyError{};
  // Handlers are the caller's own again: a signal pending now raises as usual.
  if (PyErr_CheckSignals() < 0) throw_as_signal_exception();
}

void PackageRun::undo() noexcept {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  stop_watching();     // while the relays still keep what a handler raises
  restore_handlers();  // first and always, whatever a pending handler does
  PyErr_Restore(type, value, traceback);
}

void PackageRun::stop_watching() noexcept {
  if (highs_) {
    // No callback of ours stays on the Highs object (a PersistentHighs keeps
    // it): highspy's own dispatcher goes back, as Highs() installed it.
    PyObject* none_none = PyTuple_Pack(2, Py_None, Py_None);
    PyObject* empty = PyTuple_New(0);
    if (none_none != nullptr && empty != nullptr) {
      call_quietly(highs_.get(), "setCallback", none_none);
      if (PyObject_HasAttrString(highs_.get(), "enableCallbacks")) call_quietly(highs_.get(), "enableCallbacks", empty);
    } else {
      PyErr_Clear();  // memory only
    }
    Py_XDECREF(none_none);
    Py_XDECREF(empty);
    highs_ = Ref();
  }
  if (clarabel_) {
    PyObject* empty = PyTuple_New(0);
    if (empty != nullptr && PyObject_HasAttrString(clarabel_.get(), "unset_termination_callback"))
      call_quietly(clarabel_.get(), "unset_termination_callback", empty);
    if (empty == nullptr) PyErr_Clear();  // memory only
    Py_XDECREF(empty);
    clarabel_ = Ref();
  }
}

void PackageRun::restore_handlers() noexcept {
  for (auto r = relays_.rbegin(); r != relays_.rend(); ++r)
    set_handler(signal_.get(), r->signum.get(), r->handler.get(), box_.get());
  relays_.clear();
}

bool PackageRun::restore_kept(bool take) noexcept {
  if (PyList_Size(box_.get()) == 0) return false;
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
  t_signal_exception = value;
  // Taken out, so that nothing (a callback left on a package object)
  // keeps the exception and the frames of its traceback alive.
  if (take) empty_box(box_.get());
  PyErr_Restore(type, value, traceback);
  return true;
}

bool signal_exception_pending() noexcept {
  if (t_signal_exception == nullptr || !PyErr_Occurred()) return false;
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  const bool same = value == t_signal_exception;
  PyErr_Restore(type, value, traceback);
  return same;
}

}  // namespace kx::solve
