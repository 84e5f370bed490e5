/*
 * Moves text between string series and UTF-8 or UTF-16 bytes, with the conversions themselves left
 * to core/utf8.h. The loaders measure the text, ready a series of the right unit and fill it, then
 * set its tail; load_utf8 and load_utf16 work from memory outside the series heap, while
 * load_utf8_unmoved decodes directly into the slot's series. The encoders size the cell's scratch
 * series for the worst case before they write to it. An allocation may move series, so buffers and
 * text addresses are looked up again after a step that can allocate.
 */
#include "core/unicode.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "core/cell_access.h"
#include "core/error.h"
#include "core/text_buffer.h"
#include "core/utf8.h"
#include "runtime/fatal.h"
#include "runtime/print.h"

namespace kiv::unicode {

using memory::Buffer;

namespace {

// ---- Widening ----------------------------------------------------------------------------------------------

Buffer* widen_to(Buffer* b, uint32_t to) {
  uint32_t from = b->unit();
  uint64_t count = b->used() / from;
  // The extra `to` bytes leave room for one more unit after the text. The sum is in 64 bits
  // because 0x40000000 characters at 4 bytes plus 4 would wrap to 4 in 32 bits and pass the limit
  // below.
  uint64_t needed = count * to + to;
  if (needed > 0xFFFFFFF0u) fire(err::internal_no_memory);
  if (b->size - b->offset < needed) b = memory::expand_series_copy(b, static_cast<size_t>(needed));
  widen_in_place(b->head(), count, static_cast<int>(from), static_cast<int>(to));
  // The tail is a byte position that includes the offset: 5 characters widened to 2 bytes put it
  // 10 bytes past the offset.
  b->tail = b->offset + static_cast<uint32_t>(count * to);
  b->flags = (b->flags & ~memory::flag_unit_mask) | to;
  return b;
}

// ---- UTF-8 loading -----------------------------------------------------------------------------------------

[[noreturn]] void raise_invalid_utf8(std::span<const uint8_t> input, size_t offset) {
  std::span<const uint8_t> bad = invalid_utf8_bytes(input, offset);
  uint8_t copy[4];  // copied before the error allocates: the input may lie in a series that a collection moves
  size_t n = std::min<size_t>(bad.size(), 4);
  std::memcpy(copy, bad.data(), n);
  Node node = memory::alloc_bytes(static_cast<uint32_t>(n));
  Buffer* b = memory::buffer_of(node);
  std::memcpy(b->data(), copy, n);
  b->tail = static_cast<uint32_t>(n);
  fire(err::access_invalid_utf8, {series::make_value(TYPE_BINARY, node)});
}

// Makes the target ready for `chars` code points of `unit` bytes from its offset, its old content dropped.
// Answers the node (new when `into` is 0).
Node prepare_target(Node into, uint32_t count, uint32_t chars, uint32_t unit) {
  if (into == no_node) {
    // A new 1-byte series gets a unit for each input byte, so 10 bytes that decode to 6 characters
    // reserve 10. Wider series are sized by characters alone, and empty text still gets one unit.
    uint32_t room = unit == 1 ? std::max(count, chars) : chars;
    return memory::alloc_series(room == 0 ? 1 : room, unit);
  }
  Buffer* b = memory::buffer_of(into);
  // load_utf8 starts decoding at the target's own unit, so the larger of the two is also the unit
  // of the decoded data. If they differed, the flag set below would misread the bytes copied in.
  uint32_t keep = std::max(b->unit(), unit);
  uint64_t need = static_cast<uint64_t>(std::max(chars, 1u)) * keep;
  if (need > 0xFFFFFFF0u) fire(err::internal_no_memory);
  b->tail = b->offset;  // the old content is replaced, so neither copy nor conversion is needed
  if (b->size - b->offset < need) b = memory::expand_series(b, static_cast<size_t>(need));
  b->flags = (b->flags & ~memory::flag_unit_mask) | keep;
  return into;
}

// ---- UTF-16 -------------------------------------------------------------------------------------------------

[[noreturn]] void fatal_utf16() {
  sys::print_line({invalid_utf16_message});
  sys::quit(0);
}

// The units of a string from its head, at most `limit` (-1: all).
struct Units {
  // A raw address inside the series, stale once an allocation moves the text; callers that
  // allocate call units_of again.
  const uint8_t* p;
  uint32_t count;
  uint32_t unit;
};

Units units_of(const Cell& s, int32_t limit) {
  uint32_t n = text_buffer::length(s);
  if (limit >= 0 && static_cast<uint32_t>(limit) < n) n = static_cast<uint32_t>(limit);
  Buffer* b = text_buffer::buffer(s);
  uint32_t unit = b->unit();
  // The cell's index is clamped to the units in use, so an index past the end gives the tail and
  // not an address beyond it. The shift turns units into bytes.
  return Units{b->head() + (static_cast<size_t>(std::min(s.data1, b->used() / unit)) << text_buffer::unit_shift(unit)), n, unit};
}

}  // namespace

Buffer* latin1_to_ucs2(Buffer* b) { return widen_to(b, 2); }
Buffer* latin1_to_ucs4(Buffer* b) { return widen_to(b, 4); }
Buffer* ucs2_to_ucs4(Buffer* b) { return widen_to(b, 4); }

uint8_t* scratch_buffer(Cell* s, uint32_t bytes) {
  // A zero word means that no scratch series was made yet. The node index then stays in the cell,
  // so later conversions of the same string reuse the series.
  if (s->data3 == 0) {
    Node n = memory::alloc_bytes(bytes);
    s->data3 = node_index(n);
  } else {
    Buffer* b = memory::buffer_of(node_from(s->data3));
    if (b->size < bytes) (void)memory::expand_series_copy(b, bytes);
  }
  // Looked up again through the node, since growing may have replaced the buffer. The offset of 0
  // makes the whole size usable; the tail is left to the caller, which alone knows how much it
  // writes.
  Buffer* b = memory::buffer_of(node_from(s->data3));
  b->offset = 0;
  return b->data();
}

Node string_to_utf8(Cell* s, int32_t& length, bool line_break) {
  uint32_t n = units_of(*s, length).count;
  uint32_t unit = text_buffer::buffer(*s)->unit();
  uint32_t k = unit == 1 ? 2 : unit == 2 ? 3 : 4;  // also covers the CR before each LF
  // The factor k is the longest encoding a unit can need: 2 bytes up to 0xFF, 3 up to 0xFFFF,
  // otherwise 4. The added one covers the NUL, so 10 characters of unit 2 ask for 33 bytes.
  uint64_t room = (static_cast<uint64_t>(n) + 1) * k;
  if (room > 0xFFFFFFF0u) fire(err::internal_no_memory);
  uint8_t* out = scratch_buffer(s, static_cast<uint32_t>(room));
  Units u = units_of(*s, length);  // read after the scratch allocation, which may have moved the text
  size_t written = units_to_utf8(u.p, u.count, static_cast<int>(u.unit), line_break, out);
  out[written] = 0;
  // `length` turns from a limit in characters into a count of bytes here, so it must not be
  // assigned before the second units_of has read it.
  length = static_cast<int32_t>(written);
  memory::buffer_of(node_from(s->data3))->tail = static_cast<uint32_t>(written);
  return node_from(s->data3);
}

const uint8_t* to_utf8(Cell* s, int32_t& length) { return to_utf8_part(s, length, false); }

const uint8_t* to_utf8_part(Cell* s, int32_t& length, bool line_break) {
  Node n = string_to_utf8(s, length, line_break);
  return memory::buffer_of(n)->data();
}

uint32_t string_to_utf8_into(const Cell& s, uint8_t* target, int32_t limit, bool nul) {
  Units u = units_of(s, limit);
  size_t written = units_to_utf8(u.p, u.count, static_cast<int>(u.unit), false, target);
  // The NUL is not in the result, so with `nul` the target needs one byte more than the bytes
  // answered.
  if (nul) target[written] = 0;
  return static_cast<uint32_t>(written);
}

uint32_t string_to_utf8_limited(const Cell& s, uint8_t* target, int32_t room, int32_t limit, bool nul) {
  // A limit of 0 means all here, whereas in string_to_utf8_into it encodes nothing and only a
  // negative one means all.
  Units u = units_of(s, limit > 0 ? limit : -1);
  size_t written = units_to_utf8_limited(u.p, u.count, static_cast<int>(u.unit), target, room);
  if (nul) target[written] = 0;
  return static_cast<uint32_t>(written);
}

Node load_utf8(const uint8_t* bytes, uint32_t count, Node into, uint32_t* remainder, bool line_break) {
  int start_unit = into != no_node ? static_cast<int>(memory::buffer_of(into)->unit()) : 1;
  // Decoded outside the series heap first: the input may lie in a series that the target's allocation moves.
  std::span<const uint8_t> input(bytes, count);
  DecodedText text = decode_utf8(input, line_break, start_unit);
  // Raised before prepare_target touches the target, so invalid input leaves its old content in
  // place.
  if (text.status == DecodeStop::invalid) raise_invalid_utf8(input, text.error_offset);
  Node node = prepare_target(into, count, static_cast<uint32_t>(text.count), static_cast<uint32_t>(text.unit));
  Buffer* b = memory::buffer_of(node);
  if (!text.data.empty()) std::memcpy(b->head(), text.data.data(), text.data.size());
  b->tail = b->offset + static_cast<uint32_t>(text.data.size());
  // A sequence cut off by the end is no error here: 61 E2 82 stores one character and reports 2
  // bytes left, which the caller can put before its next piece.
  if (remainder) *remainder = static_cast<uint32_t>(text.remainder);
  return node;
}

Node load_utf8_into(const uint8_t* bytes, uint32_t count, Cell* s, uint32_t* remainder) {
  return load_utf8(bytes, count, node_from(s->data2), remainder, false);
}

Node load_utf8_new(const uint8_t* bytes, uint32_t count) { return load_utf8(bytes, count, no_node, nullptr, false); }

namespace {

// The string in `slot`, as decode_widening fills it. The slot keeps the string through each allocation.
struct StringUnits {
  Cell* slot;
  uint32_t capacity;

  uint8_t* units() { return memory::buffer_of(node_from(slot->data2))->head(); }
  void widen(size_t written, int from, int to) {
    // The fresh series is sized for the whole capacity, not for what is written so far, so the
    // check uses the capacity too.
    if (static_cast<uint64_t>(capacity) * static_cast<uint32_t>(to) > memory::max_series_bytes)
      fire(err::internal_no_memory);
    Node fresh = memory::alloc_series(capacity, static_cast<uint32_t>(to));
    // units() looks the old text up after the allocation, which may have moved it. The slot
    // changes over only when the copy is done, which keeps the old series rooted until then.
    widen_copy(units(), from, memory::buffer_of(fresh)->data(), to, written);
    *slot = series::make_value(TYPE_STRING, fresh);
  }
};

}  // namespace

void load_utf8_unmoved(const uint8_t* bytes, uint32_t count, Cell* slot) {
  Utf8Cursor cursor;
  cursor.in = bytes;
  cursor.in_len = count;
  cursor.in_pos = utf8_bom_size(bytes, count);
  // Never more code points than bytes.
  const uint32_t capacity = std::max(count - static_cast<uint32_t>(cursor.in_pos), 1u);
  int unit = 1;
  *slot = series::make_value(TYPE_STRING, memory::alloc_series(capacity, 1));
  StringUnits units{slot, capacity};
  const DecodeStop stop = decode_widening(cursor, capacity, unit, units);
  // Fetched from the slot because widen() may have put another series there; `unit` must by now be
  // the unit of that series.
  Buffer* b = memory::buffer_of(node_from(slot->data2));
  b->tail = b->offset + static_cast<uint32_t>(cursor.out_pos * static_cast<size_t>(unit));
  // The capacity covers one character per byte, so running out of room cannot be the cause here.
  // The tail is already set, so the slot holds a well-formed string of what was decoded.
  if (stop != DecodeStop::done) raise_invalid_utf8(std::span<const uint8_t>(bytes, count), cursor.in_pos);
}

Node load_utf16(const uint16_t* text, uint32_t count, Cell* s, bool cr) {
  // The text is copied first: it may lie in a series (the scratch buffer when text is null) that the
  // target's growth moves.
  std::vector<uint8_t> copy;
  if (!text && s && s->data3) {
    Buffer* scratch = memory::buffer_of(node_from(s->data3));
    // Clipped to the whole code units that the scratch series can hold: a size of 9 bytes allows
    // at most 4.
    count = std::min(count, scratch->size / 2);
    copy.assign(scratch->data(), scratch->data() + static_cast<size_t>(count) * 2);
  } else if (text) {
    auto* p = reinterpret_cast<const uint8_t*>(text);
    copy.assign(p, p + static_cast<size_t>(count) * 2);
  } else {
    count = 0;  // nothing to read from
  }
  uint32_t unit = static_cast<uint32_t>(utf16_unit(copy.data(), count));
  Node node;
  if (!s) {
    // One unit per code unit is enough, since a surrogate pair or a dropped CR only makes the text
    // shorter.
    node = count == 0 ? memory::alloc_series(1, 2) : memory::alloc_series(count, unit);
  } else {
    node = node_from(s->data2);
    Buffer* b = memory::buffer_of(node);
    uint64_t need = static_cast<uint64_t>(count) * unit;
    if (need > 0xFFFFFFF0u) fire(err::internal_no_memory);
    if (b->size - b->offset < need) (void)memory::expand_series_copy(b, static_cast<size_t>(need));
  }
  Buffer* b = memory::buffer_of(node);
  b->flags = (b->flags & ~memory::flag_unit_mask) | unit;
  Utf16Decoded decoded = decode_utf16_into(copy.data(), count, b->head(), static_cast<int>(unit), cr);
  // A surrogate anywhere makes utf16_unit answer 4, and 4 is the unit at which decode_utf16_into
  // counts unpaired high surrogates, so none of them slips by this test.
  if (decoded.replaced) fatal_utf16();
  b->tail = b->offset + static_cast<uint32_t>(decoded.count * unit);
  return node;
}

const uint16_t* to_utf16_part(Cell* s, int32_t& length, bool line_break) {
  // -1 means all, while other negative lengths are raised to 0 and give an empty text.
  Units u = units_of(*s, length == -1 ? -1 : std::max(length, 0));
  for (uint32_t i = 0; i < u.count; ++i)
    if (text_buffer::get_char(u.p + static_cast<size_t>(i) * u.unit, u.unit) >= 0x110000)
      sys::quit_on_error(sys::fatal_no_case, sys::error_location());
  // Two bytes per character and two for the NUL, plus two for an LF that may gain a CR or a
  // character that needs a surrogate pair. For "a", LF and U+1F600 that is 6 + 2 + 4 = 12.
  uint64_t bytes = static_cast<uint64_t>(u.count) * 2 + 2 +
                   utf16_extra_bytes(u.p, u.p + static_cast<size_t>(u.count) * u.unit, static_cast<int>(u.unit));
  if (bytes > 0xFFFFFFF0u) fire(err::internal_no_memory);
  auto* out = reinterpret_cast<uint16_t*>(scratch_buffer(s, static_cast<uint32_t>(bytes)));
  // The scratch allocation may have moved the text; `length` still holds the caller's limit at
  // this point.
  u = units_of(*s, length == -1 ? -1 : std::max(length, 0));
  size_t written = units_to_utf16(u.p, u.count, static_cast<int>(u.unit), line_break, out);
  out[written] = 0;
  length = static_cast<int32_t>(written);
  // `length` counts code units but the tail counts bytes, hence the doubling. The NUL lies just
  // past the tail.
  memory::buffer_of(node_from(s->data3))->tail = static_cast<uint32_t>(written * 2);
  return out;
}

}  // namespace kiv::unicode
