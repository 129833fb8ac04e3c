// Conversions of Python objects to C++ values, raising the interpreter's own
// errors or the fixed "cannot be converted" texts.
#pragma once
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace kx::binding {

// "'{given type}' object cannot be converted to '{wanted}'" as TypeError.
[[noreturn]] void raise_cannot_convert(PyObject* obj, std::string_view wanted);

// The interpreter's float conversion (float, int, __float__, __index__).
double to_f64(PyObject* obj);
// Float conversion that reports failure instead of raising (error cleared);
// an error that must end the call (pending_error_ends_call) is raised.
std::optional<double> try_f64(PyObject* obj);
// Integer conversions through the index protocol.
uint64_t to_u64(PyObject* obj);
uint32_t to_u32(PyObject* obj);
int32_t to_i32(PyObject* obj);
int64_t to_i64(PyObject* obj);
std::string to_str(PyObject* obj);
bool to_bool(PyObject* obj);

// Full Unicode lower-casing of a str. By default through str.lower itself, so
// that a subclass cannot change what an option text selects; kOwnMethod calls
// the object's own lower.
enum class LowerBy : uint8_t { kStrType, kOwnMethod };
Ref lower_text(PyObject* text, LowerBy by = LowerBy::kStrType);

// Any sequence but str; each element converted in turn by `elem`.
template <class F>
auto to_list(PyObject* obj, F&& elem) -> std::vector<decltype(elem(obj))>;
// Refuse str and non-sequences; returns the length.
Py_ssize_t check_sequence(PyObject* obj);
void require_list(PyObject* obj);

// Python values from C++ values.
Ref from_f64(double v);
Ref from_u64(uint64_t v);
Ref from_i64(int64_t v);
Ref from_str(std::string_view s);
Ref from_f64_list(const std::vector<double>& v);
Ref from_str_list(const std::vector<std::string>& v);

// The most elements reserved from a sequence's own length: a length is only
// the object's claim, so beyond this the vector grows with what is read.
inline constexpr size_t kListReserveLimit = 1 << 16;

template <class F>
auto to_list(PyObject* obj, F&& elem) -> std::vector<decltype(elem(obj))> {
  Py_ssize_t n = check_sequence(obj);
  std::vector<decltype(elem(obj))> out;
  out.reserve(std::min(static_cast<size_t>(n), kListReserveLimit));
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref item = Ref::steal(PySequence_GetItem(obj, i));
    out.push_back(elem(item.get()));
    check_signals_every(static_cast<uint64_t>(i));
  }
  return out;
}

}  // namespace kx::binding
