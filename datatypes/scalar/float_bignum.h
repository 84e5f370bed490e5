#pragma once
// Unsigned big integers of fixed capacity for exact decimal <-> binary conversion.
//
// Invariants:
// - A value is `used` little-endian 32-bit words with no zero word on top (zero has used = 0).
// - The capacity (kWords) covers every number the float conversions build: the largest is a
//   800-digit decimal mantissa scaled by 2^1076, or 5^1124 times a 54-bit midpoint, both below
//   4,000 bits. Growing past the capacity is a program fault and ends the program.
// - Nothing here allocates: numbers live on the caller's stack.

#include <cstdint>

namespace kiv::dtoa {

class BigInt {
 public:
  static constexpr int kWords = 140;

  BigInt() = default;
  explicit BigInt(uint64_t value) { assign(value); }
  // Copies only the words in use: most numbers are far below the capacity.
  BigInt(const BigInt& other) { *this = other; }
  BigInt& operator=(const BigInt& other);

  void assign(uint64_t value);
  bool is_zero() const { return used_ == 0; }
  int bit_length() const;

  void multiply_small(uint32_t factor, uint32_t addend = 0);
  void multiply_u64(uint64_t factor);
  void multiply_pow5(int exponent);
  void multiply_pow10(int exponent) {
    multiply_pow5(exponent);
    shift_left(exponent);
  }
  void shift_left(int bits);
  void add(const BigInt& other);
  // Requires *this >= other.
  void subtract(const BigInt& other);

  // The quotient of *this / divisor, which must be below 2^32 (the digit loops keep it below 10);
  // *this becomes the remainder.
  uint32_t divide_small_quotient(const BigInt& divisor);

  // The top 64 bits as a double, with the bit count below them in `shift`: value ~ lead * 2^shift.
  double leading_double(int& shift) const;

  friend int compare(const BigInt& a, const BigInt& b);
  // Compares a + b with c without building the sum in the caller.
  friend int compare_sum(const BigInt& a, const BigInt& b, const BigInt& c);

 private:
  void grow_to(int words);
  void trim();
  void subtract_multiple(const BigInt& other, uint32_t factor);

  int used_ = 0;
  uint32_t words_[kWords];
};

int compare(const BigInt& a, const BigInt& b);
int compare_sum(const BigInt& a, const BigInt& b, const BigInt& c);

}  // namespace kiv::dtoa
