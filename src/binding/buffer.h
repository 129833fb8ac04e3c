// Python objects that own C++ memory and lend it read-only through the buffer
// protocol: numpy.frombuffer wraps one without copying, and the array keeps
// the owner (so the memory) alive for as long as anything holds the array.
#pragma once
#include <cstddef>
#include <memory>
#include <vector>

#include "ref.h"

namespace kx::binding {

// An owner of `bytes` bytes at `data`, which `keep` keeps alive; the bytes
// must not change while the owner lives.
Ref owned_buffer(std::shared_ptr<const void> keep, const void* data, size_t bytes);

template <class T>
Ref owned_buffer(std::shared_ptr<const std::vector<T>> values) {
  const void* data = values->data();
  const size_t bytes = values->size() * sizeof(T);
  return owned_buffer(std::shared_ptr<const void>(std::move(values)), data, bytes);
}

}  // namespace kx::binding
