/*
 * Converts bytes to base 2, 16, 58 and 64 text and back. Encoders write into the caller's room and
 * answer the position after their last character. For the way back, decode allocates what
 * decode_room asks for, and decode_into wraps the text in a Reader and passes it to the decoder of
 * that base; a negative count from there becomes no_node. The decoders do not check the room they
 * write into, so a change to one of them must keep decode_room an upper bound.
 */
#include "core/cell_access.h"
#include "datatypes/series/base_codecs.h"

#include <array>
#include <vector>

#include "core/error.h"
#include "core/memory.h"
#include "datatypes/series/string.h"

namespace kiv::binary {

namespace {

constexpr char alphabet_16[] = "0123456789ABCDEF";
constexpr char alphabet_58[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr char alphabet_64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decode-table entries beside the digit values.
constexpr uint8_t skip = 64;
// Both markers lie above 63, the highest digit value, so one table entry can hold either a digit
// or a marker.
constexpr uint8_t invalid = 128;

// White space that the base-58 and base-64 texts may hold between digits.
constexpr bool skipped_char(uint32_t c) { return c == 8 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32 || c == '\''; }

// Inverts an alphabet at compile time. N includes the literal's closing zero byte, hence i + 1 <
// N. The table covers codes below 128, so users must test the range before indexing.
template <size_t N>
constexpr std::array<uint8_t, 128> decode_table(const char (&alphabet)[N]) {
  std::array<uint8_t, 128> t{};
  for (uint32_t c = 0; c < 128; ++c) t[c] = skipped_char(c) ? skip : invalid;
  for (uint32_t i = 0; i + 1 < N; ++i) t[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
  return t;
}

constexpr std::array<uint8_t, 128> table_58 = decode_table(alphabet_58);
constexpr std::array<uint8_t, 128> table_64 = decode_table(alphabet_64);

constexpr int hex_value(uint32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return -1;
}

// Five base-58 digits per limb pass: 58^5 < 2^30, so a remainder shifted by 32 bits fits 64 bits.
constexpr uint32_t digits_per_limb = 5;
// Indexed by the number of digits in a group; the last group of a text may have fewer than five.
constexpr uint64_t power_58[digits_per_limb + 1] = {1, 58, 58 * 58, 58 * 58 * 58, 58ull * 58 * 58 * 58,
                                                   58ull * 58 * 58 * 58 * 58};

// Reads code points one by one and leaves out ";" comments (up to and including the next line feed).
class Reader {
 public:
  // The decoders take a Reader by value, so each advances its own copy. n counts characters, and
  // the end is n * unit bytes on.
  Reader(const uint8_t* p, uint32_t n, uint32_t unit) : p_(p), end_(p + static_cast<size_t>(n) * unit), unit_(unit) {}
  // The next code point outside comments; false at the end.
  bool next(uint32_t& c) {
    while (p_ < end_) {
      c = string::get_char(p_, unit_);
      p_ += unit_;
      if (in_comment_) {
        if (c == '\n') in_comment_ = false;
        continue;
      }
      if (c == ';') {
        in_comment_ = true;
        continue;
      }
      return true;
    }
    // A comment with no line feed runs to the end of the text and is no error.
    return false;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
  uint32_t unit_;
  bool in_comment_ = false;
};

int64_t decode_base2(Reader in, uint8_t* out) {
  uint8_t* start = out;
  uint32_t bits = 0, count = 0, c;
  while (in.next(c)) {
    // Every code up to 32 is passed over here, without the tables that base 58 and 64 use.
    if (c <= 32) continue;
    if (c != '0' && c != '1') return -1;
    // Earlier digits move up, so the first is the highest bit: 01000001 gives 65.
    bits = (bits << 1) | (c - '0');
    if (++count == 8) {
      *out++ = static_cast<uint8_t>(bits);
      bits = count = 0;
    }
  }
  if (count != 0) return -1;
  return out - start;
}

int64_t decode_base16(Reader in, uint8_t* out) {
  uint8_t* start = out;
  uint32_t accumulator = 0, count = 0, c;
  while (in.next(c)) {
    if (c <= 32) continue;
    int v = c < 128 ? hex_value(c) : -1;
    if (v < 0) return -1;
    // The first digit becomes the high half: 4 then 1 gives 65.
    accumulator = (accumulator << 4) | static_cast<uint32_t>(v);
    if (++count == 2) {
      *out++ = static_cast<uint8_t>(accumulator);
      accumulator = count = 0;
    }
  }
  if (count != 0) return -1;
  return out - start;
}

// The bytes of a partial base-64 group of 2 or 3 characters (1 or 2 bytes); false for 1 character.
bool finish_group_64(uint32_t accumulator, uint32_t pending, uint8_t*& out) {
  // Three characters carry 18 bits and give two bytes, two carry 12 bits and give one; the low 2
  // or 4 bits are not written. QUI gives 65 and 66. Nothing pending succeeds without output.
  if (pending == 3) {
    *out++ = static_cast<uint8_t>(accumulator >> 10);
    *out++ = static_cast<uint8_t>(accumulator >> 2);
  } else if (pending == 2) {
    *out++ = static_cast<uint8_t>(accumulator >> 4);
  } else if (pending == 1) {
    return false;
  }
  return true;
}

int64_t decode_base64(Reader in, uint8_t* out) {
  uint8_t* start = out;
  uint32_t accumulator = 0, pending = 0, c;
  while (in.next(c)) {
    if (c == '=') {
      // Padding needs an open group of at least two characters, so "=" at the start or straight
      // after a complete group is invalid.
      if (pending < 2 || !finish_group_64(accumulator, pending, out)) return -1;
      // Only more padding, white space and comments may follow: later groups would be lost.
      while (in.next(c)) {
        if (c != '=' && !(c < 128 && table_64[c] == skip)) return -1;
      }
      return out - start;
    }
    uint8_t v = c < 128 ? table_64[c] : invalid;
    if (v == skip) continue;
    if (v == invalid) return -1;
    // Four characters fill 24 bits, which leave as three bytes before the accumulator starts
    // again.
    accumulator = (accumulator << 6) | v;
    if (++pending == 4) {
      *out++ = static_cast<uint8_t>(accumulator >> 16);
      *out++ = static_cast<uint8_t>(accumulator >> 8);
      *out++ = static_cast<uint8_t>(accumulator);
      accumulator = pending = 0;
    }
  }
  if (!finish_group_64(accumulator, pending, out)) return -1;
  return out - start;
}

int64_t decode_base58(Reader in, uint8_t* out) {
  std::vector<uint8_t> digits;
  uint32_t c;
  while (in.next(c)) {
    uint8_t v = c < 128 ? table_58[c] : invalid;
    if (v == skip) continue;
    if (v == invalid) return -1;
    digits.push_back(v);
  }
  // Leading "1" characters are zero digits and would vanish in the number, so each is counted and
  // written back as a zero byte: 112 gives 0, 0, 1.
  size_t zeros = 0;
  while (zeros < digits.size() && digits[zeros] == 0) ++zeros;
  // The number as little-endian 32-bit limbs, growing by one multiply-add per group of digits.
  std::vector<uint32_t> limbs;
  for (size_t i = zeros; i < digits.size();) {
    size_t k = std::min<size_t>(digits_per_limb, digits.size() - i);
    // Starts as the value of the digit group, which the loop below adds while it multiplies the
    // existing number by 58^k.
    uint64_t carry = 0;
    for (size_t j = 0; j < k; ++j) carry = carry * 58 + digits[i + j];
    i += k;
    uint64_t multiplier = power_58[k];
    for (uint32_t& limb : limbs) {
      // The 64-bit multiplier keeps the product whole: a limb below 2^32 times at most 58^5, plus
      // the carry, stays under 2^62.
      uint64_t v = limb * multiplier + carry;
      limb = static_cast<uint32_t>(v);
      carry = v >> 32;
    }
    if (carry) limbs.push_back(static_cast<uint32_t>(carry));
  }
  uint8_t* start = out;
  for (size_t i = 0; i < zeros; ++i) *out++ = 0;
  // Zero bytes are dropped only until the first other byte: the number 256 is the limb 00000100 in
  // hex and gives 1, 0.
  bool leading = true;
  for (size_t i = limbs.size(); i-- > 0;) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      auto b = static_cast<uint8_t>(limbs[i] >> shift);
      if (leading && b == 0) continue;
      leading = false;
      *out++ = b;
    }
  }
  return out - start;
}

}  // namespace

// ---- Encoders --------------------------------------------------------------------------------------------

uint8_t* encode_2(uint8_t* destination, const uint8_t* source, uint32_t n) {
  // Writes the highest bit first, eight characters a byte.
  for (uint32_t i = 0; i < n; ++i)
    for (int bit = 7; bit >= 0; --bit) *destination++ = static_cast<uint8_t>((source[i] >> bit) & 1 ? '1' : '0');
  return destination;
}

uint8_t* encode_16(uint8_t* destination, const uint8_t* source, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    *destination++ = static_cast<uint8_t>(alphabet_16[source[i] >> 4]);
    *destination++ = static_cast<uint8_t>(alphabet_16[source[i] & 15]);
  }
  return destination;
}

uint8_t* encode_64(uint8_t* destination, const uint8_t* source, uint32_t n) {
  uint32_t i = 0;
  // Whole groups of three bytes are read as four 6-bit digits from the top: 77, 97, 110 gives
  // TWFu.
  for (; i + 3 <= n; i += 3) {
    uint32_t group = static_cast<uint32_t>(source[i]) << 16 | static_cast<uint32_t>(source[i + 1]) << 8 | source[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) *destination++ = static_cast<uint8_t>(alphabet_64[(group >> shift) & 63]);
  }
  uint32_t left = n - i;
  if (left == 0) return destination;
  // The missing bytes count as zero bits, and source[i + 1] is read only if it exists. The byte 77
  // alone gives TQ==.
  uint32_t group = static_cast<uint32_t>(source[i]) << 16 | (left == 2 ? static_cast<uint32_t>(source[i + 1]) << 8 : 0);
  *destination++ = static_cast<uint8_t>(alphabet_64[group >> 18]);
  *destination++ = static_cast<uint8_t>(alphabet_64[(group >> 12) & 63]);
  *destination++ = left == 2 ? static_cast<uint8_t>(alphabet_64[(group >> 6) & 63]) : '=';
  *destination++ = '=';
  return destination;
}

uint8_t* encode_58(uint8_t* destination, const uint8_t* source, uint32_t n) {
  // Zero bytes at the front add nothing to the number, so each becomes a "1", the counterpart of
  // the zero count in decode_base58.
  uint32_t zeros = 0;
  while (zeros < n && source[zeros] == 0) ++zeros;
  for (uint32_t i = 0; i < zeros; ++i) *destination++ = '1';
  // The rest as big-endian 32-bit limbs (the first one partial), divided by 58^5 pass after pass.
  uint32_t rest = n - zeros;
  std::vector<uint32_t> limbs((rest + 3) / 4, 0);
  // Putting the short limb first lets the last limb end on the last byte: five bytes make limbs of
  // 1 and 4 bytes.
  uint32_t first_bytes = rest % 4 == 0 ? 4 : rest % 4;
  for (uint32_t i = 0, limb = 0, in_limb = 0; i < rest; ++i) {
    limbs[limb] = limbs[limb] << 8 | source[zeros + i];
    if (++in_limb == (limb == 0 ? first_bytes : 4)) {
      ++limb;
      in_limb = 0;
    }
  }
  std::vector<uint8_t> digits;  // least significant first
  size_t start = 0;
  while (start < limbs.size() && limbs[start] == 0) ++start;
  while (start < limbs.size()) {
    uint64_t remainder = 0;
    for (size_t i = start; i < limbs.size(); ++i) {
      // The remainder is below 58^5 and so below 2^30: the shifted value fits 64 bits and the
      // quotient fits one limb.
      uint64_t v = remainder << 32 | limbs[i];
      limbs[i] = static_cast<uint32_t>(v / power_58[digits_per_limb]);
      remainder = v % power_58[digits_per_limb];
    }
    while (start < limbs.size() && limbs[start] == 0) ++start;
    // A pass always gives five digits, lowest first, so the final pass can leave zeros on top that
    // have to be removed. The byte 58 gives 0, 1, 0, 0, 0, which ends as the text 21.
    for (uint32_t k = 0; k < digits_per_limb; ++k) {
      digits.push_back(static_cast<uint8_t>(remainder % 58));
      remainder /= 58;
    }
  }
  while (!digits.empty() && digits.back() == 0) digits.pop_back();
  for (size_t i = digits.size(); i-- > 0;) *destination++ = static_cast<uint8_t>(alphabet_58[digits[i]]);
  return destination;
}

// ---- Decoders --------------------------------------------------------------------------------------------

uint64_t decode_room(int32_t base, uint32_t n) {
  // Upper bounds, since skipped characters only lower the need. A base-58 digit is worth less than
  // a byte, so one byte per character is enough.
  switch (base) {
    case 2: return n / 8;
    case 16: return n == 0 ? 1 : n / 2;
    case 58: return n;
    case 64: return (static_cast<uint64_t>(n) + 3) * 3 / 4;
    default: return 0;
  }
}

int64_t decode_into(int32_t base, const uint8_t* source, uint32_t n, uint32_t unit, uint8_t* out) {
  Reader in(source, n, unit);
  switch (base) {
    case 2: return decode_base2(in, out);
    case 16: return decode_base16(in, out);
    case 58: return decode_base58(in, out);
    case 64: return decode_base64(in, out);
    default: return -1;
  }
}

Node decode(int32_t base, const Cell& text) {
  uint32_t n = string::length(text);
  uint64_t room = decode_room(base, n);
  // Must precede the cast below, which would otherwise wrap a large room to a small one.
  if (room > 0xFFFFFFF0u) fire(err::internal_no_memory);
  Node node = memory::alloc_bytes(static_cast<uint32_t>(room));
  // Read only now: the allocation may have moved the text's buffer.
  memory::Buffer* from = string::buffer(text);
  uint32_t unit = from->unit();
  uint32_t head = n == 0 ? 0 : series::head_index(text);
  // The head counts characters; the shift turns it into a byte distance for the string's unit.
  const uint8_t* source = from->head() + (static_cast<size_t>(head) << string::unit_shift(unit));
  memory::Buffer* to = memory::buffer_of(node);
  int64_t written = decode_into(base, source, n, unit, to->data());
  if (written < 0) return no_node;
  // Set only after success; until then the decoded bytes lie past the tail of the new buffer.
  to->tail = static_cast<uint32_t>(written);
  return node;
}

}  // namespace kiv::binary
