// Internal-fault exception, error raising helpers and the deferred release pool.
#include "error.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "cache.h"
#include "signals.h"

namespace kx::binding {

namespace {
std::mutex g_pool_mutex;
std::vector<PyObject*> g_pool;
bool g_pool_nonempty = false;  // read under the interpreter lock only as a hint
}  // namespace

void defer_decref(PyObject* obj) noexcept {
  std::lock_guard<std::mutex> lock(g_pool_mutex);
  g_pool.push_back(obj);
  g_pool_nonempty = true;
}

void release_deferred() noexcept {
  if (!g_pool_nonempty) return;
  std::vector<PyObject*> pending;
  {
    std::lock_guard<std::mutex> lock(g_pool_mutex);
    pending.swap(g_pool);
    g_pool_nonempty = false;
  }
  for (PyObject* p : pending) Py_DECREF(p);
}

void raise(PyObject* type, std::string_view message) {
  PyObject* text = PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size()));
  if (text != nullptr) {
    PyErr_SetObject(type, text);
    Py_DECREF(text);
  }
  throw PyError{};
}

void fault(std::string where, std::string message) { throw InternalFault{std::move(where), std::move(message)}; }

static constinit ProcessCache<Ref> g_internal_fault_class;

PyObject* internal_fault_class() {
  // Created once per process. The first need is often a check of a pending
  // error (pending_error_ends_call): set that error aside while the class
  // is made, or the creation fails and is never retried.
  return g_internal_fault_class.get_object([] {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    Ref made = Ref::steal_or_null(PyErr_NewExceptionWithDoc(
        "kerno_opt.InternalFault",
        "Raised when the module detects a broken internal invariant. Derives from "
        "BaseException so that `except Exception` does not hide it.",
        PyExc_BaseException, nullptr));
    if (type != nullptr) {
      PyErr_Clear();  // the creation's own error: the set-aside one goes back
      PyErr_Restore(type, value, tb);
    }
    return made;
  });
}

void set_internal_fault(const InternalFault& f) noexcept {
  std::fprintf(stderr, "kerno_opt internal fault in %s: %s\n", f.where.c_str(), f.message.c_str());
  std::fflush(stderr);
  PyObject* cls = internal_fault_class();
  if (cls == nullptr) return;  // the creation error stays set
  PyErr_SetString(cls, f.message.c_str());
}

bool internal_fault_pending() noexcept {
  PyObject* cls = internal_fault_class();
  return cls != nullptr && PyErr_ExceptionMatches(cls);
}

bool pending_error_ends_call() noexcept {
  return internal_fault_pending() || !PyErr_ExceptionMatches(PyExc_Exception) || handler_exception_pending();
}

void clear_ordinary_error() {
  claim_handler_exception();  // a handler set during a run raised it: it is no ordinary error
  if (pending_error_ends_call()) throw PyError{};
  PyErr_Clear();
}

static constinit ProcessCache<Ref> g_function_type;

bool is_python_function(PyObject* callable) {
  // types.FunctionType, looked up once and kept (the limited API does not
  // export it). The import may let another thread in, which looks it up too.
  PyObject* function_type = g_function_type.get_object([] {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyObject* types = PyImport_ImportModule("types");
    PyObject* t = types != nullptr ? PyObject_GetAttrString(types, "FunctionType") : nullptr;
    Py_XDECREF(types);
    // The import may run Python code: Ctrl-C there ends the call.
    if (t == nullptr && type == nullptr) clear_ordinary_error();
    PyErr_Clear();  // the look-up's own error: the set-aside one goes back
    PyErr_Restore(type, value, tb);
    return Ref::steal_or_null(t);
  });
  // Not found: every call is then checked.
  return function_type != nullptr && reinterpret_cast<PyObject*>(Py_TYPE(callable)) == function_type;
}

std::string type_name(PyObject* obj) {
  PyObject* name = PyType_GetName(Py_TYPE(obj));
  if (name == nullptr) {
    PyErr_Clear();  // reading a type's name runs no Python code
    return "object";
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(name, &n);
  std::string out = s ? std::string(s, static_cast<size_t>(n)) : std::string("object");
  if (s == nullptr) PyErr_Clear();  // an encoding error, never a signal
  Py_DECREF(name);
  return out;
}

}  // namespace kx::binding
