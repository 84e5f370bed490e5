/*
 * Gives char! its construction, arithmetic, text forms and comparison, and registers them as a
 * child of integer!. make sorts its spec by type, gets a code point from the matching helper and
 * lets make_at write it. The operators of the action row run through frame_math to do_math, which
 * works on the stack frame: argument 0 is the char and receives the result. Numbers are tested
 * against the code point range before make or the arithmetic stores them, while make_at, push and
 * append_new make no test of their own.
 */
#include "datatypes/scalar/char.h"

#include "core/cell_access.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/utf8.h"
#include "datatypes/scalar/float.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/scalar/number_math.h"
#include "datatypes/series/string.h"
#include "datatypes/series/vector.h"

namespace kiv::char_ {

namespace {

using number_math::IntegerResult;
using number_math::MathStatus;

// A stray continuation byte at the head of a binary reads as this non-character.
constexpr uint32_t stray_byte_char = 0xFFFE;

// Never returns, which is why make may leave cp unset on the branch that calls it.
[[noreturn]] void bad_to_arg(const Cell& spec) {
  fire(err::script_bad_to_arg, {datatype::make_value(TYPE_CHAR), spec});
}

// The signed 64-bit parameter lets negative values reach the test: 0 and 1114111 pass, -1 and
// 1114112 fail.
bool in_range(int64_t v) { return v >= 0 && v <= max_code_point; }

uint32_t checked_code_point(int64_t v, const Cell& spec) {
  if (!in_range(v)) fire(err::script_out_of_range, {spec});
  return static_cast<uint32_t>(v);
}

// A float truncated toward zero; NaN and values past 32 bits are out of range like any other.
uint32_t code_point_of_float(double v, const Cell& spec) {
  // 65.9 becomes 65 and gives #"A". The status is tested first because the value means nothing
  // after a failed conversion.
  IntegerResult r = number_math::float_to_integer(v);
  if (r.status != MathStatus::ok) fire(err::script_out_of_range, {spec});
  return checked_code_point(r.value, spec);
}

uint32_t code_point_of_text(const Cell& text) {
  // Only the character at the series position counts, so "abc" gives #"a"; an empty text has none
  // to give.
  if (string::length(text) == 0) bad_to_arg(text);
  return string::char_at(text, series::head_index(text));
}

// The first UTF-8 sequence from the binary's head, read no further than its tail.
uint32_t code_point_of_binary(const Cell& binary) {
  memory::Buffer* b = series::buffer(binary);
  uint32_t index = series::head_index(binary);
  // The position may stand at the tail, where there is no byte to read.
  if (index >= b->used()) bad_to_arg(binary);
  const uint8_t* p = b->head() + index;
  // Tested before decoding, so that a byte from 80 to BF hex gives a char instead of the error
  // below.
  if (*p >= 0x80 && *p < 0xC0) return stray_byte_char;
  size_t count = b->used() - index;
  int32_t cp = utf8::decode_char_checked(p, count);
  if (cp < 0) bad_to_arg(binary);
  return static_cast<uint32_t>(cp);
}

// The other operand of char arithmetic as an integer.
int32_t operand_value(const Cell& other) {
  switch (type_of(other)) {
    // char! shares integer!'s cell layout, so one reader serves both.
    case TYPE_CHAR: case TYPE_INTEGER:
      return integer::value(other);
    case TYPE_FLOAT: {
      // A float past 32 bits could only move the code point out of range.
      IntegerResult r = number_math::float_to_integer(float_::value(other));
      if (r.status != MathStatus::ok) fire(err::math_overflow);
      return r.value;
    }
    default:
      fire(err::script_invalid_type, {datatype::make_value(type_of(other))});
  }
}

// Adapts do_math to the action row, whose operator entries take no arguments and answer the result
// cell.
Cell* frame_math(int op) {
  do_math(op);
  return stack::arguments();
}

}  // namespace

// --- values ---------------------------------------------------------------------------------------

Cell* make_at(Cell* c, uint32_t cp) {
  // Saved first, because the assignment below replaces the whole header.
  uint32_t flags = c->header & ~header_type_mask;
  *c = character::make_value(cp);
  c->header |= flags;
  return c;
}

Cell* push(uint32_t cp) { return stack::push(character::make_value(cp)); }

Cell* append_new(Cell* block, uint32_t cp) {
  Cell* c = memory::alloc_tail_cell(series::buffer(*block));
  *c = character::make_value(cp);
  return c;
}

// --- arithmetic -----------------------------------------------------------------------------------

void do_math(int op) {
  Cell* left = stack::arguments();
  Cell* right = left + 1;
  if (type_of(*right) == TYPE_VECTOR) {
    // The vector code gets the char as an integer! cell.
    Cell scalar = cell::integer(static_cast<int32_t>(character::code_point(*left)));
    // The outcome is left in argument 1, so it is copied down to argument 0, where callers read
    // the result.
    vector::do_math_scalar(op, right, &scalar);
    *left = *right;
    return;
  }
  int32_t other = operand_value(*right);
  // With truncation #"a" / 2 is 97 / 2 = 48, which is #"0".
  IntegerResult r = number_math::integer_math_op(static_cast<int32_t>(character::code_point(*left)), other, op,
                                                 number_math::InexactDivision::truncate);
  // Must precede the general test, which would report a division by zero as an overflow.
  if (r.status == MathStatus::zero_divide) fire(err::math_zero_divide);
  // Argument 0 is written only after this test, so a refused operation such as #"a" - 98, which
  // gives -1, leaves it unchanged.
  if (r.status != MathStatus::ok || r.is_float || !in_range(r.value)) fire(err::math_overflow);
  character::set_code_point(*left, static_cast<uint32_t>(r.value));
}

// --- actions --------------------------------------------------------------------------------------

Cell* make(Cell* proto, Cell* spec, uint32_t) {
  uint32_t st = type_of(*spec);
  uint32_t cp;
  if (any_string_type(st)) {
    cp = code_point_of_text(*spec);
  } else if (st == TYPE_CHAR || st == TYPE_INTEGER) {
    cp = checked_code_point(integer::value(*spec), *spec);
  } else if (st == TYPE_FLOAT || st == TYPE_PERCENT) {
    cp = code_point_of_float(float_::value(*spec), *spec);
  } else if (st == TYPE_BINARY) {
    cp = code_point_of_binary(*spec);
  } else {
    bad_to_arg(*spec);
  }
  return make_at(proto, cp);
}

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) {
  string::append_char(buffer, character::code_point(*value));
  return limit - 1;
}

// The escape's length does not count: the budget always drops by 4.
int32_t mold(Cell* value, Cell* buffer, bool, bool all, bool, Cell*, int32_t limit, int32_t) {
  string::append_ascii(buffer, "#\"");
  string::append_escaped_char(buffer, character::code_point(*value), true, all);
  string::append_char(buffer, '"');
  // Two opening characters, one for the code point and the closing quote make 4.
  return limit - 4;
}

int32_t compare(Cell* value1, Cell* value2, int32_t op) {
  uint32_t ot = type_of(*value2);
  // Under these two operators another type is simply unequal, so this must come before the "not
  // comparable" answer of -2.
  if ((op == string::op_strict_equal || op == string::op_find) && ot != TYPE_CHAR) return 1;
  if (ot != TYPE_CHAR && ot != TYPE_INTEGER) return -2;
  int32_t a = integer::value(*value1), b = integer::value(*value2);
  // Subtracting instead could overflow: the right side may be any integer!, down to -2147483648.
  return (a > b) - (a < b);
}

// The lambdas capture nothing, so they convert to plain function pointers; each one fixes an
// operator code for the shared do_math.
void init() {
  ActionRow row{
      .make = make,
      .random = KIV_INHERIT(random),
      .to = make,
      .form = form,
      .mold = mold,
      .compare = compare,
      .absolute = KIV_INHERIT(absolute),
      .add = [] { return frame_math(number_math::op_add); },
      .divide = [] { return frame_math(number_math::op_divide); },
      .multiply = [] { return frame_math(number_math::op_multiply); },
      .remainder = [] { return frame_math(number_math::op_remainder); },
      .subtract = [] { return frame_math(number_math::op_subtract); },
      .even_q = KIV_INHERIT(even_q),
      .odd_q = KIV_INHERIT(odd_q),
      .and_ = [] { return frame_math(number_math::op_and); },
      .or_ = [] { return frame_math(number_math::op_or); },
      .xor_ = [] { return frame_math(number_math::op_xor); },
  };
  datatype::register_type(TYPE_CHAR, TYPE_INTEGER, "char!", row);
}

}  // namespace kiv::char_
