// Attribute look-ups and calls on solver packages through the interpreter,
// shared by the adapters that drive a package object by object.
#pragma once
#include <cstdint>
#include <string_view>

#include "../binding/binding.h"

namespace kx::solve::py {

binding::Ref attr(PyObject* obj, const char* name);
void set_attr(PyObject* obj, const char* name, binding::Ref value);
// dict[key] = value
void set_item(PyObject* dict, const char* key, binding::Ref value);
binding::Ref new_dict();

// fn(*args) with positional arguments only.
template <class... A>
binding::Ref call(PyObject* fn, A... args) {
  binding::Ref tuple = binding::Ref::steal(PyTuple_New(sizeof...(args)));
  Py_ssize_t i = 0;
  (binding::check(PyTuple_SetItem(tuple.get(), i++, binding::Ref(std::move(args)).release())), ...);
  return binding::Ref::steal(PyObject_Call(fn, tuple.get(), nullptr));
}

template <class... A>
binding::Ref call_method(PyObject* obj, const char* name, A... args) {
  binding::Ref fn = attr(obj, name);
  return call(fn.get(), std::move(args)...);
}

// fn(*positional, **keywords); positional may be null for none.
binding::Ref call_kw(PyObject* fn, PyObject* positional, PyObject* keywords);

// time.perf_counter() as a float.
double perf_counter(PyObject* time_module);

// A counter read as an unsigned integer; a missing or unreadable one is 0.
template <class F>
uint64_t count_or_zero(F&& read) {
  try {
    binding::Ref v = read();
    return binding::to_u64(v.get());
  } catch (const binding::PyError&) {
    binding::clear_ordinary_error();
    return 0;
  }
}

}  // namespace kx::solve::py
