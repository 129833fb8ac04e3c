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

// Scientific with exactly `digits` decimals (no point when 0), correctly
// rounded; the exponent has neither "+" nor leading zeros: 1230 -> "1.23e3",
// 0.00015 -> "1.50e-4", 3e7 with 0 digits -> "3e7"; "inf", "-inf", "NaN".
std::string sci_text(double v, int digits);

}  // namespace kx::expr
