#pragma once
// Typed access to the words of a cell for the layout families that have no lower-level header of their own:
// series, objects, callables and the small fixed-size values. (Words live in core/word.h, logic! in
// core/logic.h, datatype! in core/datatype.h, integer! and float! in datatypes/scalar/.)
//
// Each accessor names what a word means and checks in debug builds that the cell has a type of that layout,
// so a read through the wrong layout stops at the read instead of producing a plausible wrong value. In
// release builds the checks compile away and the accessors are plain loads and stores.

#include <array>
#include <cstdint>

#include "core/assert.h"
#include "core/cell.h"
#include "core/memory.h"

namespace kiv {

namespace cell {
// The three data words as bits, for code that compares or hashes values whatever their layout.
inline std::array<uint32_t, 3> payload(const Cell& c) { return {c.data1, c.data2, c.data3}; }
// Writes the three data words as they were read by `payload` (copies between cells of one layout).
inline void set_payload(Cell& c, const std::array<uint32_t, 3>& words) {
  c.data1 = words[0];
  c.data2 = words[1];
  c.data3 = words[2];
}
}  // namespace cell

namespace series {
// Types whose cell is {header, head index (units from the buffer's first unit), buffer node, extra}.
constexpr bool layout_type(uint32_t t) {
  return any_string_type(t) || any_block_type(t) || t == TYPE_BINARY || t == TYPE_VECTOR || t == TYPE_BITSET ||
         t == TYPE_MAP || t == TYPE_IMAGE;
}
inline uint32_t head_index(const Cell& s) {
  KIV_ASSERT(layout_type(type_of(s)));
  return s.data1;
}
inline void set_head_index(Cell& s, uint32_t head) {
  KIV_ASSERT(layout_type(type_of(s)));
  s.data1 = head;
}
inline Node node(const Cell& s) {
  KIV_ASSERT(layout_type(type_of(s)));
  return node_from(s.data2);
}
inline void set_node(Cell& s, Node n) {
  KIV_ASSERT(layout_type(type_of(s)));
  s.data2 = node_index(n);
}
// The type-specific word: a vector's item type, a hash!'s or map!'s index node, a string's scratch node.
inline uint32_t extra(const Cell& s) {
  KIV_ASSERT(layout_type(type_of(s)));
  return s.data3;
}
inline void set_extra(Cell& s, uint32_t extra) {
  KIV_ASSERT(layout_type(type_of(s)));
  s.data3 = extra;
}
inline memory::Buffer* buffer(const Cell& s) { return memory::buffer_of(node(s)); }
// A series value of `type` on `node` at `head`.
constexpr Cell make_value(uint32_t type, Node node, uint32_t head = 0, uint32_t extra = 0) {
  return Cell{type, head, node_index(node), extra};
}
}  // namespace series

namespace object {
// Types whose cell is {header, context node, ...}: object!, error! and port!.
constexpr bool layout_type(uint32_t t) { return t == TYPE_OBJECT || t == TYPE_ERROR || t == TYPE_PORT; }
inline Node context(const Cell& o) {
  KIV_ASSERT(layout_type(type_of(o)));
  return node_from(o.data1);
}
inline void set_context(Cell& o, Node ctx) {
  KIV_ASSERT(layout_type(type_of(o)));
  o.data1 = node_index(ctx);
}
// A value of `type` on context `ctx`, with `class_id` in its second word and no hook record.
constexpr Cell make_value(uint32_t type, Node ctx, uint32_t class_id = 0) {
  return Cell{type, node_index(ctx), class_id, 0};
}
}  // namespace object

namespace callable {
// native! and action! cells are {header, entry index, spec node, more node}; function! and routine! cells
// {header, context node, spec node, more node}; an op! is a copy of one of them with the source type in
// header bits 16-23 and the interpreter's in-place computation in bits 24-27 (eval/callable.h).
constexpr uint32_t op_source_shift = 16;
constexpr bool layout_type(uint32_t t) {
  return t == TYPE_NATIVE || t == TYPE_ACTION || t == TYPE_OP || t == TYPE_FUNCTION || t == TYPE_ROUTINE;
}
// The type whose layout the cell has: the wrapped type for an op!, the cell's own type otherwise.
inline uint32_t source_type(const Cell& c) {
  return type_of(c) == TYPE_OP ? (c.header >> op_source_shift) & header_type_mask : type_of(c);
}
constexpr bool entry_type(uint32_t t) { return t == TYPE_NATIVE || t == TYPE_ACTION; }
constexpr bool context_type(uint32_t t) { return t == TYPE_FUNCTION || t == TYPE_ROUTINE; }
// The native table index or action slot of a native!, action! or an op! over one.
inline uint32_t entry(const Cell& c) {
  KIV_ASSERT(entry_type(source_type(c)));
  return c.data1;
}
// The context node of a function!, routine! or an op! over one.
inline Node context(const Cell& c) {
  KIV_ASSERT(context_type(source_type(c)));
  return node_from(c.data1);
}
inline void set_context(Cell& c, Node ctx) {
  KIV_ASSERT(context_type(source_type(c)));
  c.data1 = node_index(ctx);
}
inline Node spec(const Cell& c) {
  KIV_ASSERT(layout_type(type_of(c)));
  return node_from(c.data2);
}
inline Node more(const Cell& c) {
  KIV_ASSERT(layout_type(type_of(c)));
  return node_from(c.data3);
}
// A native! or action! value (`type` may carry flag bits) and a function! or routine! value.
constexpr Cell make_entry_value(uint32_t type, uint32_t entry, Node spec, Node more) {
  return Cell{type, entry, node_index(spec), node_index(more)};
}
constexpr Cell make_context_value(uint32_t type, Node ctx, Node spec, Node more) {
  return Cell{type, node_index(ctx), node_index(spec), node_index(more)};
}
// The op! cell's header turned back into its source callable's (type, source and in-place computation bits
// cleared: the interpreter's FastOp in bits 24-27).
inline void unwrap_op(Cell& c) {
  c.header = (c.header & ~0x0FFF00FFu) | ((c.header >> op_source_shift) & header_type_mask);
}
}  // namespace callable

namespace tuple {
// A tuple! holds up to 12 bytes in its three data words; header bits 19-22 hold how many are used.
constexpr uint32_t length_shift = 19;
constexpr uint32_t length_mask = 0xF;
inline uint32_t length(const Cell& t) {
  KIV_ASSERT(type_of(t) == TYPE_TUPLE);
  return (t.header >> length_shift) & length_mask;
}
// Byte i (0-11): byte 0 is the lowest byte of the first data word, byte 11 the highest of the third.
inline uint8_t byte(const Cell& t, uint32_t i) {
  KIV_ASSERT(type_of(t) == TYPE_TUPLE && i < 12);
  const uint32_t word = i < 4 ? t.data1 : i < 8 ? t.data2 : t.data3;
  return static_cast<uint8_t>(word >> (8 * (i % 4)));
}
// A tuple! of `count` (at most 12) bytes, byte 0 first.
inline Cell make_value(const uint8_t* bytes, uint32_t count) {
  KIV_ASSERT(count <= 12);
  Cell c{count << length_shift | TYPE_TUPLE, 0, 0, 0};
  uint32_t* words[3] = {&c.data1, &c.data2, &c.data3};
  for (uint32_t i = 0; i < count; ++i) *words[i / 4] |= static_cast<uint32_t>(bytes[i]) << (8 * (i % 4));
  return c;
}
}  // namespace tuple

namespace character {
// A char! cell is {header, -, code point, -} (the integer! layout).
inline uint32_t code_point(const Cell& c) {
  KIV_ASSERT(type_of(c) == TYPE_CHAR);
  return c.data2;
}
inline void set_code_point(Cell& c, uint32_t cp) {
  KIV_ASSERT(type_of(c) == TYPE_CHAR);
  c.data2 = cp;
}
constexpr Cell make_value(uint32_t cp) { return Cell{TYPE_CHAR, 0, cp, 0}; }
}  // namespace character

namespace pair {
// A pair! cell is {header, -, x, y} with signed coordinates.
inline int32_t x(const Cell& p) {
  KIV_ASSERT(type_of(p) == TYPE_PAIR);
  return static_cast<int32_t>(p.data2);
}
inline int32_t y(const Cell& p) {
  KIV_ASSERT(type_of(p) == TYPE_PAIR);
  return static_cast<int32_t>(p.data3);
}
}  // namespace pair

namespace money {
// A money! cell: header bit 14 the sign (1 negative); byte 4 (the low byte of data1) the currency index (0 for
// none); bytes 5 to 15 the 11 bytes of packed decimal digits, the most significant first. Byte b of the cell is
// bits 8 * (b % 4) of its word b / 4, so the layout reads the same on every host.
constexpr uint32_t sign_bit = 1u << 14;
inline bool negative_bit(const Cell& m) {
  KIV_ASSERT(type_of(m) == TYPE_MONEY);
  return (m.header & sign_bit) != 0;
}
inline void set_negative_bit(Cell& m, bool negative) {
  KIV_ASSERT(type_of(m) == TYPE_MONEY);
  m.header = negative ? (m.header | sign_bit) : (m.header & ~sign_bit);
}
inline uint32_t currency_index(const Cell& m) {
  KIV_ASSERT(type_of(m) == TYPE_MONEY);
  return m.data1 & 0xFF;
}
inline void set_currency_index(Cell& m, uint32_t index) {
  KIV_ASSERT(type_of(m) == TYPE_MONEY && index <= 0xFF);
  m.data1 = (m.data1 & ~0xFFu) | index;
}
// Digit byte i (0-10), cell byte 5 + i.
inline uint8_t digit_byte(const Cell& m, uint32_t i) {
  KIV_ASSERT(type_of(m) == TYPE_MONEY && i < 11);
  const uint32_t b = 5 + i;
  const uint32_t word = b < 8 ? m.data1 : b < 12 ? m.data2 : m.data3;
  return static_cast<uint8_t>(word >> (8 * (b % 4)));
}
inline void set_digit_byte(Cell& m, uint32_t i, uint8_t v) {
  KIV_ASSERT(type_of(m) == TYPE_MONEY && i < 11);
  const uint32_t b = 5 + i;
  uint32_t& word = b < 8 ? m.data1 : b < 12 ? m.data2 : m.data3;
  const uint32_t shift = 8 * (b % 4);
  word = (word & ~(0xFFu << shift)) | static_cast<uint32_t>(v) << shift;
}
}  // namespace money

}  // namespace kiv
