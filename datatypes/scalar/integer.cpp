/*
 * Gives 32-bit signed integers their conversions, arithmetic, comparison, rounding and text.
 * Binary operators work on the stack frame: argument 0 is the left operand and also receives the
 * result, argument 1 is the right operand, and do_math chooses the path by the type of the latter.
 * Integers and chars are computed by number_math, while other supported types go to their own
 * modules. The number_math helpers report failure as a status, which check turns into a raised
 * error before a cell is written. init puts the actions into the datatype table.
 */
#include "datatypes/scalar/integer.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "core/cell_access.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/logic.h"
#include "core/memory.h"
#include "core/random.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/word.h"
#include "core/utf8.h"
#include "datatypes/scalar/date.h"
#include "datatypes/scalar/float.h"
#include "datatypes/scalar/money.h"
#include "datatypes/scalar/number_math.h"
#include "datatypes/scalar/number_scan.h"
#include "datatypes/scalar/pair.h"
#include "datatypes/scalar/point.h"
#include "datatypes/scalar/tuple.h"
#include "datatypes/series/string.h"
#include "runtime/fatal.h"

namespace kiv::integer {

namespace {

using number_math::IntegerResult;
using number_math::MathStatus;

// The one value whose negation does not fit 32 bits, so digits_of and round treat it apart.
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

Cell type_value(uint32_t type) { return datatype::make_value(type); }

// Error arguments that name an action or one of its parameters by its word.
Cell action_word(uint32_t slot) { return action::word(slot); }
Cell parameter_word(const char* spelling) { return word::make_value(TYPE_WORD, no_node, symbol::make(spelling), -1); }

// The table must stay in the order of the number_math op codes, which index it directly; a code
// outside 0 to 7 gives slot 0.
uint32_t slot_of_operator(int op) {
  static constexpr uint32_t slots[] = {action::add, action::subtract, action::multiply, action::divide,
                                       action::remainder, action::or_, action::and_, action::xor_};
  return op >= 0 && op < 8 ? slots[op] : 0;
}

[[noreturn]] void invalid_type(uint32_t type) { fire(err::script_invalid_type, {type_value(type)}); }

[[noreturn]] void not_related(int op) {
  fire(err::script_not_related, {action_word(slot_of_operator(op)), type_value(TYPE_INTEGER)});
}

[[noreturn]] void bad_to_arg(const Cell& spec) { fire(err::script_bad_to_arg, {type_value(TYPE_INTEGER), spec}); }

// Seam: the arithmetic with vector! operands is
// theirs (the integer as left scalar, or the operands exchanged) and joins here when those datatypes
// exist; until then such operands are refused like any unsupported type.
[[noreturn]] void arithmetic_not_built(uint32_t other_type) { invalid_type(other_type); }

[[noreturn]] void internal_fault() { sys::quit_on_error(sys::fatal_no_switch, sys::error_location()); }

// Raises the error of a failed helper.
void check(MathStatus status) {
  // fire does not return, so the failing cases need no break; a status not listed here ends the
  // program through internal_fault.
  switch (status) {
    case MathStatus::ok: return;
    case MathStatus::zero_divide: fire(err::math_zero_divide);
    case MathStatus::overflow: fire(err::math_overflow);
    case MathStatus::type_limit: fire(err::script_type_limit, {type_value(TYPE_INTEGER)});
    default: internal_fault();
  }
}

// Stores a helper's result in the cell: an integer in place, or the cell becomes a float!.
Cell* store(Cell* c, const IntegerResult& r) {
  // Checked before either write, so a failed operation raises its error while the cell still holds
  // its operand.
  check(r.status);
  if (r.is_float) return float_::make_at(c, r.float_value);
  set_value(*c, r.value);
  return c;
}


// Scans from the string's current index, with unit giving the scanner the bytes per character.
// Whatever the scan error, the caller sees one bad-to-arg error carrying the text.
int32_t text_to_integer(const Cell* text) {
  memory::Buffer* b = series::buffer(*text);
  uint32_t unit = b->unit();
  uint32_t count = string::length(*text);
  // An index past the tail gives an empty text; no address outside the buffer is formed.
  const uint8_t* start = count ? b->head() + static_cast<size_t>(series::head_index(*text)) * unit : b->head();
  numscan::ScanError error;
  int32_t v = numscan::integer(start, count, static_cast<int>(unit), error);
  if (error != numscan::ScanError::none) bad_to_arg(*text);
  return v;
}

int32_t checked_truncation(double v) {
  IntegerResult r = number_math::float_to_integer(v);
  check(r.status);
  return r.value;
}

// Takes a whole code point, so a wide character is never cut down to a byte that looks like a
// digit; -1 marks anything else.
int hex_digit(uint32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return -1;
}

// Relies on each path of do_math leaving its result in argument 0, even when another datatype's
// module did the work.
Cell* frame_math(int op) {
  do_math(op);
  return stack::arguments();
}

}  // namespace

// --- values ---------------------------------------------------------------------------------------

int32_t result_value() { return get(stack::arguments()); }

// The test is for the exact type, so a char! counts as 0 too.
int32_t result_value_or_zero() {
  const Cell* a = stack::arguments();
  return type_of(*a) == TYPE_INTEGER ? get(a) : 0;
}

// Header bits outside the type mask survive, while the other fields are cleared so that nothing of
// the former value remains beside the new one.
Cell* make_at(Cell* c, int32_t v) {
  *c = Cell{(c->header & ~header_type_mask) | TYPE_INTEGER, 0, 0, 0};
  set_value(*c, v);
  return c;
}

Cell* set_result(int32_t v) { return make_at(stack::arguments(), v); }

Cell* append_new(Cell* block, int32_t v) {
  return make_at(memory::alloc_tail_cell(series::buffer(*block)), v);
}

Cell* push(int32_t v) { return make_at(stack::push_slot(), v); }

// The view points into one static buffer, so it must be used or copied before the next call.
// Twelve bytes hold a sign, ten digits and the ending zero byte. Digits are written backwards from
// the end, so the text usually starts inside the buffer.
std::string_view digits_of(int32_t v) {
  static char buffer[12];
  char* const end = buffer + sizeof buffer - 1;
  *end = '\0';
  // Negating this value below would overflow, so its text is copied whole.
  if (v == kMin) return {std::strcpy(buffer, "-2147483648"), 11};
  // Two digits a division, from a table of the pairs "00" to "99".
  static constexpr char pairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char* p = end;
  uint32_t magnitude = v < 0 ? static_cast<uint32_t>(-v) : static_cast<uint32_t>(v);
  // For -1234 the loop writes "34" and leaves 12; the step after it writes "12", and the sign goes
  // in front last.
  while (magnitude >= 100) {
    const uint32_t pair = magnitude % 100;
    magnitude /= 100;
    p -= 2;
    std::memcpy(p, pairs + 2 * pair, 2);
  }
  // Below 10 a pair would bring a leading zero, so 7 is written as one character; zero takes the
  // same branch and gives "0".
  if (magnitude >= 10) {
    p -= 2;
    std::memcpy(p, pairs + 2 * magnitude, 2);
  } else {
    *--p = static_cast<char>('0' + magnitude);
  }
  if (v < 0) *--p = '-';
  return {p, static_cast<size_t>(end - p)};
}

// Usable as a C string because both paths of digits_of end the text with a zero byte; it shares
// that static buffer and its lifetime.
const char* to_text(int32_t v) { return digits_of(v).data(); }

bool float_out_of_range_q(const Cell* f) { return number_math::float_out_of_range_q(float_::get(f)); }

int32_t abs_checked(int32_t v) {
  IntegerResult r = number_math::integer_absolute(v);
  check(r.status);
  return r.value;
}

int32_t sign(int32_t v) { return (v > 0) - (v < 0); }

// Reads at most four bytes from the index on, the first being the most significant, and ignores
// the rest. Bytes 01 02 give 258, FF FF FF FF gives -1, and an empty binary or an index past the
// tail gives 0.
int32_t from_binary(const Cell* binary) {
  memory::Buffer* b = series::buffer(*binary);
  uint32_t index = series::head_index(*binary);
  uint32_t length = index < b->used() ? b->used() - index : 0;
  if (length > 4) length = 4;
  uint32_t bits = 0;
  for (uint32_t i = 0; i < length; ++i) bits = bits << 8 | b->head()[index + i];
  return static_cast<int32_t>(bits);
}

int32_t from_string(const Cell& issue, std::u32string_view spelling) {
  // Eight hexadecimal digits fill the 32 bits; a ninth would push the first one out. FF gives 255,
  // FFFFFFFF gives -1, and an empty spelling gives 0.
  if (spelling.size() > 8) fire(err::script_invalid_data, {issue});
  uint32_t bits = 0;
  for (char32_t c : spelling) {
    int digit = hex_digit(c);
    if (digit < 0) fire(err::script_invalid_data, {issue});
    bits = bits << 4 | static_cast<uint32_t>(digit);
  }
  return static_cast<int32_t>(bits);
}

namespace {

// The issue's spelling (without its number sign) read as hexadecimal.
int32_t from_issue(const Cell& issue) {
  std::string_view text = symbol::name(word::symbol(issue));
  std::u32string spelling;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto* end = p + text.size();
  // Decoding stops at nine characters, which is enough for from_string to refuse the length.
  while (p < end && spelling.size() <= 8) {
    int32_t c = 0;
    p = utf8::decode_char(p, end, c);
    spelling.push_back(static_cast<char32_t>(c));
  }
  return from_string(issue, spelling);
}

}  // namespace

// --- arithmetic -----------------------------------------------------------------------------------

int32_t math_op(int32_t left, int32_t right, int op, Cell* result) {
  // With a result cell, an inexact division may turn the cell into a float!; without one the
  // caller can only take an integer. So 7 / 2 asks for 3.5 in the first case and for 3 in the
  // second.
  auto inexact = result ? number_math::InexactDivision::to_float : number_math::InexactDivision::truncate;
  IntegerResult r = number_math::integer_math_op(left, right, op, inexact);
  check(r.status);
  if (r.is_float) {
    if (result) float_::make_at(result, r.float_value);
    // A float has no integer to return, so 0 merely fills the place and the real value is in the
    // result cell.
    return 0;
  }
  if (result) set_value(*result, r.value);
  return r.value;
}

void do_math(int op) {
  Cell* left = stack::arguments();
  Cell* right = left + 1;
  uint32_t rt = type_of(*right);
  switch (rt) {
    case TYPE_INTEGER: case TYPE_CHAR:
      // left is both operand and result cell; its value is passed by copy, so the write cannot
      // disturb the computation.
      math_op(get(left), get(right), op, left);
      return;
    case TYPE_FLOAT: case TYPE_PERCENT: case TYPE_TIME:
      float_::do_math(op);
      return;
    case TYPE_PAIR: case TYPE_POINT2D: case TYPE_POINT3D:
      // Dividing an integer by a pair or point is refused here, before the frame is handed on; the
      // other operators pass through.
      if (op == number_math::op_divide) not_related(op);
      rt == TYPE_PAIR ? pair::do_math_number_left(op) : point::do_math_number_left(op);
      return;
    case TYPE_TUPLE:
      tuple::do_math(op);  // raises not-related for subtract and divide
      return;
    case TYPE_DATE:
      // An integer on the left can only be added to a date; every other operator is refused.
      if (op != number_math::op_add) not_related(op);
      date::add_to_date();  // the integer counts days
      return;
    case TYPE_MONEY:
      money::do_math(op);
      return;
    case TYPE_VECTOR:
      arithmetic_not_built(rt);
    default:
      invalid_type(rt);
  }
}

// --- actions --------------------------------------------------------------------------------------

Cell* make(Cell* proto, Cell* spec, uint32_t type) {
  // Logic is accepted by make alone; to refuses it with bad-to-arg.
  if (type_of(*spec) == TYPE_LOGIC) return make_at(proto, logic::value(*spec) ? 1 : 0);
  return to(proto, spec, type);
}

Cell* to(Cell* proto, Cell* spec, uint32_t) {
  uint32_t st = type_of(*spec);
  // The value is worked out before proto is written, so proto and spec may be the same cell, and a
  // failed conversion leaves proto as it was.
  int32_t v;
  if (st == TYPE_INTEGER || st == TYPE_CHAR) {
    v = get(spec);
  } else if (any_string_type(st)) {
    v = text_to_integer(spec);
  } else if (st == TYPE_FLOAT || st == TYPE_PERCENT) {
    v = checked_truncation(float_::get(spec));
  } else if (st == TYPE_TIME) {
    // Seconds go to the nearest whole number, halves upward: 1.5 gives 2 and -1.5 gives -1. The
    // truncation then has no fraction left to drop.
    v = checked_truncation(std::floor(float_::get(spec) + 0.5));
  } else if (st == TYPE_BINARY) {
    v = from_binary(spec);
  } else if (st == TYPE_ISSUE) {
    v = from_issue(*spec);
  } else if (st == TYPE_MONEY) {
    v = money::to_integer(*spec);
  } else if (st == TYPE_DATE) {
    v = date::to_integer(*spec);
  } else {
    bad_to_arg(*spec);
  }
  return make_at(proto, v);
}

Cell* random(Cell* value, bool seed, bool secure, bool) {
  if (seed) {
    // The seed has to be read before the cell is overwritten with unset.
    random::seed(get(value));
    *value = cell::unset();
    return value;
  }
  set_value(*value, random::int_(secure, get(value)));
  return value;
}

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) {
  std::string_view text = digits_of(get(value));
  string::append_ascii(buffer, text);
  // The text is appended whole even when it exceeds the limit, so the room left can fall below
  // zero: "-1234" with a limit of 3 returns -2.
  return limit - static_cast<int32_t>(text.size());
}

int32_t mold(Cell* value, Cell* buffer, bool, bool, bool, Cell* part, int32_t limit, int32_t) {
  return form(value, buffer, part, limit);
}

int32_t compare(Cell* value1, Cell* value2, int32_t op) {
  uint32_t ot = type_of(*value2);
  // For these two ops the types must match exactly, so even a char! of equal value answers 1.
  if ((op == 2 || op == 12) && ot != TYPE_INTEGER) return 1;
  switch (ot) {
    case TYPE_INTEGER: case TYPE_CHAR:
      // Subtracting two tests gives -1, 0 or 1 without the overflow a plain difference could meet,
      // as with 2147483647 and -1.
      return (get(value1) > get(value2)) - (get(value1) < get(value2));
    case TYPE_FLOAT: case TYPE_PERCENT: case TYPE_TIME:
      return float_::compare_number(get(value1), TYPE_INTEGER, value2, op);
    case TYPE_MONEY:
      return money::compare_number_with(*value1, *value2, op);
    default:
      // Lies outside the three ordering results, so it can mark a type that integers have no order
      // with.
      return -2;
  }
}

Cell* absolute() {
  Cell* v = stack::arguments();
  set_value(*v, abs_checked(get(v)));
  return v;
}

Cell* add() { return frame_math(number_math::op_add); }
Cell* divide() { return frame_math(number_math::op_divide); }
Cell* multiply() { return frame_math(number_math::op_multiply); }
Cell* remainder() { return frame_math(number_math::op_remainder); }
Cell* subtract() { return frame_math(number_math::op_subtract); }
Cell* and_() { return frame_math(number_math::op_and); }
Cell* or_() { return frame_math(number_math::op_or); }
Cell* xor_() { return frame_math(number_math::op_xor); }

// Goes through store because the negation of -2147483648 does not fit 32 bits; store copes with a
// float or a failing status alike.
Cell* negate(Cell* value) { return store(value, number_math::integer_negate(get(value))); }

// Needs no check, as every bit pattern is a valid integer: the complement of 5 is -6.
Cell* complement(Cell* value) {
  set_value(*value, ~get(value));
  return value;
}

Cell* power() {
  Cell* base = stack::arguments();
  Cell* exponent = base + 1;
  uint32_t et = type_of(*exponent);
  if (et != TYPE_INTEGER && et != TYPE_FLOAT)
    fire(err::script_expect_arg, {action_word(action::power), type_value(et), parameter_word("exponent")});
  // A negative exponent usually gives a fraction (2 to the power -1 is 0.5), so the base becomes a
  // float! in place and float_::power takes both operands from the same frame.
  if (et == TYPE_FLOAT || get(exponent) < 0) {
    float_::make_at(base, get(base));
    return float_::power();
  }
  return store(base, number_math::integer_power(get(base), get(exponent)));
}

Cell* round(Cell* value, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
            bool half_ceiling) {
  if (scale && type_of(*scale) == TYPE_MONEY)
    fire(err::script_not_related, {action_word(action::round), type_value(TYPE_MONEY)});
  int32_t v = get(value);
  // Comes back unchanged whatever the mode or scale, except for a money! scale, which is refused
  // above.
  if (v == kMin) return value;
  if (scale && type_of(*scale) != TYPE_INTEGER) {
    // With a scale of another type the value must already be a float! when float_::round receives
    // it.
    float_::make_at(value, v);
    return float_::round(value, scale, even, down, half_down, floor, ceiling, half_ceiling);
  }
  auto mode = number_math::round_mode_from_refinements(even, down, half_down, floor, ceiling, half_ceiling);
  // A missing scale counts as 1, of which every integer is already a multiple.
  return store(value, number_math::round_integer(v, scale ? get(scale) : 1, mode));
}

bool even_q(Cell* value) { return (get(value) & 1) == 0; }

// The lowest bit also works for negative values, where a remainder would need care: -3 & 1 is 1,
// but -3 % 2 is -1.
bool odd_q(Cell* value) { return (get(value) & 1) != 0; }

void init() {
  // Value-initialised, so any slot not assigned below stays empty.
  ActionRow row{};
  row.make = make;
  row.random = random;
  row.to = to;
  row.form = form;
  row.mold = mold;
  row.compare = compare;
  row.absolute = absolute;
  row.add = add;
  row.divide = divide;
  row.multiply = multiply;
  row.negate = negate;
  row.power = power;
  row.remainder = remainder;
  row.round = round;
  row.subtract = subtract;
  row.even_q = even_q;
  row.odd_q = odd_q;
  row.and_ = and_;
  row.complement = complement;
  row.or_ = or_;
  row.xor_ = xor_;
  // The second argument is the parent type, 0 for none; handle! names integer! there, so this
  // registration has to come first.
  datatype::register_type(TYPE_INTEGER, 0, "integer!", row);
}

}  // namespace kiv::integer
