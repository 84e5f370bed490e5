/*
 * Reduces degrees to a small range before converting to radians, and compares C strings.
 */
#include "runtime/trig.h"

#include <cmath>
#include <cstring>

namespace kiv {
namespace trig {

double normalize_degrees(double a, int32_t mode) {
  a = std::fmod(a, 360.0);
  if (a > 180.0 || a < -180.0) a += a >= 0 ? -360.0 : 360.0;
  // Sine mirrors 150 to 30 and tangent shifts 135 to -45; cosine keeps its angle, up to 180 either
  // way.
  if (a > 90.0 || a < -90.0) {
    if (mode == tangent)
      a += a >= 0 ? -180.0 : 180.0;
    else if (mode == sine)
      a = a >= 0 ? 180.0 - a : -180.0 - a;
  }
  return a * 3.141592653589793 / 180.0;
}

}  // namespace trig

namespace sys {
bool c_string_equal_q(const char* a, const char* b) {
  // Two nulls compare equal; null and a text do not.
  if (!a || !b) return a == b;
  if (std::strlen(a) != std::strlen(b)) return false;
  return std::strcmp(a, b) == 0;
}
}  // namespace sys
}  // namespace kiv
