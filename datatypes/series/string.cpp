/*
 * Reads, builds and edits text kept in units of 1, 2 or 4 bytes, counting from a value's head
 * index. Writers first widen the buffer if a code point needs a larger unit, then make room, and
 * only then compute addresses, because either step can put another buffer in place. Hence the
 * Buffer results: a caller goes on with the returned buffer or fetches it again through the node.
 * Loading works through the value stack, where a slot holds unset until its string is complete.
 * The detail helpers supply argument checks, snapshots and buffer replacement to the string
 * modules.
 */
#include "core/cell_access.h"
#include "core/word.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/series/series.h"
#include "datatypes/series/string.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/collector.h"
#include "core/error.h"
#include "core/ownership.h"
#include "core/root.h"
#include "core/symbol.h"
#include "core/stack.h"
#include "core/unicode.h"
#include "core/words.h"
#include "datatypes/scalar/float_text.h"
#include "datatypes/series/string_internal.h"
#include "datatypes/series/vector.h"
#include "runtime/fatal.h"
#include "runtime/heap.h"
#include "runtime/print.h"

namespace kiv::string {

namespace {

// Upper limit in bytes, not units; put_char_at, concatenate and checked_bytes raise the no-memory
// error above it.
constexpr uint32_t max_bytes = memory::max_series_bytes;

// The unit a buffer of `unit` must widen to before it can hold `cp` (poke, insert, put: 0-0xFF in one byte).
uint32_t unit_for_store(uint32_t unit, uint32_t cp) {
  // A one-byte buffer may skip the middle width: 0x20AC needs 2 bytes, 0x1F600 goes straight to 4.
  if (unit == 1 && cp > 0xFF) return cp <= 0xFFFF ? 2 : 4;
  if (unit == 2 && cp > 0xFFFF) return 4;
  // The answer is never smaller than the current unit, so storing a small code point does not
  // narrow a wide buffer.
  return unit;
}

// The process-wide buffer of `swap_runs` (system heap, never moved by a collection).
constexpr uint32_t swap_capacity = 65536;
// Null until the first swap; swap_buffer_for allocates it on demand.
uint8_t* swap_buffer = nullptr;

// The pointer holds only until the next call here or to release_swap_buffer, as both may
// reallocate.
uint8_t* swap_buffer_for(uint32_t n) {
  if (!swap_buffer) swap_buffer = static_cast<uint8_t*>(sys::allocate(swap_capacity));
  if (n > swap_capacity) swap_buffer = static_cast<uint8_t*>(sys::reallocate(swap_buffer, n));
  return swap_buffer;
}

// Shrinks the buffer back to its standing capacity after a large swap, so that one long run does
// not keep its memory for the rest of the process. The saved bytes must already have been copied
// out.
void release_swap_buffer(uint32_t n) {
  if (n > swap_capacity) swap_buffer = static_cast<uint8_t*>(sys::reallocate(swap_buffer, swap_capacity));
}

[[noreturn]] void unsupported_encoding() {
  sys::print_line({"*** Loading Error: input encoding unsupported"});
  sys::quit(0);
}

}  // namespace

// ---- Units and reading ---------------------------------------------------------------------------------------

bool skip(Cell* s, int32_t n) {
  // Computed in 64 bits so that a negative n gives a negative position instead of wrapping to a
  // large index.
  int64_t to = static_cast<int64_t>(series::head_index(*s)) + n;
  int64_t total = total_length(*s);
  // A move outside 0..total is refused whole, not clipped: with total 10 and head 8, n = 2 moves
  // to 10 and answers true, while n = 3 leaves the head at 8 and answers false.
  if (to >= 0 && to <= total) series::set_head_index(*s, static_cast<uint32_t>(to));
  return series::head_index(*s) >= total;
}

// Clips a head that lies past the tail and writes the clipped index back into the caller's value.
// The address holds only as long as the buffer stays in place.
uint8_t* head_pointer(Cell* s) {
  uint32_t total = total_length(*s);
  if (series::head_index(*s) > total) series::set_head_index(*s, total);
  return unit_address(buffer(*s), series::head_index(*s));
}

uint8_t* tail_pointer(const Cell& s) { return buffer(s)->tail_ptr(); }

bool at_tail_q(const Cell& s) { return series::head_index(s) >= total_length(s); }

// The result is an offset from the head, not an index from the first unit: with the head at 4, a
// match in unit 6 gives 2. No match gives -1.
int32_t find_char(const Cell& s, uint32_t cp) {
  uint32_t n = length(s);
  for (uint32_t i = 0; i < n; ++i)
    if (char_at(s, series::head_index(s) + i) == cp) return static_cast<int32_t>(i);
  return -1;
}

// Tests every skip-th unit from the head, as for records of fixed size: skip 3 looks at offsets 0,
// 3, 6 and so on.
bool find_char_folded(const Cell& s, uint32_t cp, uint32_t skip, bool case_) {
  uint32_t n = length(s);
  // A step of 0 would keep the loop on the first unit forever.
  if (skip == 0) skip = 1;
  if (!case_) cp = detail::fold_upper(cp);
  for (uint32_t i = 0; i < n; i += skip) {
    uint32_t c = char_at(s, series::head_index(s) + i);
    if ((case_ ? c : detail::fold_upper(c)) == cp) return true;
  }
  return false;
}

// Each byte of the text is compared as one code point from 0 to 0xFF, with no UTF-8 decoding. An
// empty text matches every string.
bool starts_with_q(const Cell& s, const char* text) {
  uint32_t n = length(s);
  size_t m = std::strlen(text);
  // Checked first so that the loop cannot read past the tail.
  if (n < m) return false;
  for (size_t i = 0; i < m; ++i) {
    uint32_t c = char_at(s, series::head_index(s) + static_cast<uint32_t>(i));
    if (c > 0xFF || c != static_cast<uint8_t>(text[i])) return false;
  }
  return true;
}

// Bits are numbered from the high end of each byte: code point 65 is byte 8, mask 0x80 >> 1 =
// 0x40.
bool bitset_has(const Cell& bitset, uint32_t cp) {
  Buffer* b = series::buffer(bitset);
  uint64_t capacity_bits = static_cast<uint64_t>(b->size - b->offset) * 8;
  // A code point beyond the stored bits is absent from a plain bitset and present in a
  // complemented one.
  if (cp >= capacity_bits) return (b->flags & memory::flag_complement) != 0;
  return (b->head()[cp >> 3] & (0x80 >> (cp & 7))) != 0;
}

// At the tail there is no character to test, so the answer is false even for a complemented
// bitset.
bool match_bitset(const Cell& s, const Cell& bitset) {
  if (at_tail_q(s)) return false;
  return bitset_has(bitset, char_at(s, series::head_index(s)));
}

// ---- Construction --------------------------------------------------------------------------------------------

Cell* make_at(Cell* cell, uint32_t capacity) {
  *cell = cell::unset();  // a collection during the allocation sees no half-made value
  // A capacity of 0 is raised to 1, so a zero-sized series is never requested.
  Node n = memory::alloc_series(capacity == 0 ? 1 : capacity, 1);
  *cell = series::make_value(TYPE_STRING, n);
  return cell;
}

Cell* make_at_unit(Cell* cell, uint32_t capacity, uint32_t unit) {
  *cell = cell::unset();
  Node n = memory::alloc_codepoints(capacity, unit);
  *cell = series::make_value(TYPE_STRING, n);
  return cell;
}

Cell* push(const Cell& s) { return stack::push(s); }

// Empties the buffer in place and keeps its node and memory, so every value on the same node sees
// the text vanish. Unit and tail change together, since old wide units would be misread as single
// bytes.
Cell* reset_to_latin1(Cell* s) {
  Buffer* b = buffer(*s);
  b->flags = (b->flags & ~memory::flag_unit_mask) | 1;
  b->tail = b->offset;
  series::set_head_index(*s, 0);
  return s;
}

// Encoding 0 is read as UTF-8 and -1 as UTF-16; any other number ends the process. Without a cell
// the result takes a new stack slot, which the caller must pop.
Cell* decode(const uint8_t* bytes, uint32_t count, Cell* cell, int32_t encoding) {
  if (encoding != 0 && encoding != -1) unsupported_encoding();
  if (!cell) cell = stack::push_slot();
  *cell = cell::unset();
  Node n = encoding == 0 ? unicode::load_utf8_new(bytes, count)
                         : unicode::load_utf16(reinterpret_cast<const uint16_t*>(bytes), count, nullptr, false);
  *cell = series::make_value(TYPE_STRING, n);
  return cell;
}

Cell* decode_in(const uint8_t* bytes, uint32_t count, Cell* block, int32_t encoding) {
  // Decoded on the value stack first: the block's buffer may move while the text is loaded.
  Cell* made = decode(bytes, count, nullptr, encoding);
  Cell* slot = memory::alloc_tail_cell(series::buffer(*block));
  *slot = *made;
  // Popped only after the copy, so the stack holds the new string while the block's tail cell is
  // allocated.
  stack::pop(1);
  return slot;
}

Cell* decode_in_root(const uint8_t* bytes, uint32_t count, int32_t encoding) {
  Cell* made = decode(bytes, count, nullptr, encoding);
  // Appended before the pop, so the string is held by the stack until the root block has it.
  Cell* slot = root::append(*made);
  stack::pop(1);
  return slot;
}

Cell* make_from_utf8(const uint8_t* bytes, uint32_t count) {
  // The text may lie in a series that allocation moves: it is decoded before the string is allocated, and
  // the few bytes of an unfinished last character are kept aside first.
  uint8_t tail[4];
  // Four bytes are enough, because an unfinished UTF-8 character has at most three.
  uint32_t kept = std::min<uint32_t>(count, sizeof tail);
  std::memcpy(tail, bytes + count - kept, kept);
  Cell* s = stack::push_slot();
  *s = cell::unset();  // a collection during the allocation sees no half-made value
  uint32_t remainder = 0;
  Node n = unicode::load_utf8(bytes, count, no_node, &remainder, false);
  *s = series::make_value(TYPE_STRING, n);
  // The remainder is the end of the saved bytes: with 10 input bytes and a remainder of 2, kept is
  // 4 and the error shows tail[2] and tail[3], input bytes 8 and 9. It is raised after the stack
  // slot has received its finished value.
  if (remainder) fire(err::access_invalid_utf8, {detail::binary_value(tail + kept - remainder, remainder)});
  return s;
}

// ---- Writing -------------------------------------------------------------------------------------------------

Buffer* poke_char(Buffer* b, uint32_t index, uint32_t cp) {
  // A position at or past the end is handed to put_char_at, which extends the text and zero-fills
  // any gap.
  if (index >= units_in_use(b)) return put_char_at(b, index, cp);
  b = widen(b, unit_for_store(b->unit(), cp));
  put_unit(unit_address(b, index), b->unit(), cp);
  return b;
}

Buffer* insert_char(Buffer* b, uint32_t index, uint32_t cp) {
  // Widening comes first because the unit, the count and the room check below all depend on the
  // final width.
  b = widen(b, unit_for_store(b->unit(), cp));
  uint32_t unit = b->unit();
  uint32_t count = units_in_use(b);
  // An index past the end becomes an append; unlike put_char_at, no gap is made.
  if (index > count) index = count;
  if (static_cast<uint64_t>(b->tail) + unit > b->size) b = memory::expand_series_copy(b, 0);
  // Taken after the expansion, which may have returned another buffer.
  uint8_t* at = unit_address(b, index);
  std::memmove(at + unit, at, static_cast<size_t>(count - index) * unit);
  b->tail += unit;
  put_unit(at, unit, cp);
  return b;
}

Buffer* put_char_at(Buffer* b, uint32_t index, uint32_t cp) {
  b = widen(b, unit_for_store(b->unit(), cp));
  uint32_t unit = b->unit();
  // End of the target unit in bytes from the start of the data, offset included: offset 0, unit 2,
  // index 4 gives 10.
  uint64_t end = static_cast<uint64_t>(b->offset) + (static_cast<uint64_t>(index) + 1) * unit;
  if (end > max_bytes) detail::raise_no_memory();
  // Doubling until the unit fits; a far index grows to the exact need at once.
  while (end > b->size) {
    uint64_t doubled = static_cast<uint64_t>(b->size) * 2;
    // With offset 0, unit 1 and size 16, index 20 needs 21 bytes and gets the doubled 32; index 99
    // needs 100, more than 32, and gets exactly 100.
    uint64_t want = doubled >= end - b->offset && doubled <= max_bytes ? doubled : end - b->offset;
    b = memory::expand_series_copy(b, static_cast<size_t>(want));
    // Worked out again from the offset of the buffer just returned.
    end = static_cast<uint64_t>(b->offset) + (static_cast<uint64_t>(index) + 1) * unit;
  }
  uint32_t count = units_in_use(b);
  if (index >= count) {
    // Units between the old end and the index are zeroed so that no stale bytes show up as text:
    // with 3 units in use and index 5, units 3 and 4 are cleared and the tail then lies after unit
    // 5.
    std::memset(b->tail_ptr(), 0, static_cast<size_t>(index - count) * unit);
    b->tail = static_cast<uint32_t>(end);
  }
  put_unit(unit_address(b, index), unit, cp);
  return b;
}

Buffer* append_literal(Cell* s, const char* text) {
  return append_bytes(s, reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(std::strlen(text)));
}

// Each byte is appended as one code point from 0 to 0xFF; UTF-8 sequences are not decoded.
Buffer* append_bytes(Cell* s, const uint8_t* bytes, uint32_t n) {
  std::vector<uint8_t> copy(bytes, bytes + n);  // appending may move a series the bytes lie in
  Buffer* b = buffer(*s);
  for (uint8_t c : copy) b = append_char(b, c);
  return b;
}

// Size and the offsets are in bytes, counted from the head of each buffer; a source_end of 0 or
// less means all bytes in use. Without a target the source's own node receives the converted text.
// With keep set, the target's tail and unit flags are left for the caller to settle.
Buffer* copy_units(Buffer* source, Buffer* target, uint32_t size, uint32_t new_unit, uint32_t source_offset,
                   uint32_t target_offset, int64_t source_end, bool keep) {
  Node source_node = source->node;
  if (!target) {
    if (source->flags & memory::flag_fixed) {
      // A fixed buffer keeps its place: widen it in place, then grow.
      source = widen(source, new_unit);
      if (source->size - source->offset < size) source = memory::expand_series_copy(source, size);
      return source;
    }
    // The size is turned into units of the new width: 40 bytes at unit 4 ask for 10 units.
    Node fresh = memory::alloc_series(size >> unit_shift(new_unit), new_unit);
    target = detail::adopt_buffer(source_node, fresh);
    // After adopt_buffer the old text hangs under the fresh node, so the source is fetched from
    // there.
    source = memory::buffer_of(fresh);
    target->offset = 0;
    target->tail = 0;
  }
  uint32_t unit = source->unit();
  uint32_t end = source_end <= 0 ? source->used() : static_cast<uint32_t>(source_end);
  const uint8_t* from = source->head() + source_offset;
  const uint8_t* stop = source->head() + end;
  uint8_t* to = target->head() + target_offset;
  if (unit == new_unit) {
    // A move rather than a copy, since source and target may overlap in one buffer.
    std::memmove(to, from, static_cast<size_t>(stop - from));
    to += stop - from;
  } else {
    for (; from < stop; from += unit, to += new_unit) put_unit(to, new_unit, get_char(from, unit));
  }
  if (!keep) {
    target->tail = static_cast<uint32_t>(to - target->data());
    target->flags = (target->flags & ~memory::flag_unit_mask) | new_unit;
  }
  return target;
}

// Appends, inserts or overwrites up to part units of the source, a negative part meaning no limit.
// With keep set, a narrower source keeps its own width and is converted unit by unit; otherwise it
// is widened to match the target.
Buffer* concatenate(Cell* target, Cell* source, int32_t part, int32_t, bool keep, int32_t mode) {
  collector::Rooted src(type_of(*source) == TYPE_SYMBOL ? detail::symbol_string(*source) : *source);
  // Nodes are held instead of buffers, because widening and expansion can change the buffer a node
  // leads to.
  Node tn = series::node(*target);
  Node sn = series::node(*src);
  if (memory::buffer_of(tn)->unit() < memory::buffer_of(sn)->unit()) (void)widen(memory::buffer_of(tn), memory::buffer_of(sn)->unit());
  uint32_t tu = memory::buffer_of(tn)->unit();
  if (tu > memory::buffer_of(sn)->unit() && !keep) (void)widen(memory::buffer_of(sn), tu);  // the source's text is unchanged
  uint32_t su = memory::buffer_of(sn)->unit();
  uint32_t n = length(*src);
  if (part >= 0 && static_cast<uint32_t>(part) < n) n = static_cast<uint32_t>(part);
  uint64_t bytes = static_cast<uint64_t>(n) * tu;
  Buffer* tb = memory::buffer_of(tn);
  if (bytes == 0) return tb;
  if (static_cast<uint64_t>(tb->tail) + bytes > tb->size) {
    uint64_t need = static_cast<uint64_t>(tb->used()) + bytes;
    if (need > max_bytes) detail::raise_no_memory();
    // Asks for twice the need to spare later growth: 30 bytes in use plus 20 new ones ask for 100.
    // Near the limit it settles for the exact need.
    tb = memory::expand_series_copy(tb, static_cast<size_t>(need * 2 <= max_bytes ? need * 2 : need));
  }
  // Fetched only after the expansion, which replaces the source's buffer too when both values
  // share a node.
  Buffer* sb = memory::buffer_of(sn);
  const uint8_t* from = unit_address(sb, series::head_index(*src));
  std::vector<uint8_t> saved;
  if (mode == concat_insert && tn == sn) {
    saved.assign(from, from + static_cast<size_t>(n) * su);  // the shift below moves the source too
    from = saved.data();
  }
  // A target head past the tail is clipped, so insert and overwrite then work at the end.
  uint32_t head = std::min(series::head_index(*target), units_in_use(tb));
  uint8_t* at = mode == concat_append ? tb->tail_ptr() : unit_address(tb, head);
  uint32_t old_tail = tb->tail;
  if (mode == concat_insert) std::memmove(at + bytes, at, tb->tail - static_cast<uint32_t>(at - tb->data()));
  if (su != tu) {
    for (uint32_t i = 0; i < n; ++i) put_unit(at + static_cast<size_t>(i) * tu, tu, get_char(from + static_cast<size_t>(i) * su, su));
  } else {
    std::memmove(at, from, static_cast<size_t>(bytes));
  }
  uint32_t written_end = static_cast<uint32_t>(at - tb->data() + bytes);
  // Only overwriting may leave the length unchanged: 3 units written at index 1 of 10 keep it at
  // 10, while at index 8 they extend it to 11.
  if (mode == concat_append) tb->tail = written_end;
  else if (mode == concat_insert) tb->tail = old_tail + static_cast<uint32_t>(bytes);
  else tb->tail = std::max(old_tail, written_end);
  return tb;
}

// Only ever shortens: with offset 0, unit 2 and tail 10, n = 3 sets the tail to 6, and n = 8
// changes nothing.
Buffer* truncate_to(Buffer* b, uint32_t n) {
  uint64_t at = b->offset + (static_cast<uint64_t>(n) << unit_shift(b->unit()));
  if (at <= b->size && at < b->tail) b->tail = static_cast<uint32_t>(at);
  return b;
}

// The index counts from the first unit, not from the head, and the head of s is left as it is. The
// count is clipped to what follows: index 7 and count 5 in 10 units remove 3.
Cell* remove_units(Cell* s, uint32_t index, uint32_t count) {
  Buffer* b = buffer(*s);
  uint32_t total = units_in_use(b);
  if (index >= total) return s;
  count = std::min(count, total - index);
  uint32_t unit = b->unit();
  uint8_t* at = unit_address(b, index);
  std::memmove(at, at + static_cast<size_t>(count) * unit, static_cast<size_t>(total - index - count) * unit);
  b->tail -= count * unit;
  return s;
}

void move_chars(Cell* source, Cell* target, uint32_t bytes) {
  // The argument is in bytes of the source's unit: 6 bytes at unit 2 are 3 characters.
  uint32_t count = std::min(bytes >> unit_shift(buffer(*source)->unit()), length(*source));
  for (uint32_t k = 0; k < count; ++k) {
    // Both buffers are fetched from their values in each round, as insert_char may have replaced
    // one.
    uint32_t cp = char_at(*source, series::head_index(*source) + k);
    (void)insert_char(buffer(*target), series::head_index(*target) + k, cp);
  }
  // Removed in one go after the loop; removing inside it would shift the units that k has yet to
  // reach.
  remove_units(source, series::head_index(*source), count);
}

// Leaves the b bytes from q at p and the a bytes from p at p + b + gap. Only the shorter run is
// saved aside, and the longer one is moved directly: with a = 5, b = 2 and gap 0, two bytes are
// saved, five move up to p + 2, and the two go to p.
void swap_runs(uint8_t* p, uint32_t a, uint8_t* q, uint32_t b, uint32_t gap) {
  uint32_t shorter = std::min(a, b);
  uint8_t* saved = swap_buffer_for(shorter);
  if (a > b) {
    std::memcpy(saved, q, b);
    std::memmove(p + b + gap, p, a);
    std::memcpy(p, saved, b);
  } else {
    std::memcpy(saved, p, a);
    std::memmove(p, q, b);
    std::memcpy(p + b + gap, saved, a);
  }
  release_swap_buffer(shorter);
}

// ---- Hexadecimal text ------------------------------------------------------------------------------------

const char* byte_to_hex(uint8_t byte) {
  // The result lives in a static array, so the next call overwrites it; copy the text before
  // converting another byte.
  static char text[3];
  static const char digits[] = "0123456789ABCDEF";
  text[0] = digits[(byte >> 4) & 15];
  text[1] = digits[byte & 15];
  text[2] = 0;
  return text;
}

// Digits are filled in from the right: 26 gives "1A" trimmed and "0000001A" in full, and 0 trimmed
// gives "00". The text is static and is overwritten by the next call.
const char* int_to_hex(int32_t value, bool trim) {
  static char text[9];
  static const char digits[] = "0123456789ABCDEF";
  std::memcpy(text, "00000000", 9);
  int32_t sign = value < 0 ? -1 : 0;
  int i = 8;
  while (value != sign && i > 0) {
    text[--i] = digits[value & 15];
    value >>= 4;  // arithmetic: a negative value ends at -1
  }
  if (trim) return i == 8 ? "00" : text + i;
  // Fills the places left of the written digits with the sign: -2 writes "E", stops at -1 and
  // becomes "FFFFFFFE".
  if (sign) std::memset(text, 'F', static_cast<size_t>(i));
  return text;
}

double scan_float(const char* start, uint32_t length, std::size_t& leftover) {
  return dtoa::text_to_float(start, start + length, 0, leftover);
}

// ---- Conveniences ----------------------------------------------------------------------------------------

std::u32string code_points(const Cell& s) {
  std::u32string out;
  uint32_t n = length(s);
  for (uint32_t i = 0; i < n; ++i) out.push_back(char_at(s, series::head_index(s) + i));
  return out;
}

// ---- Shared helpers of the string modules ------------------------------------------------------------------

namespace detail {

Cell binary_value(const uint8_t* bytes, uint32_t n) {
  // Copied before the allocation, which may move a series that the bytes lie in.
  std::vector<uint8_t> copy(bytes, bytes + n);
  Node node = memory::alloc_bytes(n);
  Buffer* b = memory::buffer_of(node);
  if (n) std::memcpy(b->data(), copy.data(), n);
  b->tail = n;
  return series::make_value(TYPE_BINARY, node);
}

void raise_no_memory() { fire(err::internal_no_memory); }

uint32_t checked_bytes(uint64_t units, uint32_t unit) {
  uint64_t bytes = units * unit;
  // The units are tested on their own because the product can wrap even in 64 bits: 2^62 units of
  // 4 bytes would give 0.
  if (units > max_bytes || bytes > max_bytes) raise_no_memory();
  return static_cast<uint32_t>(bytes);
}

bool vector_float_items(const Cell& series) {
  return type_of(series) == TYPE_VECTOR && (vector::item_type(series) == TYPE_FLOAT || vector::item_type(series) == TYPE_PERCENT);
}

// The index counts from the first unit. A binary yields an integer, a text a character, and a
// vector a value of its item type.
Cell item_value(const Cell& series, uint32_t index) {
  Buffer* b = buffer(series);
  uint32_t unit = b->unit();
  const uint8_t* p = b->head() + (static_cast<size_t>(index) << unit_shift(unit));
  if (type_of(series) == TYPE_BINARY) return cell::integer(*p);
  if (type_of(series) != TYPE_VECTOR) return char_cell(get_char(p, unit));
  return vector::item_value(p, unit, vector::item_type(series));
}

// Clips like head_pointer but leaves the value itself unchanged.
uint32_t head_index(const Cell& s) { return std::min(series::head_index(s), total_length(s)); }

// The count is signed and not clipped: from a series at index 2, a part at index 7 gives 5, and
// the reverse gives -5.
int64_t part_count(const Cell& series, const Cell& part) {
  if (type_of(part) == TYPE_INTEGER) return integer::value(part);
  if (type_of(part) == type_of(series) && series::node(part) == series::node(series))
    return static_cast<int64_t>(series::head_of(part)) - series::head_of(series);
  fire(err::script_invalid_refine_arg, {name_word("part"), part});
}

int32_t integer_argument(const Cell& value, const char* refinement) {
  if (type_of(value) != TYPE_INTEGER) fire(err::script_invalid_refine_arg, {name_word(refinement), value});
  return integer::value(value);
}

// Copies the code points out, so the text can still be read after the series is changed or moved.
// A negative part means everything up to the tail.
Text snapshot(const Cell& s, int64_t part) {
  Text t;
  Buffer* b = series::buffer(s);
  t.unit = b->unit();
  uint32_t n = length(s);
  if (part >= 0 && part < n) n = static_cast<uint32_t>(part);
  t.cps.reserve(n);
  for (uint32_t i = 0; i < n; ++i) t.cps.push_back(char_at(s, series::head_index(s) + i));
  return t;
}

// Puts a buffer that `alloc_series` made under `node`, in place of the node's current buffer, which stays
// readable (abandoned under the new node) until the next collection.
Buffer* adopt_buffer(Node node, Node fresh_node) {
  Buffer* old = memory::buffer_of(node);
  Buffer* fresh = memory::buffer_of(fresh_node);
  // Flags that describe the buffer's own layout or place stay behind; the rest, ownership
  // included, pass to the replacement.
  uint32_t keep = old->flags & ~(memory::flag_unit_mask | memory::flag_big | memory::flag_fixed | memory::flag_mark);
  fresh->flags = keep | (fresh->flags & (memory::flag_unit_mask | memory::flag_big));
  // Node and buffer point at each other, so both links are switched for both pairs. Values that
  // hold the node then see the new buffer without being touched.
  memory::set_node(node, fresh);
  fresh->node = node;
  memory::set_node(fresh_node, old);
  old->node = fresh_node;
  old->flags &= ~memory::flag_owned;
  return fresh;
}

// An unowned series answers false without any call to the ownership check.
bool report(const Cell& series, ownership::Report action, const Cell* value, int32_t index, int32_t count) {
  if (!owned_q(series)) return false;
  return ownership::check(series, action, value, index, count) != 0;
}

Cell name_word(const char* spelling) {
  words::WordRef w = std::strcmp(spelling, "part") == 0      ? words::refinements.part
                     : std::strcmp(spelling, "skip") == 0    ? words::refinements.skip
                     : std::strcmp(spelling, "compare") == 0 ? words::refinements.compare
                     : std::strcmp(spelling, "with") == 0    ? words::refinements.with
                                                             : nullptr;
  // A spelling other than the four above gives none.
  return w ? *w : cell::none();
}

Cell symbol_string(const Cell& symbol) {
  // The cached string is returned itself, not a copy, so a change made through this value would
  // show in the cache.
  if (Node cache = symbol::string_cache(symbol); cache != no_node) return series::make_value(TYPE_STRING, cache);
  memory::Buffer* name = memory::buffer_of(symbol::name_node(symbol));
  return make_from_utf8(std::string_view(reinterpret_cast<const char*>(name->head()), name->used()));
}

Cell word_string(const Cell& word) {
  Cell* record = symbol::get(word::symbol(word));
  // A word without a symbol record gives a new string instead of an error.
  if (!record) return make(1);
  return series::make_value(TYPE_STRING, symbol::string_cache(*record));
}

// The first of the count copies must already stand at the address: n = 3 and count = 4 write at
// bytes 3, 6 and 9, so 12 bytes must be available. A count of 0 or 1 writes nothing.
void fill_pattern(uint8_t* at, uint32_t n, uint32_t count) {
  for (uint32_t k = 1; k < count; ++k) std::memcpy(at + static_cast<size_t>(k) * n, at, n);
}

}  // namespace detail

}  // namespace kiv::string
