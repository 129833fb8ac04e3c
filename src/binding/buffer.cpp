// The owner type behind binding::owned_buffer.
#include "buffer.h"

#include "object.h"

namespace kx::binding {
namespace {

struct PyOwnedBuffer {
  std::shared_ptr<const void> keep;
  const void* data;
  Py_ssize_t bytes;
  static ClassDef define();
};

using OwnedClass = PyClass<PyOwnedBuffer>;

// An empty vector may have no storage; a buffer still needs an address.
const char kEmpty = 0;

int owned_getbuffer(PyObject* self, Py_buffer* view, int flags) noexcept {
  const PyOwnedBuffer& b = OwnedClass::value(self);
  void* data = const_cast<void*>(b.data != nullptr ? b.data : &kEmpty);
  // Read-only: a request for a writable view raises BufferError.
  return PyBuffer_FillInfo(view, self, data, b.bytes, 1, flags);
}

ClassDef PyOwnedBuffer::define() {
  ClassDef c("OwnedBuffer", "Read-only memory owned by the module, lent to arrays without a copy.");
  c.slot(Py_bf_getbuffer, &owned_getbuffer);
  return c;
}

}  // namespace

Ref owned_buffer(std::shared_ptr<const void> keep, const void* data, size_t bytes) {
  return OwnedClass::create(PyOwnedBuffer{std::move(keep), data, static_cast<Py_ssize_t>(bytes)});
}

}  // namespace kx::binding
