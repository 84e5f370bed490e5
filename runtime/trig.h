#pragma once
// Angle folding for the trigonometric natives, so that whole multiples of 90 and 180 degrees give exact
// results; and a byte-string comparison.

#include <cstdint>

namespace kiv {
namespace trig {
enum Mode : int32_t { tangent = 0, cosine = 1, sine = 2 };
double normalize_degrees(double angle, int32_t mode);
}  // namespace trig

namespace sys {
bool c_string_equal_q(const char* a, const char* b);
}
}  // namespace kiv
