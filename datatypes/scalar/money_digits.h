#pragma once
// The packed decimal digits under money!: helpers on arrays of binary-coded decimal digits and the exact
// arithmetic on amounts, without floating point.
//
// Invariants:
// - A digit array holds two decimal digits per byte, the most significant first: digit 1 is the high nibble
//   of byte 0. Digit numbers are 1-based, as the layout counts them.
// - An amount is 22 digits (11 bytes): 17 integral digits, then 5 fractional ones; it is a magnitude, the
//   sign lives in the cell. Amounts of equal length compare as their bytes do.
// - Products and quotients are formed in one 32-digit (16-byte) work buffer and truncated, never rounded,
//   to 5 fractional digits.
// - Nothing here raises: the arithmetic reports overflow (also a product or quotient truncated to zero)
//   and a zero divisor through DigitStatus, and the datatype raises its errors.

#include <array>
#include <cstdint>

namespace kiv::money {

inline constexpr int amount_bytes = 11;
inline constexpr int amount_digits = amount_bytes * 2;                  // 22
inline constexpr int fraction_digits = 5;
inline constexpr int integral_digits = amount_digits - fraction_digits;  // 17
inline constexpr int work_bytes = 16;
inline constexpr int work_digits = work_bytes * 2;                      // 32

using Amount = std::array<uint8_t, amount_bytes>;
using Work = std::array<uint8_t, work_bytes>;

// --- digit arrays ---------------------------------------------------------------------------------

int get_digit(const uint8_t* digits, int n);
void set_digit(uint8_t* digits, int n, int d);
bool digits_zero_q(const uint8_t* digits, int bytes);
// -1, 0 or 1, as the magnitudes compare.
int compare_digits(const uint8_t* a, const uint8_t* b, int bytes);
// Multiply or divide by 10^n (truncating); digits shifted out are lost.
void shift_digits_left(uint8_t* digits, int bytes, int n);
void shift_digits_right(uint8_t* digits, int bytes, int n);
// The digit count less the leading zeros, at least 1.
int significant_digits(const uint8_t* digits, int bytes);
// a += b; answers the carry out of digit 1.
int add_digits(uint8_t* a, const uint8_t* b, int bytes);
// a -= b where a >= b.
void subtract_digits(uint8_t* a, const uint8_t* b, int bytes);

// An amount placed in the low digits of a work buffer, and back (false when the work buffer's value has more
// than 22 digits).
Work widen(const Amount& a);
bool narrow(const Work& w, Amount& out);

// --- amounts --------------------------------------------------------------------------------------

enum class DigitStatus { ok, overflow, zero_divide };

// Magnitudes; the result replaces `a`.
DigitStatus add_amounts(Amount& a, const Amount& b);
// Requires a >= b.
void subtract_amounts(Amount& a, const Amount& b);
// The product truncated to 5 fractional digits; overflow past 17 integral digits or for a product that
// truncates to zero.
DigitStatus multiply_amounts(Amount& a, const Amount& b);
// The quotient truncated to 5 fractional digits (overflow past 17 integral digits, or zero), or with
// `remainder` what is left of a after taking whole multiples of b. A zero a gives zero.
DigitStatus divide_amounts(Amount& a, const Amount& b, bool remainder);
// How many whole times b goes into a (b not zero), as a work buffer.
Work whole_quotient(const Amount& a, const Amount& b);

// The amount of an integer magnitude (at most 10 digits).
Amount amount_of_units(uint64_t units);
// The integral part as an integer (at most 17 digits).
uint64_t integral_part(const Amount& a);

}  // namespace kiv::money
