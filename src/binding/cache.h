// Values the module looks up once and keeps for the process (a module, a
// class, a lock, a text), safe when making one runs Python code.
#pragma once
#include <concepts>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "python.h"
#include "ref.h"

namespace kx::binding {

// A process-wide map from Key to Value, for use with the interpreter lock
// held. Making a value may run Python code (an import, an attribute, a
// __str__), which may let another thread in or use this very cache; so the
// cache is never locked around it, and no reference into its storage ever
// leaves it: a lookup hands out a copy, and the first value stored for a key
// wins. Keys and values must compare and copy without running Python code
// (numbers, texts, Refs compared by identity). Never freed: its values may
// hold references that the interpreter outlives.
template <class Value, class Key = std::monostate>
class ProcessCache {
 public:
  // A copy of the value stored for `key`; runs no Python code.
  std::optional<Value> find(const Key& key = Key{}) const {
    for (const auto& [k, v] : entries())
      if (k == key) return v;
    return std::nullopt;
  }

  // For a cache of objects: the one stored for `key`, borrowed (the cache
  // holds it for the process), or null; runs no Python code.
  PyObject* find_object(const Key& key = Key{}) const
    requires std::same_as<Value, Ref>
  {
    for (const auto& [k, v] : entries())
      if (k == key) return v.get();
    return nullptr;
  }

  // For a cache of objects: the one stored for `key`, borrowed, made by
  // `make()` (which may run Python code) when none is stored yet; null when
  // `make()` answers a null Ref, its error left set and nothing stored.
  template <class Make>
  PyObject* get_object(const Key& key, Make&& make)
    requires std::same_as<Value, Ref>
  {
    if (PyObject* found = find_object(key)) return found;
    Ref made = make();
    if (!made) return nullptr;
    insert(key, std::move(made));
    return find_object(key);
  }
  template <class Make>
  PyObject* get_object(Make&& make)
    requires std::same_as<Value, Ref>
  {
    return get_object(Key{}, std::forward<Make>(make));
  }

  // The value for `key`, made by `make()` (which may run Python code) when
  // none is stored yet.
  template <class Make>
  Value get(const Key& key, Make&& make) {
    if (std::optional<Value> found = find(key)) return *std::move(found);
    Value made = make();
    return insert(key, std::move(made));
  }
  template <class Make>
  Value get(Make&& make) {
    return get(Key{}, std::forward<Make>(make));
  }

  // Store `value` for `key` unless one is stored already: the stored one.
  Value insert(const Key& key, Value value) {
    if (std::optional<Value> found = find(key)) return *std::move(found);
    entries().emplace_back(key, value);
    return value;
  }

  // Store `value` for `key` in place of any earlier one. The earlier value
  // is released only after the storage is left as it must be (its release
  // may run Python code that uses the cache).
  void replace(const Key& key, Value value) {
    for (auto& [k, v] : entries()) {
      if (k == key) {
        std::swap(v, value);
        return;
      }
    }
    entries().emplace_back(key, std::move(value));
  }

 private:
  std::vector<std::pair<Key, Value>>& entries() const {
    if (entries_ == nullptr) entries_ = new std::vector<std::pair<Key, Value>>;
    return *entries_;
  }
  mutable std::vector<std::pair<Key, Value>>* entries_ = nullptr;
};

}  // namespace kx::binding
