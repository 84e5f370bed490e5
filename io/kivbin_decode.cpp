// The KIVBIN decoder, both forms: reads records from a byte image that does not move and appends the values
// to a destination block. The standard form goes through the same record readers, its fields read as 32-bit
// words and its marks taken from header bits. Every read is checked against the end of the records area before it happens;
// counts are checked against the bytes left before anything is allocated, so a hostile image can neither
// read outside its bytes nor ask for more memory than it could fill.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/cell_access.h"
#include "core/cells.h"
#include "core/collector.h"
#include "core/context.h"
#include "core/datatype.h"
#include "core/dispatch.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/root.h"
#include "core/symbol.h"
#include "core/word.h"
#include "datatypes/scalar/date.h"
#include "datatypes/scalar/money.h"
#include "datatypes/series/binary.h"
#include "datatypes/series/hash.h"
#include "datatypes/series/image.h"
#include "datatypes/series/image_bitmap.h"
#include "datatypes/series/map.h"
#include "io/kivbin.h"
#include "io/kivbin_internal.h"
#include "io/lz.h"
#include "runtime/fatal.h"
#include "runtime/record.h"

namespace kiv::kivbin {

namespace {

constexpr uint64_t max_count = 0x7FFFFFFF;  // counts and head indexes stay below 2^31
constexpr uint32_t max_path_length = 65536;
constexpr uint32_t no_class = 0xFFFFFFFF;  // the class id of objects the codec decodes
constexpr uint32_t function_more_cells = 5;
constexpr uint32_t error_fields = 10, first_error_argument = 3, error_stored_fields = 6;

// The flags byte and slot count of a context record.
struct ContextShape {
  uint32_t kind;
  bool on_stack, maker, values;
  uint32_t count;
};

// Keeps a values block `count` cells long whatever happens while its cells are decoded again from the first:
// a failed decode leaves the cells not yet reached as they were, never a context with fewer values than
// words.
struct ValuesLength {
  Cell* block;
  uint32_t count;
  ~ValuesLength() {
    memory::Buffer* b = series::buffer(*block);
    b->tail = b->offset + count * static_cast<uint32_t>(sizeof(Cell));
  }
};

// Header bits of the standard form.
constexpr uint32_t std_new_line = 1u << 31, std_referenced = 1u << 19, std_negative = 1u << 22,
                   std_complemented = 1u << 23, std_hooked = 1u << 24, std_global = 1u << 25;

// What a record's prefixes or header bits say beyond its type. The compact form has one flag whose meaning
// depends on the type; the standard form has a bit for each meaning and always writes a series' head.
struct Marks {
  bool head = false;          // a head index follows
  bool complemented = false;  // bitset!
  bool hooked = false;        // object!: its handler positions follow
  bool reference = false;     // the series or context is found by path
  bool new_line = false;
  uint32_t unit = 0;         // the standard form's unit width (the compact form's length carries it)
  uint32_t header_word = 0;  // the standard form's header word (a context! record's bits)
};

struct Decoder {
  bool standard = false;
  const uint8_t* records = nullptr;  // the records area's first byte (the standard form aligns from it)
  const uint8_t* first = nullptr;  // where error offsets count from
  int64_t bias = 0;                 // added to offsets inside an unpacked buffer
  const uint8_t* end = nullptr;    // end of the records area
  const uint8_t* symbols = nullptr;  // the offsets table, or null without a symbol table
  uint64_t symbol_count = 0;
  const uint8_t* names = nullptr;
  uint64_t names_size = 0;
  // Each table entry's symbol once interned, and its global word's slot once found or added (-1: not yet): a
  // name is read again for every word that spells it.
  mutable std::vector<Symbol> interned;
  std::vector<int32_t> global_slots;
  Cell* root = nullptr;  // reference paths start here
  uint32_t depth = 0;
  // The start-up dialect (codec? off): assignments, words bound by root position, stored class ids.
  bool boot = false;
  uint64_t base = 0;  // the root block's length when the decode began: root positions count from there

  [[noreturn]] void fail(const uint8_t* at) const {
    fire(err::script_kb_invalid_record, {cell::integer(static_cast<int32_t>(at - first + bias + 1))});
  }
  uint64_t left(const uint8_t* p) const { return static_cast<uint64_t>(end - p); }
  void need(const uint8_t* p, uint64_t n) const {
    if (n > left(p)) fail(p);
  }

  uint8_t read_byte(const uint8_t*& p) const {
    need(p, 1);
    return *p++;
  }
  // Up to five groups of 7 bits; the fifth byte may only carry the top four bits of 32.
  uint32_t read_varint(const uint8_t*& p, const uint8_t* limit) const {
    uint32_t v = 0;
    for (int i = 0; i < 5; ++i) {
      if (p >= limit) fail(p);
      const uint8_t b = *p;
      if (i == 4 && (b & 0xF0)) fail(p);
      ++p;
      v |= static_cast<uint32_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) return v;
    }
    return v;  // not reached: a fifth byte with bit 7 set fails above
  }
  // A number field: a varint, or a 32-bit word in the standard form.
  uint32_t read_varint(const uint8_t*& p) const { return standard ? read_raw32(p) : read_varint(p, end); }
  int32_t read_zigzag(const uint8_t*& p) const {
    return standard ? static_cast<int32_t>(read_raw32(p)) : zigzag_value(read_varint(p, end));
  }
  // The standard form's zero bytes up to a 4-byte boundary of the records area.
  void skip_padding(const uint8_t*& p) const {
    const auto pad = static_cast<uint64_t>((4 - (p - records) % 4) % 4);
    need(p, pad);
    p += pad;
  }
  uint32_t read_raw32(const uint8_t*& p) const {
    need(p, 4);
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    p += 4;
    return v;
  }
  // A count or head index: below 2^31 and, for counts, no more than `unit`-byte items in the bytes left.
  uint32_t read_count(const uint8_t*& p, uint64_t unit) const {
    const uint8_t* at = p;
    const uint64_t n = read_varint(p);
    if (n > max_count || (unit && n > left(p) / unit)) fail(at);
    return static_cast<uint32_t>(n);
  }
  uint32_t read_head(const uint8_t*& p) const {
    const uint8_t* at = p;
    const uint32_t n = read_varint(p);
    if (n > max_count) fail(at);
    return n;
  }
  Symbol read_symbol(const uint8_t*& p) const {
    const uint8_t* at = p;
    return entry_symbol(at, read_entry(p));
  }
  uint64_t read_entry(const uint8_t*& p) const {
    const uint8_t* at = p;
    const uint64_t k = read_varint(p);
    if (!symbols || k >= symbol_count) fail(at);
    return k;
  }
  Symbol entry_symbol(const uint8_t* at, uint64_t k) const {
    if (interned[k] == no_symbol) interned[k] = intern_entry(at, k);
    return interned[k];
  }
  Symbol intern_entry(const uint8_t* at, uint64_t k) const {
    const uint8_t* o = symbols + 4 * k;
    const uint64_t offset = static_cast<uint64_t>(o[0]) | o[1] << 8 | o[2] << 16 | static_cast<uint64_t>(o[3]) << 24;
    if (offset >= names_size) fail(at);
    // The names area ends with a NUL (checked with the header), so the name ends inside it.
    const auto* name = names + offset;
    const auto length = static_cast<uint32_t>(std::strlen(reinterpret_cast<const char*>(name)));
    if (length == 0) fail(at);
    return symbol::make_from_text(reinterpret_cast<const char*>(name), length);
  }

  void value(const uint8_t*& p, Cell* into);
  void append(Cell* into, Cell v, bool new_line) const {
    set_new_line(v, new_line);
    // The runtime's root block never moves: it refuses to grow instead.
    if (series::node(*into) == root::node())
      root::append(v);
    else
      cells::append(into, v);
  }
  // Appends and answers the value's position in `into`.
  uint32_t append_at(Cell* into, Cell v, bool new_line) const {
    append(into, v, new_line);
    return cells::tail_of(*into) - 1;
  }
  void replace_at(Cell* into, uint32_t slot, Cell v, bool new_line) const {
    set_new_line(v, new_line);
    *cells::at(*into, slot) = v;
  }
  uint32_t place_owner(Cell* into, const Cell& owner, Node ctx, bool new_line, const Cell* word) const;
  void enter(const uint8_t* at) {
    if (depth >= max_depth) fail(at);
    ++depth;
  }
  ContextShape context_shape(const uint8_t*& p, uint32_t header_word = 0) const;
  void context_words(const uint8_t*& p, Cell* owner, uint32_t count) const;
  void context_values(const uint8_t*& p, Cell* owner, uint32_t count);
  void object_body(const uint8_t*& p, const uint8_t* at, const ContextShape& shape, const int32_t* handlers,
                   Cell* into, bool new_line, Cell* owner, const Cell* word, uint32_t class_id);
  void object_record(const uint8_t*& p, const uint8_t* at, bool hooked, Cell* into, bool new_line, Cell* owner,
                     const Cell* word = nullptr);
  void context_record(const uint8_t*& p, const uint8_t* at, uint32_t header_word, bool new_line, Cell* into);
  void function_record(const uint8_t*& p, const uint8_t* at, Cell* into, bool new_line, Cell* owner,
                       const Cell* word = nullptr);
  void function_block(const uint8_t*& p, Cell* function, uint32_t which);
  void check_function_words(const uint8_t* at, const Cell& function) const;
  void owner_reference(const uint8_t*& p, const uint8_t* at, uint32_t type, bool new_line, Cell* into) const;
  void bound_word(const uint8_t*& p, const uint8_t* at, uint32_t type, bool reference, bool new_line, Cell* into);
  void native_record(const uint8_t*& p, const uint8_t* at, uint32_t type, bool new_line, Cell* into);
  void op_record(const uint8_t*& p, const uint8_t* at, bool new_line, Cell* into);
  void error_record(const uint8_t*& p, const uint8_t* at, bool new_line, Cell* into);
  void image_record(const uint8_t*& p, bool flag, bool reference, bool new_line, Cell* into) const;
  Cell step(const Cell& current, uint32_t index, const uint8_t* at) const;
  void scalar(const uint8_t*& p, const uint8_t* at, uint32_t type, bool flag, Cell& v) const;
  void word_record(const uint8_t*& p, const uint8_t* at, uint32_t type, bool flag, Cell& v) const;
  void block_record(const uint8_t*& p, uint32_t type, bool flag, bool reference, bool new_line, Cell* into);
  void hash_record(const uint8_t*& p, bool flag, bool reference, bool new_line, Cell* into);
  void map_record(const uint8_t*& p, bool reference, bool new_line, Cell* into);
  void vector_record(const uint8_t*& p, bool flag, bool reference, bool new_line, Cell* into,
                     uint32_t unit = 0) const;
  void bitset_record(const uint8_t*& p, bool flag, bool reference, bool new_line, Cell* into) const;
  void string_record(const uint8_t*& p, uint32_t type, bool flag, bool reference, bool new_line, Cell* into,
                     uint32_t unit = 0);
  Cell resolve_reference(const uint8_t*& p, bool header_read = false) const;
  bool owned_record(const uint8_t*& p, const uint8_t* at, uint32_t type, const Marks& m, Cell* into);
  void word_kind(const uint8_t*& p, const uint8_t* at, uint32_t type, bool bound, bool global_index,
                 bool assignment, const Marks& m, Cell* into);
  void positional_word(const uint8_t*& p, const uint8_t* at, uint32_t type, bool bound, bool new_line,
                       Cell* into);
  int32_t checked_index(const uint8_t* at, Node ctx, Symbol s, int32_t index) const;
  void assign(const uint8_t*& p, const uint8_t* at, Cell* into, uint32_t slot);
  void value_standard(const uint8_t*& p, Cell* into);
  void scalar_standard(const uint8_t*& p, const uint8_t* at, uint32_t type, uint32_t h, Cell& v) const;
  ContextShape context_head(const uint8_t*& p) const;
  void shared_series(const uint8_t*& p, uint32_t type, uint32_t head, bool new_line, Cell* into) const;
};

[[noreturn]] void refuse_type(uint32_t type) { fire(err::access_no_codec, {datatype::make_value(type)}); }

// Ids with a record or a refusal of their own; the others (none, logic!'s, the internal symbol! and series!,
// ids past event!) are faults.
bool record_type_q(uint32_t type) {
  return type != 0 && type != TYPE_LOGIC && type != TYPE_SYMBOL && type != TYPE_SERIES && type <= TYPE_EVENT;
}

bool valid_code_point(uint32_t cp) { return cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF); }

// Scalars: built whole from their payload, nothing allocated.
void Decoder::scalar(const uint8_t*& p, const uint8_t* at, uint32_t type, bool flag, Cell& v) const {
  v = Cell{type, 0, 0, 0};
  switch (type) {
    case TYPE_DATATYPE: {
      const uint32_t id = read_varint(p);
      if (id == 0 || id >= TYPE_TOTAL) fail(at);
      v = datatype::make_value(id);
      return;
    }
    case TYPE_UNSET:
    case TYPE_NONE: return;
    case TYPE_CHAR: {
      const uint32_t cp = read_varint(p);
      if (cp > 0x10FFFF) fail(at);
      cell::set_payload(v, {0, cp, 0});
      return;
    }
    case TYPE_INTEGER: cell::set_payload(v, {0, static_cast<uint32_t>(read_zigzag(p)), 0}); return;
    case TYPE_FLOAT:
    case TYPE_TIME:
    case TYPE_PERCENT: {
      if (flag) {
        const double whole = read_zigzag(p);
        const double d = type == TYPE_PERCENT ? whole / 100.0 : whole;
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        cell::set_payload(v, {0, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)});
      } else {
        const uint32_t low = read_raw32(p);
        cell::set_payload(v, {0, low, read_raw32(p)});
      }
      return;
    }
    case TYPE_PAIR: {
      const auto x = static_cast<uint32_t>(read_zigzag(p));
      cell::set_payload(v, {0, x, static_cast<uint32_t>(read_zigzag(p))});
      return;
    }
    case TYPE_POINT2D:
    case TYPE_POINT3D: {
      std::array<uint32_t, 3> words{};
      for (int i = 0; i < (type == TYPE_POINT2D ? 2 : 3); ++i) words[i] = read_raw32(p);
      cell::set_payload(v, words);
      return;
    }
    case TYPE_DATE: {
      const uint32_t w = read_raw32(p);
      if (standard) flag = date::has_time(w);  // the time's words follow whether it has one or not
      const int32_t month = date::month_of(w), day = date::day_of(w);
      if (date::has_time(w) != flag || month < 1 || month > 12 || day < 1 ||
          day > date::days_in_month(date::year_of(w), month))
        fail(at);
      if (!flag && date::zone_of(w) != 0) fail(at);
      std::array<uint32_t, 3> words{w, 0, 0};
      if (standard) {
        const uint32_t high = read_raw32(p), low = read_raw32(p);
        if (flag) words = {w, low, high};
      } else if (flag) {
        words[1] = read_raw32(p);
        words[2] = read_raw32(p);
      }
      cell::set_payload(v, words);
      if (flag) {
        // The stored time plus the zone is the local time of day.
        const double local = date::seconds(v) + date::zone_seconds(date::zone_of(w));
        if (!(local >= 0.0 && local <= date::seconds_per_day)) fail(at);
      }
      return;
    }
    case TYPE_TYPESET: {
      const uint8_t k = read_byte(p);
      if (k > 12) fail(at);
      need(p, k);
      std::array<uint32_t, 3> bits{};
      for (uint32_t i = 0; i < k; ++i) bits[i / 4] |= static_cast<uint32_t>(p[i]) << (8 * (i % 4));
      cell::set_payload(v, bits);
      p += k;
      return;
    }
    case TYPE_TUPLE: {
      uint32_t n = 3;
      if (flag) {
        n = read_byte(p);
        if (n < 1 || n > 12) fail(at);
      }
      need(p, n);
      v = tuple::make_value(p, n);
      p += n;
      return;
    }
    case TYPE_MONEY: {
      need(p, 12);
      if (p[0] != 0 && type_of(money::currency_word(p[0])) == TYPE_NONE) fail(p);  // no such currency
      money::set_negative_bit(v, flag);
      money::set_currency_index(v, p[0]);
      for (uint32_t i = 0; i < 11; ++i) {
        const uint8_t b = p[1 + i];
        if ((b >> 4) > 9 || (b & 15) > 9) fail(at);  // packed decimal digits only
        money::set_digit_byte(v, i, b);
      }
      p += 12;
      return;
    }
    default: fail(at);
  }
}

// Words of the global context (and issues) by symbol; bound words of objects and functions are not read yet.
void Decoder::word_record(const uint8_t*& p, const uint8_t* at, uint32_t type, bool flag, Cell& v) const {
  const Symbol s = read_symbol(p);
  if (type == TYPE_ISSUE) {
    v = word::make_value(TYPE_ISSUE, context::global(), s, -1);
    return;
  }
  (void)at;
  (void)flag;
  v = Cell{type, 0, 0, 0};
  word::make_at(s, &v);  // binds to the global context, adding the word when missing
  v.header = type;
}

// Follows a reference path from the root through the series of the values already decoded. The standard
// form's path is a record of its own, whose header word the caller may have read.
Cell Decoder::resolve_reference(const uint8_t*& p, bool header_read) const {
  const uint8_t* at = p;
  if (standard && !header_read && read_raw32(p) != back_reference) fail(at);
  const uint64_t n = read_varint(p);
  if (n < 1 || n > max_path_length || n > left(p) / (standard ? 4 : 1)) fail(at);
  Cell current = *root;
  for (uint64_t i = 0; i < n; ++i) current = step(current, read_varint(p), at);
  return current;
}

// A function's level: its spec at 0, its body at 1.
Cell function_part(const Cell& function, uint32_t index) {
  if (index == 0) return series::make_value(TYPE_BLOCK, callable::spec(function));
  if (index == 1) return memory::buffer_of(callable::more(function))->head_cell()[0];
  return cell::none();
}

// The context a value carries for the words bound to it, or no node.
Node carried_context(const Cell& v) {
  const uint32_t type = type_of(v);
  if (type == TYPE_OBJECT || type == TYPE_ERROR) return object::context(v);
  if (callable::layout_type(type) && callable::source_type(v) == TYPE_FUNCTION) return callable::context(v);
  if (type >= TYPE_WORD && type <= TYPE_REFINEMENT) {
    const Node ctx = word::context(v);
    return ctx == context::global() ? no_node : ctx;
  }
  return no_node;
}

// The value at `index` inside the value a path has reached: the cells of a block kind or map from the first,
// the fields of an object (of an error from arg1), the values of a word's context, a native's spec, a
// function's spec or body.
Cell Decoder::step(const Cell& current, uint32_t index, const uint8_t* at) const {
  const uint32_t type = type_of(current);
  Cell block = current;
  uint64_t skipped = 0;
  if (any_block_type(type) || type == TYPE_MAP) {
    // counted from the first cell
  } else if (type == TYPE_OBJECT || type == TYPE_ERROR || (type >= TYPE_WORD && type <= TYPE_REFINEMENT)) {
    const Node ctx = type == TYPE_OBJECT || type == TYPE_ERROR ? object::context(current) : word::context(current);
    if (ctx == no_node) fail(at);
    if (context::values_on_stack(ctx)) {
      const Cell owner = *context::owner_cell(ctx);
      if (type_of(owner) != TYPE_FUNCTION) fail(at);
      return step(owner, index, at);
    }
    block = series::make_value(TYPE_BLOCK, context::values_node(ctx));
    if (type == TYPE_ERROR) skipped = first_error_argument;
  } else if (callable::layout_type(type) && callable::entry_type(callable::source_type(current))) {
    block = series::make_value(TYPE_BLOCK, callable::spec(current));
  } else if (callable::layout_type(type) && callable::source_type(current) == TYPE_FUNCTION) {
    const Cell part = function_part(current, index);
    if (type_of(part) != TYPE_BLOCK) fail(at);
    return part;
  } else {
    fail(at);
  }
  if (series::node(block) == no_node || skipped + index >= cells::tail_of(block)) fail(at);
  return cells::get(block, static_cast<uint32_t>(skipped + index));
}

// The family a shared series record may take over: the same buffer layout only.
// A block kind may also share a native's, action's or function's spec (the cell keeps its spec node where a
// block keeps its series node).
bool shareable_as(uint32_t record_type, const Cell& found) {
  const uint32_t found_type = type_of(found);
  if (any_block_type(record_type))
    return any_block_type(found_type) ||
           (callable::layout_type(found_type) && callable::source_type(found) != TYPE_ROUTINE);
  if (any_string_type(record_type)) return any_string_type(found_type);
  return record_type == found_type;
}

void Decoder::shared_series(const uint8_t*& p, uint32_t type, uint32_t head, bool new_line, Cell* into) const {
  const uint8_t* at = p;
  Cell found = resolve_reference(p);
  if (!shareable_as(type, found)) fail(at);
  Cell v = found;
  v.header = type;
  if (type != TYPE_BITSET) series::set_head_index(v, head);
  // Only a hash! keeps the index of the hash! it shares; other block kinds carry none.
  if (any_block_type(type) && !(type == TYPE_HASH && type_of(found) == TYPE_HASH)) {
    auto words = cell::payload(v);
    words[2] = 0;
    cell::set_payload(v, words);
  }
  append(into, v, new_line);
}

void Decoder::block_record(const uint8_t*& p, uint32_t type, bool flag, bool reference, bool new_line, Cell* into) {
  const uint32_t head = flag ? read_head(p) : 0;
  if (reference) return shared_series(p, type, head, new_line, into);
  const uint8_t* at = p;
  const uint32_t count = read_count(p, 1);
  if (depth >= max_depth) fail(at);
  // The block joins its parent before its values are read, so that paths inside it can reach it.
  collector::Rooted block(cells::make_block(count, type));
  series::set_head_index(*block, head);
  append(into, *block, new_line);
  ++depth;
  for (uint32_t i = 0; i < count; ++i) value(p, block.get());
  --depth;
}

// `unit` is the standard form's unit width from the header (0 in the compact form, whose length carries it).
void Decoder::string_record(const uint8_t*& p, uint32_t type, bool flag, bool reference, bool new_line, Cell* into,
                            uint32_t unit) {
  const uint8_t* head_at = p;
  const uint32_t head = flag ? read_head(p) : 0;
  if (standard && !(unit == 1 || (type != TYPE_BINARY && (unit == 2 || unit == 4)))) fail(head_at);
  if (reference) return shared_series(p, type, head, new_line, into);
  const uint8_t* at = p;
  uint64_t length = 0;
  if (standard) {
    length = read_count(p, unit);
  } else if (type == TYPE_BINARY) {
    unit = 1;
    length = read_count(p, 1);
  } else {
    const uint32_t word = read_varint(p, end);
    if ((word & 3) == 3) fail(at);
    unit = 1u << (word & 3);
    length = word >> 2;
    if (length > left(p) / unit) fail(at);
  }
  const uint64_t bytes = length * unit;
  if (unit > 1) {
    for (uint64_t i = 0; i < length; ++i) {
      uint32_t cp = 0;
      for (uint32_t k = 0; k < unit; ++k) cp |= static_cast<uint32_t>(p[i * unit + k]) << (8 * k);
      if (!valid_code_point(cp)) fail(p + i * unit);
    }
  }
  // One unit more than stored, as text buffers keep room for a terminator.
  Node n = type == TYPE_BINARY ? memory::alloc_bytes(static_cast<uint32_t>(length + 1))
                               : memory::alloc_codepoints(static_cast<uint32_t>(length + 1), unit);
  memory::Buffer* b = memory::buffer_of(n);
  if (bytes) std::memcpy(b->head(), p, bytes);
  b->tail = b->offset + static_cast<uint32_t>(bytes);
  p += bytes;
  if (standard) skip_padding(p);
  append(into, series::make_value(type, n, head), new_line);
}

void Decoder::hash_record(const uint8_t*& p, bool flag, bool reference, bool new_line, Cell* into) {
  const uint32_t head = flag ? read_head(p) : 0;
  if (reference) return shared_series(p, TYPE_HASH, head, new_line, into);
  const uint8_t* at = p;
  const uint32_t count = read_count(p, 1);
  if (depth >= max_depth) fail(at);
  collector::Rooted h(cells::make_block(count));
  series::set_head_index(*h, head);
  hash::index_new(h.get(), count);
  append(into, *h, new_line);
  ++depth;
  for (uint32_t i = 0; i < count; ++i) value(p, h.get());
  --depth;
  hash::rebuild(*h);
}

// A map's cells are read into its entry block, which stands in the parent as a block until the map is built
// over it (merging repeated keys and checking each key).
void Decoder::map_record(const uint8_t*& p, bool reference, bool new_line, Cell* into) {
  if (reference) return shared_series(p, TYPE_MAP, 0, new_line, into);
  const uint8_t* at = p;
  const uint32_t count = read_count(p, 1);
  if (count % 2 || depth >= max_depth) fail(at);
  Cell entries = cells::make_block(count);
  append(into, entries, false);
  const uint32_t slot = cells::tail_of(*into) - 1;
  ++depth;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* key_at = p;
    value(p, &entries);
    if (i % 2 == 0 && !map::valid_key_q(type_of(cells::get(entries, i)))) fail(key_at);
  }
  --depth;
  collector::Rooted m;
  map::make_at(m.get(), &entries, count);
  set_new_line(*m, new_line);
  *cells::at(*into, slot) = *m;
}

// Item types and widths that vector! holds. The standard form's header gives the width as a byte, so 0 and
// widths between the powers of two must be refused here.
bool vector_layout_q(uint32_t item_type, uint32_t width) {
  if (width == 0 || (width & (width - 1)) != 0) return false;
  if (item_type == TYPE_CHAR || item_type == TYPE_INTEGER) return width <= 4;
  if (item_type == TYPE_FLOAT || item_type == TYPE_PERCENT) return width >= 4;
  return false;
}

void Decoder::vector_record(const uint8_t*& p, bool flag, bool reference, bool new_line, Cell* into,
                            uint32_t unit) const {
  const uint32_t head = flag ? read_head(p) : 0;
  if (reference) return shared_series(p, TYPE_VECTOR, head, new_line, into);
  const uint8_t* at = p;
  uint32_t item_type = 0, width = unit, count = 0;
  if (standard) {
    const uint32_t n = read_varint(p);
    item_type = read_raw32(p);
    if (!vector_layout_q(item_type, width)) fail(at);
    p -= 8;  // the count is checked against the bytes after the element type
    count = read_count(p, width);
    if (count != n) fail(at);
    p += 4;
    if (static_cast<uint64_t>(count) * width > left(p)) fail(at);
  } else {
    const uint8_t layout = read_byte(p);
    item_type = layout >> 2;
    width = 1u << (layout & 3);
    if (!vector_layout_q(item_type, width)) fail(at);
    count = read_count(p, width);
  }
  const uint64_t bytes = static_cast<uint64_t>(count) * width;
  Node n = memory::alloc_series(count + 1, width);
  memory::Buffer* b = memory::buffer_of(n);
  if (bytes) std::memcpy(b->head(), p, bytes);
  b->tail = b->offset + static_cast<uint32_t>(bytes);
  p += bytes;
  if (standard) skip_padding(p);
  append(into, series::make_value(TYPE_VECTOR, n, head, item_type), new_line);
}

void Decoder::bitset_record(const uint8_t*& p, bool flag, bool reference, bool new_line, Cell* into) const {
  if (reference) return shared_series(p, TYPE_BITSET, 0, new_line, into);
  const uint32_t count = read_count(p, 1);
  // The bytes past the tail hold the fill that the complement flag calls for.
  Node n = memory::alloc_bytes_filled(count, flag ? 0xFF : 0x00);
  memory::Buffer* b = memory::buffer_of(n);
  if (count) std::memcpy(b->head(), p, count);
  b->tail = b->offset + count;
  if (flag) memory::set_flag(n, memory::flag_complement);
  p += count;
  if (standard) skip_padding(p);
  append(into, series::make_value(TYPE_BITSET, n), new_line);
}

// --- contexts, objects, functions ---------------------------------------------------------------------------

// The context! header inside an object or function record, then the context's shape.
ContextShape Decoder::context_head(const uint8_t*& p) const {
  const uint8_t* at = p;
  if (standard) {
    const uint32_t h = read_raw32(p);
    if ((h & 0x8008FFFF) != TYPE_CONTEXT) fail(at);
    return context_shape(p, h);
  }
  if ((read_byte(p) & 0x3F) != TYPE_CONTEXT) fail(at);
  return context_shape(p);
}

// The compact form's flags byte, or the bits of the standard form's context! header word.
ContextShape Decoder::context_shape(const uint8_t*& p, uint32_t header_word) const {
  const uint8_t* at = p;
  uint32_t flags = 0;
  if (standard) {
    const uint32_t bits = header_word >> 26;  // kind, maker, on the stack, values
    flags = (bits & 3) | (bits & 4 ? 8 : 0) | (bits & 8 ? 4 : 0) | (bits & 16);
  } else {
    flags = read_byte(p);
  }
  if ((flags & 3) == 3) fail(at);
  ContextShape shape{flags & 3u, (flags & 4) != 0, (flags & 8) != 0, (flags & 16) != 0, 0};
  shape.count = read_count(p, 1);  // each word takes at least a byte
  return shape;
}

// Adds the words in slot order to the context of `*owner` (an object or function cell that stays put).
void Decoder::context_words(const uint8_t*& p, Cell* owner, uint32_t count) const {
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* at = p;
    const Cell w = word::make_value(TYPE_WORD, no_node, read_symbol(p), -1);
    const Node ctx = type_of(*owner) == TYPE_FUNCTION ? callable::context(*owner) : object::context(*owner);
    context::index_or_add(ctx, w);
    const Node now = type_of(*owner) == TYPE_FUNCTION ? callable::context(*owner) : object::context(*owner);
    if (context::word_count(now) != i + 1) fail(at);  // the same word twice
  }
}

// Decodes the slot values of an object's context in place, so that paths inside them reach the object.
void Decoder::context_values(const uint8_t*& p, Cell* owner, uint32_t count) {
  collector::Rooted values(series::make_value(TYPE_BLOCK, context::values_node(object::context(*owner))));
  ValuesLength keep{values.get(), count};
  series::buffer(*values)->tail = series::buffer(*values)->offset;
  for (uint32_t i = 0; i < count; ++i) value(p, values.get());
}

// Puts what a record of a context's owner stands for into `into`: the owner itself, or the word whose record
// it follows, bound to the new context (its index is checked and set once the context is whole).
uint32_t Decoder::place_owner(Cell* into, const Cell& owner, Node ctx, bool new_line, const Cell* word) const {
  if (!word) return append_at(into, owner, new_line);
  Cell w = *word;
  word::set_context(w, ctx);
  return append_at(into, w, new_line);
}

// An object over a new context of `shape`, held in `*owner` (a cell that stays put); `into`, when given,
// receives the object or the word to bind.
void Decoder::object_body(const uint8_t*& p, const uint8_t* at, const ContextShape& shape, const int32_t* handlers,
                          Cell* into, bool new_line, Cell* owner, const Cell* word, uint32_t class_id) {
  if (shape.on_stack || shape.kind == context::kind_function) fail(at);
  enter(at);
  const Node ctx = context::make(shape.count, false, shape.maker, nullptr, shape.kind);
  *owner = object::make_value(TYPE_OBJECT, ctx, class_id);
  *context::owner_cell(ctx) = *owner;
  const uint32_t slot = into ? place_owner(into, *owner, ctx, new_line, word) : 0;
  context_words(p, owner, shape.count);
  if (shape.values) context_values(p, owner, shape.count);
  --depth;
  if (!handlers) return;
  for (int i = 0; i < 2; ++i)
    if (handlers[i] < -1 || handlers[i] >= static_cast<int32_t>(shape.count)) fail(at);
  // The record is built from the fields themselves, as for any object that gets its handlers.
  if (!hooks().attach_hooks) fire(err::internal_not_done);
  hooks().attach_hooks(owner);
  if (into && !word) replace_at(into, slot, *owner, new_line);
}

void Decoder::object_record(const uint8_t*& p, const uint8_t* at, bool hooked, Cell* into, bool new_line,
                            Cell* owner, const Cell* word) {
  // A decoded object belongs to no class, unless it comes with the program.
  const int32_t class_id = read_zigzag(p);
  int32_t handlers[2] = {-1, -1};
  if (hooked) {
    handlers[0] = read_zigzag(p);
    handlers[1] = read_zigzag(p);
  }
  const ContextShape shape = context_head(p);
  object_body(p, at, shape, hooked ? handlers : nullptr, into, new_line, owner, word,
              boot ? static_cast<uint32_t>(class_id) : no_class);
}

// A context! record stands for an object without class or hooks.
void Decoder::context_record(const uint8_t*& p, const uint8_t* at, uint32_t header_word, bool new_line, Cell* into) {
  const ContextShape shape = context_shape(p, header_word);
  collector::Rooted owner;
  object_body(p, at, shape, nullptr, into, new_line, owner.get(), nullptr, no_class);
}

// The function's cell is whole before its words, spec and body are read, so that paths inside them reach it.
void Decoder::function_record(const uint8_t*& p, const uint8_t* at, Cell* into, bool new_line, Cell* owner,
                              const Cell* word) {
  const uint32_t spec_length = read_count(p, 1);
  const uint32_t body_length = read_count(p, 1);
  const uint8_t* shape_at = p;
  const ContextShape shape = context_head(p);
  if (!shape.on_stack || shape.values || shape.kind != context::kind_function) fail(shape_at);
  enter(at);
  {
    collector::Rooted spec(cells::make_block(spec_length));
    collector::Rooted body(cells::make_block(body_length));
    collector::Rooted more(series::make_value(TYPE_BLOCK, memory::alloc_unset_cells(function_more_cells)));
    memory::Buffer* m = series::buffer(*more);
    m->tail = m->offset + function_more_cells * static_cast<uint32_t>(sizeof(Cell));
    m->head_cell()[0] = *body;
    const Node ctx = context::make(shape.count, true, shape.maker, nullptr, context::kind_function);
    *owner = callable::make_context_value(TYPE_FUNCTION, ctx, series::node(*spec), series::node(*more));
    *context::owner_cell(ctx) = *owner;
  }
  const uint32_t slot = into ? place_owner(into, *owner, callable::context(*owner), new_line, word) : 0;
  context_words(p, owner, shape.count);
  function_block(p, owner, 0);
  function_block(p, owner, 1);
  --depth;
  check_function_words(at, *owner);
  if (!hooks().finish_function) fire(err::internal_not_done);
  owner->header |= hooks().finish_function(*owner);
  *context::owner_cell(callable::context(*owner)) = *owner;
  if (into && !word) replace_at(into, slot, *owner, new_line);
}

// The spec (which 0) or body (1) of a function being decoded: a block record read into the function's own
// block, or a reference to a block whose series the function takes.
void Decoder::function_block(const uint8_t*& p, Cell* function, uint32_t which) {
  bool reference = false, new_line = false;
  const uint8_t* at = p;
  uint32_t head = 0;
  if (standard) {
    const uint32_t h = read_raw32(p);
    if ((h & ~(std_new_line | std_referenced)) != TYPE_BLOCK) fail(at);
    new_line = h & std_new_line;
    reference = h & std_referenced;
    head = read_head(p);
  } else {
    for (;; ++p) {
      if (p >= end) fail(p);
      if (*p == prefix_new_line) new_line = true;
      else if (*p == prefix_reference) reference = true;
      else break;
    }
    at = p;
    const uint8_t h = read_byte(p);
    if ((h & 0xBF) != TYPE_BLOCK) fail(at);
    head = (h & 0x40) ? read_head(p) : 0;
  }
  Cell* more = memory::buffer_of(callable::more(*function))->head_cell();
  if (reference) {
    const Cell found = resolve_reference(p);
    if (!shareable_as(TYPE_BLOCK, found)) fail(at);
    const Node series = node_from(cell::payload(found)[1]);
    if (which == 0) {
      *function = callable::make_context_value(type_of(*function), callable::context(*function), series,
                                               callable::more(*function));
    } else {
      more = memory::buffer_of(callable::more(*function))->head_cell();
      more[0] = series::make_value(TYPE_BLOCK, series, head);
      set_new_line(more[0], new_line);
    }
    return;
  }
  const uint32_t count = read_count(p, 1);
  collector::Rooted block(which == 0 ? function_part(*function, 0) : more[0]);
  for (uint32_t i = 0; i < count; ++i) value(p, block.get());
  if (which == 1) {
    more = memory::buffer_of(callable::more(*function))->head_cell();
    series::set_head_index(more[0], head);
    set_new_line(more[0], new_line);
  }
}

// A function's context holds the words of its spec in spec order, each once: the frame of a call is laid out
// from the spec and read through the context, so the two must agree.
void Decoder::check_function_words(const uint8_t* at, const Cell& function) const {
  const Node ctx = callable::context(function);
  memory::Buffer* spec = memory::buffer_of(callable::spec(function));
  std::vector<Symbol> words;
  for (const Cell* c = spec->head_cell(); c < spec->tail_cell(); ++c) {
    const uint32_t t = type_of(*c);
    if (t != TYPE_WORD && t != TYPE_GET_WORD && t != TYPE_LIT_WORD && t != TYPE_REFINEMENT) continue;
    const Symbol s = symbol::resolve(word::symbol(*c));
    if (std::find(words.begin(), words.end(), s) == words.end()) words.push_back(s);
  }
  if (words.size() != context::word_count(ctx)) fail(at);
  for (uint32_t i = 0; i < words.size(); ++i)
    if (symbol::resolve(word::symbol(*context::word_at(ctx, i))) != words[i]) fail(at);
}

// An object or function record written as a path: the object or function that owns the context found there.
void Decoder::owner_reference(const uint8_t*& p, const uint8_t* at, uint32_t type, bool new_line, Cell* into) const {
  const Node ctx = carried_context(resolve_reference(p));
  if (ctx == no_node) fail(at);
  const Cell owner = *context::owner_cell(ctx);
  if (type_of(owner) != type) fail(at);
  append(into, owner, new_line);
}

// A word of an object's or function's context: its index, then the owner's record or a path to a value that
// carries the context. The word joins the block before the owner's record is read (paths inside the record
// may go through it), with its index looked up by symbol until the context is whole.
void Decoder::bound_word(const uint8_t*& p, const uint8_t* at, uint32_t type, bool reference, bool new_line,
                         Cell* into) {
  const Symbol s = read_symbol(p);
  const int32_t index = read_zigzag(p);
  collector::Rooted owner;
  uint32_t slot = 0;
  if (reference) {
    *owner = resolve_reference(p);
    const Node ctx = carried_context(*owner);
    if (ctx == no_node) fail(at);
    slot = append_at(into, word::make_value(type, ctx, s, -1), new_line);
  } else {
    const uint8_t* owner_at = p;
    uint32_t h = 0;
    if (standard) {
      const uint32_t w = read_raw32(p);
      h = (w & 0xFF) | (w & std_hooked ? 0x40 : 0);
      if (w & ~(0xFFu | std_hooked)) fail(owner_at);
    } else {
      h = read_byte(p);
    }
    const Cell word = word::make_value(type, no_node, s, -1);
    slot = cells::tail_of(*into);
    if (h == TYPE_OBJECT || h == (TYPE_OBJECT | 0x40))
      object_record(p, owner_at, h & 0x40, into, new_line, owner.get(), &word);
    else if (h == TYPE_FUNCTION)
      function_record(p, owner_at, into, new_line, owner.get(), &word);
    else
      fail(owner_at);
  }
  word::set_index(*cells::at(*into, slot), checked_index(at, carried_context(*owner), s, index));
}

// A native! or action! is made again from its spec and index, as `make` makes one: the index must name an
// entry and the spec must gather what that entry reads.
void Decoder::native_record(const uint8_t*& p, const uint8_t* at, uint32_t type, bool new_line, Cell* into) {
  const uint32_t index = read_varint(p);
  if (index < 1 || index > max_count) fail(at);
  collector::Rooted holder(cells::make_block(1));
  enter(at);
  value(p, holder.get());
  --depth;
  if (type_of(cells::get(*holder, 0)) != TYPE_BLOCK) fail(at);
  collector::Rooted request(cells::make_block(2));
  cells::append(request.get(), cells::get(*holder, 0));
  cells::append(request.get(), cell::integer(static_cast<int32_t>(index)));
  collector::Rooted made(datatype::make_value(type));
  actions::make_direct(made.get(), request.get());
  append(into, *made, new_line);
}

void Decoder::op_record(const uint8_t*& p, const uint8_t* at, bool new_line, Cell* into) {
  enter(at);
  value(p, into);
  --depth;
  const uint32_t slot = cells::tail_of(*into) - 1;
  const Cell source = cells::get(*into, slot);
  const uint32_t t = type_of(source);
  if (t != TYPE_NATIVE && t != TYPE_ACTION && t != TYPE_FUNCTION) fail(at);
  if (!hooks().make_op) fire(err::internal_not_done);
  replace_at(into, slot, hooks().make_op(source), new_line);
}

// An error is made from its code; its stored fields replace arg1 .. stack.
void Decoder::error_record(const uint8_t*& p, const uint8_t* at, bool new_line, Cell* into) {
  const uint32_t code = read_varint(p);
  if (!hooks().make_error) fire(err::internal_not_done);
  collector::Rooted error;
  if (!hooks().make_error(error.get(), code)) fail(at);
  append(into, *error, new_line);
  enter(at);
  {
    collector::Rooted values(series::make_value(TYPE_BLOCK, context::values_node(object::context(*error))));
    if (cells::tail_of(*values) != error_fields) fail(at);
    ValuesLength keep{values.get(), error_fields};
    series::buffer(*values)->tail = series::buffer(*values)->offset + first_error_argument * sizeof(Cell);
    for (uint32_t i = 0; i < error_stored_fields; ++i) value(p, values.get());
    cells::append(values.get(), cell::none());  // the source files are not carried
  }
  --depth;
}

// Pixels in the bitmap layer's byte order, after the image's sides.
void Decoder::image_record(const uint8_t*& p, bool flag, bool reference, bool new_line, Cell* into) const {
  const uint32_t head = flag ? read_head(p) : 0;
  if (reference) return shared_series(p, TYPE_IMAGE, head, new_line, into);
  const uint8_t* at = p;
  uint32_t width = 0, height = 0;
  if (standard) {
    const uint32_t size = read_raw32(p);
    width = size & 0xFFFF;
    height = size >> 16;
  } else {
    width = read_varint(p);
    height = read_varint(p);
  }
  if (width > 0xFFFF || height > 0xFFFF) fail(at);
  collector::Rooted image;
  if (width == 0 || height == 0) {
    image::make_empty_at(image.get(), width, height);
  } else {
    const uint64_t bytes = static_cast<uint64_t>(width) * height * 4;
    if (!bitmap::size_fits(width, height) || bytes > left(p)) fail(at);
    const Node record = bitmap::create_from_memory(width, height, 0, p);
    image::make_at(image.get(), record);
    p += bytes;
  }
  series::set_head_index(*image, head);
  append(into, *image, new_line);
}

// Records that own a series, a context or a callable, or that are refused, read the same way in both forms;
// false for scalars and words, which the caller reads.
bool Decoder::owned_record(const uint8_t*& p, const uint8_t* at, uint32_t type, const Marks& m, Cell* into) {
  switch (type) {
    case TYPE_BLOCK:
    case TYPE_PAREN:
    case TYPE_PATH:
    case TYPE_LIT_PATH:
    case TYPE_SET_PATH:
    case TYPE_GET_PATH: block_record(p, type, m.head, m.reference, m.new_line, into); return true;
    case TYPE_STRING:
    case TYPE_FILE:
    case TYPE_URL:
    case TYPE_TAG:
    case TYPE_EMAIL:
    case TYPE_REF:
    case TYPE_BINARY: string_record(p, type, m.head, m.reference, m.new_line, into, m.unit); return true;
    case TYPE_VECTOR: vector_record(p, m.head, m.reference, m.new_line, into, m.unit); return true;
    case TYPE_HASH: hash_record(p, m.head, m.reference, m.new_line, into); return true;
    case TYPE_MAP: map_record(p, m.reference, m.new_line, into); return true;
    case TYPE_BITSET: bitset_record(p, m.complemented, m.reference, m.new_line, into); return true;
    case TYPE_IMAGE: image_record(p, m.head, m.reference, m.new_line, into); return true;
    case TYPE_ROUTINE:
    case TYPE_TRIPLE:
    case TYPE_HANDLE:
    case TYPE_PORT:
    case TYPE_EVENT: refuse_type(type);
    case TYPE_OBJECT:
    case TYPE_FUNCTION: {
      if (m.reference) {
        owner_reference(p, at, type, m.new_line, into);
        return true;
      }
      collector::Rooted owner;
      if (type == TYPE_OBJECT)
        object_record(p, at, m.hooked, into, m.new_line, owner.get());
      else
        function_record(p, at, into, m.new_line, owner.get());
      return true;
    }
    default: break;
  }
  if (m.reference) fail(at);  // scalars and global words carry nothing to share
  switch (type) {
    case TYPE_CONTEXT: context_record(p, at, m.header_word, m.new_line, into); return true;
    case TYPE_NATIVE:
    case TYPE_ACTION: native_record(p, at, type, m.new_line, into); return true;
    case TYPE_OP: op_record(p, at, m.new_line, into); return true;
    case TYPE_ERROR: error_record(p, at, m.new_line, into); return true;
    default: return false;
  }
}

// A word kind: bound to the global context by its symbol, or bound to a context (the codec's owner record or
// path, the start-up image's root position); with an assignment the next record is its value.
void Decoder::word_kind(const uint8_t*& p, const uint8_t* at, uint32_t type, bool bound, bool global_index,
                        bool assignment, const Marks& m, Cell* into) {
  const uint32_t slot = cells::tail_of(*into);
  if (boot) {
    if (m.reference) fail(at);
    positional_word(p, at, type, bound, m.new_line, into);
  } else if (bound) {
    bound_word(p, at, type, m.reference, m.new_line, into);
  } else {
    if (m.reference) fail(at);
    Cell v{};
    word_record(p, at, type, false, v);
    if (global_index) (void)read_raw32(p);  // the index a global word is found again without
    append(into, v, m.new_line);
  }
  if (assignment) assign(p, at, into, slot);
}

// A word of the start-up image: its symbol, then (bound) the root position of the value whose context it
// takes and its index there, -1 meaning "look it up". The standard form always writes both, -1 as the
// position meaning the global context.
void Decoder::positional_word(const uint8_t*& p, const uint8_t* at, uint32_t type, bool bound, bool new_line,
                              Cell* into) {
  const uint8_t* symbol_at = p;
  const uint64_t entry = read_entry(p);
  const Symbol s = entry_symbol(symbol_at, entry);
  const uint32_t position = bound || standard ? read_varint(p) : 0xFFFFFFFF;
  const int32_t index = bound || standard ? read_zigzag(p) : -1;
  if (position == 0xFFFFFFFF && (standard || !bound)) {
    int32_t& slot = global_slots[entry];
    if (slot < 0) {
      Cell v{type, 0, 0, 0};
      word::make_at(s, &v);  // binds to the global context, adding the word when missing
      slot = word::index(v);
    }
    return append(into, word::make_value(type, context::global(), s, slot), new_line);
  }
  const uint64_t slot = base + position;
  if (slot >= cells::tail_of(*root)) fail(at);
  const Node ctx = carried_context(cells::get(*root, static_cast<uint32_t>(slot)));
  if (ctx == no_node) fail(at);
  append(into, word::make_value(type, ctx, s, checked_index(at, ctx, s, index)), new_line);
}

// A bound word's index in its context: the stored one, or the word's own when -1 was stored; either must
// name that word.
int32_t Decoder::checked_index(const uint8_t* at, Node ctx, Symbol s, int32_t index) const {
  if (index == -1) index = context::find_word(ctx, s, true);
  if (index < 0 || static_cast<uint32_t>(index) >= context::word_count(ctx) ||
      symbol::resolve(word::symbol(*context::word_at(ctx, static_cast<uint32_t>(index)))) != symbol::resolve(s))
    fail(at);
  return index;
}

// Sets the word at `slot` of `into` to the value of the next record; neither stays in the block.
void Decoder::assign(const uint8_t*& p, const uint8_t* at, Cell* into, uint32_t slot) {
  enter(at);
  value(p, into);
  --depth;
  // An assignment leaves no value of its own to assign.
  if (cells::tail_of(*into) != slot + 2) fail(at);
  Cell word = cells::get(*into, slot);
  // A function's words have no values outside a call.
  if (context::values_on_stack(word::context(word))) fail(at);
  const Cell v = cells::get(*into, slot + 1);
  word::set(&word, v);
  memory::Buffer* b = series::buffer(*into);
  b->tail = b->offset + slot * static_cast<uint32_t>(sizeof(Cell));
}

// A standard record: padding words, the header word, then the fields the type calls for.
void Decoder::value_standard(const uint8_t*& p, Cell* into) {
  const uint8_t* at = p;
  uint32_t h = 0;
  do {
    at = p;
    h = read_raw32(p);
  } while (h == 0);
  const uint32_t type = h & 0xFF;
  Marks m;
  m.head = true;
  m.complemented = h & std_complemented;
  m.hooked = h & std_hooked;
  m.reference = h & std_referenced;
  m.new_line = h & std_new_line;
  m.unit = (h >> 8) & 0xFF;
  m.header_word = h;
  if (type == back_reference) {
    if (h != back_reference) fail(at);
    return append(into, resolve_reference(p, true), m.new_line);
  }
  if (type == 0 || !record_type_q(type)) fail(at);
  // Bit 25 of a word: global in the codec dialect, an assignment in the start-up one.
  if (word_kind_type(type))
    return word_kind(p, at, type, !boot && !(h & std_global), !boot, boot && (h & std_global), m, into);
  if (owned_record(p, at, type, m, into)) return;
  Cell v{};
  if (type == TYPE_ISSUE)
    word_record(p, at, type, false, v);
  else
    scalar_standard(p, at, type, h, v);
  append(into, v, m.new_line);
}

// The scalars whose standard record differs from the compact one; the others share its reader.
void Decoder::scalar_standard(const uint8_t*& p, const uint8_t* at, uint32_t type, uint32_t h, Cell& v) const {
  switch (type) {
    case TYPE_LOGIC: v = cell::logic(read_raw32(p) != 0); return;
    case TYPE_FLOAT:
    case TYPE_TIME:
    case TYPE_PERCENT: {
      const uint32_t high = read_raw32(p);
      v = Cell{type, 0, 0, 0};
      cell::set_payload(v, {0, read_raw32(p), high});
      return;
    }
    case TYPE_TYPESET: {
      v = Cell{type, 0, 0, 0};
      const uint32_t a = read_raw32(p), b = read_raw32(p);
      cell::set_payload(v, {a, b, read_raw32(p)});
      return;
    }
    case TYPE_TUPLE: {
      const uint32_t n = (h >> 8) & 0xFF;
      if (n < 1 || n > 12) fail(at);
      need(p, 12);
      v = tuple::make_value(p, n);
      p += 12;
      return;
    }
    default: break;
  }
  scalar(p, at, type, type == TYPE_MONEY ? (h & std_negative) != 0 : false, v);
}

void Decoder::value(const uint8_t*& p, Cell* into) {
  if (standard) return value_standard(p, into);
  if (p >= end) fail(p);
  Marks m;
  bool assignment = false;
  for (;;) {
    const uint8_t b = *p;
    if (b == prefix_new_line) {
      m.new_line = true;
    } else if (b == prefix_reference) {
      m.reference = true;
    } else if (b == prefix_assignment) {
      if (!boot) fail(p);  // only the start-up image assigns words
      assignment = true;
    } else {
      break;
    }
    ++p;
    if (p >= end) fail(p);
  }
  const uint8_t* at = p;
  const uint8_t h = *p++;
  if (h >= 0x80) {
    if (m.reference || assignment) fail(at);
    if (h < 0xC0) return append(into, cell::integer(h - small_integer), m.new_line);
    if (h == byte_true || h == byte_false) return append(into, cell::logic(h == byte_true), m.new_line);
    if (h == back_reference) return append(into, resolve_reference(p), m.new_line);
    fail(at);
  }
  const bool flag = (h & 0x40) != 0;
  uint32_t type = h & 0x3F;
  if (type == 63) type = read_varint(p);
  if (!record_type_q(type)) fail(at);
  // Only words are assigned; before an issue! the prefix means nothing.
  if (assignment && !word::any_word_type_q(type)) fail(at);
  if (word_kind_type(type)) return word_kind(p, at, type, flag, false, assignment, m, into);
  if (type == TYPE_FUNCTION && flag) fail(at);
  m.head = m.complemented = m.hooked = flag;
  if (owned_record(p, at, type, m, into)) return;
  Cell v{};
  if (type == TYPE_ISSUE)
    word_record(p, at, type, flag, v);
  else
    scalar(p, at, type, flag, v);
  append(into, v, m.new_line);
}

// The header fields after "KIVBIN", version and flags (varints, or 32-bit words in the standard form); the
// records follow.
void decode_records(Decoder& d, const uint8_t* p, const uint8_t* image_end, bool symbol_table, Cell* destination) {
  d.end = image_end;
  auto header_varint = [&](const uint8_t*& q) {
    if (d.standard) return static_cast<uint64_t>(d.read_raw32(q));
    const uint8_t* limit = image_end - q > 20 ? q + 20 : image_end;
    return static_cast<uint64_t>(d.read_varint(q, limit));
  };
  header_varint(p);  // root count: every root record is read whatever it says
  const uint8_t* at = p;
  const uint64_t records_size = header_varint(p);
  if (symbol_table) {
    const uint8_t* count_at = p;
    const uint64_t n = header_varint(p);
    const uint8_t* size_at = p;
    const uint64_t s = header_varint(p);
    const auto left = static_cast<uint64_t>(image_end - p);
    if (n > max_count || n > left / 4) d.fail(count_at);
    if (s > max_count || s > left - 4 * n) d.fail(size_at);
    d.symbols = p;
    d.symbol_count = n;
    d.interned.assign(n, no_symbol);
    d.global_slots.assign(n, -1);
    d.names = p + 4 * n;
    d.names_size = s;
    if (s > 0 && d.names[s - 1] != 0) d.fail(d.names + s - 1);
    p = d.names + s;
  }
  if (records_size > max_count || records_size > static_cast<uint64_t>(image_end - p)) d.fail(at);
  d.end = p + records_size;
  d.records = p;
  d.root = destination;
  while (p < d.end) d.value(p, destination);
}

}  // namespace

bool codec_q = true;

Hooks& hooks() {
  static Hooks installed;
  return installed;
}

namespace {

[[noreturn]] void end_start_up(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  sys::quit(1);
}

// `start_up`: the program's own image, whose damage ends the process instead of raising an error.
void decode_image(const uint8_t* bytes, size_t size, Cell* destination, bool start_up) {
  if (size < 6 || std::memcmp(bytes, magic, 6) != 0) {
    if (start_up) end_start_up("Error: Not a Kivbin file!");
    fire(err::script_invalid_data, {binary::make_value(bytes, static_cast<uint32_t>(std::min<size_t>(size, memory::max_series_bytes)))});
  }
  Decoder d;
  d.first = bytes;
  d.end = bytes + size;
  d.boot = !codec_q;
  d.base = cells::tail_of(*destination);
  if (size < 8) d.fail(bytes + size);
  const uint8_t flags = bytes[7];
  d.standard = !(flags & flag_compact);
  if (!(flags & flag_packed)) return decode_records(d, bytes + 8, bytes + size, flags & flag_symbols, destination);
  int32_t unpacked_size = 0;
  uint8_t* unpacked = lz::decompress(bytes + 8, size - 8, &unpacked_size);
  if (!unpacked) {
    if (start_up) end_start_up("Error: Kivbin compressed data corrupted!");
    d.fail(bytes + 8);
  }
  // Offsets inside a packed image count as if the image had been stored unpacked.
  struct Release {
    uint8_t* buffer;
    ~Release() { lz::free_buffer(buffer); }
  } release{unpacked};
  d.first = unpacked;
  d.bias = 8;
  decode_records(d, unpacked, unpacked + unpacked_size, flags & flag_symbols, destination);
}

}  // namespace

void decode(const uint8_t* bytes, size_t size, Cell* destination) { decode_image(bytes, size, destination, false); }

uint32_t decode_boot(const uint8_t* bytes, size_t size) {
  // Restored however the decode ends: the switches belong to the code that runs after it.
  struct Switches {
    bool codec = codec_q;
    uint32_t collecting = collector::active_q;
    ~Switches() {
      codec_q = codec;
      collector::active_q = collecting;
    }
  } saved;
  codec_q = false;
  collector::active_q = 0;
  const uint32_t first = root::length();
  decode_image(bytes, size, root::cell(), true);
  return first;
}

}  // namespace kiv::kivbin
