#pragma once
// UTF-8 and UTF-16LE conversions over plain byte and unit arrays.
//
// Invariants:
// - Text is held as code points in units of 1, 2 or 4 bytes (host order). A unit array never holds a
//   code point wider than its unit; the decoders stop and ask for a wider unit instead of truncating.
// - Every decoder is bounded by the end of its input: a sequence cut off by the end is reported as
//   incomplete, never read past.
// - Code points above 0x10FFFF are never encoded: the encoders raise invalid-char through
//   `unicode::raise_invalid_char` (installed by the runtime; the default throws std::runtime_error).
// - Nothing here allocates series buffers: the string-level loaders call these functions and do the
//   growing and widening of their buffers themselves.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace kiv::utf8 {

// Hoehrmann's DFA decoder table: 256 byte classes, then 108 transitions indexed by state + class.
inline constexpr int accept_state = 0;
inline constexpr int reject_state = 12;
extern const uint8_t* const transition_table;

// Table decoder: decodes one sequence from p (p < end). Answers the address after the sequence; on
// a reject `code_point` is -1 and the address lies just after the byte that led to the reject. A
// sequence cut off by `end` also gives -1 and answers `end`.
const uint8_t* decode_char(const uint8_t* p, const uint8_t* end, int32_t& code_point);

// Number of sequences between p and end, as the table decoder splits them.
size_t count_chars(const uint8_t* p, const uint8_t* end);

// Advances over at most n sequences, stopping at end.
const uint8_t* skip_chars(const uint8_t* p, const uint8_t* end, size_t n);

// Sequence length announced by a lead byte: 4, 3 or 2; 0 for ASCII and continuation bytes.
int lead_length(uint8_t byte);

// Bytes needed to encode a code point (1-4); raises invalid-char above 0x10FFFF.
int encoded_length(uint32_t code_point);

// UTF-8 byte count of a run of units [p, end) of the given unit size (1, 2 or 4).
size_t size_of(const uint8_t* p, const uint8_t* end, int unit);

// Writes the UTF-8 sequence of a code point (surrogates included); answers the bytes written.
int encode_char(uint32_t code_point, uint8_t* target);

// Writes only the first `room` bytes of the sequence (nothing when room <= 0); answers them.
int encode_char_part(uint32_t code_point, uint8_t* target, int64_t room);

// Checking decoder results beside code points.
inline constexpr int32_t checked_incomplete = -1;  // the input ends inside the sequence
inline constexpr int32_t checked_invalid = -2;     // the bytes at p are not a sequence we accept

// Decodes one sequence from p with `count` bytes available; on return `count` holds the bytes
// consumed (0 unless a code point is answered). Overlong forms are accepted, as are surrogates
// outside 0xDC00-0xDCFF.
int32_t decode_char_checked(const uint8_t* p, size_t& count);

}  // namespace kiv::utf8

namespace kiv::unicode {

// Raises script error invalid-char with the code point. Installed by the runtime; must not return.
extern void (*raise_invalid_char)(int64_t code_point);
[[noreturn]] void invalid_char(int64_t code_point);

// Narrowest unit (1, 2 or 4) that holds a code point.
inline int unit_for(uint32_t code_point) {
  return code_point <= 0xFF ? 1 : code_point <= 0xFFFF ? 2 : 4;
}

uint32_t read_unit(const uint8_t* p, int unit);
void write_unit(uint8_t* p, int unit, uint32_t code_point);

// Widens `count` units in place from `from_unit` to `to_unit`, last unit first, zero-extending.
// The data must have room for count * to_unit bytes.
void widen_in_place(uint8_t* data, size_t count, int from_unit, int to_unit);

// Copies `count` units of `from_unit` bytes into `to` as units of the wider `to_unit`, zero-extending.
void widen_copy(const uint8_t* from, int from_unit, uint8_t* to, int to_unit, size_t count);

// ---- UTF-8 text to code points ----

// 3 when the bytes start with the UTF-8 byte order mark, else 0.
size_t utf8_bom_size(const uint8_t* bytes, size_t count);

// How many bytes from the start are ASCII other than CR: text that decodes to itself, a byte a character.
size_t plain_ascii_length(const uint8_t* bytes, size_t count);

enum class DecodeStop {
  done,        // all input consumed
  incomplete,  // the input ends inside a sequence: in_len - in_pos bytes remain
  invalid,     // the sequence at in_pos is invalid (in_pos not advanced)
  need_wider,  // the code point at in_pos needs a wider unit (in_pos not advanced)
  full,        // out_cap units written, input remains
};

// Resumable decoding state: a string loader keeps it across widenings and growths of its buffer.
struct Utf8Cursor {
  const uint8_t* in = nullptr;
  size_t in_len = 0;
  size_t in_pos = 0;   // bytes consumed
  size_t out_pos = 0;  // units written
  bool line_breaks = false;  // CR LF -> LF, a lone CR -> LF
};

// Decodes from the cursor into `out` (units of `unit` bytes, room for out_cap units) until it must
// stop. With need_wider, `needed_unit` receives the unit the next code point needs.
DecodeStop decode_utf8_into(Utf8Cursor& cursor, uint8_t* out, int unit, size_t out_cap,
                            int& needed_unit);

// Decodes from the cursor into buffers that grow wider as the code points ask, starting with units of `unit`
// bytes; answers how it stopped (done, incomplete or invalid), `unit` the width reached. Each width's buffer has
// room for `capacity` units (at least the code points left), so a width needs one buffer. The storage gives
//   uint8_t* units()                      where its unit 0 lies now (asked again after each widening), and
//   void widen(size_t written, int from, int to)
//                                         a fresh buffer of `to`-byte units holding the first `written` units
//                                         (widen_copy): the old one's unwritten room is never touched.
template <typename Storage>
DecodeStop decode_widening(Utf8Cursor& cursor, size_t capacity, int& unit, Storage& storage) {
  for (;;) {
    int needed = unit;
    DecodeStop stop = decode_utf8_into(cursor, storage.units(), unit, capacity, needed);
    if (stop != DecodeStop::need_wider) return stop;
    storage.widen(cursor.out_pos, unit, needed);
    unit = needed;
  }
}

// The bytes an invalid-utf8 error shows: the four from `offset`, fewer when the input ends first.
std::span<const uint8_t> invalid_utf8_bytes(std::span<const uint8_t> input, size_t offset);

// Bytes whose growth leaves new room unwritten: a decoder writes every unit it keeps, and the pages of a
// large buffer that nothing writes are never touched.
template <typename T>
struct UnfilledAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UnfilledAllocator<U>;
  };
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using UnfilledBytes = std::vector<uint8_t, UnfilledAllocator<uint8_t>>;

// Whole-text decoding with the narrowest unit that fits (starting from `start_unit`).
struct DecodedText {
  UnfilledBytes data;  // count units of `unit` bytes
  int unit = 1;
  size_t count = 0;
  DecodeStop status = DecodeStop::done;  // done, incomplete or invalid
  size_t remainder = 0;     // incomplete: bytes left undecoded at the end
  size_t error_offset = 0;  // invalid: offset of the bad sequence
};
DecodedText decode_utf8(std::span<const uint8_t> bytes, bool line_breaks, int start_unit = 1);

// ---- UTF-16LE ----

inline constexpr const char* invalid_utf16_message = "*** Input Error: invalid UTF-16LE codepoint";
inline constexpr uint32_t replacement_char = 0xFFFD;

// Unit that UTF-16LE text needs: 4 as soon as a code unit is a surrogate, else 2 when any high byte
// is not 0, else 1. `text` holds `count` code units as little-endian byte pairs.
int utf16_unit(const uint8_t* text, size_t count);

struct Utf16Decoded {
  size_t count = 0;     // units written
  size_t replaced = 0;  // unpaired high surrogates replaced by U+FFFD
};
// Decodes `count` UTF-16LE code units into `out` (room for count units of `unit`, which must be
// utf16_unit(text, count)). A surrogate pair gives one code point; a lone low surrogate is kept; a
// high surrogate without its low one becomes U+FFFD and is counted in `replaced`. With drop_cr every
// CR is skipped.
Utf16Decoded decode_utf16_into(const uint8_t* text, size_t count, uint8_t* out, int unit,
                               bool drop_cr);

// Bytes beyond two per unit that the UTF-16 form of a run needs: 2 per LF and per code point from
// 0x10000.
size_t utf16_extra_bytes(const uint8_t* p, const uint8_t* end, int unit);

// Writes one code unit below 0x10000, a surrogate pair below 0x110000; answers the units (0 above).
int encode_utf16(uint32_t code_point, uint16_t* target);

// Widens a NUL-terminated byte string to code units, ending with a 16-bit NUL; answers target.
uint16_t* ascii_to_utf16(const char* bytes, uint16_t* target);

// ---- Code points to UTF-8 / UTF-16 ----

// Encodes `count` units as UTF-8 (with line_breaks each LF as CR LF); answers the bytes written.
// Room needed: utf8::size_of plus one byte per LF with line_breaks.
size_t units_to_utf8(const uint8_t* units, size_t count, int unit, bool line_breaks,
                     uint8_t* target);

// Encodes into at most `room` bytes: a sequence that does not fit is cut after the bytes that fit,
// and later code points write nothing. Answers the bytes written.
size_t units_to_utf8_limited(const uint8_t* units, size_t count, int unit, uint8_t* target,
                             int64_t room);

// Encodes `count` units as UTF-16 code units (with line_breaks each LF preceded by CR); answers the
// code units written. Room needed: count + utf16_extra_bytes / 2 code units.
size_t units_to_utf16(const uint8_t* units, size_t count, int unit, bool line_breaks,
                      uint16_t* target);

}  // namespace kiv::unicode
