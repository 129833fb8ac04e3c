// The calls the solving paths make on numpy and scipy.sparse, in one place:
// arrays and sparse matrices are built and handed to solver packages, never
// read back.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "../binding/binding.h"
#include "../binding/buffer.h"

namespace kx::solve {

// `import name` through the interpreter.
binding::Ref import_module(const char* name);

// Python lists of C++ values (the inputs of numpy.array).
binding::Ref float_list(std::span<const double> values);
binding::Ref int_list(std::span<const int32_t> values);
binding::Ref int_list(std::span<const uint64_t> values);

// The float values of a Python sequence (a solver's column values or duals).
std::vector<double> read_floats(PyObject* sequence);

// numpy, imported once per solving path.
class Numpy {
 public:
  explicit Numpy(binding::Ref module);
  PyObject* module() const { return module_.get(); }
  // numpy.array(list): no dtype is passed.
  binding::Ref array(PyObject* list) const;
  binding::Ref array(std::span<const double> values) const { return array(float_list(values).get()); }
  binding::Ref array(std::span<const int32_t> values) const { return array(int_list(values).get()); }
  binding::Ref array(std::span<const uint64_t> values) const { return array(int_list(values).get()); }
  // array.astype("int32")
  static binding::Ref astype_int32(PyObject* array);
  // A typed array over vectors given away, made without a Python object per
  // entry and without a copy (numpy.frombuffer over a buffer owner that holds
  // them): the bulk inputs of solver packages. The memory lives as long as
  // the array does, also when a package keeps the array after the call.
  // float64 for doubles, int32 for 32-bit integers (unsigned values below
  // 2^31 read the same).
  template <class T>
  binding::Ref share(std::shared_ptr<std::vector<T>> values) const {
    static_assert(std::is_same_v<T, double> || std::is_same_v<T, int32_t> || std::is_same_v<T, uint32_t>);
    binding::Ref owner = binding::owned_buffer(std::shared_ptr<const std::vector<T>>(std::move(values)));
    return frombuffer(owner.get(), std::is_same_v<T, double> ? "float64" : "int32");
  }
  // The same over a copy of `values` in a bytes object: for short vectors,
  // where the copy costs less than an owner.
  template <class T>
  binding::Ref copy(std::span<const T> values) const {
    static_assert(std::is_same_v<T, double> || std::is_same_v<T, int32_t> || std::is_same_v<T, uint32_t>);
    binding::Ref bytes = binding::Ref::steal(PyBytes_FromStringAndSize(
        reinterpret_cast<const char*>(values.data()), static_cast<Py_ssize_t>(values.size() * sizeof(T))));
    return frombuffer(bytes.get(), std::is_same_v<T, double> ? "float64" : "int32");
  }

 private:
  binding::Ref frombuffer(PyObject* buffer, const char* dtype) const;

  binding::Ref module_;
  binding::Ref array_fn_;
  mutable binding::Ref frombuffer_fn_;
};

// scipy.sparse, imported by the paths that hand matrices to their solver.
class SparseMatrices {
 public:
  explicit SparseMatrices(binding::Ref module);
  // csc_matrix((values, row indices, column starts), (rows, cols))
  binding::Ref csc_matrix(PyObject* values, PyObject* row_indices, PyObject* col_starts, uint64_t rows,
                          uint64_t cols) const;
  // coo_matrix((values, (row indices, column indices)), (rows, cols))
  binding::Ref coo_matrix(PyObject* values, PyObject* row_indices, PyObject* col_indices, uint64_t rows,
                          uint64_t cols) const;
  // The same from C++ arrays: numpy.array of the values, then of the row
  // indices, then of the column starts (or indices), in that order.
  template <class V, class R, class C>
  binding::Ref csc_matrix(const Numpy& np, const V& values, const R& row_indices, const C& col_starts,
                          uint64_t rows, uint64_t cols) const {
    binding::Ref v = np.array(std::span(values));
    binding::Ref r = np.array(std::span(row_indices));
    binding::Ref c = np.array(std::span(col_starts));
    return csc_matrix(v.get(), r.get(), c.get(), rows, cols);
  }
  template <class V, class R, class C>
  binding::Ref coo_matrix(const Numpy& np, const V& values, const R& row_indices, const C& col_indices,
                          uint64_t rows, uint64_t cols) const {
    binding::Ref v = np.array(std::span(values));
    binding::Ref r = np.array(std::span(row_indices));
    binding::Ref c = np.array(std::span(col_indices));
    return coo_matrix(v.get(), r.get(), c.get(), rows, cols);
  }
  binding::Ref eye(uint64_t n) const;
  // vstack([top, bottom])
  binding::Ref vstack(PyObject* top, PyObject* bottom) const;
  // triu(matrix, 0, "csc")
  binding::Ref triu(PyObject* matrix) const;
  static binding::Ref tocsc(PyObject* matrix);
  static binding::Ref toarray(PyObject* matrix);

 private:
  binding::Ref module_;
};

}  // namespace kx::solve
