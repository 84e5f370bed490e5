/*
 * Stores numbers and characters packed side by side in a series buffer, with one item type and one
 * item size per vector, and gives them series and arithmetic actions. The cell carries the item
 * type and a head index, while the buffer carries the bytes and the tail, so several cells can
 * share one buffer. Values pass from cells to bytes through set_item and back through item_value.
 * Growth goes through ensure_room, after which item addresses must be worked out again. Arithmetic
 * with a scalar changes the vector in place, whereas arithmetic between two vectors builds a new
 * one.
 */
#include "core/cell_access.h"
#include "core/cells.h"
#include "core/word.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/series/vector.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/collector.h"
#include "core/compiled.h"
#include "core/cycles.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/ownership.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/words.h"
#include "datatypes/scalar/float.h"
#include "datatypes/scalar/float_text.h"
#include "datatypes/scalar/number_math.h"
#include "datatypes/series/string.h"

namespace kiv::vector {

using memory::Buffer;

namespace {

constexpr uint64_t max_bytes = memory::max_series_bytes;

Cell datatype_value(uint32_t type) { return datatype::make_value(type); }

[[noreturn]] void raise_no_memory() { fire(err::internal_no_memory); }

bool item_type_q(uint32_t t) { return t == TYPE_CHAR || t == TYPE_INTEGER || t == TYPE_FLOAT || t == TYPE_PERCENT; }
bool list_q(uint32_t t) { return t == TYPE_BLOCK || t == TYPE_PAREN || t == TYPE_HASH; }
bool path_q(uint32_t t) { return t >= TYPE_PATH && t <= TYPE_GET_PATH; }

// Cells from the block's head to its tail.
uint32_t values_of(const Cell& block) { return cells::tail_of(block) - cells::head_of(block); }

// Counts from the start of the buffer's data and ignores the head index; length gives the count
// from the head.
uint32_t total_items(const Cell& v) { return buffer(v)->used() / item_size(v); }
// The index is absolute, so callers add the head index themselves. The address holds only until
// the buffer next grows.
uint8_t* item_address(const Cell& v, uint32_t index) { return buffer(v)->head() + static_cast<size_t>(index) * item_size(v); }

// A head can lie beyond the tail once the buffer was shortened through another cell. Pulling it
// back to the tail keeps later subtractions such as total minus head from wrapping.
void clamp_head(Cell* v) { series::set_head_index(*v, std::min(series::head_index(*v), total_items(*v))); }

// Rounds a double to single precision, overflowing to an infinity as the hardware conversion does (the C++
// conversion of an out-of-range value is undefined).
float to_single(double d) {
  // Halfway between FLT_MAX and the next power of two: from here on, rounding to nearest gives an
  // infinity.
  constexpr double overflow_at = 340282356779733661637539395458142568448.0;  // FLT_MAX + half an ulp
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  if (d >= overflow_at) return std::numeric_limits<float>::infinity();
  if (d <= -overflow_at) return -std::numeric_limits<float>::infinity();
  // Values between FLT_MAX and the overflow point round down to FLT_MAX, and the cast below must
  // not see them.
  if (d > FLT_MAX) return FLT_MAX;
  if (d < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(d);
}

// Writes the low bytes first and drops those that do not fit: 300 stored in one byte leaves 44.
void put_integer(uint8_t* p, uint32_t size, uint32_t v) {
  for (uint32_t k = 0; k < size && k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}

void put_float(uint8_t* p, uint32_t size, double d) {
  if (size == 8) {
    std::memcpy(p, &d, 8);
  } else {
    float f = to_single(d);
    std::memcpy(p, &f, 4);
  }
}

// The integer value of an item for arithmetic and comparison: char! items unsigned, integer! items signed.
int64_t integer_item(const uint8_t* p, uint32_t size, uint32_t item_type) {
  return item_type == TYPE_CHAR ? static_cast<int64_t>(get_unsigned(p, size)) : get_integer(p, size);
}

// Makes room for `items` items in all (from the buffer's offset), doubling when that is enough.
Buffer* ensure_room(Cell* v, uint64_t items) {
  // The need is counted in bytes and includes the offset. The item count is tested by itself as
  // well, because a huge count could wrap the product. With 16 bytes of room, a need of 20 grows
  // the buffer to 32, while a need of 40 grows it to exactly 40. Callers go on with the returned
  // buffer, not with one they fetched earlier.
  Buffer* b = buffer(*v);
  uint64_t need = items * b->unit() + b->offset;
  if (items > max_bytes || need > max_bytes) raise_no_memory();
  if (need <= b->size) return b;
  uint64_t doubled = static_cast<uint64_t>(b->size) * 2;
  return memory::expand_series_copy(b, doubled >= need && doubled <= max_bytes ? doubled : need);
}

// The values of an append, insert or change, checked and stored as items of the target's size: the prefix of
// values of the item type, and the first value of another type (none when all fit).
struct Items {
  // Already in the target's item size, so these bytes can be copied straight into its buffer.
  std::vector<uint8_t> bytes;
  uint32_t count = 0;
  bool failed = false;
  Cell bad{TYPE_NONE, 0, 0, 0};
};

// Gathers everything into separate bytes before the target is touched, so a vector can be appended
// to or inserted into itself. A vector, block, paren, hash or path gives its items; any other
// value counts as a single item.
Items collect_values(const Cell& v, const Cell& value, int32_t part) {
  Items out;
  uint32_t size = item_size(v), type = item_type(v);
  auto take = [&](const Cell& c) {
    // The types must match exactly: an integer! is refused by a float! vector, and so is a
    // percent!.
    if (type_of(c) != type) {
      out.failed = true;
      out.bad = c;
      return false;
    }
    out.bytes.resize(out.bytes.size() + size);
    set_item(out.bytes.data() + out.bytes.size() - size, c, size);
    ++out.count;
    return true;
  };
  uint32_t vt = type_of(value);
  if (vt == TYPE_VECTOR) {
    // Items pass through cells, so the two vectors may differ in item size; each is read at its
    // own size and stored at the target's.
    uint32_t n = length(value);
    uint32_t from_size = item_size(value);
    for (uint32_t i = 0; i < n; ++i)
      if (!take(item_value(item_address(value, series::head_index(value) + i), from_size, item_type(value)))) break;
  } else if (list_q(vt) || path_q(vt)) {
    uint32_t n = values_of(value);
    // A negative part means no limit, and a part beyond the tail is cut to what the list holds.
    if (part >= 0) n = std::min(n, static_cast<uint32_t>(part));
    for (uint32_t i = 0; i < n; ++i)
      if (!take(cells::get(value, series::head_index(value) + i))) break;
  } else {
    take(value);
  }
  return out;
}

// Puts `count` new items (the pattern in `items`, repeated `dup` times) in place of `removed` items at `at`.
void replace_items(Cell* v, uint32_t at, uint32_t removed, const std::vector<uint8_t>& items, uint64_t dup) {
  // The work goes in a fixed order: check the sizes, make room, shift the items after the gap,
  // fill the gap, set the tail. Both `at` and `removed` count items from the buffer's start, and
  // their sum must not exceed the total, or the unsigned subtraction for the tail items wraps.
  uint32_t size = item_size(*v);
  uint64_t pattern = items.size() / size;
  uint64_t added = pattern * dup;
  uint64_t total = total_items(*v);
  // Bounding `added` first keeps the later product from wrapping, and the INT32_MAX limit is there
  // because the fill takes signed 32-bit counts.
  if (added > max_bytes || total - removed + added > max_bytes / size || added * size > INT32_MAX) raise_no_memory();
  Buffer* b = ensure_room(v, total - removed + added);
  uint8_t* base = b->head();
  uint64_t tail_items = total - at - removed;
  // The ranges may overlap, hence memmove. With 5 items, at 1, removed 2 and added 3, the last 2
  // items move from index 3 to index 4 and the total becomes 6.
  std::memmove(base + (at + added) * size, base + static_cast<size_t>(at + removed) * size, tail_items * size);
  if (added) {
    // The pattern is written once, and the fill then repeats it from that first copy.
    std::memcpy(base + static_cast<size_t>(at) * size, items.data(), items.size());
    memory::fill_pattern(base + static_cast<size_t>(at) * size, static_cast<int32_t>(items.size()),
                         static_cast<int32_t>(dup));
  }
  // Set in every case, since a removal with fewer or no new items must also shorten the vector.
  b->tail = b->offset + static_cast<uint32_t>((total - removed + added) * size);
}

void report(Cell* v, ownership::Report action, const Cell* value, int32_t index, int32_t count) {
  // Buffers without the owned flag have nobody to notify, so the check is skipped for them.
  if (!(buffer(*v)->flags & memory::flag_owned)) return;
  ownership::check(*v, action, value, index, count);
}

// --- make ---------------------------------------------------------------------------------------------------

struct MakeSpec {
  uint32_t item_type = TYPE_INTEGER;
  // Zero means that no size was given; read_spec then puts in the default of the item type.
  uint32_t size = 0;
  int64_t count = 0;
  // Separate from the count, because a spec may give a count alone, a block alone, or both.
  bool has_values = false;
  Cell values{TYPE_NONE, 0, 0, 0};
};

// Both sides are resolved, so spellings that resolve to the same symbol match. Zero means that the
// word names no item type.
uint32_t item_type_of_word(const Cell& word) {
  Symbol s = symbol::resolve(word::symbol(word));
  if (s == symbol::resolve(words::symbols.integer)) return TYPE_INTEGER;
  if (s == symbol::resolve(words::symbols.char_)) return TYPE_CHAR;
  if (s == symbol::resolve(words::symbols.float_)) return TYPE_FLOAT;
  if (s == symbol::resolve(words::symbols.percent)) return TYPE_PERCENT;
  return 0;
}

// Item bytes for a size in bits, or 0 when the type does not allow it.
uint32_t size_for_bits(uint32_t item_type, int32_t bits) {
  // Percent items are 8 bytes wide whatever bit size the spec gives.
  if (item_type == TYPE_PERCENT) return 8;
  bool integral = item_type != TYPE_FLOAT;
  if (integral && (bits == 8 || bits == 16 || bits == 32)) return static_cast<uint32_t>(bits) / 8;
  if (!integral && (bits == 32 || bits == 64)) return static_cast<uint32_t>(bits) / 8;
  return 0;
}

// Reads a type word, a bit size, then a count, a block, or a count followed by a block. Positions
// are absolute indexes into the spec, starting at its head.
MakeSpec read_typed_spec(const Cell& proto, const Cell& spec) {
  MakeSpec m;
  uint32_t n = cells::tail_of(spec);
  uint32_t at = series::head_index(spec);
  if (n - at < 2) fire(err::script_bad_make_arg, {proto, spec});
  m.item_type = item_type_of_word(cells::get(spec, at));
  if (!m.item_type) fire(err::script_bad_make_arg, {proto, spec});
  Cell bits = cells::get(spec, at + 1);
  // An integer right after the type is read as the bit size, even for percent!, so a count needs a
  // bit size before it.
  if (type_of(bits) == TYPE_INTEGER) {
    m.size = size_for_bits(m.item_type, integer::value(bits));
    if (!m.size) fire(err::script_bad_make_arg, {proto, spec});
    at += 2;
  } else if (m.item_type == TYPE_PERCENT) {
    // Only percent! may leave the bit size out, since it has a single width; the next field then
    // follows the type word directly.
    m.size = 8;
    at += 1;
  } else {
    fire(err::script_invalid_spec_field, {spec});
  }
  if (at >= n) fire(err::script_invalid_spec_field, {spec});
  Cell next = cells::get(spec, at);
  if (type_of(next) == TYPE_INTEGER) {
    m.count = integer::value(next);
    // The count may differ from the number of values: `integer! 16 5 [1 2]` asks for five items,
    // and make fills the last three with zeros.
    if (at + 1 < n && type_of(cells::get(spec, at + 1)) == TYPE_BLOCK) {
      m.has_values = true;
      m.values = cells::get(spec, at + 1);
    }
  } else if (type_of(next) == TYPE_BLOCK) {
    m.has_values = true;
    m.values = next;
    m.count = values_of(next);
  } else {
    fire(err::script_invalid_spec_field, {spec});
  }
  return m;
}

MakeSpec read_spec(const Cell& proto, const Cell& spec) {
  MakeSpec m;
  switch (type_of(spec)) {
    case TYPE_INTEGER: case TYPE_FLOAT:
      m.count = float_::to_integer_checked(spec);
      break;
    case TYPE_BLOCK: {
      // An empty block keeps the defaults: no items, integer! type.
      if (values_of(spec) == 0) break;
      Cell first = cells::get(spec, series::head_index(spec));
      if (type_of(first) == TYPE_WORD) {
        m = read_typed_spec(proto, spec);
        break;
      }
      // Without a type word the first value sets the item type. Later values of another type are
      // only caught when make appends them.
      if (!item_type_q(type_of(first))) fire(err::script_invalid_type, {datatype_value(type_of(first))});
      m.item_type = type_of(first);
      m.has_values = true;
      m.values = spec;
      m.count = values_of(spec);
      break;
    }
    default:
      fire(err::internal_not_done);
  }
  if (!m.size) m.size = default_size(m.item_type);
  return m;
}

// --- text -------------------------------------------------------------------------------------------------

std::string number_text(const uint8_t* p, uint32_t size, uint32_t item_type) {
  using float_::TextKind;
  if (item_type == TYPE_INTEGER) return std::to_string(get_integer(p, size));
  double d = get_float(p, size);
  // The item holds the fraction, so 0.5 is written as 50.
  if (item_type == TYPE_PERCENT)
    return std::string(float_::to_text(d * 100, size == 8 ? TextKind::percent : TextKind::f32_percent).view());
  return std::string(float_::to_text(d, size == 8 ? TextKind::float_ : TextKind::f32_item).view());
}

const char* type_word(uint32_t item_type) {
  switch (item_type) {
    case TYPE_CHAR: return "char!";
    case TYPE_FLOAT: return "float!";
    case TYPE_PERCENT: return "percent!";
    default: return "integer!";
  }
}

// The whole text is appended even when it exceeds the limit. The answer may therefore be zero or
// negative, which tells the caller to stop.
int32_t append_text(Cell* buffer, std::string_view text, int32_t limit) {
  string::append_ascii(buffer, text);
  return limit - static_cast<int32_t>(text.size());
}

// --- arithmetic ---------------------------------------------------------------------------------------------

bool identity_q(int32_t op, double scalar) {
  using namespace number_math;
  // Adding or subtracting 0, and multiplying or dividing by 1, leave items as they are, so the
  // caller can skip its loop.
  if (op == op_add || op == op_subtract) return scalar == 0;
  if (op == op_multiply || op == op_divide) return scalar == 1;
  return false;
}

// Raises the error of a bitwise operation on float items before anything changes.
void check_float_op(uint32_t item_type, int32_t op) {
  // The dummy call is made for the error it raises. Testing up front means that the error also
  // comes for an empty vector, whose loop would never run. It relies on the bitwise codes starting
  // at op_or.
  if (float_items_q(item_type) && op >= number_math::op_or) float_::math_op(0, 0, op);
}

}  // namespace

// --- items --------------------------------------------------------------------------------------------

uint32_t default_size(uint32_t item_type) { return float_items_q(item_type) ? 8 : 4; }

// Narrow items are sign-extended: the byte 255 reads as -1, where get_unsigned gives 255.
int32_t get_integer(const uint8_t* p, uint32_t size) {
  switch (size) {
    case 1: return static_cast<int8_t>(p[0]);
    case 2: return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
    default: return static_cast<int32_t>(get_unsigned(p, 4));
  }
}

uint32_t get_unsigned(const uint8_t* p, uint32_t size) {
  uint32_t v = 0;
  for (uint32_t k = 0; k < size && k < 4; ++k) v |= static_cast<uint32_t>(p[k]) << (8 * k);
  return v;
}

// Copying the bytes avoids reading through a pointer of the wrong type or alignment; 4-byte items
// widen to double without loss.
double get_float(const uint8_t* p, uint32_t size) {
  if (size == 8) {
    double d;
    std::memcpy(&d, p, 8);
    return d;
  }
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

Cell item_value(const uint8_t* p, uint32_t size, uint32_t item_type) {
  if (float_items_q(item_type)) {
    Cell c{TYPE_NONE, 0, 0, 0};
    float_::make_at(&c, get_float(p, size), item_type);
    return c;
  }
  if (item_type == TYPE_CHAR) return Cell{TYPE_CHAR, 0, get_unsigned(p, size), 0};
  return cell::integer(get_integer(p, size));
}

Cell* push_item(const uint8_t* p, uint32_t size, uint32_t item_type) {
  return stack::push(item_value(p, size, item_type));
}

// The cell's type, not the vector's, decides how the bytes are written, so callers compare it with
// the item type first. Integers wider than the item lose their high bytes: 200 in an 8-bit
// integer! vector reads back as -56.
void set_item(uint8_t* p, const Cell& value, uint32_t size) {
  switch (type_of(value)) {
    case TYPE_CHAR:
      put_integer(p, size, character::code_point(value));
      return;
    case TYPE_INTEGER:
      put_integer(p, size, static_cast<uint32_t>(integer::value(value)));
      return;
    case TYPE_FLOAT: case TYPE_PERCENT:
      put_float(p, size, float_::get(&value));
      return;
    default:
      fire(err::script_invalid_type, {datatype_value(type_of(value))});
  }
}

Cell* append_checked(Cell* v, Cell* value_in) {
  // Copied before the buffer grows, so the stored item does not depend on what happens to the
  // caller's cell meanwhile.
  Cell value = *value_in;
  if (type_of(value) != item_type(*v)) fire(err::script_invalid_arg, {value});
  Buffer* b = ensure_room(v, static_cast<uint64_t>(total_items(*v)) + 1);
  set_item(b->tail_ptr(), value, b->unit());
  b->tail += b->unit();
  return value_in;
}

// Items go in one at a time, so those before a value of the wrong type are already stored when the
// error is raised.
void append_block(Cell* v, Cell* block) {
  uint32_t n = values_of(*block);
  for (uint32_t i = 0; i < n; ++i) {
    Cell value = cells::get(*block, series::head_index(*block) + i);
    append_checked(v, &value);
  }
}

// The index counts from the head. An index inside the vector overwrites that item; a negative one
// or one at or past the tail appends instead. With 5 items and the head at 2, index 1 overwrites
// item 3 and index 3 appends.
Cell* append_value(Cell* v, int32_t index, Cell* value) {
  clamp_head(v);
  if (type_of(*value) != item_type(*v)) fire(err::script_invalid_arg, {*value});
  if (index < 0 || static_cast<uint32_t>(index) >= length(*v)) return append_checked(v, value);
  set_item(item_address(*v, series::head_index(*v) + static_cast<uint32_t>(index)), *value, item_size(*v));
  return value;
}

Cell* insert_value(Cell* v, int32_t index, Cell* value) {
  clamp_head(v);
  Items items = collect_values(*v, *value, -1);
  // Raised before any change, so a failed insertion leaves the vector as it was.
  if (items.failed) fire(err::script_invalid_arg, {items.bad});
  // A negative index inserts at the head, and one beyond the tail inserts at the tail.
  uint32_t at = series::head_index(*v) + std::min(static_cast<uint32_t>(std::max(index, 0)), length(*v));
  replace_items(v, at, 0, items.bytes, 1);
  return value;
}

Cell* to_block(Cell* v, Cell* result) {
  // The allocation below can start a collection, so the source is rooted and then read through the
  // root.
  collector::Rooted source(*v);
  uint32_t n = length(*source);
  Node node = memory::alloc_cells(n ? n : 1);
  Buffer* cells = memory::buffer_of(node);
  uint32_t size = item_size(*source);
  for (uint32_t i = 0; i < n; ++i)
    cells->head_cell()[i] = item_value(item_address(*source, series::head_index(*source) + i), size, item_type(*source));
  cells->tail = cells->offset + n * static_cast<uint32_t>(sizeof(Cell));
  *result = series::make_value(TYPE_BLOCK, node);
  return result;
}

// --- buffers and positions --------------------------------------------------------------------------------

Cell* alloc_items(Cell* cell, uint32_t count, uint32_t item_type, uint32_t size) {
  // Room is reserved but the tail is not moved: the new vector is empty until the caller writes
  // items and advances it. A count of 0 still gets room for one item.
  if (static_cast<uint64_t>(count) * size > max_bytes) raise_no_memory();
  // Whatever the slot held before must not pass for a live value while the allocation runs.
  cell->header = TYPE_UNSET;
  Node node = memory::alloc_series(count ? count : 1, size);
  *cell = series::make_value(TYPE_VECTOR, node, 0, item_type);
  return cell;
}

// No type check is made: the low bytes are stored as they are, which suits integer! and char!
// items.
void alloc_tail(Cell* v, int32_t value) {
  Buffer* b = ensure_room(v, static_cast<uint64_t>(total_items(*v)) + 1);
  put_integer(b->tail_ptr(), b->unit(), static_cast<uint32_t>(value));
  b->tail += b->unit();
}

// A head past the tail gives 0 instead of a wrapped unsigned difference.
uint32_t length(const Cell& v) {
  uint32_t total = total_items(v);
  return series::head_index(v) < total ? total - series::head_index(v) : 0;
}

// Other cells on the same buffer keep their head indexes, which may now lie past the tail.
void truncate_at_head(const Cell& v) {
  Buffer* b = buffer(v);
  uint32_t head = std::min(series::head_index(v), total_items(v));
  b->tail = b->offset + head * b->unit();
}

// A move that would leave the vector is dropped, not cut short: with 5 items and the head at 3, a
// skip of 4 leaves the head at 3. The answer tells whether the head is at the tail.
bool skip(Cell* v, int32_t n) {
  int64_t to = static_cast<int64_t>(series::head_index(*v)) + n;
  if (to >= 0 && to <= total_items(*v)) series::set_head_index(*v, static_cast<uint32_t>(to));
  return at_tail_q(*v);
}

uint8_t* head_address(const Cell& v) { return item_address(v, std::min(series::head_index(v), total_items(v))); }
uint8_t* tail_address(const Cell& v) { return buffer(v)->tail_ptr(); }
bool at_tail_q(const Cell& v) { return series::head_index(v) >= total_items(v); }
Cell* push(const Cell& v) { return stack::push(v); }

// --- text, arithmetic ----------------------------------------------------------------------------------

int32_t mold_items(Cell* v, Cell* buffer, bool, bool all, bool, Cell* part, int32_t limit, bool mold) {
  uint32_t n = length(*v);
  for (uint32_t i = 0; i < n; ++i) {
    // Tested before each item only, so the text may run past the limit by the last item written.
    if (part && limit <= 0) break;
    if (i) limit = append_text(buffer, " ", limit);
    // Writing may move the item buffer: the item is read again each time.
    const uint8_t* p = item_address(*v, series::head_index(*v) + i);
    uint32_t size = item_size(*v);
    if (item_type(*v) != TYPE_CHAR) {
      limit = append_text(buffer, number_text(p, size, item_type(*v)), limit);
      continue;
    }
    uint32_t cp = get_unsigned(p, size);
    // An escaped character can take several units, so the limit is lowered by the measured growth
    // of the text.
    uint32_t before = string::length(*buffer);
    if (mold) string::append_ascii(buffer, "#\"");
    string::append_escaped_char(buffer, cp, true, all);
    if (mold) string::append_ascii(buffer, "\"");
    limit -= static_cast<int32_t>(string::length(*buffer) - before);
  }
  return limit;
}

int32_t integer_op(int32_t a, int32_t b, int32_t op) {
  using namespace number_math;
  // Unsigned arithmetic wraps where signed overflow would be undefined: 2147483647 + 1 gives
  // -2147483648.
  auto ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
  switch (op) {
    case op_add: return static_cast<int32_t>(ua + ub);
    case op_subtract: return static_cast<int32_t>(ua - ub);
    case op_multiply: return static_cast<int32_t>(ua * ub);
    case op_divide: case op_remainder:
      if (b == 0) fire(err::math_zero_divide);
      // This quotient, 2147483648, does not fit in 32 bits, and C++ leaves the remainder undefined
      // as well.
      if (a == INT32_MIN && b == -1) fire(err::math_overflow);
      return op == op_divide ? a / b : a % b;
    case op_or: return a | b;
    case op_and: return a & b;
    default: return a ^ b;
  }
}

// Works in place from the head to the tail and answers the same vector. The scalar is first
// brought to the kind of the items: a double for float items, a 32-bit integer for the others.
Cell* do_math_scalar(int32_t op, Cell* v, Cell* scalar) {
  uint32_t st = type_of(*scalar);
  bool numeric = st == TYPE_INTEGER || st == TYPE_FLOAT || st == TYPE_PERCENT;
  if (!numeric) fire(err::internal_not_done);
  uint32_t type = item_type(*v);
  check_float_op(type, op);
  uint32_t n = length(*v), size = item_size(*v);
  if (float_items_q(type)) {
    double s = st == TYPE_INTEGER ? integer::value(*scalar) : float_::get(scalar);
    if (identity_q(op, s)) return v;
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t* p = item_address(*v, series::head_index(*v) + i);
      put_float(p, size, float_::math_op(get_float(p, size), s, op));
    }
    return v;
  }
  int32_t s = 0;
  if (st == TYPE_INTEGER) {
    s = integer::value(*scalar);
  } else {
    // A float scalar has to convert to an integer before integer items are touched; a failed
    // conversion raises type-limit with the vector unchanged.
    number_math::IntegerResult r = number_math::float_to_integer(float_::get(scalar));
    if (r.status != number_math::MathStatus::ok) fire(err::script_type_limit, {datatype_value(TYPE_INTEGER)});
    s = r.value;
  }
  if (identity_q(op, s)) return v;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* p = item_address(*v, series::head_index(*v) + i);
    int32_t x = static_cast<int32_t>(integer_item(p, size, type));
    // The 32-bit result is cut to the item size: in an 8-bit integer! vector 100 + 100 is stored
    // as the byte 200 and reads back as -56, and a char! item of 200 plus 100 gives 44.
    put_integer(p, size, static_cast<uint32_t>(integer_op(x, s, op)));
  }
  return v;
}

// The operands come from the frame's argument slots. Two vectors need the same item type but may
// differ in length and item size: the shorter length and the larger size win, so 8-bit items added
// to 32-bit items give 32-bit items.
Cell* do_math(int32_t op) {
  Cell* args = stack::arguments();
  if (type_of(args[1]) != TYPE_VECTOR) return do_math_scalar(op, &args[0], &args[1]);
  uint32_t type = item_type(args[0]);
  if (item_type(args[1]) != type) fire(err::script_not_same_type);
  check_float_op(type, op);
  uint32_t n = std::min(length(args[0]), length(args[1]));
  uint32_t size1 = item_size(args[0]), size2 = item_size(args[1]);
  uint32_t size = std::max(size1, size2);
  Cell* result = alloc_items(stack::push_slot(), n, type, size);
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* a = item_address(args[0], series::head_index(args[0]) + i);
    const uint8_t* b = item_address(args[1], series::head_index(args[1]) + i);
    uint8_t* out = buffer(*result)->head() + static_cast<size_t>(i) * size;
    if (float_items_q(type)) {
      put_float(out, size, float_::math_op(get_float(a, size1), get_float(b, size2), op));
    } else {
      int32_t x = static_cast<int32_t>(integer_item(a, size1, type));
      int32_t y = static_cast<int32_t>(integer_item(b, size2, type));
      put_integer(out, size, static_cast<uint32_t>(integer_op(x, y, op)));
    }
    // The tail follows each stored item, so the result never counts an item not yet written if an
    // operation raises an error.
    buffer(*result)->tail = (i + 1) * size;
  }
  return stack::set_last_result(*result);
}

// --- actions ------------------------------------------------------------------------------------------

Cell* make(Cell* proto, Cell* spec, uint32_t) {
  // Both the spec and its values block are rooted, because allocating the result and growing it
  // can start a collection.
  collector::Rooted spec_root(*spec);
  MakeSpec m = read_spec(*proto, *spec_root);
  collector::Rooted values(m.values);
  uint32_t given = m.has_values ? values_of(*values) : 0;
  // The larger of the two wins: a count of 2 with three values makes three items. A negative count
  // becomes 0.
  int64_t count = std::max<int64_t>(m.count, given);
  if (count < 0) count = 0;
  Cell* result = alloc_items(stack::push_slot(), static_cast<uint32_t>(std::min<int64_t>(count, UINT32_MAX)), m.item_type, m.size);
  if (m.has_values) append_block(result, values.get());
  // Fetched after the append, which may have replaced the buffer.
  Buffer* b = buffer(*result);
  uint32_t filled = b->used() / m.size;
  if (count > filled) {
    // The items beyond the given values become zero. The room is there, since the allocation was
    // made for the full count.
    std::memset(b->tail_ptr(), 0, static_cast<size_t>(count - filled) * m.size);
    b->tail = b->offset + static_cast<uint32_t>(count) * m.size;
  }
  return result;
}

int32_t form(Cell* v, Cell* buffer, Cell* part, int32_t limit) {
  return mold_items(v, buffer, false, false, false, part, limit, false);
}

int32_t mold(Cell* v, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t) {
  uint32_t type = item_type(*v);
  // The type and size are spelled out when make could not work them out again from the items: an
  // empty vector, or items not of the default size. Three 16-bit integers give `make vector!
  // [integer! 16 [1 2 3]]`, while 32-bit ones give `make vector! [1 2 3]`.
  bool explicit_form = length(*v) == 0 || item_size(*v) != default_size(type);
  if (!only) limit = append_text(buffer, "make vector! [", limit);
  if (explicit_form) {
    std::string head = std::string(type_word(type)) + " " + std::to_string(item_size(*v) * 8) + " [";
    limit = append_text(buffer, head, limit);
  }
  limit = mold_items(v, buffer, only, all, flat, part, limit, true);
  if (explicit_form) limit = append_text(buffer, "]", limit);
  if (!only) limit = append_text(buffer, "]", limit);
  return limit;
}

// Answers 0, -1 or 1, and -2 when the second value is no vector. Different item types raise an
// error, but different item sizes compare by value.
int32_t compare(Cell* value1, Cell* value2, int32_t op) {
  if (type_of(*value2) != TYPE_VECTOR) return -2;
  if (item_type(*value1) != item_type(*value2)) fire(err::script_not_same_type);
  bool identical = series::node(*value1) == series::node(*value2) && series::head_index(*value1) == series::head_index(*value2);
  // This operation asks for the same buffer at the same head; equal contents are not enough.
  if (op == 9) return identical ? 0 : -1;
  bool equality = op == 0 || op == 1 || op == 2 || op == 12;
  if (identical && equality) return 0;
  uint32_t n1 = length(*value1), n2 = length(*value2);
  // For the equality codes, unequal lengths settle the answer without reading items.
  if (equality && n1 != n2) return 1;
  uint32_t size1 = item_size(*value1), size2 = item_size(*value2), type = item_type(*value1);
  for (uint32_t i = 0, n = std::min(n1, n2); i < n; ++i) {
    const uint8_t* a = item_address(*value1, series::head_index(*value1) + i);
    const uint8_t* b = item_address(*value2, series::head_index(*value2) + i);
    if (float_items_q(type)) {
      double x = get_float(a, size1), y = get_float(b, size2);
      if (x < y) return -1;
      if (x > y) return 1;
    } else {
      int64_t x = integer_item(a, size1, type), y = integer_item(b, size2, type);
      if (x != y) return x < y ? -1 : 1;
    }
  }
  // When the shared items are equal the shorter vector comes first: [1 2] against [1 2 3] gives
  // -1.
  return n1 == n2 ? 0 : n1 < n2 ? -1 : 1;
}

// These wrappers only choose the operation code; do_math finds the operands on the stack.
Cell* add() { return do_math(number_math::op_add); }
Cell* divide() { return do_math(number_math::op_divide); }
Cell* multiply() { return do_math(number_math::op_multiply); }
Cell* remainder() { return do_math(number_math::op_remainder); }
Cell* subtract() { return do_math(number_math::op_subtract); }
Cell* and_() { return do_math(number_math::op_and); }
Cell* or_() { return do_math(number_math::op_or); }
Cell* xor_() { return do_math(number_math::op_xor); }

// Serves both append and insert, told apart by the flag. Append stores at the tail and keeps the
// head; insert stores at the head and then moves it past the new items.
Cell* append(Cell* v, Cell* value, const InsertRefinements& how, bool append_flag) {
  clamp_head(v);
  Items items = collect_values(*v, *value, how.part);
  int32_t dup = how.dup < 1 ? 1 : how.dup;
  uint32_t at = append_flag ? total_items(*v) : series::head_index(*v);
  // Values before one of another type are stored once; then the error is raised.
  uint64_t times = items.failed ? 1 : static_cast<uint64_t>(dup);
  replace_items(v, at, 0, items.bytes, times);
  // With the head at 1, two values and a dup of 3, six items go in and the head becomes 7.
  if (!append_flag) series::set_head_index(*v, at + items.count * static_cast<uint32_t>(times));
  if (items.failed) fire(err::script_invalid_arg, {items.bad});
  return v;
}

Cell* change(Cell* v, Cell* value, const InsertRefinements& how) {
  clamp_head(v);
  Items items = collect_values(*v, *value, -1);
  // Unlike append, a value of the wrong type stops the change before anything is stored or
  // reported.
  if (items.failed) fire(err::script_invalid_arg, {items.bad});
  int32_t dup = how.dup < 1 ? 1 : how.dup;
  int32_t part = how.part;
  uint64_t added = static_cast<uint64_t>(items.count) * static_cast<uint32_t>(dup);
  uint32_t at = series::head_index(*v);
  uint32_t remaining = total_items(*v) - at;
  // Without a part, as many items are replaced as are written, up to the tail. With a part,
  // exactly that many are removed if present, so the vector may grow or shrink: changing 3 of 5
  // items to 2 values leaves 4.
  uint64_t removed = part < 0 ? std::min<uint64_t>(added, remaining) : std::min<uint64_t>(static_cast<uint32_t>(part), remaining);
  report(v, ownership::Report::change, value, static_cast<int32_t>(at), static_cast<int32_t>(items.count));
  // The report can run code that alters the vector, so the head, the position and the removal
  // count are fitted to its present state again.
  clamp_head(v);
  at = series::head_index(*v);
  removed = std::min<uint64_t>(removed, total_items(*v) - at);
  replace_items(v, at, static_cast<uint32_t>(removed), items.bytes, static_cast<uint64_t>(dup));
  report(v, ownership::Report::changed, value, static_cast<int32_t>(at), static_cast<int32_t>(items.count));
  // The head ends just after the new items, as insert leaves it.
  series::set_head_index(*v, static_cast<uint32_t>(std::min<uint64_t>(at + added, total_items(*v))));
  return v;
}

void init() {
  ActionRow r = datatype::inheriting_row();
  r.make = make;
  r.form = form;
  r.mold = mold;
  r.compare = compare;
  r.add = add;
  r.divide = divide;
  r.multiply = multiply;
  r.remainder = remainder;
  r.subtract = subtract;
  r.and_ = and_;
  r.or_ = or_;
  r.xor_ = xor_;
  r.append = append;
  r.change = change;
  // Insert shares append's function, which reads the flag to know which action was called.
  r.insert = append;
  // These entries are set to null, not left as inheriting_row made them, so vectors do not take
  // over the string! versions.
  r.to = nullptr;
  r.swap = nullptr;
  r.trim = nullptr;
  datatype::register_type(TYPE_VECTOR, TYPE_STRING, "vector!", r);
}

}  // namespace kiv::vector
