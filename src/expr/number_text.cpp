// Number texts shared by every repr, display and export.
#include "number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace kx::expr {

void append_number_text(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  if (negative) out.push_back('-');
  const int n = static_cast<int>(digits.size());
  if (exp >= 0) {
    if (n - 1 <= exp) {
      out += digits;
      out.append(static_cast<size_t>(exp - (n - 1)), '0');
    } else {
      out.append(digits, 0, static_cast<size_t>(exp + 1));
      out.push_back('.');
      out.append(digits, static_cast<size_t>(exp + 1), std::string::npos);
    }
  } else {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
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

}  // namespace kx::expr
