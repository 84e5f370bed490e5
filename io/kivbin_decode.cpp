// The compact KIVBIN decoder: reads records from a byte image that does not move and appends the values
// to a destination block. Every read is checked against the end of the records area before it happens;
// counts are checked against the bytes left before anything is allocated, so a hostile image can neither
// read outside its bytes nor ask for more memory than it could fill.

#include <algorithm>
#include <cstring>

#include "core/cell_access.h"
#include "core/cells.h"
#include "core/collector.h"
#include "core/context.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/symbol.h"
#include "core/word.h"
#include "datatypes/scalar/date.h"
#include "datatypes/scalar/money.h"
#include "datatypes/series/binary.h"
#include "datatypes/series/hash.h"
#include "datatypes/series/map.h"
#include "io/kivbin.h"
#include "io/kivbin_internal.h"
#include "io/lz.h"

namespace kiv::kivbin {

namespace {

constexpr uint64_t max_count = 0x7FFFFFFF;  // counts and head indexes stay below 2^31
constexpr uint32_t max_path_length = 65536;

struct Decoder {
  const uint8_t* first = nullptr;  // where error offsets count from
  int64_t bias = 0;                 // added to offsets inside an unpacked buffer
  const uint8_t* end = nullptr;    // end of the records area
  const uint8_t* symbols = nullptr;  // the offsets table, or null without a symbol table
  uint64_t symbol_count = 0;
  const uint8_t* names = nullptr;
  uint64_t names_size = 0;
  Cell* root = nullptr;  // reference paths start here
  uint32_t depth = 0;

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
  uint32_t read_varint(const uint8_t*& p) const { return read_varint(p, end); }
  int32_t read_zigzag(const uint8_t*& p) const { return zigzag_value(read_varint(p)); }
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
    const uint64_t k = read_varint(p);
    if (!symbols || k >= symbol_count) fail(at);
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
    cells::append(into, v);
  }
  void scalar(const uint8_t*& p, const uint8_t* at, uint32_t type, bool flag, Cell& v) const;
  void word_record(const uint8_t*& p, const uint8_t* at, uint32_t type, bool flag, Cell& v) const;
  void block_record(const uint8_t*& p, uint32_t type, bool flag, bool reference, bool new_line, Cell* into);
  void hash_record(const uint8_t*& p, bool flag, bool reference, bool new_line, Cell* into);
  void map_record(const uint8_t*& p, bool reference, bool new_line, Cell* into);
  void vector_record(const uint8_t*& p, bool flag, bool reference, bool new_line, Cell* into) const;
  void bitset_record(const uint8_t*& p, bool flag, bool reference, bool new_line, Cell* into) const;
  void string_record(const uint8_t*& p, uint32_t type, bool flag, bool reference, bool new_line, Cell* into);
  Cell resolve_reference(const uint8_t*& p) const;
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
      const int32_t month = date::month_of(w), day = date::day_of(w);
      if (date::has_time(w) != flag || month < 1 || month > 12 || day < 1 ||
          day > date::days_in_month(date::year_of(w), month))
        fail(at);
      if (!flag && date::zone_of(w) != 0) fail(at);
      std::array<uint32_t, 3> words{w, 0, 0};
      if (flag) {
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
  if (flag) {
    (void)at;
    fire(err::internal_not_done);
  }
  v = Cell{type, 0, 0, 0};
  word::make_at(s, &v);  // binds to the global context, adding the word when missing
  v.header = type;
}

// Follows a reference path from the root through the series of the values already decoded.
Cell Decoder::resolve_reference(const uint8_t*& p) const {
  const uint8_t* at = p;
  const uint64_t n = read_varint(p);
  if (n < 1 || n > max_path_length || n > left(p)) fail(at);
  Cell current = *root;
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t index = read_varint(p);
    const uint32_t type = type_of(current);
    if (!(any_block_type(type) || type == TYPE_MAP) || series::node(current) == no_node) fail(at);
    if (index >= cells::tail_of(current)) fail(at);
    current = cells::get(current, index);
  }
  return current;
}

// The family a shared series record may take over: the same buffer layout only.
bool shareable_as(uint32_t record_type, uint32_t found_type) {
  if (any_block_type(record_type)) return any_block_type(found_type);
  if (any_string_type(record_type)) return any_string_type(found_type);
  return record_type == found_type;
}

void Decoder::shared_series(const uint8_t*& p, uint32_t type, uint32_t head, bool new_line, Cell* into) const {
  const uint8_t* at = p;
  Cell found = resolve_reference(p);
  if (!shareable_as(type, type_of(found))) fail(at);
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
  Cell block = cells::make_block(count, type);
  series::set_head_index(block, head);
  append(into, block, new_line);
  ++depth;
  for (uint32_t i = 0; i < count; ++i) value(p, &block);
  --depth;
}

void Decoder::string_record(const uint8_t*& p, uint32_t type, bool flag, bool reference, bool new_line, Cell* into) {
  const uint32_t head = flag ? read_head(p) : 0;
  if (reference) return shared_series(p, type, head, new_line, into);
  const uint8_t* at = p;
  uint64_t length = 0;
  uint32_t unit = 1;
  if (type == TYPE_BINARY) {
    length = read_count(p, 1);
  } else {
    const uint32_t word = read_varint(p);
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

// Item types and widths that vector! holds.
bool vector_layout_q(uint32_t item_type, uint32_t width) {
  if (item_type == TYPE_CHAR || item_type == TYPE_INTEGER) return width <= 4;
  if (item_type == TYPE_FLOAT || item_type == TYPE_PERCENT) return width >= 4;
  return false;
}

void Decoder::vector_record(const uint8_t*& p, bool flag, bool reference, bool new_line, Cell* into) const {
  const uint32_t head = flag ? read_head(p) : 0;
  if (reference) return shared_series(p, TYPE_VECTOR, head, new_line, into);
  const uint8_t* at = p;
  const uint8_t layout = read_byte(p);
  const uint32_t item_type = layout >> 2, width = 1u << (layout & 3);
  if (!vector_layout_q(item_type, width)) fail(at);
  const uint32_t count = read_count(p, width);
  const uint64_t bytes = static_cast<uint64_t>(count) * width;
  Node n = memory::alloc_series(count + 1, width);
  memory::Buffer* b = memory::buffer_of(n);
  if (bytes) std::memcpy(b->head(), p, bytes);
  b->tail = b->offset + static_cast<uint32_t>(bytes);
  p += bytes;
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
  append(into, series::make_value(TYPE_BITSET, n), new_line);
}

void Decoder::value(const uint8_t*& p, Cell* into) {
  if (p >= end) fail(p);
  bool new_line = false, reference = false;
  for (;;) {
    const uint8_t b = *p;
    if (b == prefix_new_line) {
      new_line = true;
    } else if (b == prefix_reference) {
      reference = true;
    } else if (b == prefix_assignment) {
      fail(p);  // only the start-up image assigns words
    } else {
      break;
    }
    ++p;
    if (p >= end) fail(p);
  }
  const uint8_t* at = p;
  const uint8_t h = *p++;
  if (h >= 0x80) {
    if (reference) fail(at);
    if (h < 0xC0) return append(into, cell::integer(h - small_integer), new_line);
    if (h == byte_true || h == byte_false) return append(into, cell::logic(h == byte_true), new_line);
    if (h == back_reference) {
      Cell found = resolve_reference(p);
      return append(into, found, new_line);
    }
    fail(at);
  }
  const bool flag = (h & 0x40) != 0;
  uint32_t type = h & 0x3F;
  if (type == 63) type = read_varint(p);
  if (!record_type_q(type)) fail(at);
  switch (type) {
    case TYPE_BLOCK:
    case TYPE_PAREN:
    case TYPE_PATH:
    case TYPE_LIT_PATH:
    case TYPE_SET_PATH:
    case TYPE_GET_PATH: return block_record(p, type, flag, reference, new_line, into);
    case TYPE_STRING:
    case TYPE_FILE:
    case TYPE_URL:
    case TYPE_TAG:
    case TYPE_EMAIL:
    case TYPE_REF:
    case TYPE_BINARY: return string_record(p, type, flag, reference, new_line, into);
    case TYPE_VECTOR: return vector_record(p, flag, reference, new_line, into);
    case TYPE_HASH: return hash_record(p, flag, reference, new_line, into);
    case TYPE_MAP: return map_record(p, reference, new_line, into);
    case TYPE_BITSET: return bitset_record(p, flag, reference, new_line, into);
    case TYPE_ROUTINE:
    case TYPE_TRIPLE:
    case TYPE_HANDLE:
    case TYPE_PORT:
    case TYPE_EVENT: refuse_type(type);
    case TYPE_CONTEXT:
    case TYPE_NATIVE:
    case TYPE_ACTION:
    case TYPE_OP:
    case TYPE_FUNCTION:
    case TYPE_OBJECT:
    case TYPE_ERROR:
    case TYPE_IMAGE: fire(err::internal_not_done);
    default: break;
  }
  if (reference) fail(at);  // scalars and words carry no series to share
  Cell v{};
  if (word::any_word_type_q(type))
    word_record(p, at, type, flag, v);
  else
    scalar(p, at, type, flag, v);
  append(into, v, new_line);
}

// The header fields after "KIVBIN", version and flags; the records follow.
void decode_compact(Decoder& d, const uint8_t* p, const uint8_t* image_end, bool symbol_table, Cell* destination) {
  auto header_varint = [&](const uint8_t*& q) {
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
    d.names = p + 4 * n;
    d.names_size = s;
    if (s > 0 && d.names[s - 1] != 0) d.fail(d.names + s - 1);
    p = d.names + s;
  }
  if (records_size > max_count || records_size > static_cast<uint64_t>(image_end - p)) d.fail(at);
  d.end = p + records_size;
  d.root = destination;
  while (p < d.end) d.value(p, destination);
}

}  // namespace

void decode(const uint8_t* bytes, size_t size, Cell* destination) {
  if (size < 6 || std::memcmp(bytes, magic, 6) != 0) {
    fire(err::script_invalid_data, {binary::make_value(bytes, static_cast<uint32_t>(std::min<size_t>(size, memory::max_series_bytes)))});
  }
  Decoder d;
  d.first = bytes;
  d.end = bytes + size;
  if (size < 8) d.fail(bytes + size);
  const uint8_t flags = bytes[7];
  if (!(flags & flag_compact)) fire(err::internal_not_done);
  if (!(flags & flag_packed)) return decode_compact(d, bytes + 8, bytes + size, flags & flag_symbols, destination);
  int32_t unpacked_size = 0;
  uint8_t* unpacked = lz::decompress(bytes + 8, size - 8, &unpacked_size);
  if (!unpacked) d.fail(bytes + 8);
  // Offsets inside a packed image count as if the image had been stored unpacked.
  struct Release {
    uint8_t* buffer;
    ~Release() { lz::free_buffer(buffer); }
  } release{unpacked};
  d.first = unpacked;
  d.bias = 8;
  decode_compact(d, unpacked, unpacked + unpacked_size, flags & flag_symbols, destination);
}

}  // namespace kiv::kivbin
