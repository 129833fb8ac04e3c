// Ctrl-C during a solver package's run. HiGHS and Clarabel take a callback
// that polls for signals; OSQP and CasADi poll by themselves, and only the
// exception of the interpreter's handler has to be brought back.
#include "interrupt.h"

#include <csignal>

#include "arrays.h"
#include "py_call.h"

namespace kx::solve {

using binding::PyError;
using binding::Ref;

namespace {

// The polls run inside the package's run, possibly on a thread the module
// never entered, so they use bare references and never raise: the first
// exception a signal handler raises is kept in `box` (an empty list, then
// one (type, value, traceback) tuple) and raised once the package stopped.
void keep_pending_error(PyObject* box, bool leave_set) noexcept {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (PyList_Size(box) == 0) {
    PyObject* entry = PyTuple_Pack(3, type ? type : Py_None, value ? value : Py_None,
                                   traceback ? traceback : Py_None);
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

// Stands in for the SIGINT handler during a CasADi run: the handler's
// exception is kept and still handed to CasADi, which stops IPOPT on it.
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

Ref new_box() { return Ref::steal(PyList_New(0)); }

Ref make_function(PyMethodDef* def, PyObject* self) { return Ref::steal(PyCFunction_NewEx(def, self, nullptr)); }

// After the run: the kept exception, else any signal that came after the
// last poll. An interrupted run gives no answer.
void raise_signal_exception(PyObject* box) {
  if (PyList_Size(box) > 0) {
    PyObject* entry = PyList_GetItem(box, 0);
    auto part = [&](Py_ssize_t i) -> PyObject* {
      PyObject* p = PyTuple_GetItem(entry, i);
      if (p == Py_None) return nullptr;
      Py_INCREF(p);
      return p;
    };
    PyObject* type = part(0);
    PyObject* value = part(1);
    PyObject* traceback = part(2);
    PyErr_Restore(type, value, traceback);
    throw PyError{};
  }
  binding::check(PyErr_CheckSignals());
}

// Run `body`; when a signal's exception was kept, it replaces the body's own
// failure, since the package failed because it was stopped.
template <class F>
auto run_watched(PyObject* box, F&& body) -> decltype(body()) {
  decltype(body()) answer{};
  try {
    answer = body();
  } catch (const PyError&) {
    if (PyList_Size(box) == 0) throw;
    PyErr_Clear();  // the kept signal's exception is raised below
  }
  raise_signal_exception(box);
  return answer;
}

// A method the package may lack (an older release): null without an error.
Ref optional_attr(PyObject* obj, const char* name) {
  Ref found = Ref::steal_or_null(PyObject_GetAttrString(obj, name));
  if (!found) binding::clear_ordinary_error();
  return found;
}

bool watch_highs(PyObject* highs, PyObject* box) {
  Ref set_callback = optional_attr(highs, "setCallback");
  if (!set_callback) return false;
  try {
    py::call(set_callback.get(), make_function(&g_highs_poll, box), binding::none());
    Ref highspy = import_module("highspy");
    Ref kinds = py::attr(py::attr(highspy.get(), "cb").get(), "HighsCallbackType");
    for (const char* kind : {"kCallbackSimplexInterrupt", "kCallbackIpmInterrupt", "kCallbackMipInterrupt"})
      py::call_method(highs, "startCallback", py::attr(kinds.get(), kind));
  } catch (const PyError&) {
    binding::clear_ordinary_error();
    return false;
  }
  return true;
}

// Puts the relay in place of a Python-level SIGINT handler for one call and
// puts the handler back, a pending error kept across.
class SigintRelay {
 public:
  explicit SigintRelay(PyObject* box) {
    signal_ = import_module("signal");
    sigint_ = binding::from_i64(SIGINT);
    handler_ = py::call_method(signal_.get(), "getsignal", sigint_);
    if (!PyCallable_Check(handler_.get())) return;
    Ref pair = Ref::steal(PyTuple_Pack(2, box, handler_.get()));
    try {
      py::call_method(signal_.get(), "signal", sigint_, make_function(&g_relay_signal, pair.get()));
    } catch (const PyError&) {
      binding::clear_ordinary_error();  // not the main thread: no signal reaches this one
      return;
    }
    active_ = true;
  }
  ~SigintRelay() {
    if (!active_) return;
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyObject* done = PyObject_CallMethod(signal_.get(), "signal", "OO", sigint_.get(), handler_.get());
    if (done == nullptr) PyErr_Clear();  // the kept error is put back below
    Py_XDECREF(done);
    PyErr_Restore(type, value, traceback);
  }
  SigintRelay(const SigintRelay&) = delete;
  SigintRelay& operator=(const SigintRelay&) = delete;

 private:
  Ref signal_, sigint_, handler_;
  bool active_ = false;
};

}  // namespace

void run_highs_interruptibly(PyObject* highs) {
  Ref box = new_box();
  watch_highs(highs, box.get());
  run_watched(box.get(), [&] { return py::call_method(highs, "run"); });
}

Ref solve_clarabel_interruptibly(PyObject* solver) {
  Ref box = new_box();
  if (Ref set_callback = optional_attr(solver, "set_termination_callback")) {
    try {
      py::call(set_callback.get(), make_function(&g_clarabel_poll, box.get()));
    } catch (const PyError&) {
      binding::clear_ordinary_error();
    }
  }
  return run_watched(box.get(), [&] { return py::call_method(solver, "solve"); });
}

void raise_if_osqp_interrupted(const std::string& status) {
  // OSQP's own handler took the signal, so the interpreter never saw it.
  if (status == "interrupted") PyErr_SetInterrupt();
  binding::check(PyErr_CheckSignals());
}

Ref call_casadi_solver_interruptibly(PyObject* solver, PyObject* keywords) {
  Ref box = new_box();
  SigintRelay relay(box.get());
  return run_watched(box.get(), [&] { return py::call_kw(solver, nullptr, keywords); });
}

}  // namespace kx::solve
