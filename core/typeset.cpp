/*
 * Keeps a set of datatypes as one bit per type id in the three data words of a cell, with the
 * actions to build, combine, compare, search and write such sets. Words met while building are
 * replaced by their values through word::get, and each lookup is followed by a pop that keeps the
 * stack level. The and, or and xor actions share bitwise, while form and mold share mold_types.
 * Cells are copied before steps that may allocate, since their source can move.
 */
#include "core/typeset.h"

#include <cstring>

#include "core/cell_access.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/text_buffer.h"
#include "core/word.h"
#include "runtime/fatal.h"

namespace kiv::typeset {

namespace {

// Three data words of 32 bits each; add ignores ids from 96 on.
constexpr uint32_t bit_count = 96;

uint8_t* bytes_of(Cell& typeset) { return reinterpret_cast<uint8_t*>(&typeset.data1); }

Cell* append_cell(Cell* block, const Cell& value) {
  // Copied first because value may lie in a buffer that the allocation moves.
  Cell v = value;
  Cell* at = memory::alloc_tail_cell(memory::buffer_of(node_from(block->data2)));
  *at = v;
  return at;
}

Cell single(uint32_t type) {
  Cell t = make_value();
  add(t, type);
  return t;
}

// Moves the tail back by one unit, whatever the width; an empty text is left alone.
void drop_last_char(Cell* buffer) {
  memory::Buffer* b = memory::buffer_of(node_from(buffer->data2));
  if (text_buffer::length(*buffer) > 0) b->tail -= b->unit();
}

}  // namespace


void add(Cell& typeset, uint32_t type) {
  // Bits are numbered from the top of each byte: type 10 lands in byte 1 with mask 0x80 >> 2 =
  // 0x20. Code that tests or clears a bit must use the same layout.
  if (type < bit_count) bytes_of(typeset)[type >> 3] |= static_cast<uint8_t>(0x80 >> (type & 7));
}

Cell* clear(Cell* typeset) {
  typeset->data1 = typeset->data2 = typeset->data3 = 0;
  return typeset;
}

// Counts only ids from 1 to the highest registered one, so the surplus bits that complement and
// make_all_in set do not show up.
uint32_t count(const Cell& typeset) {
  uint32_t n = 0;
  for (uint32_t t = 1; t <= datatype::highest_id(); ++t) n += has(typeset, t);
  return n;
}

Cell* append_new(Cell* block, uint32_t w1, uint32_t w2, uint32_t w3) {
  return append_cell(block, make_value(w1, w2, w3));
}

Cell* make_all_in(Cell* block) {
  Cell all = make_value(~0u, ~0u, ~0u);
  bytes_of(all)[TYPE_UNSET >> 3] &= static_cast<uint8_t>(~(0x80 >> (TYPE_UNSET & 7)));
  return append_cell(block, all);
}

// Collects into a local cell and appends it only at the end, so an invalid element leaves the
// block without a new typeset. The buffer is fetched again on each pass because a word lookup may
// move it.
Cell* make_from_block(Cell* block, const Cell& types) {
  Cell result = make_value();
  Cell list = types;
  for (uint32_t i = list.data1;; ++i) {
    memory::Buffer* b = memory::buffer_of(node_from(list.data2));
    if (i >= b->used() / sizeof(Cell)) break;
    Cell element = b->head_cell()[i];
    Cell value = element;
    if (type_of(element) == TYPE_WORD) {
      value = *word::get(&element);
      stack::pop(1);
    }
    switch (type_of(value)) {
      case TYPE_DATATYPE: add(result, value.data1); break;
      case TYPE_TYPESET:
        result.data1 |= value.data1;
        result.data2 |= value.data2;
        result.data3 |= value.data3;
        break;
      // Reached only through the lookup above: a word whose value is again a word adds the object
      // type. Blocks, in contrast, add nothing.
      case TYPE_WORD: add(result, TYPE_OBJECT); break;
      case TYPE_BLOCK: break;
      // Reports the element as written in the block, not the value its word led to.
      default: fire(err::script_invalid_type_spec, {element});
    }
  }
  return append_cell(block, result);
}

// Stricter than make_from_block: after one word lookup, only a typeset or a datatype is accepted,
// and the error carries the looked-up value.
void add_type(Cell* typeset, const Cell& value_in) {
  Cell value = value_in;
  if (type_of(value) == TYPE_WORD) {
    value = *word::get(&value);
    stack::pop(1);
  }
  switch (type_of(value)) {
    case TYPE_TYPESET:
      typeset->data1 |= value.data1;
      typeset->data2 |= value.data2;
      typeset->data3 |= value.data3;
      break;
    case TYPE_DATATYPE: add(*typeset, value.data1); break;
    default: fire(err::script_invalid_arg, {value});
  }
}

// Takes its operands from the stack arguments; the left one must be a typeset, while a datatype on
// the right becomes a one-bit set. For {1, 2} and {2, 3}, code 5 gives {1, 2, 3}, 6 gives {2}, 7
// gives {1, 3} and 11 gives {1}. Code 8 answers the left set unchanged.
Cell* bitwise(uint32_t code) {
  Cell* args = stack::arguments();
  Cell a = args[0];
  Cell b = args[1];
  if (type_of(a) != TYPE_TYPESET) fire(err::script_invalid_arg, {a});
  if (type_of(b) == TYPE_DATATYPE)
    b = single(b.data1);
  else if (type_of(b) != TYPE_TYPESET)
    fire(err::script_invalid_arg, {b});
  Cell r = a;
  switch (code) {
    case 5: case 9:
      r.data1 |= b.data1, r.data2 |= b.data2, r.data3 |= b.data3;
      break;
    case 6: case 10:
      r.data1 &= b.data1, r.data2 &= b.data2, r.data3 &= b.data3;
      break;
    case 7: case 12:
      r.data1 ^= b.data1, r.data2 ^= b.data2, r.data3 ^= b.data3;
      break;
    case 11:
      r.data1 &= ~b.data1, r.data2 &= ~b.data2, r.data3 &= ~b.data3;
      break;
    case 8:
      break;
    default:
      sys::quit_on_error(sys::fatal_no_switch, sys::error_location());
  }
  return stack::set_last(r);
}

Cell* push(const Cell& typeset) { return stack::push(typeset); }

Cell* to_block(const Cell& typeset, Cell* destination) {
  // The copy lets destination be the same cell as typeset, which the next statement overwrites.
  Cell t = typeset;
  *destination = series::make_value(TYPE_BLOCK, memory::alloc_cells(4));
  for (uint32_t id = 1; id <= datatype::highest_id(); ++id)
    if (has(t, id)) append_cell(destination, datatype::make_value(id));
  return destination;
}

int32_t mold_types(const Cell& typeset, Cell* buffer, bool only, bool, bool, Cell* part, int32_t limit) {
  Cell t = typeset;
  if (!only) {
    text_buffer::append_ascii(buffer, "make typeset! [");
    // The 15 characters of the opening text just written.
    limit -= 15;
  }
  uint32_t written = 0;
  for (uint32_t id = 1; id <= datatype::highest_id(); ++id) {
    if (!has(t, id)) continue;
    const datatype::TypeName& name = datatype::name_of(id);
    if (!*name.name) continue;
    // The limit is tested before each name and only when part is given, so the text can overrun
    // it, and this exit leaves the bracket open.
    if (part && limit < 0) return limit;
    text_buffer::append_ascii(buffer, name.name);
    text_buffer::append_char(buffer, ' ');
    limit -= static_cast<int32_t>(name.length) + 2;
    ++written;
  }
  if (!only) {
    // Without the test, an empty set would lose its opening bracket instead of a trailing space;
    // it has to come out as "make typeset! []".
    if (written) drop_last_char(buffer);
    text_buffer::append_char(buffer, ']');
  } else if (written) {
    drop_last_char(buffer);
    limit += 1;
  }
  return limit;
}

// --- actions ---------------------------------------------------------------------------------------------

Cell* make(Cell*, Cell* spec, uint32_t) {
  // An existing typeset is answered as it is, without a new cell.
  if (type_of(*spec) == TYPE_TYPESET) return spec;
  if (type_of(*spec) != TYPE_BLOCK) fire(err::script_bad_to_arg, {datatype::make_value(TYPE_TYPESET), *spec});
  Cell list = *spec;
  // The result sits on the stack while add_type runs; each lookup there pushes above it and pops
  // again, so it ends up on top.
  Cell* result = stack::push(make_value());
  for (uint32_t i = list.data1;; ++i) {
    memory::Buffer* b = memory::buffer_of(node_from(list.data2));
    if (i >= b->used() / sizeof(Cell)) break;
    add_type(result, b->head_cell()[i]);
  }
  return result;
}

int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit) {
  return mold_types(*value, buffer, false, false, false, part, limit);
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t) {
  return mold_types(*value, buffer, only, all, flat, part, limit);
}

// The equality codes compare all 96 bits, whereas 7 and 8 order by the number of types: {1, 2} and
// {3, 4} differ under code 0 but give 0 under code 7.
int32_t compare(Cell* a, Cell* b, int32_t op) {
  if (type_of(*b) != TYPE_TYPESET) return -2;
  switch (op) {
    case 0: case 1: case 2: case 9: case 12:
      return a->data1 == b->data1 && a->data2 == b->data2 && a->data3 == b->data3 ? 0 : 1;
    case 7: case 8: {
      uint32_t x = count(*a), y = count(*b);
      return x < y ? -1 : x > y ? 1 : 0;
    }
    default:
      return -2;
  }
}

Cell* and_() { return bitwise(6); }
Cell* or_() { return bitwise(5); }
Cell* xor_() { return bitwise(7); }

// Flips all 96 bits, also those of ids without a datatype. Counting and molding stop at the
// highest id, but an equality comparison still sees them.
Cell* complement(Cell* value) { return stack::push(make_value(~value->data1, ~value->data2, ~value->data3)); }

// Accepts a single datatype only, and answers a logic value rather than a position.
Cell* find(Cell* series, Cell* value, const FindRefinements&) {
  if (type_of(*value) != TYPE_DATATYPE) fire(err::script_invalid_arg, {*value});
  bool found = has(*series, value->data1);
  return stack::set_last(cell::logic(found));
}

void init() {
  datatype::register_type(TYPE_TYPESET, 0, "typeset!", {.make = make, .to = make, .form = form, .mold = mold,
                                                        .compare = compare, .and_ = and_, .complement = complement,
                                                        .or_ = or_, .xor_ = xor_, .find = find});
}

}  // namespace kiv::typeset
