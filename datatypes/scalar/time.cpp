/*
 * Implements a duration whose whole state is one double of seconds kept in float!'s cell layout.
 * Values are built from numbers, lists or text, split into hour, minute and second for writing,
 * pick and paths, and put back together when a path sets one of the three. Arithmetic works on the
 * interpreter's argument frame through float!'s code, after checks for operand types that need
 * other treatment, and time / time and rounding fix the type of the result afterwards. The
 * start-up function at the end enters these actions, with several inherited ones, in the datatype
 * table.
 */
#include "datatypes/scalar/time.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "core/cell_access.h"
#include "core/compiled.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/word.h"
#include "core/words.h"
#include "datatypes/scalar/date.h"
#include "datatypes/scalar/float.h"
#include "datatypes/scalar/float_text.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/scalar/number_math.h"
#include "datatypes/series/string.h"

namespace kiv::time {

namespace {

using number_math::MathStatus;

Cell type_value(uint32_t type) { return datatype::make_value(type); }

// --- text -------------------------------------------------------------------------------------------

void append_decimal(std::string& out, uint64_t v) {
  // The largest uint64_t has 20 digits, so 24 characters are enough and the to_chars error code
  // need not be read.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  out.append(digits, end);
}

// floor(magnitude / 3600) in decimal for an integral magnitude of 2^63 or more, exactly: the double is
// mantissa * 2^shift, divided as a big integer.
void append_huge_hours(std::string& out, double magnitude) {
  // For 2^63 frexp gives 0.5 and exponent 64, so the mantissa is 2^52 and the shift 11. Dividing
  // by 3600 leaves 2562047788015215, held as the groups 788015215 and 2562047.
  int exponent = 0;
  double fraction = std::frexp(magnitude, &exponent);
  auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
  int shift = exponent - 53;
  // Little-endian 32-bit limbs of mantissa << shift.
  std::vector<uint32_t> limbs(static_cast<size_t>(shift / 32) + 3, 0);
  // A 53-bit mantissa moved by up to 31 bits needs as many as 84 bits, which a 64-bit integer
  // would cut off.
  unsigned __int128 placed = static_cast<unsigned __int128>(mantissa) << (shift % 32);
  // The 84 bits fill at most three limbs, the room reserved above the whole-limb shift; the size
  // test stops the fourth pass from writing past the end.
  for (size_t i = 0; i < 4 && shift / 32 + i < limbs.size(); ++i)
    limbs[shift / 32 + i] = static_cast<uint32_t>(placed >> (32 * i));
  auto divide_in_place = [&](uint32_t divisor) {
    // Long division from the top limb down. The rest stays below the 32-bit divisor, so rest and
    // next limb fit 64 bits and each quotient fits one limb. Zero limbs are then dropped from the
    // top, so an empty vector means the number has reached zero.
    uint64_t rest = 0;
    for (size_t i = limbs.size(); i-- > 0;) {
      uint64_t current = rest << 32 | limbs[i];
      limbs[i] = static_cast<uint32_t>(current / divisor);
      rest = current % divisor;
    }
    while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
    return static_cast<uint32_t>(rest);
  };
  // The remainder is ignored, which is what makes the hours a floor.
  divide_in_place(3600);
  std::vector<uint32_t> groups;  // base 10^9, least significant first
  while (!limbs.empty()) groups.push_back(divide_in_place(1000000000));
  // The quotient of at least 2^63 / 3600 is never zero, so there is a top group, and it is written
  // without padding.
  append_decimal(out, groups.back());
  for (size_t i = groups.size() - 1; i-- > 0;) {
    char nine[10];
    auto end = std::to_chars(nine, nine + sizeof nine, groups[i]).ptr;
    // Lower groups need their leading zeros: 42 must become 000000042, or the digits above it
    // would lose their place.
    out.append(9 - static_cast<size_t>(end - nine), '0');
    out.append(nine, end);
  }
}

// The seconds within the minute (0 <= s < 60): "00" below a millionth, else at most six significant digits
// with a leading zero for one digit before the point.
void append_seconds(std::string& out, double s) {
  if (s < smallest_fraction) {
    out += "00";
    return;
  }
  float_::FloatText t = float_::to_text(s, float_::TextKind::time_seconds);
  std::string_view digits = t.view();
  // The size test comes first because a single digit has no second character to look at. 5.25
  // becomes 05.25, while 12.5 is left alone.
  if (digits.size() == 1 || digits[1] == '.') out += '0';
  out += digits;
}

// --- fields -----------------------------------------------------------------------------------------

int field_of_element(const Cell& element) {
  if (type_of(element) == TYPE_INTEGER) {
    int32_t n = integer::value(element);
    return n >= field_hour && n <= field_second ? n : -1;
  }
  // Passing none as the value makes an unknown word answer -1 instead of raising, so eval_path can
  // report the error with the whole path.
  if (type_of(element) == TYPE_WORD) return field_index(element, cell::none());
  return -1;
}

// --- construction -----------------------------------------------------------------------------------

// [hours minutes seconds], each part optional from the end; only the hours may be negative, which makes the
// whole time negative.
double from_parts(const Cell& spec) {
  memory::Buffer* b = series::buffer(spec);
  uint32_t head = series::head_index(spec);
  uint32_t total = b->used() / sizeof(Cell);
  // A head at or past the tail counts as an empty list, which gives a time of zero.
  uint32_t count = head < total ? total - head : 0;
  if (count > 3) raise_invalid(spec);
  const Cell* parts = b->head_cell() + head;
  double magnitude = 0;
  bool negative = false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t pt = type_of(parts[i]);
    bool seconds = i == 2;
    if (pt != TYPE_INTEGER && !(seconds && pt == TYPE_FLOAT)) raise_invalid(spec);
    double v = pt == TYPE_INTEGER ? integer::value(parts[i]) : float_::value(parts[i]);
    // The sign is set aside so that minutes and seconds add to the size of the time: [-1 30] is
    // -(3600 + 1800) = -5400, not -1800. Parts are not limited to 59, so [0 90] is 5400.
    if (v < 0) {
      if (i > 0) raise_invalid(spec);
      negative = true;
      v = -v;
    }
    magnitude += v * (i == 0 ? seconds_per_hour : i == 1 ? seconds_per_minute : 1.0);
  }
  return negative ? -magnitude : magnitude;
}

// Text loaded as one value, which must be a time!.
double from_text(const Cell& text) {
  // The stack slot receives the loaded block, and the value is copied out before the slot is
  // popped.
  Cell* destination = stack::push(cell::none());
  Cell loaded = *load::value_from_text(text, destination);
  // Exactly one cell is required, so text holding several values is refused even if the first is a
  // time.
  bool single = type_of(*destination) == TYPE_BLOCK && series::buffer(*destination)->used() == sizeof(Cell);
  stack::pop(1);
  if (!single || type_of(loaded) != TYPE_TIME) raise_invalid(text);
  return get(&loaded);
}

// --- arithmetic -------------------------------------------------------------------------------------

Cell* frame_math(int op) {
  // Operands are taken from the current frame, and argument 0 is answered as the result.
  float_::do_math(op);
  return stack::arguments();
}

[[noreturn]] void not_related(uint32_t slot, uint32_t type) {
  fire(err::script_not_related, {action::word(slot), type_value(type)});
}

}  // namespace

// --- values ---------------------------------------------------------------------------------------

double get(const Cell* c) { return float_::get(c); }

Cell* make_at(Cell* c, double seconds) { return float_::make_at(c, seconds, TYPE_TIME); }

Cell* push(double seconds) { return make_at(stack::push_slot(), seconds); }

Cell* append_new(Cell* block, double seconds) {
  return make_at(memory::alloc_tail_cell(series::buffer(*block)), seconds);
}

// --- text and fields ------------------------------------------------------------------------------

std::string text(double seconds) {
  // These must leave early, because converting NaN or infinity to an integer below would be
  // undefined.
  if (std::isnan(seconds) || std::isinf(seconds))
    return std::string(float_::to_text(seconds, float_::TextKind::time_seconds).view());
  std::string out;
  // Negative zero is not below 0, so it is written without a sign.
  if (seconds < 0) out += '-';
  double magnitude = std::fabs(seconds);
  // Below 2^63 the whole seconds fit uint64_t. For -5025.5 the parts are 5025 / 3600 = 1 hour, 23
  // minutes and 45.5 seconds, giving -1:23:45.5.
  if (magnitude < 0x1p63)
    append_decimal(out, static_cast<uint64_t>(magnitude) / 3600);
  else
    append_huge_hours(out, magnitude);
  out += ':';
  int32_t minutes = minutes_of(magnitude);
  if (minutes < 10) out += '0';
  append_decimal(out, static_cast<uint64_t>(minutes));
  out += ':';
  append_seconds(out, std::fmod(magnitude, seconds_per_minute));
  return out;
}

int32_t to_text(double seconds, Cell* buffer, int32_t limit) {
  std::string t = text(seconds);
  string::append_ascii(buffer, t);
  // The text is appended whole whatever the limit, so the answer can be negative.
  return limit - static_cast<int32_t>(t.size());
}

int32_t hours_of(double seconds) {
  number_math::IntegerResult r = number_math::float_to_integer(std::trunc(seconds / seconds_per_hour));
  if (r.status != MathStatus::ok) fire(err::script_type_limit, {type_value(TYPE_INTEGER)});
  return r.value;
}

int32_t minutes_of(double seconds) {
  double minutes = std::floor(std::fmod(std::fabs(seconds), seconds_per_hour) / seconds_per_minute);
  // A NaN or infinite time has no minute; 0 keeps the conversion defined.
  return minutes >= 0 && minutes < 60 ? static_cast<int32_t>(minutes) : 0;
}

Cell* get_field(const Cell* time, int field) {
  double t = get(time);
  switch (field) {
    case field_hour: return integer::push(hours_of(t));
    case field_minute: return integer::push(minutes_of(t));
    // fmod keeps the sign of the time while minutes_of drops it: -1:30:15 has minute 30 but second
    // -15.0.
    case field_second: return float_::push_double(std::fmod(t, seconds_per_minute));
    default: return nullptr;
  }
}

double with_field_set(double t, int field, const Cell& value) {
  uint32_t vt = type_of(value);
  switch (field) {
    case field_hour:
      if (vt != TYPE_INTEGER) fire(err::script_invalid_arg, {value});
      // Shifts the time by the difference between old and new field, leaving the rest alone: 5025
      // (1:23:45) with hour 3 is 5025 - (1 - 3) * 3600 = 12225, or 3:23:45.
      return t - (std::floor(t / seconds_per_hour) - integer::value(value)) * seconds_per_hour;
    case field_minute:
      if (vt != TYPE_INTEGER) fire(err::script_invalid_arg, {value});
      // A minute outside 0 to 59 carries into the hours: 1:23:45 with minute 90 is 5025 + 67 * 60
      // = 9045, or 2:30:45.
      return t - (std::floor(std::fmod(t, seconds_per_hour) / seconds_per_minute) - integer::value(value)) *
                     seconds_per_minute;
    default:
      if (vt != TYPE_INTEGER && vt != TYPE_FLOAT) fire(err::script_invalid_arg, {value});
      double s = vt == TYPE_INTEGER ? integer::value(value) : float_::value(value);
      return t - (std::fmod(t, seconds_per_minute) - s);
  }
}

int field_index(const Cell& word, const Cell& value) {
  if (word::any_word_type_q(type_of(word))) {
    // Both sides are resolved before comparing, so spellings that resolve to the same symbol
    // match.
    auto s = symbol::resolve(word::symbol(word));
    if (s == symbol::resolve(words::symbols.hour)) return field_hour;
    if (s == symbol::resolve(words::symbols.minute)) return field_minute;
    if (s == symbol::resolve(words::symbols.second)) return field_second;
  }
  if (type_of(value) == TYPE_TIME) fire(err::script_cannot_use, {word, value});
  return -1;
}

void raise_invalid(const Cell& value) { fire(err::script_bad_to_arg, {type_value(TYPE_TIME), value}); }

// --- actions --------------------------------------------------------------------------------------

Cell* make(Cell* proto, Cell* spec, uint32_t) {
  // The seconds are worked out completely before the target is written, so a refused spec leaves
  // proto unchanged. The type argument is ignored, which lets one function serve both make and to.
  uint32_t st = type_of(*spec);
  double seconds;
  if (st == TYPE_TIME || st == TYPE_FLOAT || st == TYPE_PERCENT) {
    seconds = float_::get(spec);
  } else if (st == TYPE_INTEGER) {
    seconds = integer::value(*spec);
  } else if (any_list_type(st)) {
    seconds = from_parts(*spec);
  } else if (any_string_type(st)) {
    seconds = from_text(*spec);
  } else {
    raise_invalid(*spec);
  }
  return make_at(proto, seconds);
}

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) { return to_text(get(value), buffer, limit); }

int32_t mold(Cell* value, Cell* buffer, bool, bool, bool, Cell*, int32_t limit, int32_t) {
  return to_text(get(value), buffer, limit);
}

// The walk hands over a copy of the time: the interpreter stores the changed copy back where it was found,
// and that store is what an owning series or object hears about.
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, int32_t, bool, bool, bool,
                bool) {
  // The flags stay unnamed here: giving one the header's name `get` would hide the function called
  // below.
  int field = field_of_element(*element);
  if (field < 0) fire(err::script_invalid_path, {path ? *path : cell::none(), *element});
  if (!value) return get_field(parent, field);
  // A value of the wrong type raises inside with_field_set, before parent is touched.
  make_at(parent, with_field_set(get(parent), field, *value));
  return value;
}

Cell* add() {
  // time! + date! is the date moved by the time.
  if (type_of(stack::arguments()[1]) == TYPE_DATE) return date::add_to_date();
  return frame_math(number_math::op_add);
}

Cell* subtract() {
  if (type_of(stack::arguments()[1]) == TYPE_DATE) not_related(action::subtract, TYPE_TIME);
  return frame_math(number_math::op_subtract);
}

Cell* multiply() {
  if (type_of(stack::arguments()[1]) == TYPE_TIME) not_related(action::multiply, TYPE_TIME);
  return frame_math(number_math::op_multiply);
}

Cell* divide() {
  // Noted before the math runs, so the decision rests on the operand as it was passed.
  bool ratio = type_of(stack::arguments()[1]) == TYPE_TIME;
  Cell* result = frame_math(number_math::op_divide);
  // The quotient of two times is a plain ratio, so it is retyped: 1:00:00 / 0:30:00 is 2.0, not
  // two seconds.
  if (ratio) float_::make_at(result, get(result));
  return result;
}

Cell* round(Cell* value, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
            bool half_ceiling) {
  if (scale && type_of(*scale) == TYPE_MONEY) not_related(action::round, TYPE_MONEY);
  // An integer scale rounds as the same float scale, so that the seconds never pass through integer!.
  Cell float_scale;
  // The replacement cell is declared outside this block because scale points to it until
  // float_::round has finished.
  if (scale && type_of(*scale) == TYPE_INTEGER) {
    float_scale = Cell{TYPE_FLOAT, 0, 0, 0};
    float_::set_value(float_scale, integer::value(*scale));
    scale = &float_scale;
  }
  Cell* r = float_::round(value, scale, even, down, half_down, floor, ceiling, half_ceiling);
  return make_at(value, get(r));
}

namespace {

int32_t whole_second_in_minute(const Cell* value) {
  double t = get(value);
  // Hides tiny binary errors: 2.9999999 counts as second 3. The nudge comes before fmod, so
  // 59.9999999 wraps to 0 instead of reaching 60.
  t = t >= 0 ? t + smallest_fraction : t - smallest_fraction;
  return number_math::float_truncate_or_min(std::fmod(t, seconds_per_minute));
}

}  // namespace

// Testing the low bit also works for negative seconds, where % 2 would give -1 for odd values.
bool even_q(Cell* value) { return (whole_second_in_minute(value) & 1) == 0; }

bool odd_q(Cell* value) { return (whole_second_in_minute(value) & 1) != 0; }

Cell* pick(Cell* value, int32_t index, Cell* index_cell) {
  int field = index;
  if (index_cell && type_of(*index_cell) == TYPE_WORD) {
    // Since the picked value is a time!, an unknown word raises here and never reaches get_field
    // as -1.
    field = field_index(*index_cell, *value);
  } else if (index < field_hour || index > field_second) {
    fire(err::script_out_of_range, {index_cell ? *index_cell : cell::integer(index)});
  }
  return get_field(value, field);
}

// Designated initializers must follow the order in which ActionRow declares its members, so a new
// action has to go in at its matching place.
void init() {
  ActionRow row{
      .make = make,
      .random = KIV_INHERIT(random),
      .to = make,
      .form = form,
      .mold = mold,
      .eval_path = eval_path,
      .compare = KIV_INHERIT(compare),
      .absolute = KIV_INHERIT(absolute),
      .add = add,
      .divide = divide,
      .multiply = multiply,
      .negate = KIV_INHERIT(negate),
      .remainder = KIV_INHERIT(remainder),
      .round = round,
      .subtract = subtract,
      .even_q = even_q,
      .odd_q = odd_q,
      .pick = pick,
  };
  datatype::register_type(TYPE_TIME, TYPE_FLOAT, "time!", row);
}

}  // namespace kiv::time
