// Math natives: max and min (component-wise on pairs, points and tuples), shift, to-hex, the trigonometric
// family in degrees or radians, the logarithms, exp, square-root, and the pair, point and money builders.
//
// Results land in argument 0. The library calls are the C library's own (sin, log, pow, ...), in the order of
// operations written here, so results are bit-identical with any other program making the same calls.
#include <algorithm>
#include <cmath>

#include "core/cell_access.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/word.h"
#include "datatypes/scalar/float.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/scalar/tuple.h"
#include "datatypes/scalar/money.h"
#include "datatypes/scalar/pair.h"
#include "datatypes/scalar/point.h"
#include "datatypes/series/issue.h"
#include "datatypes/series/string.h"
#include "eval/actions.h"
#include "eval/natives.h"

namespace kiv::natives {

namespace {

constexpr double pi = 3.141592653589793;
constexpr double epsilon = 2.220446049250313e-16;

Cell* arg(int32_t i) { return stack::arguments() + i; }

void float_result(double v) { stack::set_last_result(float_::make_at(arg(0), v, TYPE_FLOAT)[0]); }

// An integer!, percent! or float! argument read as a double.
double float_arg(const Cell& c) {
  return type_of(c) == TYPE_INTEGER ? static_cast<double>(integer::value(c)) : float_::value(c);
}

bool float_kind(uint32_t t) { return t == TYPE_FLOAT || t == TYPE_PERCENT; }
bool number_kind(uint32_t t) { return float_kind(t) || t == TYPE_INTEGER; }
bool compound_kind(uint32_t t) { return t == TYPE_PAIR || point::layout_type(t) || t == TYPE_TUPLE; }

// Whether truncating the double toward zero gives a 32-bit integer (NaN and infinities do not).
bool fits_int32(double d) { return d > -2147483649.0 && d < 2147483648.0; }

// max/min's integer reading of a number: a float is truncated; one that cannot be an integer is refused.
int32_t integer_arg(const Cell& c) {
  if (type_of(c) == TYPE_INTEGER) return integer::value(c);
  double d = float_::value(c);
  if (!fits_int32(d)) fire(err::script_type_limit, {datatype::make_value(TYPE_INTEGER)});
  return static_cast<int32_t>(d);
}

// --- max and min ------------------------------------------------------------------------------------------

// One coordinate of a point: max takes the other's when it is higher, min when it is lower; a NaN other
// always wins.
float point_pick(float mine, float other, bool max) {
  if (std::isnan(other)) return other;
  return (max ? mine < other : mine > other) ? other : mine;
}

float coordinate_of(const Cell& c, uint32_t i) {
  switch (type_of(c)) {
    case TYPE_PAIR: return static_cast<float>(i == 0 ? pair::x(c) : pair::y(c));
    case TYPE_INTEGER: return static_cast<float>(integer::value(c));
    case TYPE_FLOAT: case TYPE_PERCENT: return static_cast<float>(float_::value(c));
    default: return point::component(c, i);
  }
}

// Answers false when the second value does not suit the point's rule (the generic comparison then decides).
bool point_max_min(Cell* a, const Cell& b, bool max) {
  uint32_t n = point::dimensions(*a);
  uint32_t tb = type_of(b);
  bool fits = tb == TYPE_INTEGER || tb == TYPE_FLOAT || (n == 2 ? tb == TYPE_POINT2D || tb == TYPE_PAIR : tb == TYPE_POINT3D);
  if (!fits) return false;
  for (uint32_t i = 0; i < n; ++i) point::set_component(*a, i, point_pick(point::component(*a, i), coordinate_of(b, i), max));
  return true;
}

int32_t pick_int(int32_t mine, int32_t other, bool max) { return max ? std::max(mine, other) : std::min(mine, other); }

bool pair_max_min(Cell* a, Cell* b, bool max) {
  uint32_t tb = type_of(*b);
  if (tb == TYPE_PAIR) {
    pair::make_in(a, pick_int(pair::x(*a), pair::x(*b), max), pick_int(pair::y(*a), pair::y(*b), max));
    return true;
  }
  if (tb == TYPE_INTEGER || (tb == TYPE_FLOAT && fits_int32(float_::value(*b)))) {
    int32_t n = integer_arg(*b);
    pair::make_in(a, pick_int(pair::x(*a), n, max), pick_int(pair::y(*a), n, max));
    return true;
  }
  if (tb == TYPE_FLOAT) {  // NaN, infinite or beyond 32 bits: a point of that float on both coordinates
    float f = static_cast<float>(float_::value(*b));
    *b = point::make_value(f, f);
  } else if (tb != TYPE_POINT2D) {
    return false;
  }
  pair::to_point2d(a);
  return point_max_min(a, *b, max);
}

bool tuple_max_min(Cell* a, const Cell& b, bool max) {
  // A tuple holds at most max_length bytes; the bound also lets the compiler see that `bytes` is large enough.
  uint32_t n = std::min(tuple::length(*a), tuple::max_length);
  uint32_t tb = type_of(b);
  if (tb == TYPE_TUPLE ? tuple::length(b) != n : tb != TYPE_INTEGER && tb != TYPE_FLOAT) return false;
  int32_t limit = tb == TYPE_TUPLE ? 0 : std::clamp(integer_arg(b), 0, 255);
  uint8_t bytes[tuple::max_length];
  for (uint32_t i = 0; i < n; ++i) {
    int32_t other = tb == TYPE_TUPLE ? tuple::byte(b, i) : limit;
    bytes[i] = static_cast<uint8_t>(pick_int(tuple::byte(*a, i), other, max));
  }
  *a = tuple::make_value(bytes, n);
  return true;
}

void max_min(bool max) {
  Cell* a = arg(0);
  Cell* b = arg(1);
  uint32_t ta = type_of(*a), tb = type_of(*b);
  // A NaN wins over any number in both natives.
  if (float_kind(ta) && std::isnan(float_::value(*a)) && number_kind(tb)) return (void)stack::set_last_result(*a);
  if (float_kind(tb) && std::isnan(float_::value(*b)) && number_kind(ta)) return (void)stack::set_last_result(*b);
  if (compound_kind(tb) && (ta == TYPE_INTEGER || ta == TYPE_FLOAT)) {
    std::swap(*a, *b);
    std::swap(ta, tb);
  }
  bool done = false;
  if (ta == TYPE_PAIR) done = pair_max_min(a, b, max);
  else if (point::layout_type(ta)) done = point_max_min(a, *b, max);
  else if (ta == TYPE_TUPLE) done = tuple_max_min(a, *b, max);
  if (!done) {
    // Of two equal values, max keeps the first and min takes the second.
    bool lesser = actions::compare(a, b, 3);
    if (lesser == max) *a = *b;
  }
  stack::set_last_result(*a);
}

void max_native(bool, const int32_t*) { max_min(true); }
void min_native(bool, const int32_t*) { max_min(false); }

// --- bits and hexadecimal text ----------------------------------------------------------------------------

// shift data bits /left /logical
void shift_native(bool, const int32_t* r) {
  stack::set_last_result(cell::integer(shift_bits(integer::value(*arg(0)), integer::value(*arg(1)), r[0] >= 0, r[1] >= 0)));
}

// to-hex value /size length: the last `length` of the eight digits of the 32-bit value.
void to_hex_native(bool, const int32_t* r) {
  const char* digits = string::int_to_hex(integer::value(*arg(0)), false);
  int32_t keep = 8;
  if (r[0] >= 0) {
    keep = integer::value(*arg(r[0]));
    if (keep <= 0) fire(err::script_invalid_arg, {*arg(r[0])});
    keep = std::min(keep, 8);
  }
  issue::make_at_from_text(arg(0), digits + (8 - keep));
  stack::set_last_result(*arg(0));
}

// --- trigonometry -----------------------------------------------------------------------------------------

enum DegreeMode { tangent_mode = 0, cosine_mode = 1, sine_mode = 2 };

// Degrees into radians, folded first so that the library sees small angles: the multiples of 180 give
// exact zeros for sine and tangent.
double degrees_to_radians(double x, DegreeMode mode) {
  x = std::fmod(x, 360.0);
  if (x > 180.0 || x < -180.0) x += x < 0.0 ? 360.0 : -360.0;
  if (x > 90.0 || x < -90.0) {
    if (mode == tangent_mode) x += x < 0.0 ? 180.0 : -180.0;
    else if (mode == sine_mode) x = x < 0.0 ? -180.0 - x : 180.0 - x;
  }
  return x * pi / 180.0;
}

double angle_arg(const int32_t* r, DegreeMode mode) {
  double x = float_arg(*arg(0));
  return r[0] >= 0 ? x : degrees_to_radians(x, mode);
}

double snap_to_zero(double v) { return std::fabs(v) < epsilon ? 0.0 : v; }

void sine_native(bool, const int32_t* r) { float_result(snap_to_zero(std::sin(angle_arg(r, sine_mode)))); }
void cosine_native(bool, const int32_t* r) { float_result(snap_to_zero(std::cos(angle_arg(r, cosine_mode)))); }

void tangent_native(bool, const int32_t* r) {
  double x = angle_arg(r, tangent_mode);
  if (x == pi / 2.0) return float_result(float_::infinity);
  if (x == -pi / 2.0) return float_result(-float_::infinity);
  float_result(std::tan(x));
}

double arc_result(double radians, const int32_t* r) { return r[0] >= 0 ? radians : radians * 180.0 / pi; }

void arcsine_native(bool, const int32_t* r) { float_result(arc_result(std::asin(float_arg(*arg(0))), r)); }
void arccosine_native(bool, const int32_t* r) { float_result(arc_result(std::acos(float_arg(*arg(0))), r)); }
void arctangent_native(bool, const int32_t* r) { float_result(arc_result(std::atan(float_arg(*arg(0))), r)); }

void arctangent2_native(bool, const int32_t* r) {
  float_result(arc_result(std::atan2(float_arg(*arg(0)), float_arg(*arg(1))), r));
}

// --- logarithms, exponential, square root -----------------------------------------------------------------

void log_2_native(bool, const int32_t*) { float_result(std::log(float_arg(*arg(0))) / 0.6931471805599453); }
void log_10_native(bool, const int32_t*) { float_result(std::log10(float_arg(*arg(0)))); }
void log_e_native(bool, const int32_t*) { float_result(std::log(float_arg(*arg(0)))); }
// A power of e's double rather than the library's exp, which rounds differently.
void exp_native(bool, const int32_t*) { float_result(std::pow(2.718281828459045, float_arg(*arg(0)))); }
void square_root_native(bool, const int32_t*) { float_result(std::sqrt(float_arg(*arg(0)))); }

// --- pair, point and money builders -----------------------------------------------------------------------

// A coordinate of as-pair: a float is truncated toward zero; one with no 32-bit integer (NaN, infinite, or
// beyond the range, which C++ would not truncate soundly) is refused.
int32_t pair_coordinate(const Cell& c) {
  if (type_of(c) == TYPE_INTEGER) return integer::value(c);
  double d = float_::value(c);
  if (!fits_int32(d)) fire(err::script_invalid_arg, {c});
  return static_cast<int32_t>(d);
}

void as_pair_native(bool, const int32_t*) {
  int32_t x = pair_coordinate(*arg(0));
  int32_t y = pair_coordinate(*arg(1));
  stack::set_last_result(pair::make_value(x, y));
}

float point_coordinate(const Cell& c) { return static_cast<float>(float_arg(c)); }

void as_point2d_native(bool, const int32_t*) {
  stack::set_last_result(point::make_value(point_coordinate(*arg(0)), point_coordinate(*arg(1))));
}

void as_point3d_native(bool, const int32_t*) {
  stack::set_last_result(
      point::make_value(point_coordinate(*arg(0)), point_coordinate(*arg(1)), point_coordinate(*arg(2))));
}

// as-money currency amount: a float must convert exactly through its 22 digits (no rounding past the fifth
// fractional digit).
void as_money_native(bool, const int32_t*) {
  const Cell& currency = *arg(0);
  int32_t index = money::currency_index(symbol::name(word::symbol(currency)));
  if (index < 1) fire(err::script_bad_denom, {currency});
  const Cell& amount = *arg(1);
  Cell m = type_of(amount) == TYPE_INTEGER ? money::from_integer(integer::value(amount))
                                           : money::from_float(float_::value(amount), true);
  money::set_currency_index(m, static_cast<uint32_t>(index));
  stack::set_last_result(m);
}

}  // namespace

int32_t shift_bits(int32_t data, int32_t bits, bool left, bool logical) {
  bits = std::max(bits, 0);
  if (left) return bits > 31 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(data) << bits);
  if (logical) return bits > 31 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(data) >> bits);
  return bits > 31 ? (data < 0 ? -1 : 0) : data >> bits;
}

void init_math_natives() {
  set_entry(natives::max, max_native);
  set_entry(natives::min, min_native);
  set_entry(natives::shift, shift_native);
  set_entry(natives::to_hex, to_hex_native);
  set_entry(natives::sine, sine_native);
  set_entry(natives::cosine, cosine_native);
  set_entry(natives::tangent, tangent_native);
  set_entry(natives::arcsine, arcsine_native);
  set_entry(natives::arccosine, arccosine_native);
  set_entry(natives::arctangent, arctangent_native);
  set_entry(natives::arctangent2, arctangent2_native);
  set_entry(natives::log_2, log_2_native);
  set_entry(natives::log_10, log_10_native);
  set_entry(natives::log_e, log_e_native);
  set_entry(natives::exp, exp_native);
  set_entry(natives::square_root, square_root_native);
  set_entry(natives::as_pair, as_pair_native);
  set_entry(natives::as_point2d, as_point2d_native);
  set_entry(natives::as_point3d, as_point3d_native);
  set_entry(natives::as_money, as_money_native);
}

}  // namespace kiv::natives
