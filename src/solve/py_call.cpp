// Attribute look-ups and calls on solver packages through the interpreter.
#include "py_call.h"

namespace kx::solve::py {

using binding::check;
using binding::Ref;

// A missing attribute leaves the pending Python error for the caller.
Ref attr(PyObject* obj, const char* name) { return Ref::steal(PyObject_GetAttrString(obj, name)); }

// PyObject_SetAttrString adds its own reference, so the caller's value is released when this
// returns.
void set_attr(PyObject* obj, const char* name, Ref value) { check(PyObject_SetAttrString(obj, name, value.get())); }

void set_item(PyObject* dict, const char* key, Ref value) { check(PyDict_SetItemString(dict, key, value.get())); }

Ref new_dict() { return Ref::steal(PyDict_New()); }

// PyObject_Call needs a tuple for its positional arguments, never null. The local `empty` keeps
// the substitute empty tuple alive until the call returns.
Ref call_kw(PyObject* fn, PyObject* positional, PyObject* keywords) {
  Ref empty;
  if (positional == nullptr) {
    empty = Ref::steal(PyTuple_New(0));
    positional = empty.get();
  }
  return Ref::steal(PyObject_Call(fn, positional, keywords));
}

// Only differences of these readings mean anything; ph_resolve subtracts two of them for the solve
// time.
double perf_counter(PyObject* time_module) {
  Ref t = call_method(time_module, "perf_counter");
  return binding::to_f64(t.get());
}

}  // namespace kx::solve::py
