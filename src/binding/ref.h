// Owning references to interpreter objects, with releases deferred when the
// interpreter lock is not held (they are applied at the next entry).
#pragma once
#include <utility>

#include "python.h"

namespace kx::binding {

// Nesting of entries on the calling thread; inside an entry the thread holds
// the interpreter lock.
int entry_depth() noexcept;
// Queue a release for the next entry; safe without the interpreter lock.
void defer_decref(PyObject* obj) noexcept;
// Apply every queued release; called with the interpreter lock held.
void release_deferred() noexcept;

// Thrown when a Python error is already set and the body must stop.
struct PyError {};

class Ref {
 public:
  Ref() noexcept = default;
  Ref(const Ref& other) noexcept : p_(other.p_) { Py_XINCREF(p_); }
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() { reset(); }

  // Take ownership of a new reference; nullptr means a Python error is set.
  static Ref steal(PyObject* p) {
    if (p == nullptr) throw PyError{};
    return Ref(p);
  }
  // Take ownership of a new reference that may be null without an error.
  static Ref steal_or_null(PyObject* p) noexcept { return Ref(p); }
  // Add a reference to a borrowed object.
  static Ref borrow(PyObject* p) noexcept {
    Py_XINCREF(p);
    return Ref(p);
  }

  PyObject* get() const noexcept { return p_; }
  PyObject* release() noexcept { return std::exchange(p_, nullptr); }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  void reset() noexcept {
    if (PyObject* p = std::exchange(p_, nullptr)) {
      if (entry_depth() > 0)
        Py_DECREF(p);
      else
        defer_decref(p);
    }
  }

 private:
  explicit Ref(PyObject* p) noexcept : p_(p) {}
  PyObject* p_ = nullptr;
};

inline Ref none() { return Ref::borrow(Py_None); }
inline Ref not_implemented() { return Ref::borrow(Py_NotImplemented); }
inline Ref py_bool(bool b) { return Ref::borrow(b ? Py_True : Py_False); }

}  // namespace kx::binding
