/*
 * Implements pair! by doing component arithmetic in 32-bit integers and handing over to point2D!
 * when the integers cannot hold the exact answer. Operands sit in the argument cells of the
 * current frame, and do_math overwrites argument 0 with the result, possibly changing its type.
 * Integer steps are computed into locals first, so the original pair is still there when promote
 * has to redo the operation in floats. The other actions reuse the integer! code per component and
 * share the component lookup by index or word with point.
 */
#include "datatypes/scalar/pair.h"

#include <utility>

#include "core/compiled.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/random.h"
#include "core/stack.h"
#include "datatypes/scalar/float.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/scalar/number_math.h"
#include "datatypes/scalar/point.h"
#include "datatypes/series/string.h"

namespace kiv::pair {

namespace {

using number_math::IntegerResult;
using number_math::MathStatus;

Cell type_value(uint32_t type) { return datatype::make_value(type); }

[[noreturn]] void bad_to_arg(const Cell& spec) { fire(err::script_bad_to_arg, {type_value(TYPE_PAIR), spec}); }

// A float as a component: truncated toward zero; what has no 32-bit truncation is refused, never wrapped.
int32_t component_of_float(double v, const Cell& culprit) {
  // The fraction is simply cut off, so 3.9 gives 3 and -3.9 gives -3. The culprit is the cell
  // named in the error, which may be a whole point rather than the one component.
  IntegerResult r = number_math::float_to_integer(v);
  if (r.status != MathStatus::ok) fire(err::script_invalid_arg, {culprit});
  return r.value;
}

// `pair/get-int`: an integer! as it is, a float! truncated.
int32_t integer_of(const Cell& c) {
  return type_of(c) == TYPE_INTEGER ? integer::value(c) : component_of_float(float_::value(c), c);
}

// A percent! does not count as a number here, so a block that holds one is refused.
bool number_q(const Cell& c) { return type_of(c) == TYPE_INTEGER || type_of(c) == TYPE_FLOAT; }

// Both arguments become point2D!s (argument 1 from the pair x2 by y2) and point2D! arithmetic decides.
void promote(int op, int32_t x2, int32_t y2) {
  Cell* left = stack::arguments();
  to_point2d(left);
  *(left + 1) = make_value(x2, y2);
  // The right operand is rebuilt as a pair first, so an integer or an already truncated float
  // takes part as the same value in both components.
  to_point2d(left + 1);
  point::do_math(op);
}

// Per-component integer arithmetic; answers false when a component has no exact 32-bit result.
bool integer_components(int32_t& x, int32_t& y, int32_t x2, int32_t y2, int op, bool reversed) {
  // Results are collected here and copied out only when both components succeed, so a false answer
  // leaves x and y as they were.
  int32_t results[2];
  const int32_t lefts[2] = {x, y}, rights[2] = {x2, y2};
  for (int i = 0; i < 2; ++i) {
    // With reversed set, the second operand stands on the left, which matters for subtraction: 10
    // against 3x4 gives 7x6.
    int32_t a = reversed ? rights[i] : lefts[i], b = reversed ? lefts[i] : rights[i];
    IntegerResult r = number_math::integer_math_op(a, b, op);
    if (r.status == MathStatus::zero_divide) fire(err::math_zero_divide);
    if (r.status != MathStatus::ok) fire(err::math_overflow);
    // One inexact or too large component is enough to give up the integers for both: 7x8 divided
    // by 2 has 3.5 in x, so the caller redoes it as a point (3.5, 4).
    if (r.is_float) return false;
    results[i] = r.value;
  }
  x = results[0];
  y = results[1];
  return true;
}

// The pair of argument 0 scaled by a float into a point2D!; f is not rounded to float32 first.
void scale_to_point(Cell* p, double f, int op) {
  // Both components must be read before the cell is retyped and cleared below. A double holds any
  // 32-bit integer exactly, so the only rounding beyond the operation itself is the final one to
  // float32.
  double x = pair::x(*p), y = pair::y(*p);
  bool times = op == number_math::op_multiply;
  *p = Cell{(p->header & ~header_type_mask) | TYPE_POINT2D, 0, 0, 0};
  point::set_component(*p, 0, static_cast<float>(times ? x * f : x / f));
  point::set_component(*p, 1, static_cast<float>(times ? y * f : y / f));
}

Cell from_block(const Cell& block) {
  memory::Buffer* b = series::buffer(block);
  uint32_t total = b->used() / sizeof(Cell);
  uint32_t index = series::head_index(block);
  // The index is compared first because the subtraction is unsigned and would wrap for a head past
  // the tail. Cells after the second are ignored.
  if (index >= total || total - index < 2) fire(err::syntax_malconstruct, {block});
  Cell first = b->head_cell()[index], second = b->head_cell()[index + 1];
  if (!number_q(first) || !number_q(second)) fire(err::syntax_malconstruct, {block});
  return make_value(integer_of(first), integer_of(second));
}

Cell from_point(const Cell& p) {
  return make_value(component_of_float(point::component(p, 0), p), component_of_float(point::component(p, 1), p));
}

Cell from_text(const Cell& text) {
  Cell* destination = stack::push(cell::none());
  // The loaded cell is copied out before the pop gives up the stack slot it was loaded into.
  Cell loaded = *load::value_from_text(text, destination);
  stack::pop(1);
  // The text must load as a pair! itself; text that loads as a plain integer is refused instead of
  // being spread over both components.
  if (type_of(loaded) != TYPE_PAIR) bad_to_arg(text);
  return loaded;
}

// The component a path element or pick index names: 1 or 2, else 0.
uint32_t index_of(const Cell& element) {
  // Zero, negative and larger integers all map to 0, which eval_path takes as an invalid path.
  // Words are looked up with two dimensions, so z is not found.
  if (type_of(element) == TYPE_INTEGER) {
    int32_t i = integer::value(element);
    return i == 1 || i == 2 ? static_cast<uint32_t>(i) : 0;
  }
  return type_of(element) == TYPE_WORD ? point::field_index(element, 2) : 0;
}

int32_t get(const Cell& p, uint32_t index) { return index == 1 ? x(p) : y(p); }
void set(Cell& p, uint32_t index, int32_t v) { index == 1 ? set_x(p, v) : set_y(p, v); }

int32_t rounded(int32_t v, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
                bool half_ceiling) {
  // integer::round works on a cell, so the component is wrapped in a temporary one. The result may
  // come back as a float!, for instance with a float scale, and is then truncated by integer_of.
  Cell c = cell::integer(v);
  Cell* r = integer::round(&c, scale, even, down, half_down, floor, ceiling, half_ceiling);
  return integer_of(*r);
}

// Bridges the two conventions: do_math leaves its result in argument 0, while an action entry has
// to return the cell.
Cell* frame_math(int op) {
  do_math(op);
  return stack::arguments();
}

}  // namespace

// --- values ---------------------------------------------------------------------------------------

Cell* make_in(Cell* c, int32_t x, int32_t y) {
  // make_value builds a header with nothing but the type, so the other bits are saved here and put
  // back after the assignment.
  uint32_t kept = c->header & ~header_type_mask;
  *c = make_value(x, y);
  c->header |= kept;
  return c;
}

Cell* push(int32_t x, int32_t y) { return stack::push(make_value(x, y)); }

Cell* to_point2d(Cell* c) {
  // Large components lose their low bits, as float32 carries 24 significant bits: 16777217 becomes
  // 16777216.
  float fx = static_cast<float>(x(*c)), fy = static_cast<float>(y(*c));
  return point::make_in(c, fx, fy);
}

// --- arithmetic -----------------------------------------------------------------------------------

void do_math(int op) {
  // Brings the right operand down to two integers x2 and y2, except for a point2D! and for scaling
  // by a float, which go to point code directly and return early.
  Cell* left = stack::arguments();
  Cell* right = left + 1;
  int32_t x2, y2;
  switch (type_of(*right)) {
    case TYPE_PAIR:
      x2 = x(*right);
      y2 = y(*right);
      break;
    case TYPE_INTEGER:
      x2 = y2 = integer::value(*right);
      break;
    case TYPE_POINT2D:
      // The right operand is already a point, so only the left one is converted before point2D!
      // arithmetic takes over.
      to_point2d(left);
      point::do_math(op);
      return;
    case TYPE_FLOAT: case TYPE_PERCENT: {
      double f = float_::value(*right);
      bool scaling = op == number_math::op_multiply || op == number_math::op_divide;
      // A divisor may be infinite (the quotient is 0); no other operand may.
      if (float_::is_nan_q(f) || (float_::not_finite_q(f) && op != number_math::op_divide))
        fire(err::script_invalid_arg, {*right});
      // Scaling by a float gives a point2D! even when the result is whole: 4x6 divided by 2.0 is
      // the point (2, 3).
      if (scaling) return scale_to_point(left, f, op);
      // For the remaining operators the float is truncated before the arithmetic, so 3x4 + 1.9 is
      // 4x5.
      x2 = y2 = component_of_float(f, *right);
      break;
    }
    default:
      fire(err::script_invalid_type, {type_value(type_of(*right))});
  }
  int32_t x1 = x(*left), y1 = y(*left);
  // Only the copies x1 and y1 were handed out, so promote still finds the original pair in
  // argument 0.
  if (!integer_components(x1, y1, x2, y2, op, false)) return promote(op, x2, y2);
  set_x(*left, x1);
  set_y(*left, y1);
}

void do_math_number_left(int op) {
  Cell* left = stack::arguments();
  Cell* right = left + 1;
  // Subtraction needs its own path because swapping its operands would change the answer. The
  // integer is used for both components.
  if (op == number_math::op_subtract && type_of(*left) == TYPE_INTEGER) {
    int32_t n = integer::value(*left);
    int32_t x1 = x(*right), y1 = y(*right);
    if (!integer_components(x1, y1, n, n, op, true)) {
      // The exact differences leave 32 bits: n - (x, y) in point2D! arithmetic.
      std::swap(*left, *right);
      // After the swap the pair sits in left, so its components are read out before left is
      // overwritten with n by n. An example is 0 minus a component of -2147483648, whose answer
      // 2147483648 fits float32 exactly.
      float fx = static_cast<float>(x(*left)), fy = static_cast<float>(y(*left));
      point::make_in(right, fx, fy);
      float fn = static_cast<float>(n);
      point::make_in(left, fn, fn);
      point::do_math(op);
      return;
    }
    *left = make_value(x1, y1);
    return;
  }
  // For operators that do not care about operand order, 2 * 3x4 can simply run as 3x4 * 2.
  std::swap(*left, *right);
  do_math(op);
}

// --- actions --------------------------------------------------------------------------------------

Cell* make(Cell* proto, Cell* spec, uint32_t) {
  Cell p;
  // The new pair is built in p and proto is written only at the end, so a refused spec leaves
  // proto untouched.
  switch (type_of(*spec)) {
    case TYPE_INTEGER: p = make_value(integer::value(*spec), integer::value(*spec)); break;
    case TYPE_FLOAT: {
      int32_t v = component_of_float(float_::value(*spec), *spec);
      p = make_value(v, v);
      break;
    }
    case TYPE_BLOCK: p = from_block(*spec); break;
    case TYPE_POINT2D: p = from_point(*spec); break;
    case TYPE_PAIR: p = *spec; break;
    default:
      // Whatever is not a string type ends here, a percent! included.
      if (!any_string_type(type_of(*spec))) bad_to_arg(*spec);
      p = from_text(*spec);
  }
  return make_in(proto, x(p), y(p));
}

Cell* random(Cell* value, bool seed, bool secure, bool) {
  if (seed) {
    // The seed must be taken before the cell is replaced with unset.
    random::seed(x(*value) ^ y(*value));
    *value = cell::unset();
    return value;
  }
  // A zero component stays 0 and draws no random number.
  if (x(*value) != 0) set_x(*value, random::int_(secure, x(*value)));
  if (y(*value) != 0) set_y(*value, random::int_(secure, y(*value)));
  return value;
}

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) {
  // The x text is appended before y is formatted, and afterwards only its length is used, so
  // nothing here relies on the x characters outlasting the second call.
  std::string_view x_text = integer::to_text(x(*value));
  string::append_ascii(buffer, x_text);
  string::append_char(buffer, 'x');
  std::string_view y_text = integer::to_text(y(*value));
  string::append_ascii(buffer, y_text);
  // Returns what is left of the limit: 3x4 takes three characters, so a limit of 20 becomes 17.
  // The result can go below zero, as the text is not cut here.
  return limit - static_cast<int32_t>(x_text.size() + 1 + y_text.size());
}

int32_t mold(Cell* value, Cell* buffer, bool, bool, bool, Cell* part, int32_t limit, int32_t) {
  return form(value, buffer, part, limit);
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, int32_t, bool, bool, bool, bool) {
  uint32_t index = index_of(*element);
  if (index == 0) fire(err::script_invalid_path, {path ? *path : cell::none(), *element});
  // Without a value this is a read; with one, the component is changed directly in the parent cell
  // and the value is the result.
  if (!value) return integer::push(get(*parent, index));
  // Assignment is stricter than make: a float! is refused here, not truncated.
  if (type_of(*value) != TYPE_INTEGER) fire(err::script_invalid_type, {type_value(type_of(*value))});
  set(*parent, index, integer::value(*value));
  return value;
}

int32_t compare(Cell* value1, Cell* value2, int32_t op) {
  if (type_of(*value2) == TYPE_POINT2D) {
    // The conversion works on a pushed copy because it changes the type of the cell, and value1
    // has to remain a pair!.
    Cell* p = stack::push(*value1);
    to_point2d(p);
    int32_t r = point::compare(p, value2, op);
    stack::pop(1);
    return r;
  }
  if (type_of(*value2) != TYPE_PAIR) return -2;
  // x decides and y only breaks ties, so 3x9 sorts before 4x1. The operator code plays no part
  // between two pairs.
  if (x(*value1) != x(*value2)) return x(*value1) < x(*value2) ? -1 : 1;
  // Two comparisons are used instead of y1 - y2, which could overflow for components far apart.
  return (y(*value1) > y(*value2)) - (y(*value1) < y(*value2));
}

Cell* absolute() {
  Cell* p = stack::arguments();
  set_x(*p, integer::abs_checked(x(*p)));
  set_y(*p, integer::abs_checked(y(*p)));
  return p;
}

Cell* negate(Cell* value) {
  // Both components are negated and checked before either is stored, so an overflow in y does not
  // leave x already changed.
  IntegerResult nx = number_math::integer_negate(x(*value)), ny = number_math::integer_negate(y(*value));
  if (nx.status != MathStatus::ok || ny.status != MathStatus::ok) fire(err::math_overflow);
  set_x(*value, nx.value);
  set_y(*value, ny.value);
  return value;
}

Cell* round(Cell* value, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
            bool half_ceiling) {
  if (scale && type_of(*scale) == TYPE_MONEY)
    fire(err::script_not_related, {action::word(action::round), type_value(TYPE_MONEY)});
  // A single scale serves both components, while a pair! scale is split below: 17x23 rounded to
  // 5x10 becomes 15x20.
  Cell scales[2] = {scale ? *scale : cell::none(), scale ? *scale : cell::none()};
  if (scale && type_of(*scale) == TYPE_PAIR) {
    scales[0] = cell::integer(x(*scale));
    scales[1] = cell::integer(y(*scale));
  }
  for (uint32_t i = 1; i <= 2; ++i) {
    // A null pointer tells integer::round that no scale was given, which is different from passing
    // it a none cell.
    Cell* s = scale ? &scales[i - 1] : nullptr;
    set(*value, i, rounded(get(*value, i), s, even, down, half_down, floor, ceiling, half_ceiling));
  }
  return value;
}

Cell* pick(Cell* value, int32_t index, Cell* index_cell) {
  // A negative index turns into a huge unsigned number and so fails the range check below along
  // with 0 and 3.
  uint32_t i = static_cast<uint32_t>(index);
  if (index_cell && word_kind_type(type_of(*index_cell))) {
    i = point::field_index(*index_cell, 2);
    if (i == 0) fire(err::script_cannot_use, {*index_cell, *value});
  }
  if (i != 1 && i != 2) fire(err::script_out_of_range, {index_cell ? *index_cell : cell::integer(index)});
  // The value cell itself becomes the integer! result; the component is read before the call
  // rewrites it.
  return integer::make_at(value, get(*value, i));
}

Cell* reverse(Cell* value, Cell*, Cell*) {
  int32_t old_x = x(*value);
  set_x(*value, y(*value));
  set_y(*value, old_x);
  return value;
}

void init() {
  // One make serves both the make and to entries. The operators are captureless lambdas because
  // each entry needs a plain function that carries its own operator code.
  ActionRow row{
      .make = make,
      .random = random,
      .to = make,
      .form = form,
      .mold = mold,
      .eval_path = eval_path,
      .compare = compare,
      .absolute = absolute,
      .add = [] { return frame_math(number_math::op_add); },
      .divide = [] { return frame_math(number_math::op_divide); },
      .multiply = [] { return frame_math(number_math::op_multiply); },
      .negate = negate,
      .remainder = [] { return frame_math(number_math::op_remainder); },
      .round = round,
      .subtract = [] { return frame_math(number_math::op_subtract); },
      .and_ = [] { return frame_math(number_math::op_and); },
      .or_ = [] { return frame_math(number_math::op_or); },
      .xor_ = [] { return frame_math(number_math::op_xor); },
      .pick = pick,
      .reverse = reverse,
  };
  datatype::register_type(TYPE_PAIR, 0, "pair!", row);
}

}  // namespace kiv::pair
