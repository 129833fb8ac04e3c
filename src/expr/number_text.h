// The module's number texts: shortest round-trip digits in positional
// notation, and correctly rounded fixed-point with a given precision.
#pragma once
#include <string>

namespace kx::expr {

// Shortest decimal that reads back to v, never with an exponent:
// 2 -> "2", 1e-7 -> "0.0000001", -0.0 -> "-0", NaN -> "NaN".
std::string number_text(double v);
void append_number_text(std::string& out, double v);

// Fixed-point with exactly `digits` decimals, correctly rounded (ties to even
// on the exact binary value), never an exponent; "inf", "-inf", "NaN".
std::string fixed_text(double v, int digits);

}  // namespace kx::expr
