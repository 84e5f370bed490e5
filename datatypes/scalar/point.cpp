/*
 * Implements point2D! and point3D! with one set of functions that loop over the number of
 * dimensions found in the cell. Components are stored as float32, while arithmetic and rounding
 * pass through double and are narrowed when stored. Operands lie in the argument cells of the
 * current frame, and do_math leaves its result in argument 0; pair! code relies on this when it
 * promotes its own operands and calls in here. Component numbers are 1-based in paths and picks,
 * with 0 for no match, but 0-based for component and set_component.
 */
#include "datatypes/scalar/point.h"

#include <cmath>
#include <utility>

#include "core/cell_access.h"
#include "core/compiled.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/hashing.h"
#include "core/memory.h"
#include "core/random.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/word.h"
#include "core/words.h"
#include "datatypes/scalar/float.h"
#include "datatypes/scalar/float_text.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/scalar/number_math.h"
#include "datatypes/series/string.h"

namespace kiv::point {

namespace {

Cell type_value(uint32_t type) { return datatype::make_value(type); }

// The one rounding of a double result to a stored component.
float f32(double v) { return static_cast<float>(v); }

// `point2D/arg-to-float`: a float! rounded to float32, anything else read as an integer.
float arg_to_float(const Cell& c) {
  return type_of(c) == TYPE_FLOAT ? f32(float_::value(c)) : static_cast<float>(integer::value(c));
}

// Has to be checked before arg_to_float on cells of unknown type, since that reads whatever is not
// a float! as an integer.
bool number_q(const Cell& c) { return type_of(c) == TYPE_INTEGER || type_of(c) == TYPE_FLOAT; }

// A point of `type` with every component v.
Cell uniform(uint32_t type, float v) { return type == TYPE_POINT2D ? make_value(v, v) : make_value(v, v, v); }

Cell from_block(const Cell& block, uint32_t type) {
  uint32_t dims = type == TYPE_POINT2D ? 2 : 3;
  memory::Buffer* b = series::buffer(block);
  uint32_t total = b->used() / sizeof(Cell);
  uint32_t index = series::head_index(block);
  // The first test keeps the unsigned subtraction from wrapping when the head lies past the tail.
  // Extra cells after the needed ones are ignored.
  if (index >= total || total - index < dims) fire(err::syntax_malconstruct, {block});
  float v[3] = {0, 0, 0};
  for (uint32_t i = 0; i < dims; ++i) {
    const Cell& item = b->head_cell()[index + i];
    if (!number_q(item)) fire(err::syntax_malconstruct, {block});
    v[i] = arg_to_float(item);
  }
  return dims == 2 ? make_value(v[0], v[1]) : make_value(v[0], v[1], v[2]);
}

Cell from_text(const Cell& text, uint32_t type) {
  // The slot only receives the loaded value, which is copied out before the pop.
  Cell* destination = stack::push(cell::none());
  Cell loaded = *load::value_from_text(text, destination);
  stack::pop(1);
  // The loaded type must match exactly, so text of a point2D! does not make a point3D!, although a
  // point2D! value does.
  if (type_of(loaded) != type) fire(err::script_bad_to_arg, {type_value(type), text});
  return loaded;
}

// The component a path element or pick index names: 1 to dims, else 0.
uint32_t index_of(const Cell& element, uint32_t dims) {
  if (type_of(element) == TYPE_INTEGER) {
    int32_t i = integer::value(element);
    return i >= 1 && static_cast<uint32_t>(i) <= dims ? static_cast<uint32_t>(i) : 0;
  }
  return type_of(element) == TYPE_WORD ? field_index(element, dims) : 0;
}

// The components of the right operand as float32, or false for a type the left point does not take.
bool operand_components(const Cell& left, const Cell& right, float c[3]) {
  uint32_t rt = type_of(right);
  if (rt == type_of(left)) {
    // Slots beyond the dimensions of the operand are filled with 0, so the whole array is defined
    // for a two-dimensional point too.
    for (uint32_t i = 0; i < 3; ++i) c[i] = i < dimensions(right) ? component(right, i) : 0.0f;
    return true;
  }
  // A pair! is accepted only beside a point2D!; with a point3D! on the left it falls through to
  // false, and do_math raises invalid-type.
  if (rt == TYPE_PAIR && type_of(left) == TYPE_POINT2D) {
    c[0] = static_cast<float>(pair::x(right));
    c[1] = static_cast<float>(pair::y(right));
    return true;
  }
  if (rt == TYPE_INTEGER) {
    // Filling all three slots lets the caller loop over its own dimensions without asking which
    // kind of operand it had.
    c[0] = c[1] = c[2] = static_cast<float>(integer::value(right));
    return true;
  }
  return false;
}

// A NaN difference fails both tests and gives 0, the same answer as equality.
int32_t ordering(float d) {
  if (d < 0) return -1;
  return d > 0 ? 1 : 0;
}

Cell* frame_math(int op) {
  do_math(op);
  return stack::arguments();
}

}  // namespace

// --- values ---------------------------------------------------------------------------------------

Cell* make_in(Cell* c, float x, float y) {
  // The bits beside the type are saved because the assignment replaces the whole header.
  uint32_t kept = c->header & ~header_type_mask;
  *c = make_value(x, y);
  c->header |= kept;
  return c;
}

Cell* make_in(Cell* c, float x, float y, float z) {
  uint32_t kept = c->header & ~header_type_mask;
  *c = make_value(x, y, z);
  c->header |= kept;
  return c;
}

Cell* push(float x, float y) { return stack::push(make_value(x, y)); }
Cell* push(float x, float y, float z) { return stack::push(make_value(x, y, z)); }

uint32_t field_index(const Cell& word, uint32_t dims) {
  // Both sides of each comparison are resolved, so the match is made between resolved symbols and
  // not between the spellings as written.
  Symbol s = symbol::resolve(word::symbol(word));
  if (s == symbol::resolve(words::symbols.x)) return 1;
  if (s == symbol::resolve(words::symbols.y)) return 2;
  // z exists only with three dimensions; for a point2D! or a pair! it yields 0 like an unknown
  // word.
  if (dims == 3 && s == symbol::resolve(words::symbols.z)) return 3;
  return 0;
}

// --- arithmetic -----------------------------------------------------------------------------------

void do_math(int op) {
  // There are two paths: a float or percent factor or divisor is applied at once and returns, and
  // everything else becomes one operand per component in c2 for the common loop at the end.
  Cell* left = stack::arguments();
  Cell* right = left + 1;
  uint32_t dims = dimensions(*left);
  uint32_t rt = type_of(*right);
  float c2[3];
  if (rt == TYPE_FLOAT || rt == TYPE_PERCENT) {
    // The factor is rounded to float32 before use, unlike in the scaling of a pair!, which keeps
    // it as a double.
    float f = f32(float_::value(*right));
    if (op == number_math::op_multiply || op == number_math::op_divide) {
      for (uint32_t i = 0; i < dims; ++i) {
        // Widening to double makes the product of two float32 values exact, so multiplication
        // rounds only once, when it is stored.
        double c = component(*left, i);
        set_component(*left, i, f32(op == number_math::op_multiply ? c * f : c / f));
      }
      return;
    }
    c2[0] = c2[1] = c2[2] = f;
  } else if (!operand_components(*left, *right, c2)) {
    fire(err::script_invalid_type, {type_value(rt)});
  }
  // Each component is computed in double by the float! arithmetic and narrowed once on storing.
  for (uint32_t i = 0; i < dims; ++i) set_component(*left, i, f32(float_::math_op(component(*left, i), c2[i], op)));
}

void do_math_number_left(int op) {
  Cell* left = stack::arguments();
  std::swap(*left, *(left + 1));
  // After the swap the number is on the right. Since n - p equals -p + n, the point is negated and
  // the operator becomes add: 10 - (3, 4) runs as (-3, -4) + 10 and gives (7, 6).
  if (op == number_math::op_subtract && type_of(*(left + 1)) == TYPE_INTEGER) {
    negate(left);
    op = number_math::op_add;
  }
  do_math(op);
}

// --- actions --------------------------------------------------------------------------------------

Cell* make(Cell* proto, Cell* spec, uint32_t type) {
  // The result is built in p, and proto is overwritten only after all checks have passed.
  uint32_t st = type_of(*spec);
  Cell p;
  if (st == TYPE_INTEGER || st == TYPE_FLOAT) {
    p = uniform(type, arg_to_float(*spec));
  } else if (st == TYPE_BLOCK) {
    p = from_block(*spec, type);
  } else if (st == TYPE_PAIR) {
    float x = static_cast<float>(pair::x(*spec)), y = static_cast<float>(pair::y(*spec));
    // A pair! has no third component, so z starts as 0 in a point3D!.
    p = type == TYPE_POINT2D ? make_value(x, y) : make_value(x, y, 0.0f);
  } else if (st == type) {
    p = *spec;
  } else if (st == TYPE_POINT2D) {
    // A point2D! target was already handled by the equal-type branch, so only a point3D! target
    // gets here.
    p = make_value(component(*spec, 0), component(*spec, 1), 0.0f);
  } else if (any_string_type(st)) {
    p = from_text(*spec, type);
  } else {
    fire(err::script_bad_to_arg, {type_value(type), *spec});
  }
  uint32_t kept = proto->header & ~header_type_mask;
  *proto = p;
  proto->header |= kept;
  return proto;
}

Cell* random(Cell* value, bool seed, bool secure, bool) {
  uint32_t dims = dimensions(*value);
  if (seed) {
    auto bits = cell::payload(*value);
    // The seed is a hash of the raw component bits. The length of 4 bytes per dimension keeps the
    // word a point2D! does not use out of it, so equal bits in the components give equal seeds.
    random::seed(static_cast<int32_t>(hashing::murmur3(bits.data(), 4 * dims)));
    *value = cell::unset();
    return value;
  }
  for (uint32_t i = 0; i < dims; ++i) {
    float c = component(*value, i);
    // A zero component, negative zero included, is left alone and uses up no random number.
    if (c != 0.0f) set_component(*value, i, f32(float_::random_double(c, secure)));
  }
  return value;
}

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) {
  // Starts at 2 for the two parentheses, which are written separately. With component texts of 1
  // and 3 characters and one separator the total is 2 + 1 + 2 + 3 = 8.
  int32_t written = 2;
  string::append_char(buffer, '(');
  for (uint32_t i = 0; i < dimensions(*value); ++i) {
    if (i > 0) {
      string::append_ascii(buffer, ", ");
      written += 2;
    }
    float_::FloatText text = float_::to_text(component(*value, i), float_::TextKind::point);
    string::append_ascii(buffer, text.view());
    written += text.length;
  }
  string::append_char(buffer, ')');
  // The text is written in full whatever the limit; the caller learns from a negative result that
  // it was exceeded.
  return limit - written;
}

int32_t mold(Cell* value, Cell* buffer, bool, bool, bool, Cell* part, int32_t limit, int32_t) {
  return form(value, buffer, part, limit);
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, int32_t, bool, bool, bool, bool) {
  uint32_t index = index_of(*element, dimensions(*parent));
  if (index == 0) fire(err::script_invalid_path, {path ? *path : cell::none(), *element});
  // The index found is 1-based, while component counts from 0.
  if (!value) return float_::push_double(component(*parent, index - 1));
  if (!number_q(*value)) fire(err::script_invalid_type, {type_value(type_of(*value))});
  // The stored component is rounded to float32, but the value returned below is the original cell,
  // so a float! assigned through a path comes back unrounded.
  set_component(*parent, index - 1, arg_to_float(*value));
  return value;
}

int32_t compare(Cell* value1, Cell* value2, int32_t op) {
  uint32_t dims = dimensions(*value1);
  float other[3];
  if (type_of(*value2) == TYPE_PAIR && dims == 2) {
    other[0] = static_cast<float>(pair::x(*value2));
    other[1] = static_cast<float>(pair::y(*value2));
  } else if (type_of(*value2) == type_of(*value1)) {
    for (uint32_t i = 0; i < dims; ++i) other[i] = component(*value2, i);
  } else {
    // A point of the other dimension count is not comparable either: only a point2D! accepts a
    // pair! here, and otherwise the types must match.
    return -2;
  }
  bool all = true;
  // For the equality codes the loop stops at the first component that differs; for ordering codes
  // the default branch returns from inside it.
  for (uint32_t i = 0; i < dims && all; ++i) {
    float a = component(*value1, i), b = other[i];
    switch (op) {
      // Equal and not-equal share one test, as the result only says whether all components match.
      case 0: case 1: all = float_::f32_nearly_equal_q(a, b); break;
      case 2: all = a == b; break;
      // Comparing bits tells 0.0 from -0.0 and treats two NaNs with identical bits as the same,
      // both unlike the strict test above.
      case 9: all = std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); break;
      default: {
        float d = f32(static_cast<double>(a) - b);
        // A component decides only if the difference is more than noise, but the last one always
        // decides. For (1, 5) against (1, 7) the first difference is 0, so the second, -2, gives
        // -1.
        if (!float_::f32_nearly_equal_q(d, 0.0f) || i + 1 == dims) return ordering(d);
      }
    }
  }
  return all ? 0 : 1;
}

Cell* absolute() {
  Cell* p = stack::arguments();
  for (uint32_t i = 0; i < dimensions(*p); ++i) set_component(*p, i, std::fabs(component(*p, i)));
  return p;
}

Cell* negate(Cell* value) {
  // Subtracting from 0 rather than flipping the sign turns a zero component into plain 0.0, never
  // -0.0.
  for (uint32_t i = 0; i < dimensions(*value); ++i) set_component(*value, i, 0.0f - component(*value, i));
  return value;
}

Cell* round(Cell* value, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
            bool half_ceiling) {
  if (scale && type_of(*scale) == TYPE_MONEY)
    fire(err::script_not_related, {action::word(action::round), type_value(TYPE_MONEY)});
  uint32_t dims = dimensions(*value);
  // All three scales are prepared even for a point2D!, whose loop then uses just the first two.
  Cell scales[3];
  for (Cell& s : scales) s = scale ? *scale : cell::none();
  if (scale && type_of(*scale) == TYPE_PAIR) {
    scales[0] = cell::integer(pair::x(*scale));
    scales[1] = cell::integer(pair::y(*scale));
    scales[2] = Cell{TYPE_FLOAT, 0, 0, 0};  // 0.0: z keeps its value
  } else if (scale && layout_type(type_of(*scale))) {
    for (uint32_t i = 0; i < 3; ++i) {
      scales[i] = Cell{TYPE_FLOAT, 0, 0, 0};
      // A point2D! scale leaves 0.0 for z, so a point3D! value keeps its z, as with a pair! scale.
      float_::set_value(scales[i], i < dimensions(*scale) ? component(*scale, i) : 0.0);
    }
  }
  for (uint32_t i = 0; i < dims; ++i) {
    Cell c{TYPE_FLOAT, 0, 0, 0};
    // Each component is rounded through a temporary float! cell, so the float! rules apply and the
    // point itself changes only when the result is stored.
    float_::set_value(c, component(*value, i));
    Cell* r = float_::round(&c, scale ? &scales[i] : nullptr, even, down, half_down, floor, ceiling, half_ceiling);
    // The rounded result can be an integer! as well as a float!, so its type is checked before it
    // is read and narrowed.
    set_component(*value, i, type_of(*r) == TYPE_INTEGER ? static_cast<float>(integer::value(*r)) : f32(float_::value(*r)));
  }
  return value;
}

Cell* pick(Cell* value, int32_t index, Cell* index_cell) {
  uint32_t dims = dimensions(*value);
  // A negative index becomes a large unsigned number, which the range check refuses together with
  // 0.
  uint32_t i = static_cast<uint32_t>(index);
  if (index_cell && word_kind_type(type_of(*index_cell))) {
    i = field_index(*index_cell, dims);
    // An unknown word is reported as cannot-use, while a number outside the dimensions is reported
    // as out-of-range.
    if (i == 0) fire(err::script_cannot_use, {*index_cell, *value});
  }
  if (i < 1 || i > dims) fire(err::script_out_of_range, {index_cell ? *index_cell : cell::integer(index)});
  // The component is read first, then the value cell itself is turned into the float! result.
  return float_::make_at(value, component(*value, i - 1));
}

Cell* reverse(Cell* value, Cell*, Cell*) {
  // Only the outer components trade places, so y stays put in a point3D!: (1, 2, 3) becomes (3, 2,
  // 1).
  uint32_t last = dimensions(*value) - 1;
  float first = component(*value, 0);
  set_component(*value, 0, component(*value, last));
  set_component(*value, last, first);
  return value;
}

void init() {
  // Both types register the same row. This works because the functions take the dimensions from
  // the cell, or in make from the requested type.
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
      .pick = pick,
      .reverse = reverse,
  };
  datatype::register_type(TYPE_POINT2D, 0, "point2D!", row);
  datatype::register_type(TYPE_POINT3D, 0, "point3D!", row);
}

}  // namespace kiv::point
