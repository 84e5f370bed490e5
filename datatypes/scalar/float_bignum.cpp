/*
 * Schoolbook arithmetic on little-endian 32-bit words, with 64-bit intermediates carrying from one
 * word to the next. Operations that lengthen a number go through grow_to, which clears the new
 * words, and finish with trim, so the comparisons can rely on word counts. Scaling is built from
 * multiplications by small factors and word shifts. Division estimates a quotient in floating
 * point from the leading bits, then corrects it with exact subtraction, leaving the remainder in
 * place.
 */
#include "datatypes/scalar/float_bignum.h"

#include <bit>
#include <cmath>
#include <cstdlib>

namespace kiv::dtoa {

namespace {
constexpr uint32_t kPow5Chunk = 1220703125;  // 5^13, the largest power of five in 32 bits
constexpr int kPow5ChunkExponent = 13;
constexpr uint32_t kSmallPow5[kPow5ChunkExponent] = {1,      5,       25,       125,      625,
                                                       3125,   15625,   78125,    390625,   1953125,
                                                       9765625, 48828125, 244140625};
}  // namespace

void BigInt::grow_to(int words) {
  // The conversions size their numbers in advance; passing the capacity means a broken invariant,
  // and writing on would corrupt the stack.
  if (words > kWords) std::abort();
  // Words above used_ may be uninitialised or left over from a longer value, so they are cleared
  // before they count.
  for (int i = used_; i < words; ++i) words_[i] = 0;
  used_ = words;
}

void BigInt::trim() {
  while (used_ > 0 && words_[used_ - 1] == 0) --used_;
}

BigInt& BigInt::operator=(const BigInt& other) {
  used_ = other.used_;
  for (int i = 0; i < used_; ++i) words_[i] = other.words_[i];
  return *this;
}

void BigInt::assign(uint64_t value) {
  used_ = 0;
  grow_to(2);
  words_[0] = static_cast<uint32_t>(value);
  words_[1] = static_cast<uint32_t>(value >> 32);
  trim();
}

// The top word is nonzero, so its width is exact: 2^32 has two words with 1 on top, giving 32 + 1
// = 33.
int BigInt::bit_length() const {
  if (used_ == 0) return 0;
  return 32 * (used_ - 1) + std::bit_width(words_[used_ - 1]);
}

void BigInt::multiply_small(uint32_t factor, uint32_t addend) {
  uint64_t carry = addend;
  for (int i = 0; i < used_; ++i) {
    // Cannot overflow: (2^32 - 1)^2 plus a carry below 2^32 stays under 2^64.
    uint64_t product = static_cast<uint64_t>(words_[i]) * factor + carry;
    words_[i] = static_cast<uint32_t>(product);
    carry = product >> 32;
  }
  if (carry != 0) {
    grow_to(used_ + 1);
    words_[used_ - 1] = static_cast<uint32_t>(carry);
  }
  // A factor of 0 leaves only zero words, which must go.
  trim();
}

void BigInt::multiply_u64(uint64_t factor) {
  uint32_t low = static_cast<uint32_t>(factor);
  uint32_t high = static_cast<uint32_t>(factor >> 32);
  if (high == 0) {
    multiply_small(low);
    return;
  }
  // The high half needs the original value, so it is copied before multiply_small(low) overwrites
  // it.
  BigInt upper = *this;
  upper.multiply_small(high);
  upper.shift_left(32);
  multiply_small(low);
  add(upper);
}

// Exponent 30 multiplies by 5^13 twice, then by 5^4 = 625. Zero or a negative exponent changes
// nothing.
void BigInt::multiply_pow5(int exponent) {
  for (; exponent >= kPow5ChunkExponent; exponent -= kPow5ChunkExponent) multiply_small(kPow5Chunk);
  if (exponent > 0) multiply_small(kSmallPow5[exponent]);
}

void BigInt::shift_left(int bits) {
  if (used_ == 0 || bits <= 0) return;
  int word_shift = bits / 32;
  int bit_shift = bits % 32;
  int old_used = used_;
  // The extra word takes bits pushed out of the top word, so capacity must allow for it even if
  // trim drops it again.
  grow_to(used_ + word_shift + 1);
  // Runs from the top down because source and target overlap; upwards, words would be overwritten
  // before being read.
  for (int i = old_used - 1; i >= 0; --i) {
    uint64_t wide = static_cast<uint64_t>(words_[i]) << bit_shift;
    words_[i + word_shift + 1] |= static_cast<uint32_t>(wide >> 32);
    words_[i + word_shift] = static_cast<uint32_t>(wide);
  }
  for (int i = 0; i < word_shift; ++i) words_[i] = 0;
  trim();
}

void BigInt::add(const BigInt& other) {
  int longest = used_ > other.used_ ? used_ : other.used_;
  grow_to(longest + 1);
  uint64_t carry = 0;
  for (int i = 0; i < longest + 1; ++i) {
    uint64_t sum = static_cast<uint64_t>(words_[i]) + (i < other.used_ ? other.words_[i] : 0) + carry;
    words_[i] = static_cast<uint32_t>(sum);
    carry = sum >> 32;
  }
  trim();
}

void BigInt::subtract(const BigInt& other) { subtract_multiple(other, 1); }

// Requires *this >= other * factor: the loop stops at used_, so a carry or borrow left at the end
// would be lost.
void BigInt::subtract_multiple(const BigInt& other, uint32_t factor) {
  uint64_t carry = 0;   // from the product
  uint64_t borrow = 0;  // from the subtraction
  for (int i = 0; i < used_; ++i) {
    uint64_t product = (i < other.used_ ? static_cast<uint64_t>(other.words_[i]) * factor : 0) + carry;
    carry = product >> 32;
    // Can reach 2^32 when a borrow joins a full word, hence 64 bits.
    uint64_t take = (product & 0xFFFFFFFFu) + borrow;
    uint64_t word = words_[i];
    borrow = word < take ? 1 : 0;
    words_[i] = static_cast<uint32_t>(word - take);
  }
  trim();
}

uint32_t BigInt::divide_small_quotient(const BigInt& divisor) {
  if (compare(*this, divisor) < 0) return 0;
  int shift_a = 0;
  int shift_b = 0;
  double lead_a = leading_double(shift_a);
  double lead_b = divisor.leading_double(shift_b);
  // The leading-bits ratio is good to a few units in 2^-53; shaving it keeps the estimate at or
  // below the true quotient so that only upward corrections are needed.
  int shift = shift_a - shift_b;  // from 0 to 36 here, as the quotient is below 2^32
  double scale = shift >= 0 && shift < 64 ? static_cast<double>(uint64_t{1} << shift) : std::ldexp(1.0, shift);
  double ratio = lead_a / lead_b * scale * (1.0 - 1e-12);
  // Converting a double beyond the uint32_t range is undefined, so the estimate is capped first.
  uint32_t quotient = ratio >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(ratio);
  if (quotient > 0) subtract_multiple(divisor, quotient);
  // Exact quotients rely on this: 6 / 2 is estimated just below 3 and truncated to 2, leaving
  // remainder 2, and one more subtraction gives 3 and 0.
  while (compare(*this, divisor) >= 0) {
    subtract(divisor);
    ++quotient;
  }
  return quotient;
}

double BigInt::leading_double(int& shift) const {
  int bits = bit_length();
  if (bits <= 64) {
    uint64_t value = 0;
    for (int i = used_ - 1; i >= 0; --i) value = (value << 32) | words_[i];
    shift = 0;
    return static_cast<double>(value);
  }
  shift = bits - 64;
  int word = shift / 32;
  int offset = shift % 32;
  // Bits [shift, shift + 64) span at most three words starting at `word`.
  uint64_t low = words_[word];
  uint64_t mid = word + 1 < used_ ? words_[word + 1] : 0;
  uint64_t high = word + 2 < used_ ? words_[word + 2] : 0;
  // Offset 0 is separate because shifting a 64-bit word by 64 is undefined.
  uint64_t top = offset == 0 ? (low | mid << 32)
                              : (low >> offset) | (mid << (32 - offset)) | (high << (64 - offset));
  return static_cast<double>(top);
}

int compare(const BigInt& a, const BigInt& b) {
  // With no zero words on top, the number with more words is larger.
  if (a.used_ != b.used_) return a.used_ < b.used_ ? -1 : 1;
  for (int i = a.used_ - 1; i >= 0; --i) {
    if (a.words_[i] != b.words_[i]) return a.words_[i] < b.words_[i] ? -1 : 1;
  }
  return 0;
}

int compare_sum(const BigInt& a, const BigInt& b, const BigInt& c) {
  BigInt sum = a;
  sum.add(b);
  return compare(sum, c);
}

}  // namespace kiv::dtoa
