// Number texts shared by every repr, display and export.
#include "number_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kx::expr {

// Exporters call this once per coefficient on models of millions of terms,
// so it works in stack buffers and appends without temporaries.
void append_number_text(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  char buf[40];
  // Below 2^53 every integer is exact, so its digits are the shortest text.
  if (std::fabs(v) < 1e15 && v == std::trunc(v)) {
    if (v == 0.0) {
      out += std::signbit(v) ? "-0" : "0";
      return;
    }
    auto res = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(v));
    out.append(buf, res.ptr);
    return;
  }
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  char digits[20];
  int n = 0;
  for (; *p != 'e'; ++p)
    if (*p != '.') digits[n++] = *p;
  ++p;
  if (*p == '+') ++p;
  int exp = 0;
  std::from_chars(p, res.ptr, exp);
  if (exp >= 0) {
    if (n - 1 <= exp) {
      out.append(digits, static_cast<size_t>(n));
      out.append(static_cast<size_t>(exp - (n - 1)), '0');
    } else {
      out.append(digits, static_cast<size_t>(exp + 1));
      out.push_back('.');
      out.append(digits + exp + 1, static_cast<size_t>(n - exp - 1));
    }
  } else {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out.append(digits, static_cast<size_t>(n));
  }
}

std::string number_text(double v) {
  std::string s;
  append_number_text(s, v);
  return s;
}

std::string fixed_text(double v, int digits) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // 1e308 with many decimals needs about 310 + digits characters.
  std::vector<char> buf(static_cast<size_t>(330 + digits));
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, digits);
  return std::string(buf.data(), res.ptr);
}

std::string sci_text(double v, int digits) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, digits);
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  size_t e = s.find('e');
  std::string out(s.substr(0, e + 1));
  size_t p = e + 1;
  if (s[p] == '-') out.push_back('-');
  if (s[p] == '-' || s[p] == '+') ++p;
  while (p + 1 < s.size() && s[p] == '0') ++p;  // "e+07" -> "e7", "e+00" -> "e0"
  out.append(s.substr(p));
  return out;
}

}  // namespace kx::expr
