/*
 * Implements the float! actions and the float arithmetic that percent! and time! cells can share,
 * since all three hold a double in the same place. The action functions work in place: they read
 * their operands from the argument cells, compute a plain double and write it back with make_at,
 * so argument 0 becomes the result. Arithmetic goes through do_math, which picks the path by the
 * right operand's type, hands tuples, money, pairs and points to their own modules, and takes the
 * result's type from both operands. Construction turns text, blocks, binaries and numbers into a
 * double first and overwrites the target cell only once that has succeeded. init enters these
 * functions in the datatype table under float!.
 */
#include "datatypes/scalar/float.h"

#include <cmath>

#include "core/cell_access.h"
#include "core/compiled.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/random.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/word.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/scalar/money.h"
#include "datatypes/scalar/float_text.h"
#include "datatypes/scalar/number_scan.h"
#include "datatypes/scalar/pair.h"
#include "datatypes/scalar/point.h"
#include "datatypes/scalar/tuple.h"
#include "datatypes/series/string.h"
#include "runtime/fatal.h"

namespace kiv::float_ {

bool full_support_q = false;

namespace {

using number_math::MathStatus;

Cell type_value(uint32_t type) { return datatype::make_value(type); }

// Error arguments that name an action or one of its parameters by its word.
Cell action_word(uint32_t slot) { return action::word(slot); }
Cell parameter_word(const char* spelling) { return word::make_value(TYPE_WORD, no_node, symbol::make(spelling), -1); }

// The table is indexed by the operator number, so its order has to match the op codes of
// number_math. A number outside 0 to 7 answers slot 0 instead of reading past the table.
uint32_t slot_of_operator(int op) {
  static constexpr uint32_t slots[] = {action::add, action::subtract, action::multiply, action::divide,
                                       action::remainder, action::or_, action::and_, action::xor_};
  return op >= 0 && op < 8 ? slots[op] : 0;
}

[[noreturn]] void invalid_type(uint32_t type) { fire(err::script_invalid_type, {type_value(type)}); }

// Seam: the arithmetic with vector! operands is theirs and
// joins here when those datatypes exist; until then such operands are refused like any unsupported type.
[[noreturn]] void arithmetic_not_built(uint32_t other_type) { invalid_type(other_type); }

[[noreturn]] void internal_fault() { sys::quit_on_error(sys::fatal_no_switch, sys::error_location()); }

bool float_layout(uint32_t type) { return type == TYPE_FLOAT || type == TYPE_PERCENT || type == TYPE_TIME; }


// integer! and char! give their value; float!, percent! and time! their double.
double number_of(const Cell* c) {
  // Everything without a double layout is read as an integer cell, so callers must have ruled out
  // other types first.
  return float_layout(type_of(*c)) ? get(c) : static_cast<double>(integer::value(*c));
}

// For mantissa 5 and exponent -2 this computes 5 / 100, where 100 is exact and 0.01 would not be.
// Below -308 the divisor would overflow to infinity (10^309) and turn the result into 0, so those
// exponents take the multiplication, which can still reach subnormal values.
double scale_by_power_of_ten(double mantissa, double exponent) {
  // Dividing by an exact power of ten rounds once where multiplying by an inexact reciprocal would not.
  if (exponent < 0 && exponent >= -308) return mantissa / std::pow(10.0, -exponent);
  return mantissa * std::pow(10.0, exponent);
}

// percent! reads its text as a value, so that "50%" and "0.5" both give one half.
double percent_from_text(const Cell* text) {
  // The pushed slot is only a landing place for the loader. The loaded cell is copied out before
  // the pop, so the stack is level again before the switch, which may raise.
  Cell* destination = stack::push(cell::none());
  Cell loaded = *load::value_from_text(*text, destination);
  stack::pop(1);
  switch (type_of(loaded)) {
    // An integer counts as a whole value, not as percent points: the text "50" gives 50.0, while
    // "50%" gives 0.5.
    case TYPE_INTEGER: return integer::value(loaded);
    case TYPE_FLOAT: case TYPE_PERCENT: return get(&loaded);
    default: fire(err::script_bad_to_arg, {type_value(TYPE_PERCENT), *text});
  }
}

double text_to_float(const Cell* text, numscan::ScanError& error) {
  memory::Buffer* b = series::buffer(*text);
  uint32_t unit = b->unit();
  uint32_t count = string::length(*text);
  // An index past the tail gives an empty text; no address outside the buffer is formed.
  const uint8_t* start = count ? b->head() + static_cast<size_t>(series::head_index(*text)) * unit : b->head();
  return numscan::float_(start, count, static_cast<int>(unit), error);
}

// The result type of float arithmetic: time! when exactly one operand is time!, percent! for a percent!
// first operand with a plain number second, else the first operand's kind (float! for an integer).
uint32_t result_type(uint32_t left, uint32_t right) {
  // Two time! operands skip this test and stay time! through the last line. The order of operands
  // matters for percent!: percent! with float! gives percent!, but float! with percent! gives
  // float!.
  if ((left == TYPE_TIME) != (right == TYPE_TIME)) return TYPE_TIME;
  if (left == TYPE_PERCENT && right != TYPE_PERCENT && right != TYPE_TIME) return TYPE_PERCENT;
  return float_layout(left) ? left : TYPE_FLOAT;
}

// The sort codes ask for a consistent order: NaN after every number and equal to itself.
int32_t sort_order(double a, double b) {
  bool a_nan = std::isnan(a), b_nan = std::isnan(b);
  // Every comparison with NaN is false, so without this branch NaN would look equal to all numbers
  // and the order would no longer be consistent.
  if (a_nan || b_nan) return a_nan == b_nan ? 0 : (a_nan ? 1 : -1);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// The magnitude of a round/to scale; an integer or float scale counts in percent points for a percent!.
double round_scale(const Cell* scale, uint32_t value_type) {
  switch (type_of(*scale)) {
    case TYPE_INTEGER: case TYPE_FLOAT: {
      double s = std::fabs(number_of(scale));
      // A percent! holds its fraction, so a scale of 5 must become 0.05 to mean steps of five
      // percent.
      return value_type == TYPE_PERCENT ? s / 100.0 : s;
    }
    case TYPE_PERCENT: case TYPE_TIME:
      return std::fabs(get(scale));
    default:
      fire(err::script_expect_arg, {action_word(action::round), type_value(type_of(*scale)), parameter_word("scale")});
  }
}

}  // namespace

// --- values ---------------------------------------------------------------------------------------

Cell* make_at(Cell* c, double v, uint32_t type) {
  *c = Cell{(c->header & ~header_type_mask) | type, 0, 0, 0};
  // Only the type bits of the old header were replaced above; the cell's other header bits
  // survive, which matters when a result overwrites an argument.
  set_value(*c, v);
  return c;
}

Cell* set_result(double v) { return make_at(stack::arguments(), v); }

Cell* append_new(Cell* block, double v) {
  Cell* c = memory::alloc_tail_cell(series::buffer(*block));
  return make_at(c, v);
}

// Takes the two halves of the double's bit pattern as they are, without conversion.
Cell* push(uint32_t low, uint32_t high) { return stack::push(Cell{TYPE_FLOAT, 0, low, high}); }

Cell* push_double(double v) { return make_at(stack::push_slot(), v); }

// Reads at most eight bytes from the series index, most significant first, as the bit pattern of a
// double: 3F F0 followed by six zero bytes gives 1.0. Fewer bytes fill the low end, so a single
// byte 01 is the smallest subnormal, not 1.0. An index at or past the tail gives 0.0.
double from_binary(const Cell* binary) {
  memory::Buffer* b = series::buffer(*binary);
  uint32_t index = series::head_index(*binary);
  uint32_t length = index < b->used() ? b->used() - index : 0;
  if (length > 8) length = 8;
  uint64_t bits = 0;
  for (uint32_t i = 0; i < length; ++i) bits = bits << 8 | b->head()[index + i];
  return std::bit_cast<double>(bits);
}

// Reads a mantissa and a power of ten: [1.5 3] gives 1500.0. Exactly two values must remain from
// the block's index onward, and a fractional exponent is cut toward zero, so 2.9 counts as 2.
double from_block(const Cell* block, uint32_t target_type) {
  memory::Buffer* b = series::buffer(*block);
  uint32_t total = b->used() / sizeof(Cell);
  uint32_t index = series::head_index(*block);
  if (index > total || total - index != 2) fire(err::script_bad_to_arg, {type_value(target_type), *block});
  Cell items[2] = {b->head_cell()[index], b->head_cell()[index + 1]};
  for (const Cell& item : items) {
    if (type_of(item) != TYPE_INTEGER && type_of(item) != TYPE_FLOAT)
      fire(err::script_bad_to_arg, {type_value(TYPE_FLOAT), item});
  }
  return scale_by_power_of_ten(number_of(&items[0]), std::trunc(number_of(&items[1])));
}

double random_double(double x, bool secure) {
  if (secure) {
    double r1 = random::secure_next();
    double r2 = random::secure_next();
    // The second draw supplies the leading part and the first, scaled down, the finer digits
    // beneath it, which gives more distinct results than one 31-bit draw could.
    return (r2 + r1 / 2147483647.0) * x / 2147483648.0;
  }
  int32_t n = random::next();
  // Folds negative draws onto 0 to 2147483647: -1 becomes 0 and the lowest int32 becomes
  // 2147483647, where a plain negation would overflow. Both 0 and x itself can therefore come out.
  if (n < 0) n = -1 - n;
  return n / 2147483647.0 * x;
}

// --- arithmetic -----------------------------------------------------------------------------------

double math_op(double x, double y, int op) {
  number_math::FloatResult r = number_math::float_math_op(x, y, op);
  if (r.status == MathStatus::cannot_use)
    fire(err::script_cannot_use, {action_word(slot_of_operator(op)), type_value(TYPE_FLOAT)});
  // Only cannot_use is an error the user can cause here; another failing status means an operator
  // number or state that should not occur, and it ends the program.
  if (r.status != MathStatus::ok) internal_fault();
  return r.value;
}

// Expects the operands in arguments 0 and 1 and leaves the result in argument 0. Both types are
// read at the start because the left cell is overwritten at the end. The delegated cases return
// early, as those modules deliver their own result.
void do_math(int op) {
  Cell* left = stack::arguments();
  Cell* right = left + 1;
  uint32_t lt = type_of(*left);
  uint32_t rt = type_of(*right);
  switch (rt) {
    case TYPE_INTEGER: case TYPE_FLOAT: case TYPE_PERCENT: case TYPE_TIME:
      break;
    case TYPE_CHAR:
      if (lt == TYPE_TIME || lt == TYPE_PERCENT) invalid_type(rt);
      break;
    case TYPE_TUPLE:
      tuple::do_math(op);  // raises not-related for subtract and divide
      return;
    case TYPE_MONEY:
      money::do_math(op);
      return;
    case TYPE_VECTOR:
      // This call does not return, so control never falls into the pair case below.
      arithmetic_not_built(rt);
    case TYPE_PAIR: case TYPE_POINT2D: case TYPE_POINT3D:
      if (lt == TYPE_TIME) invalid_type(rt);
      // With the number on the left, subtract and divide are refused for pairs and points; the
      // remaining operators go on to their modules.
      if (op == number_math::op_subtract || op == number_math::op_divide)
        fire(err::script_not_related, {action_word(slot_of_operator(op)), type_value(rt)});
      rt == TYPE_PAIR ? pair::do_math_number_left(op) : point::do_math_number_left(op);
      return;
    default:
      invalid_type(rt);
  }
  double r = math_op(number_of(left), number_of(right), op);
  make_at(left, r, result_type(lt, rt));
}

// Compares the double a, which counts as a value of type a_type, with another cell. It answers -2
// when the other type is not comparable. Operators 2, 9 and 12 also require equal types, so float
// 1.0 and integer 1 differ there (answer 1), while 10 and 11 compare them by value alone.
int32_t compare_number(double a, uint32_t a_type, const Cell* other, int32_t op) {
  uint32_t ot = type_of(*other);
  double b;
  if (ot == TYPE_INTEGER) {
    b = integer::value(*other);
  } else if (float_layout(ot)) {
    b = get(other);
  } else if (ot == TYPE_MONEY) {
    if (op == 2 || op == 9 || op == 12) return 1;
    // The value is held as a double, so an integer! caller must be labelled float! here; the
    // integer type over a double payload would be misread.
    Cell number{a_type == TYPE_INTEGER ? TYPE_FLOAT : a_type, 0, 0, 0};
    set_value(number, a);
    return money::compare_number_with(number, *other, op);
  } else {
    return -2;
  }
  switch (op) {
    case 2: case 9:
      if (a_type != ot) return 1;
      return number_math::compare_floats(a, b, op);
    case 12:  // the equality of find: only values of the same datatype match
      if (a_type != ot) return 1;
      return number_math::compare_floats(a, b, 0);
    case 10: case 11:
      return number_math::compare_floats(a, b, 0);
    case 7: case 8:
      return sort_order(a, b);
    default:
      return number_math::compare_floats(a, b, op);
  }
}

// --- actions --------------------------------------------------------------------------------------

namespace {

[[noreturn, gnu::noinline]] void bad_to_arg(uint32_t type, const Cell* spec) {
  fire(err::script_bad_to_arg, {type_value(type), *spec});
}

// Numbers are stored unscaled, so integer 2 made into a percent! is 200%. Strings arrive here only
// when the target is percent!, because make handles the others itself.
[[gnu::noinline]] Cell* make_from_other(Cell* proto, Cell* spec, uint32_t type) {
  uint32_t st = type_of(*spec);
  double v;
  if (st == TYPE_BLOCK || st == TYPE_PAREN || st == TYPE_HASH) {
    v = from_block(spec, type);
  } else if (any_string_type(st)) {
    v = percent_from_text(spec);
  } else if (st == TYPE_CHAR || st == TYPE_INTEGER || float_layout(st)) {
    v = number_of(spec);
  } else if (st == TYPE_BINARY) {
    v = from_binary(spec);
  } else if (st == TYPE_MONEY) {
    v = money::to_float(*spec);
  } else {
    bad_to_arg(type, spec);
  }
  return make_at(proto, v, type);
}

}  // namespace

// Text goes straight to the number scanner (percent! text reads as a value instead); the rest apart, so that
// this road keeps a small frame.
Cell* make(Cell* proto, Cell* spec, uint32_t type) {
  if (!any_string_type(type_of(*spec)) || type == TYPE_PERCENT) return make_from_other(proto, spec, type);
  numscan::ScanError error = numscan::ScanError::none;
  double v = text_to_float(spec, error);
  if (error != numscan::ScanError::none) bad_to_arg(type, spec);
  return make_at(proto, v, type);
}

Cell* random(Cell* value, bool seed, bool secure, bool) {
  if (seed) {
    const auto bits = std::bit_cast<uint64_t>(get(value));
    // Folds both halves of the double into the seed. The low half alone would be 0 for 1.0, 2.0
    // and many other simple values, giving them all the same sequence.
    random::seed(static_cast<int32_t>(static_cast<uint32_t>(bits) ^ static_cast<uint32_t>(bits >> 32)));
    *value = cell::unset();
    return value;
  }
  return make_at(value, random_double(get(value), secure), type_of(*value));
}

// Answers what is left of the character budget: a text of 4 characters under a limit of 10 gives
// 6. The text is appended whole even when it exceeds the limit, and the answer is then negative.
int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) {
  FloatText text = to_text(get(value), TextKind::float_);
  string::append_ascii(buffer, text.view());
  return limit - text.length;
}

int32_t mold(Cell* value, Cell* buffer, bool, bool, bool, Cell*, int32_t limit, int32_t) {
  FloatText text = form_into(get(value), 0, true);
  string::append_ascii(buffer, text.view());
  return limit - text.length;
}

int32_t compare(Cell* value1, Cell* value2, int32_t op) { return compare_number(get(value1), type_of(*value1), value2, op); }

Cell* absolute() {
  Cell* v = stack::arguments();
  return make_at(v, abs(get(v)), type_of(*v));
}

// Like the four operators below, it relies on do_math having left the result in argument 0.
Cell* add() {
  do_math(number_math::op_add);
  return stack::arguments();
}

Cell* divide() {
  do_math(number_math::op_divide);
  return stack::arguments();
}

Cell* multiply() {
  do_math(number_math::op_multiply);
  return stack::arguments();
}

Cell* remainder() {
  do_math(number_math::op_remainder);
  return stack::arguments();
}

Cell* subtract() {
  do_math(number_math::op_subtract);
  return stack::arguments();
}

// Subtracting from 0.0 instead of flipping the sign keeps zero positive: negating 0.0 gives 0.0,
// not -0.0.
Cell* negate(Cell* value) { return make_at(value, 0.0 - get(value), type_of(*value)); }

Cell* power() {
  Cell* base = stack::arguments();
  Cell* exponent = base + 1;
  uint32_t et = type_of(*exponent);
  if (et != TYPE_INTEGER && et != TYPE_FLOAT)
    fire(err::script_expect_arg, {action_word(action::power), type_value(et), parameter_word("exponent")});
  // The result keeps the base's type, so a percent! base of 50% squared is 25%. A negative base
  // with a fractional exponent gives NaN without raising.
  return make_at(base, std::pow(get(base), number_of(exponent)), type_of(*base));
}

// Without a scale the value is rounded to whole numbers, or to whole percents (0.01) for a
// percent!, and keeps its type. With a scale, the scale's type becomes the result's type: rounding
// 2.6 to the nearest multiple of integer 2 gives the integer! 2.
Cell* round(Cell* value, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
            bool half_ceiling) {
  if (scale && type_of(*scale) == TYPE_MONEY)
    fire(err::script_not_related, {type_value(TYPE_MONEY), action_word(action::round)});
  uint32_t vt = type_of(*value);
  double s = vt == TYPE_PERCENT ? 0.01 : 1.0;
  uint32_t rt = vt;
  if (scale) {
    s = round_scale(scale, vt);
    rt = type_of(*scale);
  }
  auto mode = number_math::round_mode_from_refinements(even, down, half_down, floor, ceiling, half_ceiling);
  number_math::FloatResult r = number_math::round_float(get(value), s, mode);
  if (r.status != MathStatus::ok) fire(err::math_overflow);
  if (rt != TYPE_INTEGER) return make_at(value, r.value, rt);
  // Reached only with an integer! scale; a rounded value that does not convert raises type-limit
  // and leaves the argument unchanged.
  number_math::IntegerResult i = number_math::float_to_integer(r.value);
  if (i.status != MathStatus::ok) fire(err::script_type_limit, {type_value(TYPE_INTEGER)});
  return integer::make_at(value, i.value);
}

// Tests the lowest bit of the truncated value, so 2.9 counts as 2 and is even. The bit test also
// holds for negative numbers, where a remainder would be -1 for odd ones.
bool even_q(Cell* value) { return (number_math::float_truncate_or_min(get(value)) & 1) == 0; }

bool odd_q(Cell* value) { return (number_math::float_truncate_or_min(get(value)) & 1) != 0; }

void init() {
  // The row starts zeroed, so actions not assigned below stay empty for float!. Note that to and
  // make share one function.
  ActionRow row{};
  row.make = make;
  row.random = random;
  row.to = make;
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
  datatype::register_type(TYPE_FLOAT, 0, "float!", row);
}

}  // namespace kiv::float_
