// The one error the cores throw: a kind saying which Python exception it
// becomes at the entry wrapper, and the message text.
#pragma once
#include <exception>
#include <string>
#include <utility>

namespace kx::core {

enum class ErrorKind {
  kValue,     // ValueError: a refused value or request
  kType,      // TypeError
  kIndex,     // IndexError
  kOverflow,  // OverflowError
  kInternal,  // a broken invariant: the internal-fault exception
};

class Error : public std::exception {
 public:
  Error(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  ErrorKind kind() const noexcept { return kind_; }
  const std::string& text() const noexcept { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  ErrorKind kind_;
  std::string text_;
};

[[noreturn]] inline void fail(ErrorKind kind, std::string text) { throw Error(kind, std::move(text)); }
[[noreturn]] inline void fail_value(std::string text) { fail(ErrorKind::kValue, std::move(text)); }
[[noreturn]] inline void fail_type(std::string text) { fail(ErrorKind::kType, std::move(text)); }
[[noreturn]] inline void fail_index(std::string text) { fail(ErrorKind::kIndex, std::move(text)); }
[[noreturn]] inline void fail_overflow(std::string text) { fail(ErrorKind::kOverflow, std::move(text)); }
// A broken invariant of the core, not a refusal of the caller's request.
[[noreturn]] inline void fail_internal(std::string text) { fail(ErrorKind::kInternal, std::move(text)); }

}  // namespace kx::core
