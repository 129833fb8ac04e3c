// Conversions between Python objects and C++ values.
#include "convert.h"

#include <cstring>

namespace kx::binding {

// For an int when 'PyString' is wanted, the text is "'int' object cannot be converted to
// 'PyString'".
void raise_cannot_convert(PyObject* obj, std::string_view wanted) {
  std::string msg = "'" + type_name(obj) + "' object cannot be converted to '" + std::string(wanted) + "'";
  raise_type_error(msg);
}

double to_f64(PyObject* obj) {
  // Floats and their subclasses take this path without an error check.
  if (PyFloat_Check(obj)) return PyFloat_AsDouble(obj);
  double v = PyFloat_AsDouble(obj);
  // -1.0 is also an ordinary value, so only a set error marks a failure.
  if (v == -1.0 && PyErr_Occurred()) throw PyError{};
  return v;
}

// A failed conversion is handed to clear_ordinary_error before nullopt is returned.
std::optional<double> try_f64(PyObject* obj) {
  double v = PyFloat_AsDouble(obj);
  if (v == -1.0 && PyErr_Occurred()) {
    clear_ordinary_error();
    return std::nullopt;
  }
  return v;
}

uint64_t to_u64(PyObject* obj) {
  // The index protocol refuses floats; a negative int is refused by PyLong_AsUnsignedLongLong with
  // OverflowError.
  Ref idx = Ref::steal(PyNumber_Index(obj));
  unsigned long long v = PyLong_AsUnsignedLongLong(idx.get());
  // 2^64 - 1 is a real value, so only a set error marks a failure.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw PyError{};
  return v;
}

uint32_t to_u32(PyObject* obj) {
  uint64_t v = to_u64(obj);
  // 2^32 is refused here even though it fits in 64 bits.
  if (v > UINT32_MAX) raise(PyExc_OverflowError, "out of range integral type conversion attempted");
  return static_cast<uint32_t>(v);
}

int64_t to_i64(PyObject* obj) {
  Ref idx = Ref::steal(PyNumber_Index(obj));
  long long v = PyLong_AsLongLong(idx.get());
  if (v == -1 && PyErr_Occurred()) throw PyError{};
  return v;
}

int32_t to_i32(PyObject* obj) {
  int64_t v = to_i64(obj);
  // The range check runs on the 64-bit value, so anything outside int32 raises the same
  // OverflowError text.
  if (v < INT32_MIN || v > INT32_MAX) raise(PyExc_OverflowError, "out of range integral type conversion attempted");
  return static_cast<int32_t>(v);
}

std::string to_str(PyObject* obj) {
  // Only str and its subclasses pass; bytes are refused.
  if (!PyUnicode_Check(obj)) raise_cannot_convert(obj, "PyString");
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(obj, &n);
  if (s == nullptr) throw PyError{};
  // The size is passed, so embedded NUL characters are kept.
  return std::string(s, static_cast<size_t>(n));
}

Ref lower_text(PyObject* text, LowerBy by) {
  if (by == LowerBy::kOwnMethod) return Ref::steal(PyObject_CallMethod(text, "lower", nullptr));
  // Calling str.lower with the text as its argument skips any lower defined by a subclass.
  return Ref::steal(PyObject_CallMethod(reinterpret_cast<PyObject*>(&PyUnicode_Type), "lower", "O", text));
}

// A numpy boolean is recognised by its type's __module__ being exactly "numpy" and its type name
// being bool_ or bool.
static bool is_numpy_bool(PyObject* obj) {
  PyTypeObject* t = Py_TYPE(obj);
  Ref mod = Ref::steal_or_null(PyObject_GetAttrString(reinterpret_cast<PyObject*>(t), "__module__"));
  if (!mod) {
    clear_ordinary_error();  // a metaclass may run Python code for the look-up
    return false;
  }
  if (!PyUnicode_Check(mod.get()) || PyUnicode_CompareWithASCIIString(mod.get(), "numpy") != 0) return false;
  std::string name = type_name(obj);
  return name == "bool_" || name == "bool";
}

bool to_bool(PyObject* obj) {
  if (obj == Py_True) return true;
  if (obj == Py_False) return false;
  if (is_numpy_bool(obj)) return check(PyObject_IsTrue(obj)) != 0;
  // raise_cannot_convert never returns, so this path has no return value.
  raise_cannot_convert(obj, "PyBool");
}

Py_ssize_t check_sequence(PyObject* obj) {
  // A str is a sequence, so it must be refused before the sequence test.
  if (PyUnicode_Check(obj)) raise_type_error("a str cannot be converted to a list");
  if (!PySequence_Check(obj)) raise_cannot_convert(obj, "Sequence");
  Py_ssize_t n = PySequence_Size(obj);
  // The length comes from the object's own __len__, which may raise.
  if (n < 0) throw PyError{};
  return n;
}

void require_list(PyObject* obj) {
  if (!PyList_Check(obj)) raise_cannot_convert(obj, "PyList");
}

Ref from_f64(double v) { return Ref::steal(PyFloat_FromDouble(v)); }
Ref from_u64(uint64_t v) { return Ref::steal(PyLong_FromUnsignedLongLong(v)); }
Ref from_i64(int64_t v) { return Ref::steal(PyLong_FromLongLong(v)); }
Ref from_str(std::string_view s) {
  return Ref::steal(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

Ref from_f64_list(const std::vector<double>& v) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(v.size())));
  // PyList_SetItem takes over the item's reference, so release() hands it over without a count
  // change.
  for (size_t i = 0; i < v.size(); ++i) PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), from_f64(v[i]).release());
  return list;
}

Ref from_str_list(const std::vector<std::string>& v) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(v.size())));
  // The same hand-over as for floats, applied to texts.
  for (size_t i = 0; i < v.size(); ++i) PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), from_str(v[i]).release());
  return list;
}

}  // namespace kx::binding
