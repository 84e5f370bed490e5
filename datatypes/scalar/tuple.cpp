/*
 * Implements arithmetic, conversion, text output, path access, comparison and registration for
 * short byte sequences packed into a cell. init fills a table of actions; its arithmetic entries
 * go through frame_math, which runs do_math on the stack arguments and answers the slot that holds
 * the result. do_math works on local copies and writes back through store at the end, so an error
 * raised midway leaves the arguments as they were. Conversions likewise build a complete value
 * first, and store then puts it into the destination while keeping that cell's other header bits.
 */
#include "datatypes/scalar/tuple.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/cell_access.h"
#include "core/compiled.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/random.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/word.h"
#include "core/words.h"
#include "datatypes/scalar/float.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/scalar/number_math.h"
#include "datatypes/series/string.h"

namespace kiv::tuple {

namespace {

using number_math::IntegerResult;
using number_math::MathStatus;

Cell type_value(uint32_t type) { return datatype::make_value(type); }

// The position in the table is the operator code, so its order has to match the op_ constants.
// do_math uses the answer to name the operator in an error.
uint32_t slot_of_operator(int op) {
  static constexpr uint32_t slots[] = {action::add, action::subtract, action::multiply, action::divide,
                                       action::remainder, action::or_, action::and_, action::xor_};
  return op >= 0 && op < 8 ? slots[op] : 0;
}

[[noreturn]] void bad_to_arg(const Cell& spec) { fire(err::script_bad_to_arg, {type_value(TYPE_TUPLE), spec}); }

[[noreturn]] void out_of_range(int32_t index) { fire(err::script_out_of_range, {cell::integer(index)}); }

// Saturates where a plain cast would wrap: 300 gives 255 instead of 44, and -5 gives 0 instead of
// 251.
uint8_t clamp_byte(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

// A float result as a byte: truncated, and saturated where it leaves 0-255 (NaN counts as below).
uint8_t saturate_byte(double v) {
  // Comparisons with NaN are false, so the negated form catches it here; casting NaN or an
  // out-of-range double to uint8_t would be undefined behaviour.
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return static_cast<uint8_t>(v);
}

// A tuple of `count` bytes, padded with zero bytes to the minimum length.
Cell value_of(const uint8_t* bytes, uint32_t count) {
  // The zeroed array supplies the padding, so a single byte 7 becomes 7.0.0. Only the copy is
  // bounded by max_length, not the length passed on, so count must already be 12 or less.
  uint8_t padded[max_length] = {};
  std::copy_n(bytes, std::min(count, max_length), padded);
  return make_value(padded, std::max(count, min_length));
}

// Keeps the destination's header bits other than the type and the length.
Cell* store(Cell* c, const Cell& t) {
  // Must be read before the assignment, which overwrites the whole header; the saved bits are then
  // merged into the new one.
  uint32_t kept = c->header & ~(header_type_mask | length_mask << length_shift);
  *c = t;
  c->header |= kept;
  return c;
}

// --- arithmetic ---------------------------------------------------------------------------------------

void math_with_float(Cell& t, double f, int op) {
  // The tuple's bytes are the left operand even if the number stood on the left, because do_math
  // has already exchanged the two.
  for (uint32_t i = 0; i < length(t); ++i) set_byte(t, i, saturate_byte(float_::math_op(byte(t, i), f, op)));
}

// An integer! operand serves every byte; a tuple! gives its own bytes (0 past its length).
void math_with_bytes(Cell& t, const Cell& other, int op) {
  bool other_tuple = type_of(other) == TYPE_TUPLE;
  uint32_t n = other_tuple ? std::max(length(t), length(other)) : length(t);
  for (uint32_t i = 0; i < n; ++i) {
    int32_t l = i < length(t) ? byte(t, i) : 0;
    int32_t r = !other_tuple ? integer::value(other) : i < length(other) ? byte(other, i) : 0;
    IntegerResult v = number_math::integer_math_op(l, r, op, number_math::InexactDivision::truncate);
    if (v.status == MathStatus::zero_divide) fire(err::math_zero_divide);
    if (v.status != MathStatus::ok) fire(err::math_overflow);
    // Of a float result only the sign matters here: positive gives 255, anything else 0. set_byte
    // may write past the current length, since it checks only against max_length.
    set_byte(t, i, v.is_float ? (v.float_value > 0 ? 255 : 0) : clamp_byte(v.value));
  }
  // Comes after the loop, which needs the old length to tell real bytes from missing ones.
  set_length(t, n);
}

// --- conversions --------------------------------------------------------------------------------------

Cell from_block(const Cell& block) {
  memory::Buffer* b = series::buffer(block);
  uint32_t total = b->used() / sizeof(Cell);
  uint32_t index = series::head_index(block);
  // A head index past the tail counts as an empty block, which ends as 0.0.0.
  uint32_t count = index < total ? total - index : 0;
  // Has to precede the loop, as bytes has 12 slots. A longer block is refused, whereas from_binary
  // cuts its input.
  if (count > max_length) bad_to_arg(block);
  uint8_t bytes[max_length] = {};
  for (uint32_t i = 0; i < count; ++i) {
    const Cell& item = b->head_cell()[index + i];
    // A double holds each 32-bit integer and code point exactly, so one range test serves the
    // three item types.
    double v;
    switch (type_of(item)) {
      case TYPE_INTEGER: v = integer::value(item); break;
      case TYPE_CHAR: v = character::code_point(item); break;
      // Truncation precedes the range test, so 255.9 gives 255 and -0.5 gives 0 instead of an
      // error.
      case TYPE_FLOAT: v = std::trunc(float_::value(item)); break;
      default: bad_to_arg(block);
    }
    // The negated form refuses NaN as well.
    if (!(v >= 0.0 && v <= 255.0)) bad_to_arg(block);
    bytes[i] = static_cast<uint8_t>(v);
  }
  return value_of(bytes, count);
}

Cell from_binary(const Cell& binary) {
  memory::Buffer* b = series::buffer(binary);
  uint32_t index = series::head_index(binary);
  // Takes up to 12 bytes from the head and ignores the rest; value_of pads fewer than 3.
  uint32_t count = index < b->used() ? std::min(b->used() - index, max_length) : 0;
  return value_of(count ? b->head() + index : nullptr, count);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// #F0A gives 255.0.170 (each digit doubled), #FF0000 gives 255.0.0 and #FF000080 gives 255.0.0.128.
Cell from_hex(const Cell& issue) {
  std::string_view text = symbol::name(word::symbol(issue));
  size_t n = text.size();
  if (n != 3 && n != 6 && n != 8) fire(err::script_invalid_data, {issue});
  // An alpha of -1 tells make_rgba to leave out the fourth byte. Only eight digits reach
  // channels[3], at i = 6 and 7, and the even position assigns, so the -1 is gone before the odd
  // one is merged in.
  int32_t channels[4] = {0, 0, 0, -1};
  for (size_t i = 0; i < n; ++i) {
    int d = hex_digit(text[i]);
    if (d < 0) fire(err::script_invalid_data, {issue});
    // With three digits i is the channel itself, and d * 17 is d * 16 + d: A (10) gives 170.
    if (n == 3) channels[i] = d * 17;
    else if (i % 2 == 0) channels[i / 2] = d << 4;
    else channels[i / 2] |= d;
  }
  // make_rgba keeps some of the destination's header bits, so the cell needs a defined header
  // first.
  Cell t = cell::none();
  return *make_rgba(&t, channels[0], channels[1], channels[2], channels[3]);
}

Cell from_text(const Cell& text) {
  // The loader writes into a stack slot; the value is copied out before the pop gives that slot
  // up.
  Cell* destination = stack::push(cell::none());
  Cell loaded = *load::value_from_text(text, destination);
  stack::pop(1);
  if (type_of(loaded) != TYPE_TUPLE) bad_to_arg(text);
  return loaded;
}

int32_t integer_argument(const Cell* c, const Cell& name) {
  if (type_of(*c) != TYPE_INTEGER) fire(err::script_invalid_refine_arg, {name, *c});
  return integer::value(*c);
}

// The groups must not overlap. reverse ensures this, as its two positions always differ by whole
// groups.
void swap_groups(Cell& t, uint32_t a, uint32_t b, uint32_t size) {
  for (uint32_t k = 0; k < size; ++k) {
    uint8_t x = byte(t, a + k);
    set_byte(t, a + k, byte(t, b + k));
    set_byte(t, b + k, x);
  }
}

Cell* frame_math(int op) {
  do_math(op);
  return stack::arguments();
}

}  // namespace

// --- values ---------------------------------------------------------------------------------------

Cell* make_rgba(Cell* c, int32_t r, int32_t g, int32_t b, int32_t a) {
  // The casts keep the low 8 bits, so channels are expected within 0-255. An alpha of -1 becomes
  // 255 in the array, but the length of 3 keeps it out of the value.
  uint8_t bytes[4] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b),
                      static_cast<uint8_t>(a)};
  return store(c, make_value(bytes, a == -1 ? 3 : 4));
}

Cell* push(const uint8_t* bytes, uint32_t count) { return stack::push(value_of(bytes, count)); }

bool zero_q(const Cell& t) {
  for (uint32_t i = 0; i < length(t); ++i)
    if (byte(t, i) != 0) return false;
  return true;
}

// --- arithmetic -----------------------------------------------------------------------------------

void do_math(int op) {
  Cell* left = stack::arguments();
  Cell* right = left + 1;
  // Copies allow the operands to be exchanged without disturbing the stack.
  Cell t = *left;
  Cell other = *right;
  if (type_of(t) != TYPE_TUPLE) {
    // Subtract and divide are refused with the number on the left; every other operator exchanges
    // the operands, so t is the tuple from here on. 10 + 1.2.3 runs as 1.2.3 + 10 and gives
    // 11.12.13.
    if (op == number_math::op_subtract || op == number_math::op_divide)
      fire(err::script_not_related, {action::word(slot_of_operator(op)), type_value(type_of(t))});
    std::swap(t, other);
  }
  switch (type_of(other)) {
    case TYPE_TUPLE: case TYPE_INTEGER:
      math_with_bytes(t, other, op);
      break;
    case TYPE_FLOAT: case TYPE_PERCENT:
      math_with_float(t, float_::value(other), op);
      break;
    default:
      fire(err::script_invalid_type, {type_value(type_of(other))});
  }
  store(left, t);
}

// --- actions --------------------------------------------------------------------------------------

Cell* to(Cell* proto, Cell* spec, uint32_t) {
  uint32_t st = type_of(*spec);
  Cell t;
  // Binary and issue come before the general string test, so they get their own reading however
  // any_string_type classes them.
  if (any_list_type(st)) t = from_block(*spec);
  else if (st == TYPE_BINARY) t = from_binary(*spec);
  else if (st == TYPE_ISSUE) t = from_hex(*spec);
  else if (any_string_type(st)) t = from_text(*spec);
  else if (st == TYPE_TUPLE) t = *spec;
  else bad_to_arg(*spec);
  return store(proto, t);
}

Cell* random(Cell* value, bool seed, bool secure, bool) {
  if (seed) {
    // Folds the three data words into one 32-bit seed; the value itself then becomes unset.
    auto w = cell::payload(*value);
    random::seed(static_cast<int32_t>(w[0] ^ w[1] ^ w[2]));
    *value = cell::unset();
    return value;
  }
  // Each byte bounds its own replacement: for 9 the generator is given 10, and 1 is taken off its
  // answer.
  for (uint32_t i = 0; i < length(*value); ++i)
    set_byte(*value, i, static_cast<uint8_t>(random::int_(secure, byte(*value, i) + 1) - 1));
  return value;
}

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) {
  int32_t written = 0;
  for (uint32_t i = 0; i < length(*value); ++i) {
    std::string_view digits = integer::to_text(byte(*value, i));
    if (i > 0) string::append_char(buffer, '.');
    string::append_ascii(buffer, digits);
    // The comparison adds 1 for the dot before every byte but the first: 1.20.3 takes 6
    // characters, so a limit of 10 comes back as 4.
    written += static_cast<int32_t>(digits.size()) + (i > 0);
  }
  return limit - written;
}

int32_t mold(Cell* value, Cell* buffer, bool, bool, bool, Cell* part, int32_t limit, int32_t) {
  return form(value, buffer, part, limit);
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell*, Cell*, Cell*, int32_t, bool, bool, bool, bool) {
  if (type_of(*element) != TYPE_INTEGER) fire(err::script_invalid_type, {type_value(type_of(*element))});
  int32_t index = integer::value(*element);
  // A null value means reading. pick overwrites the cell it reads, so parent holds the integer
  // afterwards.
  if (!value) return pick(parent, index, element);
  uint32_t vt = type_of(*value);
  if (vt != TYPE_INTEGER && vt != TYPE_NONE) fire(err::script_invalid_type, {type_value(vt)});
  if (index < 1 || static_cast<uint32_t>(index) > length(*parent)) out_of_range(index);
  uint32_t i = static_cast<uint32_t>(index - 1);
  if (vt == TYPE_INTEGER) {
    set_byte(*parent, i, clamp_byte(integer::value(*value)));
  } else {
    // Zeroing must come before the cut, since the loop runs to the old length. With index 2 on
    // 1.2.3.4.5, i is 1, bytes 2 to 5 become 0 and the length becomes max(1, 3) = 3, leaving
    // 1.0.0.
    for (uint32_t k = i; k < length(*parent); ++k) set_byte(*parent, k, 0);
    set_length(*parent, std::max(i, min_length));
  }
  return value;
}

int32_t compare(Cell* value1, Cell* value2, int32_t) {
  if (type_of(*value2) != TYPE_TUPLE) return -2;
  uint32_t n = std::max(length(*value1), length(*value2));
  for (uint32_t i = 0; i < n; ++i) {
    int a = i < length(*value1) ? byte(*value1, i) : 0;
    int b = i < length(*value2) ? byte(*value2, i) : 0;
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

Cell* complement(Cell* value) {
  for (uint32_t i = 0; i < length(*value); ++i) set_byte(*value, i, static_cast<uint8_t>(~byte(*value, i)));
  return value;
}

int32_t length_q(Cell* value) { return static_cast<int32_t>(length(*value)); }

// Indexes count from 1. The integer replaces the tuple in the same cell, after the byte has been
// read.
Cell* pick(Cell* value, int32_t index, Cell*) {
  if (index < 1 || static_cast<uint32_t>(index) > length(*value)) out_of_range(index);
  return integer::make_at(value, byte(*value, static_cast<uint32_t>(index - 1)));
}

Cell* reverse(Cell* value, Cell* part, Cell* skip) {
  int32_t count = static_cast<int32_t>(length(*value));
  if (part) {
    count = integer_argument(part, *words::refinements.part);
    if (count < 0) fire(err::script_out_of_range, {*part});
  }
  int32_t size = 1;
  if (skip) {
    size = integer_argument(skip, *words::refinements.skip);
    // A single group has nothing to change places with. Testing this first also lets a count and
    // size of 0 return quietly instead of failing below.
    if (size == count) return value;
    if (size <= 0) fire(err::script_out_of_range, {*skip});
    if (size > count || count % size != 0) fire(err::script_invalid_refine_arg, {*words::refinements.skip, *skip});
  }
  // Only whole groups move: a count past the length leaves the bytes of a cut-off group in place.
  uint32_t end = std::min(static_cast<uint32_t>(count), length(*value));
  // With part 6 and skip 2 on 1.2.3.4.5, the count passes the divisibility test, end is clipped to
  // 5 and then to 4, and one exchange gives 3.4.1.2.5.
  uint32_t group = static_cast<uint32_t>(size);
  end -= end % group;
  for (uint32_t front = 0, back = end - std::min(end, group); front < back; front += group, back -= group)
    swap_groups(*value, front, back, group);
  return value;
}

void init() {
  ActionRow row{
      .make = to,
      .random = random,
      .to = to,
      .form = form,
      .mold = mold,
      .eval_path = eval_path,
      .compare = compare,
      .add = [] { return frame_math(number_math::op_add); },
      .divide = [] { return frame_math(number_math::op_divide); },
      .multiply = [] { return frame_math(number_math::op_multiply); },
      .remainder = [] { return frame_math(number_math::op_remainder); },
      .subtract = [] { return frame_math(number_math::op_subtract); },
      .and_ = [] { return frame_math(number_math::op_and); },
      .complement = complement,
      .or_ = [] { return frame_math(number_math::op_or); },
      .xor_ = [] { return frame_math(number_math::op_xor); },
      .length_q = length_q,
      .pick = pick,
      .reverse = reverse,
  };
  datatype::register_type(TYPE_TUPLE, 0, "tuple!", row);
}

}  // namespace kiv::tuple
