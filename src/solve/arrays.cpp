// numpy and scipy.sparse calls of the solving paths.
#include "arrays.h"

#include <optional>
#include <string>
#include <utility>

#include "../binding/cache.h"

namespace kx::solve {

using binding::check;
using binding::Ref;

namespace {

// A module a full import handed back, kept for the process with its name
// (interned) so that finding it again costs a dictionary look-up.
struct ImportedModule {
  Ref key;
  Ref module;
};
using ModuleKey = std::pair<PyInterpreterState*, std::string>;
constinit binding::ProcessCache<ImportedModule, ModuleKey> g_imported_modules;

// Whether `import` still means the interpreter's own: an `__import__`
// replaced by Python code (a hook that counts or refuses) gets every call.
bool plain_import() {
  PyObject* builtins = PyEval_GetBuiltins();
  PyObject* import = builtins != nullptr ? PyDict_GetItemString(builtins, "__import__") : nullptr;
  return import != nullptr && PyCFunction_Check(import);
}

}  // namespace

Ref import_module(const char* name) {
  // A full import costs microseconds (the `__import__` call, the spec's
  // checks) on every solve. sys.modules still decides: only the very module
  // object an earlier full import returned is taken from it directly; a
  // module put in its place (or None, or nothing) is imported in full.
  // sys.modules' look-up may run Python code (a module's __spec__), which
  // may import and cache another module: the cache hands out copies.
  const ModuleKey key{PyInterpreterState_Get(), name};
  if (std::optional<ImportedModule> cached = g_imported_modules.find(key)) {
    PyObject* found = PyImport_GetModule(cached->key.get());
    if (found == nullptr && PyErr_Occurred()) throw binding::PyError{};
    if (found == cached->module.get() && plain_import()) return Ref::steal(found);
    Py_XDECREF(found);
  }
  Ref module = Ref::steal(PyImport_ImportModule(name));
  Ref interned = Ref::steal(PyUnicode_InternFromString(name));
  g_imported_modules.replace(key, ImportedModule{std::move(interned), module});
  return module;
}

Ref float_list(std::span<const double> values) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
  for (size_t i = 0; i < values.size(); ++i)
    check(PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), binding::from_f64(values[i]).release()));
  return list;
}

Ref int_list(std::span<const int32_t> values) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
  for (size_t i = 0; i < values.size(); ++i)
    check(PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), binding::from_i64(values[i]).release()));
  return list;
}

Ref int_list(std::span<const uint64_t> values) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
  for (size_t i = 0; i < values.size(); ++i)
    check(PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), binding::from_u64(values[i]).release()));
  return list;
}

std::vector<double> read_floats(PyObject* sequence) {
  if (PyList_Check(sequence)) {
    // The common case (highspy hands back lists): borrowed items, no copies.
    const Py_ssize_t n = PyList_Size(sequence);
    std::vector<double> out(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) out[static_cast<size_t>(i)] = binding::to_f64(PyList_GetItem(sequence, i));
    return out;
  }
  return binding::to_list(sequence, binding::to_f64);
}

Numpy::Numpy(Ref module) : module_(std::move(module)) {
  array_fn_ = Ref::steal(PyObject_GetAttrString(module_.get(), "array"));
}

Ref Numpy::array(PyObject* list) const {
  return Ref::steal(PyObject_CallFunctionObjArgs(array_fn_.get(), list, nullptr));
}

Ref Numpy::astype_int32(PyObject* array) { return Ref::steal(PyObject_CallMethod(array, "astype", "s", "int32")); }

Ref Numpy::frombuffer(PyObject* buffer, const char* dtype) const {
  if (!frombuffer_fn_) frombuffer_fn_ = Ref::steal(PyObject_GetAttrString(module_.get(), "frombuffer"));
  // The array keeps the buffer owner alive, and with it the memory.
  Ref type = binding::from_str(dtype);
  return Ref::steal(PyObject_CallFunctionObjArgs(frombuffer_fn_.get(), buffer, type.get(), nullptr));
}

SparseMatrices::SparseMatrices(Ref module) : module_(std::move(module)) {}

Ref SparseMatrices::csc_matrix(PyObject* values, PyObject* row_indices, PyObject* col_starts, uint64_t rows,
                               uint64_t cols) const {
  Ref data = Ref::steal(PyTuple_Pack(3, values, row_indices, col_starts));
  Ref shape = Ref::steal(Py_BuildValue("(KK)", static_cast<unsigned long long>(rows),
                                       static_cast<unsigned long long>(cols)));
  return Ref::steal(PyObject_CallMethod(module_.get(), "csc_matrix", "OO", data.get(), shape.get()));
}

Ref SparseMatrices::coo_matrix(PyObject* values, PyObject* row_indices, PyObject* col_indices, uint64_t rows,
                               uint64_t cols) const {
  Ref where = Ref::steal(PyTuple_Pack(2, row_indices, col_indices));
  Ref data = Ref::steal(PyTuple_Pack(2, values, where.get()));
  Ref shape = Ref::steal(Py_BuildValue("(KK)", static_cast<unsigned long long>(rows),
                                       static_cast<unsigned long long>(cols)));
  return Ref::steal(PyObject_CallMethod(module_.get(), "coo_matrix", "OO", data.get(), shape.get()));
}

Ref SparseMatrices::eye(uint64_t n) const {
  return Ref::steal(PyObject_CallMethod(module_.get(), "eye", "K", static_cast<unsigned long long>(n)));
}

Ref SparseMatrices::vstack(PyObject* top, PyObject* bottom) const {
  Ref blocks = Ref::steal(PyList_New(2));
  check(PyList_SetItem(blocks.get(), 0, Ref::borrow(top).release()));
  check(PyList_SetItem(blocks.get(), 1, Ref::borrow(bottom).release()));
  return Ref::steal(PyObject_CallMethod(module_.get(), "vstack", "O", blocks.get()));
}

Ref SparseMatrices::triu(PyObject* matrix) const {
  return Ref::steal(PyObject_CallMethod(module_.get(), "triu", "Ois", matrix, 0, "csc"));
}

Ref SparseMatrices::tocsc(PyObject* matrix) { return Ref::steal(PyObject_CallMethod(matrix, "tocsc", nullptr)); }

Ref SparseMatrices::toarray(PyObject* matrix) { return Ref::steal(PyObject_CallMethod(matrix, "toarray", nullptr)); }

}  // namespace kx::solve
