// binary!: registration, the byte-level operations, conversion to binary!, the text form #{...},
// comparison and the byte matchers of parse. The modifying actions are in binary_modify.cpp.

#include "core/cell_access.h"
#include "core/word.h"
#include "datatypes/scalar/float.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/series/binary.h"
#include "datatypes/series/image.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/collector.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/utf8.h"
#include "datatypes/series/base_codecs.h"
#include "datatypes/series/seams.h"
#include "datatypes/series/string.h"

namespace kiv::binary {

using memory::Buffer;

namespace {

constexpr uint64_t max_bytes = memory::max_series_bytes;

Buffer* buffer(const Cell& value) { return series::buffer(value); }

// The head index clipped to the tail.
uint32_t head_index(const Cell& value) { return std::min(series::head_index(value), buffer(value)->used()); }

// Grows the value's buffer to `size` bytes (its head moves to the start of the new data area).
Buffer* grow_to(const Cell& value, uint64_t size) {
  // The expansion answers the buffer to use from now on, so callers must take the returned pointer
  // and drop addresses taken earlier.
  if (size > max_bytes) fire(err::internal_no_memory);
  return memory::expand_series_copy(buffer(value), static_cast<size_t>(size));
}

// The bytes of a value that may lie in a series, copied aside before anything allocates.
std::vector<uint8_t> copy_of(const uint8_t* source, uint32_t n) { return std::vector<uint8_t>(source, source + n); }

// Appends ASCII text to a mold buffer (a string of any unit), growing it once.
void append_text(Cell* target, const std::string& text) {
  Buffer* b = series::buffer(*target);
  uint32_t unit = b->unit();
  // Measured from the start of the data area, as tail and size are, so it includes the gap before
  // the head; the new size leaves that gap out.
  uint64_t need = static_cast<uint64_t>(b->tail) + static_cast<uint64_t>(text.size()) * unit;
  if (need > b->size) {
    uint64_t doubled = static_cast<uint64_t>(b->size) * 2;
    // With tail 90, offset 10, size 100 and 20 one-byte characters, need is 110 and the new size
    // is max(100, 200) = 200. If doubling passes the series limit, the exact need is tried before
    // giving up.
    uint64_t size = std::max(need - b->offset, doubled);
    if (size > max_bytes) size = need - b->offset;
    if (size > max_bytes) fire(err::internal_no_memory);
    b = memory::expand_series_copy(b, static_cast<size_t>(size));
  }
  // Taken after the growth, which may have moved the data.
  uint8_t* at = b->tail_ptr();
  for (char c : text) {
    string::put_unit(at, unit, static_cast<uint8_t>(c));
    at += unit;
  }
  b->tail += static_cast<uint32_t>(text.size() * unit);
}

constexpr char hex_digits[] = "0123456789ABCDEF";

// The text form of binary! (form and mold): see the header of `mold`.
int32_t mold_bytes(Cell* value, Cell* target, bool only, bool flat, bool part, int32_t limit, int32_t indent) {
  uint32_t n = length(*value);
  uint32_t head = head_index(*value);
  std::string text;
  text.reserve(static_cast<size_t>(n) * 2 + 16);
  // Kept in 64 bits because indentation can take off more than 32 bits hold; the result is clamped
  // to INT32_MIN on return.
  int64_t left = limit;
  const int64_t inner = static_cast<int64_t>(indent) + 1;
  auto line_break = [&](int64_t levels) {
    text += '\n';
    text.append(static_cast<size_t>(std::max<int64_t>(levels, 0)) * 4, ' ');
  };
  if (!only) {
    text += "#{";
    left -= 2;
  }
  // 30 bytes stay on the opening line, and 31 already start a new one.
  bool long_value = n > 30 && !flat;
  if (long_value) {
    line_break(inner);
    left -= 4 * inner;
  }
  const uint8_t* bytes = buffer(*value)->head() + head;  // nothing allocates until the text is appended
  for (uint32_t i = 0; i < n; ++i) {
    text += hex_digits[bytes[i] >> 4];
    text += hex_digits[bytes[i] & 15];
    // Breaks after each full row of 32 bytes, including a row that ends the value.
    if ((i + 1) % 32 == 0 && !flat) {
      line_break(inner);
      left -= 1 + 4 * inner;
    }
    left -= 2;
    // Tested after a whole byte, so the text may overrun the limit slightly. It is appended as it
    // stands, with no closing brace.
    if (part && left <= 0) {
      append_text(target, text);
      return static_cast<int32_t>(std::max<int64_t>(left, INT32_MIN));
    }
  }
  // When the count is a multiple of 32 the loop has just broken the line, and another break would
  // leave an empty one.
  if (long_value && n % 32 != 0) {
    line_break(indent);
    left -= 1 + 4 * static_cast<int64_t>(indent);
  }
  if (!only) {
    text += '}';
    left -= 1;
  }
  append_text(target, text);
  return static_cast<int32_t>(std::max<int64_t>(left, INT32_MIN));
}

// The UTF-8 encoding of a string kind from its head.
std::vector<uint8_t> utf8_of(const Cell& text) {
  std::vector<uint8_t> out;
  uint32_t n = string::length(text);
  uint32_t head = std::min(series::head_index(text), string::total_length(text));
  // A first estimate of one byte per character; others take up to four and make the vector grow.
  out.reserve(n);
  uint8_t sequence[4];
  for (uint32_t i = 0; i < n; ++i) {
    int k = utf8::encode_char(string::char_at(text, head + i), sequence);
    out.insert(out.end(), sequence, sequence + k);
  }
  return out;
}

// For these operators compare_bytes can answer early: the same buffer and head mean equal, and
// different lengths mean unequal.
bool equality_op(int32_t op) { return op == 0 || op == 1 || op == 2 || op == 12; }

int32_t sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// A new binary from bytes into `result`.
Cell* set_bytes(Cell* result, const std::vector<uint8_t>& bytes) {
  *result = make_value(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return result;
}

// Shifting puts the high byte first on any host: 258 gives 0, 0, 1, 2.
std::vector<uint8_t> big_endian(uint32_t word) {
  return {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 8),
          static_cast<uint8_t>(word)};
}

}  // namespace

// ---- Reading --------------------------------------------------------------------------------------------------

int32_t ks_length_q(Cell* value) {
  // Unlike length, this also corrects the value: a head past the tail, as after a cut through
  // another value on the same buffer, is moved back to the tail.
  uint32_t used = buffer(*value)->used();
  if (series::head_index(*value) > used) series::set_head_index(*value, used);
  return static_cast<int32_t>(used - series::head_index(*value));
}

uint32_t length(const Cell& value) {
  uint32_t used = buffer(value)->used();
  return series::head_index(value) >= used ? 0 : used - series::head_index(value);
}

// Points into the buffer, so the address holds only until the buffer is moved or grown. At the
// tail there is no byte to read behind it.
uint8_t* ks_head(const Cell& value) { return buffer(value)->head() + head_index(value); }

uint8_t* tail_pointer(const Cell& value) { return buffer(value)->tail_ptr(); }

bool at_tail_q(const Cell& value) { return series::head_index(value) >= buffer(value)->used(); }

bool skip(Cell* value, int32_t n) {
  // Signed 64-bit arithmetic keeps a negative step from wrapping: head 2 and step -3 give -1,
  // which is refused with the head unchanged. The tail itself is a valid target.
  int64_t to = static_cast<int64_t>(series::head_index(*value)) + n;
  if (to < 0 || to > buffer(*value)->used()) return false;
  series::set_head_index(*value, static_cast<uint32_t>(to));
  return true;
}

// The offset counts from the buffer's head, not from the value's own position.
uint8_t get_byte(const Cell& value, uint32_t offset) {
  Buffer* b = buffer(value);
  return offset < b->used() ? b->head()[offset] : 0;
}

void truncate_at_head(const Cell& value) {
  Buffer* b = buffer(value);
  // The index counts from the buffer's head and the tail from the data area, hence the offset.
  // Every value on this buffer is shortened.
  b->tail = b->offset + head_index(value);
}

// ---- Writing ----------------------------------------------------------------------------------------------------

uint8_t* append_bytes(Cell* value, const uint8_t* source, uint32_t n) {
  // The source may lie in the buffer that is about to grow, as when a value is appended to itself.
  std::vector<uint8_t> bytes = copy_of(source, n);
  Buffer* b = buffer(*value);
  if (static_cast<uint64_t>(b->tail) + n > b->size) {
    uint64_t need = static_cast<uint64_t>(b->used()) + n;
    // Doubling is capped at the limit so that it cannot cause a failure by itself; only a real
    // need above the limit makes grow_to raise.
    b = grow_to(*value, std::max(need, std::min<uint64_t>(static_cast<uint64_t>(b->size) * 2, max_bytes)));
  }
  uint8_t* at = b->tail_ptr();
  if (n) std::memcpy(at, bytes.data(), n);
  b->tail += n;
  return at;
}

uint8_t* insert_bytes(Cell* value, uint32_t offset, const uint8_t* source, uint32_t n) {
  std::vector<uint8_t> bytes = copy_of(source, n);
  Buffer* b = buffer(*value);
  // size - offset is the capacity counted from the head, the same base that used() has.
  if (static_cast<uint64_t>(b->used()) + n > b->size - b->offset) b = grow_to(*value, 2 * static_cast<uint64_t>(b->size) + n);
  // Computed after a possible growth and in 64 bits; an offset past the tail inserts at the tail.
  uint32_t at_index = std::min<uint64_t>(static_cast<uint64_t>(head_index(*value)) + offset, b->used());
  uint8_t* at = b->head() + at_index;
  // The ranges can overlap, hence memmove. It must run before the copy below and before the tail
  // moves, while used() is still the old length.
  std::memmove(at + n, at, b->used() - at_index);
  if (n) std::memcpy(at, bytes.data(), n);
  b->tail += n;
  return at;
}

uint8_t* write_at(Cell* value, uint32_t offset, const uint8_t* source, uint32_t n) {
  std::vector<uint8_t> bytes = copy_of(source, n);
  Buffer* b = buffer(*value);
  uint64_t start = static_cast<uint64_t>(head_index(*value)) + offset;
  // The end may lie past the tail, in which case the write lengthens the value; inside it, bytes
  // are replaced and the length stays.
  uint64_t end = start + n;
  uint64_t capacity = b->size - b->offset;
  if (end > capacity) b = grow_to(*value, 2 * static_cast<uint64_t>(b->size) + (end - capacity));
  // A start past the tail leaves a gap that must not show old bytes: with 3 bytes used and a start
  // of 5, positions 3 and 4 become 0.
  if (start > b->used()) std::memset(b->tail_ptr(), 0, static_cast<size_t>(start - b->used()));
  uint8_t* at = b->head() + start;
  if (n) std::memcpy(at, bytes.data(), n);
  // The tail only moves forward. With n = 0 and a start past the tail, the value still grows by
  // the zeroed gap.
  if (end > b->used()) b->tail = b->offset + static_cast<uint32_t>(end);
  return at;
}

void append_integer(int32_t integer, const Cell& value) {
  std::vector<uint8_t> bytes = big_endian(static_cast<uint32_t>(integer));
  Buffer* b = buffer(value);
  // The callers make the room; a buffer that lacks it grows rather than being written past its end.
  if (static_cast<uint64_t>(b->tail) + 4 > b->size) b = grow_to(value, static_cast<uint64_t>(b->used()) + 4);
  std::memcpy(b->tail_ptr(), bytes.data(), 4);
  b->tail += 4;
}

uint8_t get_byte_arg(const Cell& value) {
  uint32_t t = type_of(value);
  if (t != TYPE_INTEGER && t != TYPE_CHAR) fire(err::script_invalid_arg, {value});
  // Keeps the low 8 bits without a range check: 256 gives 0 and -1 gives 255.
  return static_cast<uint8_t>(t == TYPE_CHAR ? character::code_point(value) : static_cast<uint32_t>(integer::value(value)));
}

// ---- Construction -------------------------------------------------------------------------------------------------

Cell* make_at(Cell* cell, uint32_t capacity) {
  *cell = cell::unset();
  // The cell already holds unset, so it has a valid value while the allocation runs.
  Node node = memory::alloc_bytes(capacity);
  *cell = series::make_value(TYPE_BINARY, node);
  return cell;
}

Cell* make_in(Cell* block, uint32_t capacity) {
  Cell* made = make_at(stack::push_slot(), capacity);
  // Adding a cell can allocate, so the new value stays on the stack until the block holds it.
  Cell* slot = memory::alloc_tail_cell(series::buffer(*block));
  *slot = *made;
  stack::pop(1);
  return slot;
}

Cell make_value(const uint8_t* source, uint32_t n) {
  std::vector<uint8_t> bytes = copy_of(source, n);
  Node node = memory::alloc_bytes(n);
  Buffer* b = memory::buffer_of(node);
  if (n) std::memcpy(b->data(), bytes.data(), n);
  b->tail = n;
  return series::make_value(TYPE_BINARY, node);
}

Cell* load_in(const uint8_t* source, uint32_t n, Cell* block) {
  Cell* made = stack::push(make_value(source, n));
  // Without a block the value stays on the stack, and popping it falls to the caller.
  if (!block) return made;
  Cell* slot = memory::alloc_tail_cell(series::buffer(*block));
  *slot = *made;
  stack::pop(1);
  return slot;
}

Cell* push(const Cell& value) { return stack::push(value); }

// ---- Comparison and matching ----------------------------------------------------------------------------------------

int32_t compare_bytes(Cell* value1, Cell* value2, int32_t op, bool match) {
  uint32_t t2 = type_of(*value2);
  // -2 reports a type that cannot be compared with bytes.
  if (t2 != TYPE_BINARY && !string::any_string_q(t2)) return -2;
  bool same = series::node(*value1) == series::node(*value2) && series::head_index(*value1) == series::head_index(*value2);
  // Sameness is about identity: equal bytes in two different buffers answer -1.
  if (op == seams::op_same) return same ? 0 : -1;
  if (same && equality_op(op)) return 0;
  std::vector<uint8_t> text;
  if (t2 != TYPE_BINARY) text = utf8_of(*value2);  // before any byte address is taken
  uint32_t len1 = length(*value1);
  uint32_t len2 = t2 == TYPE_BINARY ? length(*value2) : static_cast<uint32_t>(text.size());
  const uint8_t* p1 = ks_head(*value1);
  const uint8_t* p2 = t2 == TYPE_BINARY ? ks_head(*value2) : text.data();
  uint32_t range = len2;
  // Matching asks whether value1 begins with value2, so a longer pattern fails at once and bytes
  // after the pattern do not matter.
  if (match) {
    if (len2 == 0) return op == 0 || op == 2 || op == 12 ? 0 : 1;
    if (len2 > len1) return 1;
  } else {
    if (len1 != len2 && equality_op(op)) return 1;
    // Stops at the shorter length so that neither side is read past its end.
    if (len2 > len1) range = len1;
    if (len1 == 0 && len2 == 0) return 0;
  }
  // The first difference decides, with bytes taken as unsigned, so 255 sorts above 1.
  for (uint32_t i = 0; i < range; ++i)
    if (p1[i] != p2[i]) return sign(static_cast<int>(p1[i]) - static_cast<int>(p2[i]));
  if (match) return 0;
  // With a common start the shorter value sorts first: #{01} comes before #{0100}.
  return len1 < len2 ? -1 : len1 > len2 ? 1 : 0;
}

bool match_bitset(const Cell& value, const Cell& bitset) {
  // At the tail there is no byte to test, so this must come before the read.
  if (at_tail_q(value)) return false;
  return string::bitset_has(bitset, *ks_head(value));
}

bool match_value(Cell* value, Cell* pattern, int32_t op) {
  uint32_t t = type_of(*pattern);
  // A code point above 255 equals no byte and so never matches.
  if (t == TYPE_CHAR) return !at_tail_q(*value) && *ks_head(*value) == character::code_point(*pattern);
  if (t == TYPE_BINARY || string::any_string_q(t)) return compare_bytes(value, pattern, op, true) == 0;
  return false;
}

int32_t from_issue(const Cell& issue, Cell* result, bool measure) {
  Cell* record = symbol::get(word::symbol(issue));
  if (!record) return -1;
  // On the stack the name stays reachable while decode_16 allocates.
  Cell* name = stack::push(series::make_value(TYPE_STRING, symbol::string_cache(*record)));
  auto count = static_cast<int32_t>(string::length(*name));
  // Measuring answers the number of characters and leaves result alone; the full conversion
  // answers the number of bytes.
  if (measure) {
    stack::pop(1);
    return count;
  }
  Node node = decode_16(*name);
  // Popped before the test, so the stack is balanced on failure too.
  stack::pop(1);
  if (node == no_node) return -1;
  *result = series::make_value(TYPE_BINARY, node);
  return static_cast<int32_t>(memory::buffer_of(node)->used());
}

// ---- Actions ---------------------------------------------------------------------------------------------------------

Cell* to(Cell* result, Cell* spec, uint32_t) {
  uint32_t kind = type_of(*spec);
  if (string::any_string_q(kind)) return set_bytes(result, utf8_of(*spec));
  switch (kind) {
    case TYPE_BINARY:
      *result = make_value(ks_head(*spec), length(*spec));
      return result;
    case TYPE_INTEGER:
      // Always four bytes: 1 gives #{00000001}.
      return set_bytes(result, big_endian(static_cast<uint32_t>(integer::value(*spec))));
    case TYPE_FLOAT: case TYPE_PERCENT: {
      // Takes the bit pattern, not the number, and writes its high half first: 1.0 gives
      // #{3FF0000000000000}.
      auto bits = std::bit_cast<uint64_t>(float_::value(*spec));
      std::vector<uint8_t> bytes = big_endian(static_cast<uint32_t>(bits >> 32));
      std::vector<uint8_t> low = big_endian(static_cast<uint32_t>(bits));
      bytes.insert(bytes.end(), low.begin(), low.end());
      return set_bytes(result, bytes);
    }
    case TYPE_CHAR: {
      uint8_t sequence[4];
      // A character becomes its UTF-8 bytes, so code point 233 gives #{C3A9}, not one byte.
      int k = utf8::encode_char(character::code_point(*spec), sequence);
      return set_bytes(result, std::vector<uint8_t>(sequence, sequence + k));
    }
    case TYPE_TUPLE: {
      uint32_t n = std::clamp<uint32_t>(tuple::length(*spec), 0, 12);
      std::vector<uint8_t> bytes;
      for (uint32_t i = 0; i < n; ++i) bytes.push_back(tuple::byte(*spec, i));
      return set_bytes(result, bytes);
    }
    case TYPE_ISSUE: {
      // The rooted cell holds the new value until it is copied; a failed conversion leaves result
      // unwritten.
      collector::Rooted made;
      if (from_issue(*spec, made.get(), false) < 0) fire(err::script_invalid_data, {*spec});
      *result = *made;
      return result;
    }
    case TYPE_BLOCK: case TYPE_PAREN: case TYPE_HASH: {
      // Built in its own stack slot, so result changes only after append has read spec, even if
      // both are the same cell.
      Cell* made = make_at(stack::push_slot(), 16);
      append(made, spec, {}, true);
      *result = *made;
      stack::pop(1);
      return result;
    }
    case TYPE_BITSET: {
      // Takes the whole buffer from its start, with no regard to a head index.
      Buffer* b = series::buffer(*spec);
      *result = make_value(b->head(), b->used());
      return result;
    }
    case TYPE_IMAGE: {
      // The image conversion leaves its value on the stack, so it is copied before the pop.
      Cell* made = image::to_binary(*spec, image::kind_argb);
      *result = *made;
      stack::pop(1);
      return result;
    }
    default:
      fire(err::script_bad_to_arg, {datatype::make_value(TYPE_BINARY), *spec});
  }
}

// form and mold append the text form; a value of more than 30 bytes breaks into lines of 32 bytes at one
// deeper indentation (unless flat), mold/only leaves out the braces, and with a part limit the text stops as
// soon as the limit is used up.
int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit) {
  // part serves only as a flag that the limit applies. Without flat, form breaks long values into
  // lines just as mold does.
  return mold_bytes(value, buffer, false, false, part != nullptr, limit, 0);
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool, bool flat, Cell* part, int32_t limit, int32_t indent) {
  return mold_bytes(value, buffer, only, flat, part != nullptr, limit, indent);
}

int32_t compare(Cell* value1, Cell* value2, int32_t op) {
  // Stricter than compare_bytes, which also takes strings; those reach it through match_value.
  if (type_of(*value2) != TYPE_BINARY) return -2;
  return compare_bytes(value1, value2, op, false);
}

void init() {
  // Entries not set below are left to inheritance from string!, named as the parent in the
  // registration. append and insert share one function.
  ActionRow r = datatype::inheriting_row();
  r.to = to;
  r.form = form;
  r.mold = mold;
  r.compare = compare;
  r.and_ = and_;
  r.complement = complement;
  r.or_ = or_;
  r.xor_ = xor_;
  r.append = append;
  r.change = change;
  r.insert = append;
  r.trim = trim;
  datatype::register_type(TYPE_BINARY, TYPE_STRING, "binary!", r);
}

}  // namespace kiv::binary
