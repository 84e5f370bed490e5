/*
 * Converts text between UTF-8, UTF-16LE and arrays of 1, 2 or 4 byte units, all in plain memory
 * that the caller owns or receives. Single characters are decoded either by a state table or by a
 * hand-written decoder that tells incomplete from invalid input; the bulk UTF-8 loader uses the
 * second and takes runs of ASCII by a faster path. When the loader meets a character too wide for
 * its output it stops with the cursor still on it, so the output can be widened and decoding
 * resumed. Apart from the variants that take a room argument, the encoders write without a bounds
 * check, so the target must be sized beforehand.
 */
#include "core/utf8.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Units are copied whole with memcpy, also between UTF-16LE bytes and 2-byte units, which is right
// only when the low byte comes first in memory.
static_assert(std::endian::native == std::endian::little, "units are read as little-endian");

namespace kiv::utf8 {

namespace {

// Hoehrmann's published table (first edition). Byte classes: 0 ASCII, 1 continuation 80-8F,
// 9 continuation 90-9F, 7 continuation A0-BF, 8 never valid (C0, C1, F5-FF), 2 lead C2-DF,
// 10 lead E0, 3 leads E1-EC and EE-EF, 4 lead ED, 11 lead F0, 6 leads F1-F3, 5 lead F4.
// States: 0 accept, 12 reject, 24 one continuation left, 36 two left, 48 after E0 (A0-BF next),
// 60 after ED (80-9F next), 72 after F0 (90-BF next), 84 after F1-F3, 96 after F4 (80-8F next).
constexpr uint8_t dfa[256 + 108] = {
    // 00-7F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 80-9F
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
    // A0-BF
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    // C0-DF
    8, 8, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    // E0-FF
    10, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 3, 3, 11, 6, 6, 6, 5, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    // transitions: state + class
    0, 12, 24, 36, 60, 96, 84, 12, 12, 12, 48, 72,    // 0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,   // 12
    12, 0, 12, 12, 12, 12, 12, 0, 12, 0, 12, 12,      // 24
    12, 24, 12, 12, 12, 12, 12, 24, 12, 24, 12, 12,   // 36
    12, 12, 12, 12, 12, 12, 12, 24, 12, 12, 12, 12,   // 48
    12, 24, 12, 12, 12, 12, 12, 12, 12, 24, 12, 12,   // 60
    12, 12, 12, 12, 12, 12, 12, 36, 12, 36, 12, 12,   // 72
    12, 36, 12, 12, 12, 12, 12, 36, 12, 36, 12, 12,   // 84
    12, 36, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,   // 96
};

bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

void check_code_point(uint32_t code_point) {
  // invalid_char never returns, so callers continue only with values up to 0x10FFFF.
  if (code_point > 0x10FFFF) unicode::invalid_char(code_point);
}

}  // namespace

const uint8_t* const transition_table = dfa;

// Answers the position after the sequence and gives -1 for empty, cut off or malformed input. At
// least one byte is consumed whenever p < end, which is what lets loops over it finish.
const uint8_t* decode_char(const uint8_t* p, const uint8_t* end, int32_t& code_point) {
  if (p >= end) {
    code_point = -1;
    return p;
  }
  uint32_t cls = dfa[*p];
  // The class of a lead byte doubles as the shift that masks off its length bits. E2 has class 3,
  // so 0x1F & E2 leaves 2; the bytes 82 and AC then append six bits each and give 0x20AC.
  uint32_t code = (0xFFu >> cls) & *p;
  uint32_t state = dfa[256 + cls];
  ++p;
  while (state != accept_state && state != reject_state) {
    if (p == end) {
      code_point = -1;
      return p;
    }
    cls = dfa[*p];
    code = (code << 6) | (*p & 0x3Fu);
    state = dfa[256 + state + cls];
    // The byte that causes a rejection is consumed as well: E2 41 fails after two bytes, and the
    // next call starts behind the 41.
    ++p;
  }
  code_point = state == accept_state ? static_cast<int32_t>(code) : -1;
  return p;
}

// A malformed or cut off sequence counts as one character, because decode_char takes it in one
// call. skip_chars steps in the same way, so counts from here can be used there.
size_t count_chars(const uint8_t* p, const uint8_t* end) {
  size_t n = 0;
  int32_t cp;
  while (p < end) {
    p = decode_char(p, end, cp);
    ++n;
  }
  return n;
}

const uint8_t* skip_chars(const uint8_t* p, const uint8_t* end, size_t n) {
  int32_t cp;
  while (n > 0 && p < end) {
    p = decode_char(p, end, cp);
    --n;
  }
  return p;
}

int lead_length(uint8_t byte) {
  // The longest pattern is tested first, since a byte such as F0 would pass the two shorter tests
  // as well. ASCII and continuation bytes both give 0, and F8 to FF give 4, so the answer does not
  // prove a valid lead.
  if ((byte & 0xF0) == 0xF0) return 4;
  if ((byte & 0xE0) == 0xE0) return 3;
  if ((byte & 0xC0) == 0xC0) return 2;
  return 0;
}

int encoded_length(uint32_t code_point) {
  if (code_point <= 0x7F) return 1;
  if (code_point <= 0x7FF) return 2;
  if (code_point <= 0xFFFF) return 3;
  check_code_point(code_point);
  return 4;
}

size_t size_of(const uint8_t* p, const uint8_t* end, int unit) {
  size_t bytes = 0;
  if (unit == 1) {
    // One-byte units go no higher than 0xFF, so two UTF-8 bytes are the most a character can take.
    for (; p < end; ++p) bytes += *p < 0x80 ? 1 : 2;
    return bytes;
  }
  // Bytes at the end that do not fill a unit are ignored: 7 bytes at unit 2 count as 3 units.
  for (; end - p >= unit; p += unit) bytes += encoded_length(unicode::read_unit(p, unit));
  return bytes;
}

int encode_char(uint32_t code_point, uint8_t* target) {
  if (code_point <= 0x7F) {
    target[0] = static_cast<uint8_t>(code_point);
    return 1;
  }
  if (code_point <= 0x7FF) {
    target[0] = static_cast<uint8_t>(0xC0 | (code_point >> 6));
    target[1] = static_cast<uint8_t>(0x80 | (code_point & 0x3F));
    return 2;
  }
  if (code_point <= 0xFFFF) {
    // 0x20AC gives E0 | 2 = E2, then 80 | 2 = 82 and 80 | 2C = AC.
    target[0] = static_cast<uint8_t>(0xE0 | (code_point >> 12));
    target[1] = static_cast<uint8_t>(0x80 | ((code_point >> 6) & 0x3F));
    target[2] = static_cast<uint8_t>(0x80 | (code_point & 0x3F));
    return 3;
  }
  // Checked before the first byte is stored, so a rejected value leaves the target as it was.
  check_code_point(code_point);
  target[0] = static_cast<uint8_t>(0xF0 | (code_point >> 18));
  target[1] = static_cast<uint8_t>(0x80 | ((code_point >> 12) & 0x3F));
  target[2] = static_cast<uint8_t>(0x80 | ((code_point >> 6) & 0x3F));
  target[3] = static_cast<uint8_t>(0x80 | (code_point & 0x3F));
  return 4;
}

int encode_char_part(uint32_t code_point, uint8_t* target, int64_t room) {
  uint8_t sequence[4];
  // Encoded in full on the side first, so a value over 0x10FFFF is reported even when there is no
  // room left.
  int length = encode_char(code_point, sequence);
  if (room <= 0) return 0;
  // The cut may fall inside the sequence: 0x20AC with room for 2 writes E2 82 and answers 2.
  int n = room < length ? static_cast<int>(room) : length;
  std::memcpy(target, sequence, n);
  return n;
}

int32_t decode_char_checked(const uint8_t* p, size_t& count) {
  // `count` goes in as the bytes available and comes out as the bytes used. It is zeroed at once,
  // so the failing returns leave it at 0.
  size_t available = count;
  count = 0;
  if (available == 0) return checked_incomplete;
  uint32_t b0 = p[0];
  if (b0 < 0x80) {
    count = 1;
    return static_cast<int32_t>(b0);
  }
  if (b0 < 0xC0 || b0 >= 0xF8) return checked_invalid;
  size_t length = b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  // The lead byte alone decides this, before the bytes after it are looked at: E2 41 at the end of
  // the input is incomplete, not invalid.
  if (available < length) return checked_incomplete;
  for (size_t i = 1; i < length; ++i)
    if (!is_continuation(p[i])) return checked_invalid;
  uint32_t cp;
  if (length == 2) {
    // C3 A9 gives (3 << 6) | 29 = 0xE9 in hexadecimal.
    cp = ((b0 - 0xC0) << 6) | (p[1] - 0x80u);
  } else if (length == 3) {
    cp = ((b0 - 0xE0) << 12) | ((p[1] - 0x80u) << 6) | (p[2] - 0x80u);
    if (cp >= 0xDC00 && cp <= 0xDCFF) return checked_invalid;
  } else {
    cp = ((b0 - 0xF0) << 18) | ((p[1] - 0x80u) << 12) | ((p[2] - 0x80u) << 6) | (p[3] - 0x80u);
    if (cp > 0x10FFFF) return checked_invalid;
  }
  count = length;
  return static_cast<int32_t>(cp);
}

}  // namespace kiv::utf8

namespace kiv::unicode {

namespace {

[[noreturn]] void throw_invalid_char(int64_t code_point) {
  throw std::runtime_error("Invalid char! value: " + std::to_string(code_point));
}

}  // namespace

// The handler gets the bad value first and may leave by its own kind of error. It must not be
// null, since invalid_char calls it without a test.
void (*raise_invalid_char)(int64_t code_point) = throw_invalid_char;

void invalid_char(int64_t code_point) {
  raise_invalid_char(code_point);
  throw_invalid_char(code_point);  // a hook that returns must not let the caller go on
}

// Goes through memcpy because a unit may lie at any address, and reading it through a cast pointer
// would require alignment. Any unit other than 1 or 2 is read as 4 bytes.
uint32_t read_unit(const uint8_t* p, int unit) {
  switch (unit) {
    case 1:
      return *p;
    case 2: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    default: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

// Keeps only the low bits: 0x20AC written at unit 1 would leave AC. The caller must have chosen a
// unit wide enough.
void write_unit(uint8_t* p, int unit, uint32_t code_point) {
  switch (unit) {
    case 1:
      *p = static_cast<uint8_t>(code_point);
      break;
    case 2: {
      uint16_t v = static_cast<uint16_t>(code_point);
      std::memcpy(p, &v, 2);
      break;
    }
    default:
      std::memcpy(p, &code_point, 4);
      break;
  }
}

void widen_in_place(uint8_t* data, size_t count, int from_unit, int to_unit) {
  if (to_unit <= from_unit) return;
  // Going backwards, each wide unit lands on narrow ones already read. With 3 units going from 1
  // to 2 bytes, unit 2 fills bytes 4 and 5 while units 0 and 1 still sit in bytes 0 and 1;
  // forwards, the first write would destroy unit 1. The data must already have room for count *
  // to_unit bytes.
  for (size_t i = count; i-- > 0;)
    write_unit(data + i * to_unit, to_unit, read_unit(data + i * from_unit, from_unit));
}

namespace {

template <typename From, typename To>
void widen_units(const uint8_t* from, uint8_t* to, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    From narrow;
    std::memcpy(&narrow, from + i * sizeof(From), sizeof(From));
    const To wide = narrow;
    std::memcpy(to + i * sizeof(To), &wide, sizeof(To));
  }
}

}  // namespace

// Runs forwards, so unlike widen_in_place it needs two buffers that do not overlap. The supported
// pairs are 1 to 2, 1 to 4 and 2 to 4; a from_unit other than 1 is treated as 2.
void widen_copy(const uint8_t* from, int from_unit, uint8_t* to, int to_unit, size_t count) {
  if (from_unit == 1)
    to_unit == 2 ? widen_units<uint8_t, uint16_t>(from, to, count) : widen_units<uint8_t, uint32_t>(from, to, count);
  else
    widen_units<uint16_t, uint32_t>(from, to, count);
}

size_t utf8_bom_size(const uint8_t* bytes, size_t count) {
  return count >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
}

// Counts the leading bytes below 0x80 that are not CR. The stages run from wide to narrow, each
// continuing at k, and never read past `count`.
size_t plain_ascii_length(const uint8_t* bytes, size_t count) {
  size_t k = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time while they last: the mask has a bit for each high byte and each CR.
  const __m128i cr = _mm_set1_epi8('\r');
  for (; k + 16 <= count; k += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + k));
    // The first mask takes each byte's high bit, the second marks bytes equal to CR. The lowest
    // set bit is the first byte to stop at: a CR at byte 5 of the block sets bit 5, so the answer
    // is k + 5.
    auto stops = static_cast<uint32_t>(_mm_movemask_epi8(v) | _mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
    if (stops) return k + static_cast<size_t>(std::countr_zero(stops));
  }
#endif
  // Eight bytes at a time: a word passes when no byte has its high bit set and none equals CR.
  constexpr uint64_t ones = 0x0101010101010101u;
  constexpr uint64_t highs = 0x8080808080808080u;
  for (; k + 8 <= count; k += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + k, 8);
    uint64_t crs = word ^ (ones * '\r');  // a zero byte where a CR was
    // Subtracting 1 turns a zero byte into FF and so sets its high bit, while 41 ^ 0D = 4C becomes
    // 4B and stays below it. A borrow can falsely mark a byte only above a real CR, and the loop
    // that follows finds the exact place anyway.
    if ((word | ((crs - ones) & ~crs)) & highs) break;
  }
  while (k < count && bytes[k] < 0x80 && bytes[k] != '\r') ++k;
  return k;
}

namespace {

// Copies the run of ASCII bytes other than CR at the cursor into a 1-byte output, as far as it has room.
void copy_plain_ascii(Utf8Cursor& c, uint8_t* out, size_t out_cap) {
  // Limited by the input left and by the output room, as each byte makes one unit. The inner min
  // keeps the subtraction from wrapping if out_pos were past out_cap.
  size_t n = std::min(c.in_len - c.in_pos, out_cap - std::min(out_cap, c.out_pos));
  const uint8_t* from = c.in + c.in_pos;
  size_t k = plain_ascii_length(from, n);
  if (k) std::memcpy(out + c.out_pos, from, k);  // a cursor with no room may have no output at all
  c.in_pos += k;
  c.out_pos += k;
}

// The same run into units of Unit (2 or 4 bytes), each byte zero-extended. One pass finds the run's end and
// widens it: text gets wide for one character and is mostly ASCII after it.
template <typename Unit>
void widen_plain_ascii(Utf8Cursor& c, uint8_t* out, size_t out_cap) {
  size_t n = std::min(c.in_len - c.in_pos, out_cap - std::min(out_cap, c.out_pos));
  if (n == 0) return;  // a cursor with no room may have no output at all
  const uint8_t* from = c.in + c.in_pos;
  uint8_t* to = out + c.out_pos * sizeof(Unit);
  size_t k = 0;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i zero = _mm_setzero_si128();
  auto store = [&](size_t at, __m128i units) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at * sizeof(Unit)), units);
  };
  for (; k + 16 <= n; k += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k));
    // A block that holds a stop byte is not stored here; the loop at the end handles its bytes up
    // to the stop.
    if (_mm_movemask_epi8(v) | _mm_movemask_epi8(_mm_cmpeq_epi8(v, cr))) break;
    // Interleaving with zeros makes 16-bit units of the two halves, and a second round makes
    // 32-bit ones: 41 becomes 41 00, then 41 00 00 00.
    __m128i low = _mm_unpacklo_epi8(v, zero);
    __m128i high = _mm_unpackhi_epi8(v, zero);
    if constexpr (sizeof(Unit) == 2) {
      store(k, low);
      store(k + 8, high);
    } else {
      store(k, _mm_unpacklo_epi16(low, zero));
      store(k + 4, _mm_unpackhi_epi16(low, zero));
      store(k + 8, _mm_unpacklo_epi16(high, zero));
      store(k + 12, _mm_unpackhi_epi16(high, zero));
    }
  }
#endif
  // Finishes what the blocks left over, or does the whole run where SSE2 is not available.
  for (; k < n && from[k] < 0x80 && from[k] != '\r'; ++k) {
    Unit u = from[k];
    std::memcpy(to + k * sizeof(Unit), &u, sizeof(Unit));
  }
  c.in_pos += k;
  c.out_pos += k;
}

void copy_ascii_run(Utf8Cursor& c, uint8_t* out, int unit, size_t out_cap) {
  if (unit == 1)
    copy_plain_ascii(c, out, out_cap);
  else if (unit == 2)
    widen_plain_ascii<uint16_t>(c, out, out_cap);
  else
    widen_plain_ascii<uint32_t>(c, out, out_cap);
}

}  // namespace

// Early returns leave in_pos on the character that was not stored and out_pos behind the last one
// that was. The caller can thus widen or make room and call again with the same cursor.
DecodeStop decode_utf8_into(Utf8Cursor& c, uint8_t* out, int unit, size_t out_cap,
                            int& needed_unit) {
  while (c.in_pos < c.in_len) {
    copy_ascii_run(c, out, unit, out_cap);  // most text is runs of these: one byte each
    if (c.in_pos >= c.in_len) break;
    // Reached only with input left, so an output filled exactly by the last character still ends
    // as done.
    if (c.out_pos >= out_cap) return DecodeStop::full;
    const uint8_t* p = c.in + c.in_pos;
    size_t left = c.in_len - c.in_pos;
    uint32_t cp;
    size_t used;
    if (*p < 0x80) {
      cp = *p;
      used = 1;
      if (cp == '\r' && c.line_breaks) {
        if (left >= 2 && p[1] == '\n') {
          ++c.in_pos;  // the LF that follows stands for the pair
          continue;
        }
        cp = '\n';
      }
    } else {
      // Passed in as the bytes left and changed to the length of the sequence.
      used = left;
      int32_t decoded = utf8::decode_char_checked(p, used);
      if (decoded == utf8::checked_incomplete) return DecodeStop::incomplete;
      if (decoded == utf8::checked_invalid) return DecodeStop::invalid;
      cp = static_cast<uint32_t>(decoded);
      int needs = unit_for(cp);
      if (needs > unit) {
        // Nothing is consumed yet, so the character is decoded again after the widening: U+20AC at
        // unit 1 stops here and asks for 2.
        needed_unit = needs;
        return DecodeStop::need_wider;
      }
    }
    write_unit(out + c.out_pos * unit, unit, cp);
    ++c.out_pos;
    c.in_pos += used;
  }
  return DecodeStop::done;
}

std::span<const uint8_t> invalid_utf8_bytes(std::span<const uint8_t> input, size_t offset) {
  // An offset past the end would make subspan undefined. Clamped, it gives an empty span, and an
  // offset of 8 in 10 bytes gives the last 2.
  if (offset > input.size()) offset = input.size();
  return input.subspan(offset, std::min<size_t>(4, input.size() - offset));
}

namespace {

// A DecodedText's buffer, as decode_widening fills it.
struct DecodedUnits {
  UnfilledBytes& data;
  size_t capacity;

  uint8_t* units() { return data.data(); }
  void widen(size_t written, int from, int to) {
    // Sized for the full capacity and not just for `written`, so the characters still to come fit
    // as well.
    UnfilledBytes wider(capacity * to);
    widen_copy(data.data(), from, wider.data(), to, written);
    // `data` refers to the DecodedText's own buffer, so the swap hands it the wide one, and the
    // narrow one is freed when `wider` goes out of scope.
    data.swap(wider);
  }
};

}  // namespace

DecodedText decode_utf8(std::span<const uint8_t> bytes, bool line_breaks, int start_unit) {
  DecodedText text;
  text.unit = start_unit;
  Utf8Cursor cursor;
  cursor.in = bytes.data();
  cursor.in_len = bytes.size();
  cursor.in_pos = utf8_bom_size(bytes.data(), bytes.size());
  cursor.line_breaks = line_breaks;
  // Never more code points than bytes.
  const size_t capacity = bytes.size() - cursor.in_pos;
  text.data.resize(capacity * text.unit);
  DecodedUnits units{text.data, capacity};
  text.status = decode_widening(cursor, capacity, text.unit, units);
  if (text.status == DecodeStop::incomplete) text.remainder = cursor.in_len - cursor.in_pos;
  // Counted from the start of the input, byte order mark included: EF BB BF 41 FF gives 4.
  if (text.status == DecodeStop::invalid) text.error_offset = cursor.in_pos;
  text.count = cursor.out_pos;
  // Drops the surplus of the worst-case size: C3 A9 had room for 2 units and keeps 1.
  text.data.resize(text.count * text.unit);
  return text;
}

namespace {

uint16_t code_unit_at(const uint8_t* text, size_t i) {
  return static_cast<uint16_t>(text[2 * i] | (text[2 * i + 1] << 8));
}

// The shift drops the 10 payload bits and leaves the tag: D83D and D800 both become 36 in
// hexadecimal.
bool is_high_surrogate(uint16_t u) { return (u >> 10) == (0xD800 >> 10); }
bool is_low_surrogate(uint16_t u) { return (u >> 10) == (0xDC00 >> 10); }

}  // namespace

int utf16_unit(const uint8_t* text, size_t count) {
  int unit = 1;
  for (size_t i = 0; i < count; ++i) {
    uint8_t high = text[2 * i + 1];
    // Any surrogate settles the answer, paired or not, since a pair stands for a character above
    // 0xFFFF and no unit is wider than 4. Otherwise a nonzero high byte means a value above 0xFF.
    if (high >= 0xD8 && high <= 0xDF) return 4;
    if (high != 0) unit = 2;
  }
  return unit;
}

Utf16Decoded decode_utf16_into(const uint8_t* text, size_t count, uint8_t* out, int unit,
                               bool drop_cr) {
  Utf16Decoded result;
  // The code units already have the output's form, so they are copied whole. Pairs are not joined
  // on this path, which fits a unit from utf16_unit, as it answers 2 only for text without
  // surrogates.
  if (unit == 2 && !drop_cr) {
    std::memcpy(out, text, count * 2);
    result.count = count;
    return result;
  }
  for (size_t i = 0; i < count; ++i) {
    uint32_t cp = code_unit_at(text, i);
    if (cp == '\r' && drop_cr) continue;
    if (unit == 4 && is_high_surrogate(static_cast<uint16_t>(cp))) {
      // At the end of the input 0 stands in for the next unit; it is no low surrogate, so a high
      // one in last place counts as unpaired.
      uint16_t next = i + 1 < count ? code_unit_at(text, i + 1) : 0;
      if (is_low_surrogate(next)) {
        // D83D DE00 gives (3D << 10 | 200) + 10000 = 1F600, all in hexadecimal.
        cp = (((cp & 0x3FF) << 10) | (next & 0x3FFu)) + 0x10000;
        ++i;
      } else {
        // The unit after it is not skipped but decoded by itself in the next round.
        cp = replacement_char;
        ++result.replaced;
      }
    }
    write_unit(out + result.count * unit, unit, cp);
    ++result.count;
  }
  return result;
}

// An upper bound for units_to_utf16: each LF is counted even if the caller does not ask for line
// breaks.
size_t utf16_extra_bytes(const uint8_t* p, const uint8_t* end, int unit) {
  size_t extra = 0;
  for (; end - p >= unit; p += unit) {
    uint32_t cp = read_unit(p, unit);
    if (cp == '\n' || cp >= 0x10000) extra += 2;
  }
  return extra;
}

// Answers the code units written, so the target needs room for two. Values of 0x110000 and above
// write nothing and answer 0.
int encode_utf16(uint32_t code_point, uint16_t* target) {
  if (code_point < 0x10000) {
    target[0] = static_cast<uint16_t>(code_point);
    return 1;
  }
  if (code_point < 0x110000) {
    target[0] = static_cast<uint16_t>(0xD800 + ((code_point - 0x10000) >> 10));
    target[1] = static_cast<uint16_t>(0xDC00 + ((code_point - 0x10000) & 0x3FF));
    return 2;
  }
  return 0;
}

uint16_t* ascii_to_utf16(const char* bytes, uint16_t* target) {
  uint16_t* t = target;
  // Read as unsigned char so that a byte above 7F would be zero-extended and not sign-extended.
  // The target needs one unit more than the text for the closing zero.
  for (const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes); *b; ++b) *t++ = *b;
  *t = 0;
  return target;
}

size_t units_to_utf8(const uint8_t* units, size_t count, int unit, bool line_breaks,
                     uint8_t* target) {
  uint8_t* t = target;
  for (size_t i = 0; i < count; ++i) {
    uint32_t cp = read_unit(units + i * unit, unit);
    if (cp == '\n' && line_breaks) *t++ = '\r';
    t += utf8::encode_char(cp, t);
  }
  return static_cast<size_t>(t - target);
}

size_t units_to_utf8_limited(const uint8_t* units, size_t count, int unit, uint8_t* target,
                             int64_t room) {
  size_t written = 0;
  for (size_t i = 0; i < count; ++i) {
    // Once the room is used up this is 0 and nothing more is written. Two U+20AC with room for 4
    // give the three bytes of the first and only E2 of the second.
    int64_t left = room - static_cast<int64_t>(written);
    uint32_t cp = read_unit(units + i * unit, unit);
    written += utf8::encode_char_part(cp, target + written, left);
  }
  return written;
}

size_t units_to_utf16(const uint8_t* units, size_t count, int unit, bool line_breaks,
                      uint16_t* target) {
  if (unit == 2 && !line_breaks) {
    std::memcpy(target, units, count * 2);
    return count;
  }
  uint16_t* t = target;
  for (size_t i = 0; i < count; ++i) {
    uint32_t cp = read_unit(units + i * unit, unit);
    // encode_utf16 answers 0 for such a value, so without this test the character would vanish
    // silently.
    if (cp > 0x10FFFF) invalid_char(cp);
    if (cp == '\n' && line_breaks) *t++ = '\r';
    t += encode_utf16(cp, t);
  }
  return static_cast<size_t>(t - target);
}

}  // namespace kiv::unicode
