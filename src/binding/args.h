// Argument parsing against declared parameter lists, with the interpreter's
// argument-error texts, and per-parameter conversions that name the argument.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "convert.h"

namespace kx::binding {

struct ObjectHeader;

// Parameters read from a text signature such as "($self, name, lower=..., upper=...)".
struct Signature {
  std::string description;           // "Model.variable()" or "sum()"
  std::vector<std::string> names;    // declared parameters, $self excluded
  std::vector<bool> has_default;
  bool var_keywords = false;         // declares **kwargs
  size_t required = 0;

  static Signature parse(std::string description, std::string_view text);
};

class Args {
 public:
  Args(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
  ~Args();
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;

  // The object given for parameter i (borrowed), or nullptr when omitted.
  PyObject* get(size_t i) const { return values_[i]; }
  bool given(size_t i) const { return values_[i] != nullptr; }
  bool given_not_none(size_t i) const { return values_[i] != nullptr && values_[i] != Py_None; }
  // The keyword arguments collected for **kwargs (nullptr when none).
  PyObject* kwargs() const { return kwargs_.get(); }
  const std::string& name(size_t i) const { return sig_.names[i]; }

  // Run a conversion of parameter i; an exact TypeError becomes
  // "argument '{name}': {message}" with the original as its cause.
  template <class F>
  auto convert(size_t i, F&& f) -> decltype(f(static_cast<PyObject*>(nullptr))) {
    try {
      return f(values_[i]);
    } catch (const PyError&) {
      rename_type_error(i);
      throw;
    }
  }

  double f64(size_t i) { return convert(i, to_f64); }
  double f64_or(size_t i, double fallback) { return given(i) ? f64(i) : fallback; }
  uint64_t u64(size_t i) { return convert(i, to_u64); }
  std::string str(size_t i) { return convert(i, to_str); }
  // A str parameter that also accepts None (nullopt for None or omitted).
  std::optional<std::string> opt_str(size_t i) {
    if (!given_not_none(i)) return std::nullopt;
    return str(i);
  }

  // Keep a shared borrow of one of the system's objects for the call.
  void hold_shared(ObjectHeader* h);

 private:
  void rename_type_error(size_t i);

  const Signature& sig_;
  std::vector<PyObject*> values_;
  Ref kwargs_;
  std::vector<ObjectHeader*> held_;
};

// Options looked up by name in a **kwargs dictionary; conversion errors are
// raised unchanged (no argument prefix).
class Options {
 public:
  explicit Options(PyObject* kwargs) : kwargs_(kwargs) {}
  // The value stored under key (borrowed), or nullptr when absent.
  PyObject* get(const char* key) const;
  template <class F>
  auto read(const char* key, F&& f) -> std::optional<decltype(f(static_cast<PyObject*>(nullptr)))> {
    PyObject* v = get(key);
    if (v == nullptr) return std::nullopt;
    return f(v);
  }

 private:
  PyObject* kwargs_;
};

}  // namespace kx::binding
