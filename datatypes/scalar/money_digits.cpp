/*
 * Works out exact decimal sums, products and quotients one digit at a time, the way they are done
 * on paper. An amount is in effect a whole number of hundred-thousandths: addition and subtraction
 * need no scaling, while multiplication and division must correct by 5 digits. Those two widen
 * into the 32-digit work buffer, compute there, and narrow back into the caller's amount after a
 * range check. Signs are not handled here, so the caller picks between adding and subtracting and
 * passes the larger magnitude first when subtracting.
 */
#include "datatypes/scalar/money_digits.h"

namespace kiv::money {

// --- digit arrays ---------------------------------------------------------------------------------

int get_digit(const uint8_t* digits, int n) {
  // Two digit numbers share a byte, the odd one in the high nibble: digits 3 and 4 both give index
  // 1, and digit 3 is its upper half.
  uint8_t byte = digits[(n - 1) / 2];
  return (n & 1) ? byte >> 4 : byte & 0x0F;
}

void set_digit(uint8_t* digits, int n, int d) {
  uint8_t& byte = digits[(n - 1) / 2];
  // The neighbouring digit is kept by the mask; d must be 0 to 9, since nothing trims it here.
  byte = (n & 1) ? static_cast<uint8_t>((byte & 0x0F) | d << 4) : static_cast<uint8_t>((byte & 0xF0) | d);
}

bool digits_zero_q(const uint8_t* digits, int bytes) {
  for (int i = 0; i < bytes; ++i)
    if (digits[i]) return false;
  return true;
}

int compare_digits(const uint8_t* a, const uint8_t* b, int bytes) {
  for (int i = 0; i < bytes; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

void shift_digits_left(uint8_t* digits, int bytes, int n) {
  int count = bytes * 2;
  // Runs upward because the shift is in place: each source digit lies to the right and must be
  // read before it is overwritten.
  for (int i = 1; i <= count; ++i) set_digit(digits, i, i + n <= count ? get_digit(digits, i + n) : 0);
}

void shift_digits_right(uint8_t* digits, int bytes, int n) {
  int count = bytes * 2;
  // Runs downward for the mirrored reason: the sources lie to the left.
  for (int i = count; i >= 1; --i) set_digit(digits, i, i - n >= 1 ? get_digit(digits, i - n) : 0);
}

int significant_digits(const uint8_t* digits, int bytes) {
  int count = bytes * 2;
  // Stops short of the last digit, so an all-zero array still counts as one digit.
  for (int i = 1; i < count; ++i)
    if (get_digit(digits, i)) return count - i + 1;
  return 1;
}

int add_digits(uint8_t* a, const uint8_t* b, int bytes) {
  int carry = 0;
  for (int i = bytes * 2; i >= 1; --i) {
    int sum = get_digit(a, i) + get_digit(b, i) + carry;
    carry = sum >= 10;
    set_digit(a, i, carry ? sum - 10 : sum);
  }
  return carry;
}

void subtract_digits(uint8_t* a, const uint8_t* b, int bytes) {
  int borrow = 0;
  for (int i = bytes * 2; i >= 1; --i) {
    int difference = get_digit(a, i) - get_digit(b, i) - borrow;
    borrow = difference < 0;
    set_digit(a, i, borrow ? difference + 10 : difference);
  }
}

Work widen(const Amount& a) {
  Work w{};
  for (int i = 0; i < amount_bytes; ++i) w[work_bytes - amount_bytes + i] = a[i];
  return w;
}

bool narrow(const Work& w, Amount& out) {
  if (!digits_zero_q(w.data(), work_bytes - amount_bytes)) return false;
  for (int i = 0; i < amount_bytes; ++i) out[i] = w[work_bytes - amount_bytes + i];
  return true;
}

// --- amounts --------------------------------------------------------------------------------------

namespace {

// Long division by repeated subtraction: one quotient digit per dividend digit, the remainder always below
// ten divisors, so both fit in the work buffer.
void long_divide(const Work& dividend, const Amount& divisor, Work& quotient, Work& rest) {
  Work b = widen(divisor);
  quotient = {};
  rest = {};
  // Starts at the first nonzero digit of the dividend: three significant digits start at k = 30. A
  // zero dividend still makes one pass, at k = 32.
  for (int k = work_digits - significant_digits(dividend.data(), work_bytes) + 1; k <= work_digits; ++k) {
    shift_digits_left(rest.data(), work_bytes, 1);
    set_digit(rest.data(), work_digits, get_digit(dividend.data(), k));
    int q = 0;
    // The rest was below b before a digit was appended, so at most 9 subtractions happen and q
    // stays a single digit. A zero b would never leave this loop, hence the check in
    // divide_amounts.
    while (compare_digits(rest.data(), b.data(), work_bytes) >= 0) {
      subtract_digits(rest.data(), b.data(), work_bytes);
      ++q;
    }
    shift_digits_left(quotient.data(), work_bytes, 1);
    set_digit(quotient.data(), work_digits, q);
  }
}

// A truncated product or quotient must keep a digit and fit 17 integral digits.
DigitStatus store_truncated(const Work& w, Amount& out) {
  if (digits_zero_q(w.data(), work_bytes) || !narrow(w, out)) return DigitStatus::overflow;
  return DigitStatus::ok;
}

}  // namespace

DigitStatus add_amounts(Amount& a, const Amount& b) {
  // Adds into a copy, so that `a` keeps its value on overflow.
  Amount sum = a;
  if (add_digits(sum.data(), b.data(), amount_bytes)) return DigitStatus::overflow;
  a = sum;
  return DigitStatus::ok;
}

void subtract_amounts(Amount& a, const Amount& b) { subtract_digits(a.data(), b.data(), amount_bytes); }

DigitStatus multiply_amounts(Amount& a, const Amount& b) {
  int sig_a = significant_digits(a.data(), amount_bytes);
  int sig_b = significant_digits(b.data(), amount_bytes);
  // The product has at least sig_a + sig_b - 1 digits, 10 of them fractional: past 28 it cannot fit.
  if (sig_a + sig_b > 28) return DigitStatus::overflow;
  Work product{};
  for (int j = amount_digits; j > amount_digits - sig_b; --j) {
    int db = get_digit(b.data(), j);
    if (!db) continue;
    int carry = 0;
    // The column where this row starts: the last digit of b starts at 32, the one before it at 31.
    int k = work_digits - (amount_digits - j);
    for (int i = amount_digits; i > amount_digits - sig_a; --i, --k) {
      // At most 9 + 81 + 9 = 99, so the carry stays one digit.
      int sum = get_digit(product.data(), k) + get_digit(a.data(), i) * db + carry;
      set_digit(product.data(), k, sum % 10);
      carry = sum / 10;
    }
    for (; carry; --k) {
      int sum = get_digit(product.data(), k) + carry;
      set_digit(product.data(), k, sum % 10);
      carry = sum / 10;
    }
  }
  // Both factors carry 5 fractional digits, so the raw product has 10. 1.5 times 2 is 150000 *
  // 200000 = 30000000000; dropping 5 digits leaves 300000, which is 3.00000.
  shift_digits_right(product.data(), work_bytes, fraction_digits);
  return store_truncated(product, a);
}

DigitStatus divide_amounts(Amount& a, const Amount& b, bool remainder) {
  if (digits_zero_q(b.data(), amount_bytes)) return DigitStatus::zero_divide;
  if (digits_zero_q(a.data(), amount_bytes)) return DigitStatus::ok;
  Work dividend = widen(a);
  // A plain quotient keeps 5 fractional digits: the dividend moves 5 places up first.
  if (!remainder) shift_digits_left(dividend.data(), work_bytes, fraction_digits);
  Work quotient, rest;
  long_divide(dividend, b, quotient, rest);
  if (remainder) {
    narrow(rest, a);  // below the divisor, so it fits
    return DigitStatus::ok;
  }
  return store_truncated(quotient, a);
}

Work whole_quotient(const Amount& a, const Amount& b) {
  Work quotient, rest;
  // The two scales cancel, so the quotient is a plain integer ending at digit 32, not an amount
  // with fractional digits.
  long_divide(widen(a), b, quotient, rest);
  return quotient;
}

Amount amount_of_units(uint64_t units) {
  Amount a{};
  // Fills leftward from digit 17, the units place, leaving the 5 fractional digits zero.
  for (int n = integral_digits; units && n >= 1; --n, units /= 10) set_digit(a.data(), n, static_cast<int>(units % 10));
  return a;
}

uint64_t integral_part(const Amount& a) {
  uint64_t v = 0;
  for (int n = 1; n <= integral_digits; ++n) v = v * 10 + static_cast<uint64_t>(get_digit(a.data(), n));
  return v;
}

}  // namespace kiv::money
