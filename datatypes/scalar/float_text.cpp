#include "datatypes/scalar/float_text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "datatypes/scalar/float_bignum.h"

namespace kiv::dtoa {

namespace {

constexpr uint64_t kFractionMask = (uint64_t{1} << 52) - 1;
constexpr uint64_t kHiddenBit = uint64_t{1} << 52;
constexpr int kExponentBias = 1075;  // value = mantissa * 2^(exponent field - 1075)
constexpr int kMinBinaryExponent = -1074;

// A finite double as mantissa * 2^exponent, with the shape of its rounding interval.
struct Decomposed {
  uint64_t mantissa;
  int exponent;
  // The lower neighbour is half as far as the upper one: the value is a power of two above the
  // smallest normal, so the spacing halves just below it.
  bool narrow_below;
};

Decomposed decompose(double magnitude) {
  uint64_t bits = std::bit_cast<uint64_t>(magnitude);
  int field = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t fraction = bits & kFractionMask;
  if (field == 0) return {fraction, kMinBinaryExponent, false};
  return {fraction | kHiddenBit, field - kExponentBias, fraction == 0 && field > 1};
}

// A lower estimate of the decimal point position ceil(log10(v)); it is never too high and at most
// one too low, which the callers fix by comparing.
int estimate_decpt(uint64_t mantissa, int exponent) {
  int floor_log2 = exponent + std::bit_width(mantissa) - 1;
  return static_cast<int>(std::ceil(floor_log2 * 0.30102999566398114 - 1e-10));
}

void set_text(FloatText& out, std::string_view text) {
  std::memcpy(out.chars, text.data(), text.size());
  out.length = static_cast<int>(text.size());
}

// Adds one to the last digit of buf[0, count), carrying; all nines become "1" and the decimal point
// moves one place right.
void round_up_digits(char* buf, int& count, int& decpt) {
  for (int i = count - 1; i >= 0; --i) {
    if (buf[i] != '9') {
      ++buf[i];
      return;
    }
    buf[i] = '0';
  }
  buf[0] = '1';
  count = 1;
  ++decpt;
}

int strip_trailing_zeros(const char* buf, int count) {
  while (count > 1 && buf[count - 1] == '0') --count;
  return count;
}

// Digits of an integral value below 10^15: these are always the shortest round-trip digits.
int small_integer_digits(uint64_t value, char* buf, int& decpt) {
  char reversed[20];
  int count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = 0; i < count; ++i) buf[i] = reversed[count - 1 - i];
  decpt = count;
  return strip_trailing_zeros(buf, count);
}

// base * 5^fives * 2^twos.
BigInt scaled(uint64_t base, int fives, int twos) {
  BigInt value(base);
  value.multiply_pow5(fives);
  value.shift_left(twos);
  return value;
}

// Steele and White's free-format digits with exact integers: v = r / s, the rounding interval
// reaches m_plus / s above and m_minus / s below. Interval ends count as inside when the
// mantissa is even, because a text exactly there reads back (ties to even) to this value.
// The powers of two common to all four numbers are left out, which keeps them a third smaller.
int shortest_digits(const Decomposed& d, char* buf, int& decpt) {
  bool even = (d.mantissa & 1) == 0;
  int extra = d.narrow_below ? 2 : 1;
  int r_twos = d.exponent >= 0 ? d.exponent + extra : extra;
  int s_twos = d.exponent >= 0 ? extra : -d.exponent + extra;
  int plus_twos = d.exponent >= 0 ? d.exponent + extra - 1 : extra - 1;
  int minus_twos = d.exponent >= 0 ? d.exponent : 0;
  int k = estimate_decpt(d.mantissa, d.exponent);
  int r_fives = 0;
  int s_fives = 0;
  if (k >= 0) {
    s_twos += k;
    s_fives = k;
  } else {
    r_twos -= k;
    plus_twos -= k;
    minus_twos -= k;
    r_fives = -k;
  }
  int common = std::min(s_twos, minus_twos);  // r and m_plus have at least as many
  BigInt r = scaled(d.mantissa, r_fives, r_twos - common);
  BigInt s = scaled(1, s_fives, s_twos - common);
  BigInt m_plus = scaled(1, r_fives, plus_twos - common);
  BigInt m_minus_storage;
  if (d.narrow_below) m_minus_storage = scaled(1, r_fives, minus_twos - common);
  BigInt& m_minus = d.narrow_below ? m_minus_storage : m_plus;

  for (;;) {
    int high = compare_sum(r, m_plus, s);
    if (even ? high < 0 : high <= 0) break;
    s.multiply_small(10);
    ++k;
  }
  decpt = k;

  int count = 0;
  for (;;) {
    r.multiply_small(10);
    m_plus.multiply_small(10);
    if (d.narrow_below) m_minus.multiply_small(10);
    uint32_t digit = r.divide_small_quotient(s);
    int low_cmp = compare(r, m_minus);
    int high_cmp = compare_sum(r, m_plus, s);
    bool low = even ? low_cmp <= 0 : low_cmp < 0;
    bool high = even ? high_cmp >= 0 : high_cmp > 0;
    buf[count++] = static_cast<char>('0' + digit);
    if (!low && !high && count < kMaxDigits) continue;
    bool bump = high && !low;
    if (low && high) {
      BigInt twice = r;
      twice.shift_left(1);
      int half = compare(twice, s);
      bump = half > 0 || (half == 0 && (digit & 1) != 0);
    }
    if (bump) round_up_digits(buf, count, decpt);
    break;
  }
  return strip_trailing_zeros(buf, count);
}

// 10^0 .. 10^17 and 5^0 .. 5^27: every power that fits 64 bits in the exact digit road below.
constexpr uint64_t kExactPowersOfTenInt[] = {1u, 10u, 100u, 1000u, 10000u, 100000u, 1000000u, 10000000u, 100000000u,
    1000000000u, 10000000000u, 100000000000u, 1000000000000u, 10000000000000u, 100000000000000u, 1000000000000000u,
    10000000000000000u, 100000000000000000u};
constexpr uint64_t kPowersOfFive[] = {1u, 5u, 25u, 125u, 625u, 3125u, 15625u, 78125u, 390625u, 1953125u, 9765625u,
    48828125u, 244140625u, 1220703125u, 6103515625u, 30517578125u, 152587890625u, 762939453125u, 3814697265625u,
    19073486328125u, 95367431640625u, 476837158203125u, 2384185791015625u, 11920928955078125u, 59604644775390625u,
    298023223876953125u, 1490116119384765625u, 7450580596923828125u};

// The leading `ndigits` digits of magnitude * 10^scale as an integer, rounded half to even on the exact
// value, when every step is exact in 128 bits; answers false when it is not, or when the leading digit is
// not where `scale` put it (the scaled value lies outside [10^(ndigits-1), 10^ndigits)).
bool scaled_digits(const Decomposed& v, int ndigits, int scale, uint64_t& digits) {
  if (scale < 0 || scale > 27) return false;  // 5^27 < 2^63: m * 5^scale stays below 2^116
  // The scaled value is product * 2^shift.
  unsigned __int128 product = static_cast<unsigned __int128>(kPowersOfFive[scale]) * v.mantissa;
  int shift = v.exponent + scale;
  unsigned __int128 whole;
  bool above_half = false, at_half = false;
  if (shift >= 0) {
    if ((product >> 64) != 0 || shift >= 64) return false;  // far past 10^17 anyway
    whole = product << shift;
  } else {
    if (shift <= -127) return false;
    whole = product >> -shift;
    unsigned __int128 rest = product & ((static_cast<unsigned __int128>(1) << -shift) - 1);
    unsigned __int128 half = static_cast<unsigned __int128>(1) << (-shift - 1);
    above_half = rest > half;
    at_half = rest == half;
  }
  uint64_t low = kExactPowersOfTenInt[ndigits - 1], high = kExactPowersOfTenInt[ndigits];
  if (whole < low || whole >= high) return false;
  digits = static_cast<uint64_t>(whole);
  if (above_half || (at_half && (digits & 1) != 0)) ++digits;
  return true;
}

// ndigits (at most 17) significant digits from one exact integer product, for magnitudes whose scaling
// by a power of ten stays within 128 bits; false leaves them to std::to_chars.
bool fixed_digits_exact(double magnitude, int ndigits, char* buf, int& decpt, int& count) {
  if (ndigits > 17) return false;
  Decomposed v = decompose(magnitude);
  int point = estimate_decpt(v.mantissa, v.exponent);  // never too high, at most one too low
  uint64_t digits = 0;
  if (!scaled_digits(v, ndigits, ndigits - point, digits)) {
    ++point;
    if (!scaled_digits(v, ndigits, ndigits - point, digits)) return false;
  }
  if (digits == kExactPowersOfTenInt[ndigits]) {  // rounding carried into a new digit
    digits /= 10;
    ++point;
  }
  // Trailing zeros leave the integer before its digits are written: at most 16 of them, taken in halving steps.
  int kept = ndigits;
  for (int zeros : {16, 8, 4, 2, 1}) {
    if (digits % kExactPowersOfTenInt[zeros] == 0) {
      digits /= kExactPowersOfTenInt[zeros];
      kept -= zeros;
    }
  }
  std::to_chars(buf, buf + kept, digits);
  decpt = point;
  count = kept;
  return true;
}

// ndigits significant digits, rounded half to even on the exact value. std::to_chars with a precision is
// exact (as printf in the C locale) and much cheaper than long division on big integers.
int fixed_digits(double magnitude, int ndigits, char* buf, int& decpt) {
  int kept = 0;
  if (fixed_digits_exact(magnitude, ndigits, buf, decpt, kept)) return kept;
  char text[kMaxDigits + 16];  // d.ddd...e-ddd
  char* end = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific, ndigits - 1).ptr;
  char* e = std::find(text, end, 'e');
  int count = 0;
  for (const char* p = text; p < e; ++p) {
    if (*p != '.') buf[count++] = *p;
  }
  int exponent = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
  decpt = exponent + 1;
  return strip_trailing_zeros(buf, count);
}

// The float syntax: classes 1 sign, 2 digit, 3 e/E, 4 dot, 5 apostrophe, 0 anything else, 6 the end. State 9
// accepts and 10 rejects.
constexpr uint8_t float_machine[11][7] = {
    {10, 0, 1, 10, 4, 10, 10},  {10, 10, 1, 6, 5, 2, 9},    {10, 10, 1, 10, 10, 10, 9},
    {10, 10, 3, 6, 10, 4, 9},   {10, 10, 3, 10, 10, 10, 9}, {10, 10, 3, 10, 10, 10, 9},
    {10, 7, 8, 10, 10, 10, 10}, {10, 10, 8, 10, 10, 10, 10}, {10, 10, 8, 10, 10, 10, 9},
    {9, 9, 9, 9, 9, 9, 9},      {10, 10, 10, 10, 10, 10, 10},
};
constexpr int64_t max_float_text = 312;

int float_class(uint8_t c) {
  if (c == '+' || c == '-') return 1;
  if (c >= '0' && c <= '9') return 2;
  if (c == 'e' || c == 'E') return 3;
  if (c == '.') return 4;
  if (c == '\'') return 5;
  return 0;
}

}  // namespace

Digits float_to_text(double value, int ndigits, bool point_flag) {
  Digits result;
  bool negative = std::signbit(value);
  result.negative = negative;
  if (std::isnan(value)) {
    set_text(result.text, "1.#NaN");
    result.decpt = kDecptSpecial;
    result.negative = false;
    return result;
  }
  if (std::isinf(value)) {
    set_text(result.text, negative ? "-1.#INF" : "1.#INF");
    result.decpt = kDecptSpecial;
    return result;
  }
  if (value == 0.0) {
    set_text(result.text, negative ? (point_flag ? "-0.0" : "-0") : (point_flag ? "0.0" : "0"));
    result.decpt = kDecptZero;
    return result;
  }
  double magnitude = std::fabs(value);
  int wanted = std::min(ndigits, kMaxDigits);
  char* buf = result.text.chars;
  if (magnitude < 1e15 && magnitude == std::floor(magnitude)) {
    int count = small_integer_digits(static_cast<uint64_t>(magnitude), buf, result.decpt);
    if (wanted <= 0 || wanted >= count) {
      result.text.length = count;
      return result;
    }
  }
  result.text.length = wanted <= 0 ? shortest_digits(decompose(magnitude), buf, result.decpt)
                                   : fixed_digits(magnitude, wanted, buf, result.decpt);
  return result;
}

namespace {

constexpr int kMaxKeptDigits = 800;  // more than the 767 significant digits of any halfway point
constexpr int64_t kExponentCap = 100000000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// "1.#INF" and "1.#NaN" (any case, any digit): the text's end after the special, or null.
const char* match_special(const char* p, const char* end, bool negative, double& value) {
  if (end - p < 4 || !is_digit(p[0]) || p[1] != '.' || p[2] != '#') return nullptr;
  char kind = lower(p[3]);
  const char* rest;
  if (kind == 'i') {
    value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    rest = "nf";
  } else if (kind == 'n') {
    value = std::bit_cast<double>(uint64_t{0x7FF8000000000000});
    rest = "an";
  } else {
    return nullptr;
  }
  p += 4;
  if (end - p >= 2 && lower(p[0]) == rest[0] && lower(p[1]) == rest[1]) p += 2;
  return p;
}

// The parsed decimal: value = digits * 10^exponent, digits without leading or trailing zeros.
struct DecimalText {
  char digits[kMaxKeptDigits];
  int count = 0;
  bool dropped_nonzero = false;  // digits past kMaxKeptDigits made the value slightly larger
  int64_t exponent = 0;
};

// value ? mantissa * 2^power, for X = a / b * 2^twos (the parsed decimal in exact integers).
int compare_with(const BigInt& a, const BigInt& b, int64_t twos, bool dropped_nonzero, uint64_t mantissa,
                 int power) {
  BigInt left = a;
  BigInt right = b;
  right.multiply_u64(mantissa);
  int64_t shift = twos - power;
  if (shift > 0) left.shift_left(static_cast<int>(shift));
  else right.shift_left(static_cast<int>(-shift));
  int order = compare(left, right);
  return (order == 0 && dropped_nonzero) ? 1 : order;
}

// Correct rounding by refinement: start within a few units in the last place, then move one
// neighbour at a time while the exact value lies beyond the midpoint on that side.
double round_exactly(const DecimalText& text) {
  BigInt a;
  for (int i = 0; i < text.count;) {
    uint32_t chunk = 0;
    uint32_t scale = 1;
    for (int n = 0; n < 9 && i < text.count; ++n, ++i) {
      chunk = chunk * 10 + static_cast<uint32_t>(text.digits[i] - '0');
      scale *= 10;
    }
    a.multiply_small(scale, chunk);
  }
  BigInt b(1);
  int64_t twos = text.exponent;
  if (text.exponent >= 0) a.multiply_pow5(static_cast<int>(text.exponent));
  else b.multiply_pow5(static_cast<int>(-text.exponent));

  int shift_a = 0;
  int shift_b = 0;
  double ratio = a.leading_double(shift_a) / b.leading_double(shift_b);
  int ratio_exponent = 0;
  double fraction = std::frexp(ratio, &ratio_exponent);
  int64_t power = ratio_exponent + shift_a - shift_b + twos;
  double guess;
  if (power > 1100) guess = std::numeric_limits<double>::max();
  else if (power < -1100) guess = std::numeric_limits<double>::denorm_min();
  else guess = std::ldexp(fraction, static_cast<int>(power));
  if (std::isinf(guess)) guess = std::numeric_limits<double>::max();
  if (guess == 0.0) guess = std::numeric_limits<double>::denorm_min();

  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  for (;;) {
    Decomposed z = decompose(guess);
    int order = compare_with(a, b, twos, text.dropped_nonzero, z.mantissa, z.exponent);
    if (order == 0) return guess;
    bool odd = (z.mantissa & 1) != 0;
    if (order > 0) {
      int beyond = compare_with(a, b, twos, text.dropped_nonzero, 2 * z.mantissa + 1, z.exponent - 1);
      if (beyond < 0 || (beyond == 0 && !odd)) return guess;
      guess = std::nextafter(guess, kInfinity);
      if (std::isinf(guess)) return guess;
    } else {
      int beyond = z.narrow_below
                       ? compare_with(a, b, twos, text.dropped_nonzero, 4 * z.mantissa - 1, z.exponent - 2)
                       : compare_with(a, b, twos, text.dropped_nonzero, 2 * z.mantissa - 1, z.exponent - 1);
      if (beyond > 0 || (beyond == 0 && !odd)) return guess;
      guess = std::nextafter(guess, 0.0);
      if (guess == 0.0) return guess;
    }
  }
}

double to_double(const DecimalText& text) {
  if (text.count == 0) return 0.0;
  int64_t magnitude = text.count + text.exponent;  // value < 10^magnitude
  if (magnitude > 310) return std::numeric_limits<double>::infinity();
  if (magnitude < -324) return 0.0;
  if (!text.dropped_nonzero && text.count <= 15) {
    // Exact operands and one rounded operation give the correctly rounded result.
    uint64_t digits = 0;
    for (int i = 0; i < text.count; ++i) digits = digits * 10 + static_cast<uint64_t>(text.digits[i] - '0');
    double value = static_cast<double>(digits);
    int64_t exponent = text.exponent;
    if (exponent < 0 && exponent >= -kMaxExactPowerOfTen) return value / kExactPowersOfTen[-exponent];
    if (exponent >= 0 && exponent <= kMaxExactPowerOfTen) return value * kExactPowersOfTen[exponent];
    int slack = 15 - text.count;  // digits * 10^slack is still exact
    if (exponent > 0 && exponent <= kMaxExactPowerOfTen + slack) {
      return value * kExactPowersOfTen[slack] * kExactPowersOfTen[exponent - slack];
    }
  }
  return round_exactly(text);
}

}  // namespace

double text_to_float(const char* start, const char* end, int shift, std::size_t& leftover) {
  if (end < start) end = start;
  double short_value = 0.0;
  if (shift == 0 && exact_decimal_to_float(start, end, short_value)) {
    leftover = 0;
    return short_value;
  }
  const char* p = start;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  double special = 0.0;
  if (const char* after = match_special(p, end, negative, special)) {
    leftover = static_cast<std::size_t>(end - after);
    return special;
  }

  DecimalText text;
  int64_t digits_seen = 0;
  auto take_digit = [&text](char c, bool in_fraction) {
    if (text.count == 0 && c == '0') {
      if (in_fraction) --text.exponent;
      return;
    }
    if (text.count < kMaxKeptDigits) {
      text.digits[text.count++] = c;
      if (in_fraction) --text.exponent;
    } else {
      if (c != '0') text.dropped_nonzero = true;
      if (!in_fraction) ++text.exponent;
    }
  };
  for (; p < end && is_digit(*p); ++p, ++digits_seen) take_digit(*p, false);
  if (p < end && *p == '.') {
    ++p;
    for (; p < end && is_digit(*p); ++p, ++digits_seen) take_digit(*p, true);
  }
  if (digits_seen == 0) {
    leftover = static_cast<std::size_t>(end - start);
    return 0.0;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    bool exponent_negative = false;
    if (q < end && (*q == '+' || *q == '-')) {
      exponent_negative = *q == '-';
      ++q;
    }
    if (q < end && is_digit(*q)) {
      // Saturating: an exponent past any double's range only needs to stay past it.
      int64_t written = 0;
      for (; q < end && is_digit(*q); ++q) written = std::min(written * 10 + (*q - '0'), kExponentCap);
      text.exponent += exponent_negative ? -written : written;
      p = q;
    }
  }
  leftover = static_cast<std::size_t>(end - p);
  while (text.count > 0 && text.digits[text.count - 1] == '0') {
    --text.count;
    ++text.exponent;
  }
  text.exponent += shift;
  double magnitude = to_double(text);
  return negative ? -magnitude : magnitude;
}

bool float_syntax_q(const uint8_t* start, const uint8_t* end) {
  if (end - start > max_float_text) return false;
  int state = 0;
  for (const uint8_t* p = start; p < end; ++p) state = float_machine[state][float_class(*p)];
  return float_machine[state][6] != 10;
}

}  // namespace kiv::dtoa

namespace kiv::float_ {

bool pretty_print_q = true;

namespace {

class TextBuilder {
 public:
  explicit TextBuilder(FloatText& out) : out_(out) { out_.length = 0; }
  void put(char c) { out_.chars[out_.length++] = c; }
  void put(std::string_view text) {
    for (char c : text) put(c);
  }
  void put_zeros(int count) {
    for (int i = 0; i < count; ++i) put('0');
  }
  void put_int(int value) {
    if (value < 0) {
      put('-');
      value = -value;
    }
    char reversed[12];
    int count = 0;
    do {
      reversed[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) put(reversed[--count]);
  }

 private:
  FloatText& out_;
};

}  // namespace

FloatText form_into(double value, int ndigits, bool point_flag) {
  dtoa::Digits digits = dtoa::float_to_text(value, ndigits, point_flag);
  if (digits.decpt == dtoa::kDecptSpecial || digits.decpt == dtoa::kDecptZero) return digits.text;
  std::string_view d = digits.text.view();
  int n = static_cast<int>(d.size());
  int k = digits.decpt;
  FloatText out;
  TextBuilder text(out);
  if (digits.negative) text.put('-');
  if (k >= 18 || k < -6) {
    text.put(d[0]);
    if (n > 1) {
      text.put('.');
      text.put(d.substr(1));
    } else if (point_flag) {
      text.put(".0");
    }
    text.put('e');
    text.put_int(k - 1);
  } else if (k < 1) {
    text.put("0.");
    text.put_zeros(-k);
    text.put(d);
  } else {
    text.put(d.substr(0, std::min(n, k)));
    text.put_zeros(k - n);
    if (n > k) {
      text.put('.');
      text.put(d.substr(k));
    } else if (point_flag) {
      text.put(".0");
    }
  }
  return out;
}

namespace {

constexpr double kNearZero = 2.220446049250313e-16;  // 2^-52

// The text of printf's "%.<precision>g" in the C locale, rounded exactly (ties to even).
FloatText general_format(double value, int precision) {
  dtoa::Digits digits = dtoa::float_to_text(value, precision, false);
  if (digits.decpt == dtoa::kDecptSpecial || digits.decpt == dtoa::kDecptZero) return digits.text;
  std::string_view d = digits.text.view();
  int n = static_cast<int>(d.size());
  int exponent = digits.decpt - 1;
  FloatText out;
  TextBuilder text(out);
  if (digits.negative) text.put('-');
  if (exponent < -4 || exponent >= precision) {
    text.put(d[0]);
    if (n > 1) {
      text.put('.');
      text.put(d.substr(1));
    }
    text.put('e');
    text.put(exponent < 0 ? '-' : '+');
    int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) text.put('0');
    text.put_int(magnitude);
  } else if (digits.decpt <= 0) {
    text.put("0.");
    text.put_zeros(-digits.decpt);
    text.put(d);
  } else {
    text.put(d.substr(0, std::min(n, digits.decpt)));
    text.put_zeros(digits.decpt - n);
    if (n > digits.decpt) {
      text.put('.');
      text.put(d.substr(digits.decpt));
    }
  }
  return out;
}

int precision_of(TextKind kind) {
  switch (kind) {
    case TextKind::f32_item:
    case TextKind::f32_percent:
    case TextKind::point:
      return 7;
    case TextKind::float_:
      return 16;
    case TextKind::percent:
      return 13;
    case TextKind::time_seconds:
      return 6;
  }
  return 16;
}

// Long texts that end in "01" or "99" just before the end (or the exponent) carry binary noise.
bool looks_noisy(std::string_view text) {
  std::size_t e = text.find('e');
  std::string_view mantissa = e == std::string_view::npos ? text : text.substr(0, e);
  bool long_text = (text.size() > 16 && text[0] != '0') || (text[0] == '0' && text.size() > 17) ||
                   (e != std::string_view::npos && mantissa.size() > 16);
  if (!long_text || mantissa.size() < 2) return false;
  std::string_view tail = mantissa.substr(mantissa.size() - 2);
  return tail == "01" || tail == "99";
}

FloatText format_for(double value, TextKind kind, bool noise_retry) {
  if (noise_retry) {
    bool short_kind = kind == TextKind::f32_item || kind == TextKind::time_seconds || kind == TextKind::point;
    return general_format(value, short_kind ? 5 : 14);
  }
  if (kind == TextKind::time_seconds) return form_into(value, 6, false);
  return general_format(value, precision_of(kind));
}

// "e+020" and "e-05" become "e20" and "e-5".
FloatText without_exponent_padding(const FloatText& in) {
  std::string_view text = in.view();
  std::size_t e = text.find('e');
  if (e == std::string_view::npos) return in;
  FloatText out;
  TextBuilder builder(out);
  builder.put(text.substr(0, e + 1));
  std::size_t i = e + 1;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') builder.put('-');
    ++i;
  }
  while (i + 1 < text.size() && text[i] == '0') ++i;
  builder.put(text.substr(i));
  return out;
}

FloatText with_suffix(const FloatText& in, TextKind kind) {
  std::string_view text = in.view();
  FloatText out;
  TextBuilder builder(out);
  if (kind == TextKind::f32_percent || kind == TextKind::percent) {
    builder.put(text);
    builder.put('%');
  } else if ((kind == TextKind::f32_item || kind == TextKind::float_) && text.find('.') == std::string_view::npos) {
    std::size_t e = text.find('e');
    builder.put(text.substr(0, e));
    builder.put(".0");
    if (e != std::string_view::npos) builder.put(text.substr(e));
  } else {
    builder.put(text);
  }
  return out;
}

}  // namespace

FloatText to_text(double value, TextKind kind, bool pretty) {
  FloatText out;
  TextBuilder builder(out);
  if (std::isnan(value)) {
    builder.put("1.#NaN");
    return out;
  }
  if (std::isinf(value)) {
    builder.put(value < 0 ? "-1.#INF" : "1.#INF");
    return out;
  }
  if (pretty && std::fabs(value) < kNearZero) {
    bool percent = kind == TextKind::f32_percent || kind == TextKind::percent;
    builder.put(percent ? "0%" : kind == TextKind::point ? "0" : "0.0");
    return out;
  }
  FloatText text = format_for(value, kind, false);
  if (pretty && looks_noisy(text.view())) text = format_for(value, kind, true);
  return with_suffix(without_exponent_padding(text), kind);
}

}  // namespace kiv::float_
