// The KIVBIN encoder, both forms: walks a value and writes its records into C++ buffers. The compact form
// writes varints and prefix bytes; the standard form 32-bit words, with new-line and reference marks as
// header bits and floats aligned on 8 bytes. It allocates no Kiv
// series while it walks, so cells read from series buffers stay valid for the whole walk.

#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "core/cell_access.h"
#include "core/context.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/symbol.h"
#include "core/word.h"
#include "datatypes/scalar/date.h"
#include "datatypes/series/image.h"
#include "datatypes/series/image_bitmap.h"
#include "io/kivbin.h"
#include "io/kivbin_internal.h"

namespace kiv::kivbin {

namespace {

[[noreturn]] void refuse(const Cell& v) { fire(err::access_no_codec, {v}); }

// Header bits of the standard form.
constexpr uint32_t std_new_line = 1u << 31, std_referenced = 1u << 19, std_negative = 1u << 22,
                   std_complemented = 1u << 23, std_hooked = 1u << 24, std_global = 1u << 25;

struct Encoder {
  bool standard = false;
  uint32_t pending = 0;  // standard form: the marks the next header word carries
  uint32_t pending_assignment = 0;  // standard start-up form: the word's assignment bit
  std::vector<uint8_t> records;
  std::vector<uint8_t> names;
  uint32_t symbol_count = 0;
  std::unordered_map<uint32_t, uint32_t> symbol_numbers;  // symbol id -> index in the table being built
  // Positions of the containers being written, from the root down, and the counter of the current level.
  std::vector<uint32_t> path_stack;
  uint32_t position = 0;
  // The path at which each written node was first stored.
  std::unordered_map<uint32_t, std::vector<uint32_t>> written;
  uint32_t depth = 0;
  // The start-up dialect: no references; bound words name the root position of their context's literal.
  bool boot = false;
  std::unordered_map<uint32_t, uint32_t> root_contexts;  // context node -> root position

  void byte(uint8_t b) { records.push_back(b); }
  void varint(uint32_t v) {
    if (standard) return raw32(v);
    while (v >= 0x80) {
      records.push_back(static_cast<uint8_t>(v | 0x80));
      v >>= 7;
    }
    records.push_back(static_cast<uint8_t>(v));
  }
  void zigzag(int32_t v) {
    if (standard) return raw32(static_cast<uint32_t>(v));
    varint(zigzag_code(v));
  }
  void raw32(uint32_t v) {
    for (int i = 0; i < 4; ++i) records.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void double_bits(uint32_t low, uint32_t high) {
    raw32(low);
    raw32(high);
  }
  void bytes(const uint8_t* p, size_t n) { records.insert(records.end(), p, p + n); }
  // A prefix byte of the compact form, a header bit of the standard form.
  void mark(uint8_t prefix, uint32_t bit) {
    if (standard) pending |= bit;
    else byte(prefix);
  }
  void header_word(uint32_t h) {
    raw32(h | pending);
    pending = 0;
  }
  void pad_to(size_t multiple) {
    while (records.size() % multiple) byte(0);
  }
  // The header of a record; `flag` is the compact form's type-dependent bit, which the standard form keeps
  // in bits of its own (or needs not: its series always write their head index).
  void header(uint32_t type, bool flag) {
    if (standard) {
      uint32_t bits = 0;
      if (flag && type == TYPE_BITSET) bits = std_complemented;
      if (flag && type == TYPE_OBJECT) bits = std_hooked;
      if (flag && type == TYPE_MONEY) bits = std_negative;
      if (!flag && word::any_word_type_q(type) && type != TYPE_ISSUE) bits = std_global;
      return header_word(type | bits);
    }
    const uint8_t f = flag ? 0x40 : 0;
    if (type < 63) return byte(static_cast<uint8_t>(type | f));
    byte(static_cast<uint8_t>(0x3F | f));
    varint(type);
  }
  uint32_t symbol_number(Symbol s) {
    auto [it, added] = symbol_numbers.emplace(symbol_index(s), symbol_count);
    if (added) {
      std::string_view name = symbol::name(s);
      names.insert(names.end(), name.begin(), name.end());
      names.push_back(0);
      ++symbol_count;
    }
    return it->second;
  }

  // A container's node, when it was written before: the path it was stored at. The start-up image has no
  // references: its root positions move as assignments leave the root block.
  const std::vector<uint32_t>* path_of(Node node, const Cell& v) const {
    auto found = written.find(node_index(node));
    if (found == written.end()) return nullptr;
    if (boot) refuse(v);
    return &found->second;
  }
  // Opens the level of a container at the current position and stores its path under `node`.
  void enter(Node node) {
    if (depth >= max_depth) fire(err::internal_too_deep);
    ++depth;
    path_stack.push_back(position);
    position = 0;
    written.emplace(node_index(node), path_stack);
  }
  void leave() {
    position = path_stack.back();
    path_stack.pop_back();
    --depth;
  }
  void reference_path(const std::vector<uint32_t>& path) {
    if (standard) raw32(back_reference);
    varint(static_cast<uint32_t>(path.size()));
    for (uint32_t p : path) varint(p);
  }

  void value(const Cell& v);
  void standard_double(const Cell& v);
  void scalar_float(const Cell& v);
  void scalar_percent(const Cell& v);
  void word_value(const Cell& v);
  void positional_word(const Cell& v, uint32_t type, uint32_t symbol);
  void node_value(const Cell& v, Node node);
  void series_body(const Cell& v);
  void image_value(const Cell& v);
  void context_body(Node ctx);
  void object_value(const Cell& v);
  void object_record(const Cell& v);
  void function_value(const Cell& v);
  void function_record(const Cell& v);
  void entry_value(const Cell& v);
  void op_value(const Cell& v);
  void error_value(const Cell& v);
};

[[noreturn]] void not_yet(const Cell& v) {
  (void)v;
  fire(err::internal_not_done);
}

// The standard form: 8-aligned header, then the double's high and low words.
void Encoder::standard_double(const Cell& v) {
  pad_to(8);
  header_word(type_of(v));
  raw32(cell::payload(v)[2]);
  raw32(cell::payload(v)[1]);
}

void Encoder::scalar_float(const Cell& v) {
  if (standard) return standard_double(v);
  const auto w = cell::payload(v);
  const double d = std::bit_cast<double>(static_cast<uint64_t>(w[2]) << 32 | w[1]);
  // The bound keeps clear of 2^31 - 1 so that the truncation below cannot overflow.
  if (d >= -2147483000.0 && d <= 2147483000.0 && !(d == 0.0 && std::signbit(d))) {
    const auto n = static_cast<int32_t>(d);
    if (static_cast<double>(n) == d) {
      header(type_of(v), true);
      return zigzag(n);
    }
  }
  header(type_of(v), false);
  double_bits(w[1], w[2]);
}

void Encoder::scalar_percent(const Cell& v) {
  if (standard) return standard_double(v);
  const auto w = cell::payload(v);
  const double d = std::bit_cast<double>(static_cast<uint64_t>(w[2]) << 32 | w[1]);
  if (d >= -21474836.0 && d <= 21474836.0 && !(d == 0.0 && std::signbit(d))) {
    const double hundredths = std::round(d * 100.0);  // half away from zero
    const auto n = static_cast<int32_t>(hundredths);
    if (static_cast<double>(n) / 100.0 == d) {
      header(TYPE_PERCENT, true);
      return zigzag(n);
    }
  }
  header(TYPE_PERCENT, false);
  double_bits(w[1], w[2]);
}

// A word counts as global when it has no context, is bound to the global context, or to a context whose
// owner is none!, unset! or a block!: those words are found again by their symbol alone.
bool global_word_q(const Cell& v) {
  Node ctx = word::context(v);
  if (ctx == no_node || ctx == context::global()) return true;
  const uint32_t owner = type_of(*context::owner_cell(ctx));
  return owner == TYPE_NONE || owner == TYPE_UNSET || owner == TYPE_BLOCK;
}

// A bound word carries its index and, the first time its context is met, the record of the context's owner
// (an object or a function), decoded for its context alone.
void Encoder::word_value(const Cell& v) {
  const uint32_t type = type_of(v);
  const uint32_t symbol = symbol_number(word::symbol(v));
  if (boot) return positional_word(v, type, symbol);
  if (global_word_q(v)) {
    header(type, false);
    varint(symbol);
    if (standard) raw32(0);  // the index a global word is found again without
    return;
  }
  const Node ctx = word::context(v);
  if (const auto* path = path_of(ctx, v)) {
    mark(prefix_reference, std_referenced);
    header(type, true);
    varint(symbol);
    zigzag(word::index(v));
    return reference_path(*path);
  }
  const Cell owner = *context::owner_cell(ctx);
  if (type_of(owner) != TYPE_OBJECT && type_of(owner) != TYPE_FUNCTION) refuse(v);
  enter(ctx);
  header(type, true);
  varint(symbol);
  zigzag(word::index(v));
  if (type_of(owner) == TYPE_OBJECT)
    object_record(owner);
  else
    function_record(owner);
  leave();
}

// The start-up dialect's word: global by its symbol (the standard form adds position -1), else the root
// position of the literal that carries its context and its index there. A word of any other context has no
// record in this dialect.
void Encoder::positional_word(const Cell& v, uint32_t type, uint32_t symbol) {
  const bool global = global_word_q(v);
  uint32_t root_position = 0xFFFFFFFF;
  if (!global) {
    const auto found = root_contexts.find(node_index(word::context(v)));
    if (found == root_contexts.end()) refuse(v);
    root_position = found->second;
  }
  if (standard)
    header_word(type | pending_assignment);
  else
    header(type, !global);
  pending_assignment = 0;
  varint(symbol);
  if (global && !standard) return;
  varint(root_position);
  zigzag(global ? -1 : word::index(v));
}

// The flags byte, the words and (when some slot is set) the values of a context.
void Encoder::context_body(Node ctx) {
  const uint32_t h = context::cell_of(ctx)->header;
  const bool on_stack = context::values_on_stack(ctx);
  const uint32_t n = context::word_count(ctx);
  bool values = false;
  for (uint32_t i = 0; i < n && !on_stack && !values; ++i) values = type_of(*context::value_at(ctx, i)) != TYPE_UNSET;
  const uint32_t flags =
      context::kind_of(ctx) | (on_stack ? 4 : 0) | ((h & context::flag_maker) ? 8 : 0) | (values ? 16 : 0);
  if (standard) {
    // Bits 26-27 the kind, 28 the maker bit, 29 on the stack, 30 values follow.
    const uint32_t bits = context::kind_of(ctx) | ((h & context::flag_maker) ? 4 : 0) | (on_stack ? 8 : 0) |
                          (values ? 16 : 0);
    header_word(TYPE_CONTEXT | bits << 26);
  } else {
    header(TYPE_CONTEXT, false);
    byte(static_cast<uint8_t>(flags));
  }
  varint(n);
  for (uint32_t i = 0; i < n; ++i) varint(symbol_number(word::symbol(*context::word_at(ctx, i))));
  for (uint32_t i = 0; i < n && values; ++i) {
    const Cell item = *context::value_at(ctx, i);
    value(item);
  }
}

// Field index of an object's change handler (0 on-change*, 1 on-deep-change*), -1 without one.
int32_t handler_position(const Cell& object, uint32_t which) {
  const Node record = node_from(cell::payload(object)[2]);
  const uint32_t index = cell::payload(memory::buffer_of(record)->head_cell()[which])[1] >> 16;
  return index == 0xFFFF ? -1 : static_cast<int32_t>(index);
}

void Encoder::object_value(const Cell& v) {
  const Node ctx = object::context(v);
  if (const auto* path = path_of(ctx, v)) {
    mark(prefix_reference, std_referenced);
    header(TYPE_OBJECT, false);
    return reference_path(*path);
  }
  enter(ctx);
  object_record(v);
  leave();
}

void Encoder::object_record(const Cell& v) {
  const bool hooks = cell::payload(v)[2] != 0;
  header(TYPE_OBJECT, hooks);
  zigzag(static_cast<int32_t>(cell::payload(v)[1]));
  if (hooks) {
    zigzag(handler_position(v, 0));
    zigzag(handler_position(v, 1));
  }
  context_body(object::context(v));
}

void Encoder::function_value(const Cell& v) {
  const Node ctx = callable::context(v);
  if (const auto* path = path_of(ctx, v)) {
    mark(prefix_reference, std_referenced);
    header(TYPE_FUNCTION, false);
    return reference_path(*path);
  }
  enter(ctx);
  function_record(v);
  leave();
}

// The spec takes position 0 and the body position 1 of the function's level.
void Encoder::function_record(const Cell& v) {
  const Cell body = memory::buffer_of(callable::more(v))->head_cell()[0];
  if (type_of(body) != TYPE_BLOCK) refuse(v);
  const Cell spec = series::make_value(TYPE_BLOCK, callable::spec(v));
  header(TYPE_FUNCTION, false);
  varint(series::buffer(spec)->used() / sizeof(Cell));
  const uint32_t body_cells = series::buffer(body)->used() / sizeof(Cell);
  varint(series::head_index(body) < body_cells ? body_cells - series::head_index(body) : 0);
  context_body(callable::context(v));
  position = 0;
  value(spec);
  value(body);
}

// A native's or action's spec follows its index and takes no position of its own.
void Encoder::entry_value(const Cell& v) {
  header(type_of(v), false);
  varint(callable::entry(v));
  value(series::make_value(TYPE_BLOCK, callable::spec(v)));
  --position;
}

// An op! is written as the callable it wraps, after a header of its own, and takes that callable's position.
void Encoder::op_value(const Cell& v) {
  if (callable::source_type(v) == TYPE_ROUTINE) refuse(v);
  if (standard)
    header_word(TYPE_OP | callable::source_type(v) << callable::op_source_shift);
  else
    header(TYPE_OP, false);
  Cell inner = v;
  callable::unwrap_op(inner);
  set_new_line(inner, false);
  value(inner);
  --position;
}

// An error's fields arg1 .. stack; its type, id and files fields come back from its code.
void Encoder::error_value(const Cell& v) {
  const Node ctx = object::context(v);
  const Cell code = *context::value_at(ctx, 0);
  if (type_of(code) != TYPE_INTEGER) refuse(v);
  enter(ctx);
  header(TYPE_ERROR, false);
  varint(cell::payload(code)[1]);
  for (uint32_t field = 3; field <= 8; ++field) {
    const Cell item = *context::value_at(ctx, field);
    value(item);
  }
  leave();
}

// Pixels in the bitmap layer's byte order; an image with a side of 0 has no pixels to share.
void Encoder::image_value(const Cell& v) {
  const Node record = image::record(v);
  if (record != no_node) return node_value(v, record);
  header(TYPE_IMAGE, image::head(v) != 0);
  if (standard) {
    raw32(image::head(v));
    return raw32(cell::payload(v)[2]);
  }
  if (image::head(v) != 0) varint(image::head(v));
  varint(image::width(v));
  varint(image::height(v));
}

// The header flag of a series record: a head index follows, or for bitset! the set is complemented.
bool series_flag(const Cell& v) {
  if (type_of(v) == TYPE_BITSET) return (series::buffer(v)->flags & memory::flag_complement) != 0;
  return series::head_index(v) != 0;
}

// Series: written once, referenced by their path afterwards.
void Encoder::node_value(const Cell& v, Node node) {
  const uint32_t type = type_of(v);
  const uint32_t head = series::head_index(v);
  const bool flag = series_flag(v);
  const bool head_follows = standard ? type != TYPE_BITSET && type != TYPE_MAP : flag && type != TYPE_BITSET;
  const auto* path = path_of(node, v);
  if (path) mark(prefix_reference, std_referenced);
  if (standard && (any_string_type(type) || type == TYPE_BINARY || type == TYPE_VECTOR))
    header_word(type | series::buffer(v)->unit() << 8);
  else
    header(type, flag);
  if (head_follows) varint(head);
  if (path) return reference_path(*path);
  enter(node);
  series_body(v);
  leave();
}

void Encoder::series_body(const Cell& v) {
  memory::Buffer* b = series::buffer(v);
  const uint32_t type = type_of(v);
  if (type == TYPE_BINARY || type == TYPE_BITSET) {
    varint(b->used());
    bytes(b->head(), b->used());
    if (standard) pad_to(4);
    return;
  }
  if (type == TYPE_IMAGE) {
    const uint32_t width = image::width(v), height = image::height(v);
    if (standard) {
      raw32(cell::payload(v)[2]);
    } else {
      varint(width);
      varint(height);
    }
    return bytes(bitmap::read_pixels(image::record(v)), static_cast<size_t>(width) * height * 4);
  }
  if (type == TYPE_VECTOR) {
    const uint32_t unit = b->unit();
    const uint32_t count = b->used() / unit;
    if (standard) {
      raw32(count);
      raw32(series::extra(v));
    } else {
      const uint32_t code = unit == 8 ? 3 : unit == 4 ? 2 : unit == 2 ? 1 : 0;
      byte(static_cast<uint8_t>(series::extra(v) << 2 | code));
      varint(count);
    }
    bytes(b->head(), static_cast<size_t>(count) * unit);
    if (standard) pad_to(4);
    return;
  }
  if (any_string_type(type)) {
    const uint32_t unit = b->unit();
    const uint32_t code = unit == 4 ? 2 : unit == 2 ? 1 : 0;
    const uint32_t length = b->used() / unit;
    // Series hold under 2^31 bytes, so the shift keeps every bit.
    varint(standard ? length : length << 2 | code);
    bytes(b->head(), static_cast<size_t>(length) * unit);
    if (standard) pad_to(4);
    return;
  }
  if (type == TYPE_MAP) {
    // Live entries only: a removed entry's value cell has a zero header.
    const uint32_t cells = b->used() / sizeof(Cell);
    uint32_t live = 0;
    for (uint32_t i = 0; i + 1 < cells; i += 2) live += b->head_cell()[i + 1].header != 0;
    varint(2 * live);
    for (uint32_t i = 0; i + 1 < cells; i += 2) {
      const Cell key = series::buffer(v)->head_cell()[i];
      const Cell item = series::buffer(v)->head_cell()[i + 1];
      if (item.header == 0) continue;
      value(key);
      value(item);
    }
    return;
  }
  // Block kinds: every value from the first cell, whatever the head.
  const uint32_t count = b->used() / sizeof(Cell);
  varint(count);
  for (uint32_t i = 0; i < count; ++i) {
    const Cell item = series::buffer(v)->head_cell()[i];
    value(item);
  }
}

void Encoder::value(const Cell& v) {
  if (has_new_line(v)) mark(prefix_new_line, std_new_line);
  const uint32_t type = type_of(v);
  switch (type) {
    case TYPE_UNSET:
    case TYPE_NONE: header(type, false); break;
    case TYPE_DATATYPE:
      header(type, false);
      varint(datatype::id_of(v));
      break;
    case TYPE_LOGIC:
      if (standard) {
        header_word(TYPE_LOGIC);
        raw32(cell::payload(v)[0] ? 1 : 0);
      } else {
        byte(cell::payload(v)[0] ? byte_true : byte_false);
      }
      break;
    case TYPE_INTEGER: {
      const auto n = static_cast<int32_t>(cell::payload(v)[1]);
      if (n >= 0 && n < 64 && !standard) {
        byte(static_cast<uint8_t>(0x80 + n));
      } else {
        header(type, false);
        zigzag(n);
      }
      break;
    }
    case TYPE_CHAR:
      header(type, false);
      varint(character::code_point(v));
      break;
    case TYPE_PAIR:
      header(type, false);
      zigzag(pair::x(v));
      zigzag(pair::y(v));
      break;
    case TYPE_POINT2D:
      header(type, false);
      for (int i = 0; i < 2; ++i) raw32(cell::payload(v)[i]);
      break;
    case TYPE_POINT3D:
      header(type, false);
      for (uint32_t word : cell::payload(v)) raw32(word);
      break;
    case TYPE_FLOAT:
    case TYPE_TIME: scalar_float(v); break;
    case TYPE_PERCENT: scalar_percent(v); break;
    case TYPE_DATE: {
      const uint32_t w = date::word(v);
      if (standard) {
        header_word(type);
        raw32(w);
        raw32(date::has_time(w) ? cell::payload(v)[2] : 0);
        raw32(date::has_time(w) ? cell::payload(v)[1] : 0);
        break;
      }
      header(type, date::has_time(w));
      raw32(w);
      if (date::has_time(w)) double_bits(cell::payload(v)[1], cell::payload(v)[2]);
      break;
    }
    case TYPE_TYPESET: {
      if (standard) {
        header_word(type);
        for (uint32_t word : cell::payload(v)) raw32(word);
        break;
      }
      uint8_t b[12];
      const auto bits = cell::payload(v);
      for (int i = 0; i < 12; ++i) b[i] = static_cast<uint8_t>(bits[i / 4] >> (8 * (i % 4)));
      uint8_t k = 12;
      while (k > 0 && b[k - 1] == 0) --k;
      header(type, false);
      byte(k);
      bytes(b, k);
      break;
    }
    case TYPE_TUPLE: {
      const uint32_t n = tuple::length(v);
      if (standard) {
        header_word(type | n << 8);
        for (uint32_t i = 0; i < 12; ++i) byte(i < n ? tuple::byte(v, i) : 0);
        break;
      }
      header(type, n != 3);
      if (n != 3) byte(static_cast<uint8_t>(n));
      for (uint32_t i = 0; i < n; ++i) byte(tuple::byte(v, i));
      break;
    }
    case TYPE_MONEY:
      header(type, money::negative_bit(v));
      byte(static_cast<uint8_t>(money::currency_index(v)));
      for (uint32_t i = 0; i < 11; ++i) byte(money::digit_byte(v, i));
      break;
    case TYPE_ISSUE:
      header(type, false);
      varint(symbol_number(word::symbol(v)));
      break;
    case TYPE_WORD:
    case TYPE_SET_WORD:
    case TYPE_LIT_WORD:
    case TYPE_GET_WORD:
    case TYPE_REFINEMENT: word_value(v); break;
    case TYPE_BLOCK:
    case TYPE_PAREN:
    case TYPE_PATH:
    case TYPE_LIT_PATH:
    case TYPE_SET_PATH:
    case TYPE_GET_PATH:
    case TYPE_HASH:
    case TYPE_MAP:
    case TYPE_STRING:
    case TYPE_FILE:
    case TYPE_URL:
    case TYPE_TAG:
    case TYPE_EMAIL:
    case TYPE_REF:
    case TYPE_BINARY:
    case TYPE_VECTOR:
    case TYPE_BITSET: node_value(v, series::node(v)); break;
    case TYPE_IMAGE: image_value(v); break;
    case TYPE_OBJECT: object_value(v); break;
    case TYPE_FUNCTION: function_value(v); break;
    case TYPE_NATIVE:
    case TYPE_ACTION: entry_value(v); break;
    case TYPE_OP: op_value(v); break;
    case TYPE_ERROR: error_value(v); break;
    case TYPE_ROUTINE:
    case TYPE_TRIPLE:
    case TYPE_HANDLE:
    case TYPE_PORT:
    case TYPE_EVENT: refuse(v);
    default: not_yet(v);
  }
  ++position;
}

// The standard form's symbol table: count, names size, offsets, names NUL-ended and padded to 8 bytes.
void standard_symbols(const Encoder& e, Encoder& head) {
  Encoder names;
  std::vector<uint32_t> offsets;
  for (size_t i = 0; i < e.names.size(); ++i) {
    if (i == 0 || e.names[i - 1] == 0) offsets.push_back(static_cast<uint32_t>(names.records.size()));
    names.byte(e.names[i]);
    if (e.names[i] == 0) names.pad_to(8);
  }
  head.raw32(e.symbol_count);
  head.raw32(static_cast<uint32_t>(names.records.size()));
  for (uint32_t o : offsets) head.raw32(o);
  head.bytes(names.records.data(), names.records.size());
}

// The image around the records `e` wrote: "KIVBIN", the version, the flags, then the header's fields.
std::vector<uint8_t> image_of(const Encoder& e, uint8_t version, uint32_t root_count) {
  std::vector<uint8_t> image(magic, magic + 6);
  const bool symbols = e.symbol_count > 0;
  image.push_back(version);
  const uint8_t form = e.standard ? 0 : flag_compact;
  image.push_back(symbols ? form | flag_symbols : form);
  Encoder head;  // the header's fields, written with the same emitter
  head.standard = e.standard;
  head.varint(root_count);
  head.varint(static_cast<uint32_t>(e.records.size()));
  if (symbols && e.standard) standard_symbols(e, head);
  if (symbols && !e.standard) {
    head.varint(e.symbol_count);
    head.varint(static_cast<uint32_t>(e.names.size()));
    for (size_t i = 0; i < e.names.size(); ++i)
      if (i == 0 || e.names[i - 1] == 0) head.raw32(static_cast<uint32_t>(i));
    head.bytes(e.names.data(), e.names.size());
  }
  image.insert(image.end(), head.records.begin(), head.records.end());
  image.insert(image.end(), e.records.begin(), e.records.end());
  return image;
}

// The context a root literal carries for the words bound to it, or no node.
Node literal_context(const Cell& v) {
  if (type_of(v) == TYPE_OBJECT) return object::context(v);
  if (type_of(v) == TYPE_FUNCTION) return callable::context(v);
  return no_node;
}

}  // namespace

std::vector<uint8_t> encode_standard(const Cell& value) {
  Encoder e;
  e.standard = true;
  e.value(value);
  return image_of(e, 2, 1);
}

std::vector<uint8_t> encode_compact(const Cell& value) {
  Encoder e;
  e.value(value);
  return image_of(e, 2, 1);
}

std::vector<uint8_t> encode(const Cell& value, bool compact) {
  return compact ? encode_compact(value) : encode_standard(value);
}

std::vector<uint8_t> encode_boot(const Cell& roots, bool compact) {
  Encoder e;
  e.standard = !compact;
  e.boot = true;
  const uint32_t count = series::buffer(roots)->used() / sizeof(Cell);
  for (uint32_t i = series::head_index(roots); i < count; ++i) {
    const Cell item = series::buffer(roots)->head_cell()[i];
    if (type_of(item) == TYPE_SET_WORD && i + 1 < count) {
      if (e.standard)
        e.pending_assignment = std_global;
      else
        e.byte(prefix_assignment);
      e.value(item);
      const Cell assigned = series::buffer(roots)->head_cell()[++i];
      e.value(assigned);
      e.position -= 2;  // neither stays in the root block
      continue;
    }
    // Registered first: words inside the literal may be bound to its own context.
    if (const Node ctx = literal_context(item); ctx != no_node) e.root_contexts.emplace(node_index(ctx), e.position);
    e.value(item);
  }
  return image_of(e, 1, e.position);
}

}  // namespace kiv::kivbin
