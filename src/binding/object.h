// Objects of the module's classes: the header with its borrow counter, lazily
// built type objects from a declarative class table, and the thunks that
// enter every method, getter and slot through the entry wrapper.
#pragma once
#include <cstdint>
#include <deque>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "args.h"
#include "entry.h"

namespace kx::binding {

// Every object of the module's classes starts with this header.
struct ObjectHeader {
  PyObject_HEAD
  int64_t borrow;  // > 0 shared borrows, -1 exclusive, 0 free
};

void acquire_shared(ObjectHeader* h);     // "Already mutably borrowed"
void acquire_exclusive(ObjectHeader* h);  // "Already borrowed"
inline void release_shared(ObjectHeader* h) noexcept { --h->borrow; }
inline void release_exclusive(ObjectHeader* h) noexcept { h->borrow = 0; }

// kByBody: the thunk takes no borrow; the body takes it itself, to say more
// than the borrow errors when its use conflicts.
enum class Borrow : uint8_t { kShared, kExclusive, kByBody };

class BorrowGuard {
 public:
  BorrowGuard(ObjectHeader* h, Borrow mode) : h_(h), mode_(mode) {
    if (mode == Borrow::kShared)
      acquire_shared(h);
    else if (mode == Borrow::kExclusive)
      acquire_exclusive(h);
  }
  ~BorrowGuard() {
    if (mode_ == Borrow::kShared)
      release_shared(h_);
    else if (mode_ == Borrow::kExclusive)
      release_exclusive(h_);
  }
  BorrowGuard(const BorrowGuard&) = delete;
  BorrowGuard& operator=(const BorrowGuard&) = delete;

 private:
  ObjectHeader* h_;
  Borrow mode_;
};

template <class T>
struct PyClass;

namespace detail {

template <class F>
struct BodyTraits;
template <class T>
struct BodyTraits<Ref (*)(T&, Args&)> {
  using Self = T;
};
template <class T>
struct BodyTraits<Ref (*)(T&)> {
  using Self = T;
};
template <auto Body>
using SelfOf = typename BodyTraits<decltype(Body)>::Self;

// Calls through tp_new arrive as a tuple and a dict; put them in call order.
struct VectorCall {
  std::vector<PyObject*> items;
  Ref kwnames;
  Py_ssize_t nargs = 0;
  VectorCall(PyObject* args, PyObject* kwargs);
};

template <auto Body>
struct MethodThunk {
  static inline const Signature* sig = nullptr;
  static inline Borrow mode = Borrow::kShared;
  static PyObject* call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return guarded(sig->description.c_str(), static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
      using T = SelfOf<Body>;
      Args a(*sig, args, nargs, kwnames);
      BorrowGuard g(PyClass<T>::header(self), mode);
      return Body(PyClass<T>::value(self), a).release();
    });
  }
};

template <auto Body>
struct NoArgsThunk {
  static inline const char* where = "";
  static inline Borrow mode = Borrow::kShared;
  static PyObject* call(PyObject* self, PyObject*) noexcept {
    return guarded(where, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
      using T = SelfOf<Body>;
      BorrowGuard g(PyClass<T>::header(self), mode);
      return Body(PyClass<T>::value(self)).release();
    });
  }
};

template <auto Body>
struct FunctionThunk {
  static inline const Signature* sig = nullptr;
  static PyObject* call(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return guarded(sig->description.c_str(), static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
      Args a(*sig, args, nargs, kwnames);
      return Body(a).release();
    });
  }
};

template <auto Body>
struct GetterThunk {
  static inline const char* where = "";
  static PyObject* call(PyObject* self, void*) noexcept {
    return guarded(where, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
      using T = SelfOf<Body>;
      BorrowGuard g(PyClass<T>::header(self), Borrow::kShared);
      return Body(PyClass<T>::value(self)).release();
    });
  }
};

template <auto Body>
struct ConstructorThunk {
  static inline const Signature* sig = nullptr;
  static PyObject* call(PyTypeObject*, PyObject* args, PyObject* kwargs) noexcept {
    return guarded(sig->description.c_str(), static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
      VectorCall vc(args, kwargs);
      Args a(*sig, vc.items.data(), vc.nargs, vc.kwnames.get());
      return Body(a).release();
    });
  }
};

PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*) noexcept;

}  // namespace detail

// Slot thunks. Bodies take and return owning references.
template <Ref (*Body)(PyObject*)>
PyObject* unary_slot(PyObject* a) noexcept {
  return guarded("unary operator", static_cast<PyObject*>(nullptr), [&] { return Body(a).release(); });
}
template <Ref (*Body)(PyObject*, PyObject*)>
PyObject* binary_slot(PyObject* a, PyObject* b) noexcept {
  return guarded("binary operator", static_cast<PyObject*>(nullptr), [&] { return Body(a, b).release(); });
}
template <Ref (*Body)(PyObject*, PyObject*, PyObject*)>
PyObject* ternary_slot(PyObject* a, PyObject* b, PyObject* c) noexcept {
  return guarded("ternary operator", static_cast<PyObject*>(nullptr), [&] { return Body(a, b, c).release(); });
}
template <Ref (*Body)(PyObject*, PyObject*, int)>
PyObject* richcompare_slot(PyObject* a, PyObject* b, int op) noexcept {
  return guarded("comparison", static_cast<PyObject*>(nullptr), [&] { return Body(a, b, op).release(); });
}

// The Python surface of one class, declared as a table.
class ClassDef {
 public:
  ClassDef(std::string name, std::string doc) : name_(std::move(name)), doc_(std::move(doc)) {}

  // A method taking positional and keyword arguments: Ref body(T&, Args&).
  template <auto Body>
  ClassDef& method(const char* name, const char* sig, const char* doc, Borrow mode = Borrow::kShared) {
    using Thunk = detail::MethodThunk<Body>;
    Thunk::sig = signature(name, sig);
    Thunk::mode = mode;
    add_method(name, sig, doc, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(&Thunk::call)),
               METH_FASTCALL | METH_KEYWORDS);
    return *this;
  }
  // A method taking no arguments: Ref body(T&).
  template <auto Body>
  ClassDef& method_noargs(const char* name, const char* sig, const char* doc, Borrow mode = Borrow::kShared) {
    using Thunk = detail::NoArgsThunk<Body>;
    Thunk::where = store(name_ + "." + name + "()");
    Thunk::mode = mode;
    add_method(name, sig, doc, &Thunk::call, METH_NOARGS);
    return *this;
  }
  // A static method: Ref body(Args&).
  template <auto Body>
  ClassDef& static_method(const char* name, const char* sig, const char* doc) {
    using Thunk = detail::FunctionThunk<Body>;
    Thunk::sig = signature(name, sig);
    add_method(name, sig, doc, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(&Thunk::call)),
               METH_FASTCALL | METH_KEYWORDS | METH_STATIC);
    return *this;
  }
  // A read-only attribute: Ref body(T&); doc may be nullptr.
  template <auto Body>
  ClassDef& getter(const char* name, const char* doc) {
    using Thunk = detail::GetterThunk<Body>;
    Thunk::where = store(name_ + "." + name);
    getsets_.push_back(PyGetSetDef{store(name), &Thunk::call, nullptr, doc ? store(doc) : nullptr, nullptr});
    return *this;
  }
  // The constructor: Ref body(Args&) returning the new object.
  template <auto Body>
  ClassDef& constructor(const char* sig) {
    using Thunk = detail::ConstructorThunk<Body>;
    Thunk::sig = new Signature(Signature::parse(name_ + "()", sig));
    new_ = reinterpret_cast<void*>(&Thunk::call);
    return *this;
  }
  ClassDef& slot(int id, void* fn) {
    slots_.push_back(PyType_Slot{id, fn});
    return *this;
  }
  template <class Fn>
  ClassDef& slot(int id, Fn* fn) {
    return slot(id, reinterpret_cast<void*>(fn));
  }

  const std::string& name() const { return name_; }
  // Create the type object; the definition is kept for the process lifetime.
  PyTypeObject* build(int basicsize, void (*dealloc)(PyObject*)) &&;

 private:
  const Signature* signature(const char* method, const char* sig) {
    return new Signature(Signature::parse(name_ + "." + method + "()", sig));
  }
  const char* store(std::string s) { return strings_.emplace_back(std::move(s)).c_str(); }
  void add_method(const char* name, const char* sig, const char* doc, PyCFunction fn, int flags);

  std::string name_, doc_;
  std::deque<std::string> strings_;
  std::vector<PyMethodDef> methods_;
  std::vector<PyGetSetDef> getsets_;
  std::vector<PyType_Slot> slots_;
  void* new_ = nullptr;
};

// The type object and instances of class T; T provides `static ClassDef define()`.
template <class T>
struct PyClass {
  struct Instance {
    ObjectHeader head;
    T value;
  };

  static PyTypeObject* type() {
    // Built on first need; a failed build is retried by the next caller.
    static PyTypeObject* t = nullptr;
    if (t == nullptr) {
      t = T::define().build(static_cast<int>(sizeof(Instance)), &dealloc);
      if (t == nullptr) throw PyError{};
    }
    return t;
  }
  static bool check(PyObject* o) noexcept {
    PyTypeObject* t = type_noexcept();
    return t != nullptr && (Py_IS_TYPE(o, t) || PyType_IsSubtype(Py_TYPE(o), t));
  }
  static Instance* instance(PyObject* o) noexcept { return reinterpret_cast<Instance*>(o); }
  static ObjectHeader* header(PyObject* o) noexcept { return &instance(o)->head; }
  static T& value(PyObject* o) noexcept { return instance(o)->value; }
  // The value of o when it is an object of this class, else nullptr.
  static T* cast(PyObject* o) noexcept { return check(o) ? &value(o) : nullptr; }

  template <class... A>
  static Ref create(A&&... args) {
    PyTypeObject* t = type();
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(t, Py_tp_alloc));
    PyObject* o = alloc(t, 0);
    if (o == nullptr) throw PyError{};
    Instance* inst = instance(o);
    inst->head.borrow = 0;
    try {
      new (&inst->value) T(std::forward<A>(args)...);
    } catch (...) {
      // The value was never built: free the memory without running ~T.
      auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(t, Py_tp_free));
      free_fn(o);
      Py_DECREF(t);
      throw;
    }
    return Ref::steal(o);
  }

  // Convert a parameter that must be an object of this class, borrowed shared
  // for the rest of the call: "'{}' object cannot be converted to '{}'".
  static T& argument(Args& args, size_t i) {
    return args.convert(i, [&](PyObject* o) -> T& {
      if (!check(o)) raise_cannot_convert(o, class_name());
      args.hold_shared(header(o));
      return value(o);
    });
  }

  static std::string class_name() {
    PyTypeObject* t = type();
    Ref n = Ref::steal(PyType_GetName(t));
    return to_str(n.get());
  }

 private:
  static PyTypeObject* type_noexcept() noexcept {
    try {
      return type();
    } catch (...) {
      PyErr_Clear();  // building a type runs no Python code: never a signal
      return nullptr;
    }
  }
  static void dealloc(PyObject* o) noexcept {
    EntryScope scope;  // the interpreter calls this outside any entry
    PyTypeObject* t = Py_TYPE(o);
    instance(o)->value.~T();
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(t, Py_tp_free));
    free_fn(o);
    Py_DECREF(t);
  }
};

// Module functions: Ref body(Args&), declared with a signature and docstring.
struct FunctionDef {
  PyMethodDef* def;
};
PyMethodDef* make_function_def(const char* name, const char* sig, const char* doc, void* thunk);
const Signature* function_signature(const char* name, const char* sig);

template <auto Body>
FunctionDef function(const char* name, const char* sig, const char* doc) {
  using Thunk = detail::FunctionThunk<Body>;
  Thunk::sig = function_signature(name, sig);
  return FunctionDef{make_function_def(name, sig, doc, reinterpret_cast<void*>(&Thunk::call))};
}

}  // namespace kx::binding
