// Comparison and logic natives, the type query and the sign tests.
#include <bit>
#include <cmath>

#include "core/compiled.h"
#include "core/cell_access.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/logic.h"
#include "core/stack.h"
#include "core/typeset.h"
#include "core/word.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/scalar/float.h"
#include "eval/actions.h"
#include "eval/error.h"
#include "eval/natives.h"
#include "eval/natives_control.h"

namespace kiv::natives {

namespace {

Cell* arg(int32_t i) { return stack::arguments() + i; }

// --- typesets of the specs, for compiled callers -----------------------------------------------------------------

Cell any_type;
Cell zero_types;
Cell signed_types;
Cell number_types;

// Runs before the entries are installed, as the checked natives read these sets. `any_type` takes
// each type number from 1 up; 0 is left out.
void make_typesets() {
  any_type = typeset::make_value();
  for (uint32_t t = 1; t < TYPE_TOTAL; ++t) typeset::add(any_type, t);
  number_types = typeset::of({TYPE_INTEGER, TYPE_FLOAT, TYPE_PERCENT});
  signed_types = typeset::of({TYPE_INTEGER, TYPE_FLOAT, TYPE_PERCENT, TYPE_MONEY, TYPE_TIME});
  zero_types = typeset::of({TYPE_INTEGER, TYPE_FLOAT, TYPE_PERCENT, TYPE_MONEY, TYPE_PAIR, TYPE_TIME, TYPE_CHAR,
                           TYPE_TUPLE, TYPE_POINT2D, TYPE_POINT3D});
}

// `i` serves both as the argument's cell in the frame and as the parameter number the error
// reports. With `check` false nothing is tested, so the code after it must cope with other types.
void check_arg(bool check, const Cell& ts, uint32_t i) {
  if (check) check::arg_type(ts, i, arg(static_cast<int32_t>(i)));
}

void set_logic(bool b) { stack::set_last_result(logic::make_value(b)); }

// --- comparisons ----------------------------------------------------------------------------------------------

template <int32_t Op>
void native_compare(bool check, const int32_t*) {
  // `Op` is the comparison's number, handed unchanged to actions::compare; init_compare binds each
  // number to its native.
  check_arg(check, any_type, 0);
  check_arg(check, any_type, 1);
  set_logic(actions::compare(arg(0), arg(1), Op));
}

void native_same(bool check, const int32_t*) {
  check_arg(check, any_type, 0);
  check_arg(check, any_type, 1);
  set_logic(same_value_q(*arg(0), *arg(1)));
}

void native_not(bool check, const int32_t*) {
  check_arg(check, any_type, 0);
  set_logic(!logic::truthy(*arg(0)));
}

void native_type_q(bool check, const int32_t* refs) {
  check_arg(check, any_type, 0);
  uint32_t t = type_of(*arg(0));
  // With the refinement the answer is the type's name as a word, otherwise a datatype value.
  stack::set_last_result(refs[0] >= 0 ? datatype::name_of(t).word : datatype::make_value(t));
}

// --- sign tests -------------------------------------------------------------------------------------------------

// money!: header bit 14 is the sign; the low byte of data1 the currency; the rest 22 decimal digits.
bool money_zero_q(const Cell& m) {
  const auto words = cell::payload(m);
  // Shifting by 8 drops the currency byte, so zero in one currency is zero in all: a first word of
  // 0x05 gives 0. The sign bit lies in the header and is not read.
  return (words[0] >> 8) == 0 && words[1] == 0 && words[2] == 0;
}
int32_t money_sign(const Cell& m) {
  // Tested before the sign bit, so a zero amount with that bit set gives 0, not -1.
  if (money_zero_q(m)) return 0;
  return (m.header & (1u << 14)) ? -1 : 1;
}

bool float_like(uint32_t t) { return t == TYPE_FLOAT || t == TYPE_PERCENT || t == TYPE_TIME; }

float f32(uint32_t bits) { return std::bit_cast<float>(bits); }

bool tuple_zero_q(const Cell& t) {
  uint32_t length = tuple::length(t);
  const auto data = cell::payload(t);
  // Bytes are packed four to a word, lowest first: element 5 is in word 5 / 4 = 1, shifted by 8 *
  // (5 % 4) = 8. The bound of 12 keeps the index within the three payload words.
  for (uint32_t i = 0; i < length && i < 12; ++i)
    if ((data[i / 4] >> (8 * (i % 4))) & 0xFF) return false;
  return true;
}

// The innermost named call's word, for errors about its arguments.
Cell call_word() {
  stack::CallFrame* f = stack::get_call_frame();
  // With no named call on the stack the error carries none in the word's place.
  if (!f) return cell::none();
  return word::make_value(TYPE_WORD, f->word_context, f->symbol, -1);
}

// -1, 0 or 1; datatypes without a sign raise expect-arg (callers that skipped the type check).
int32_t sign_of(const Cell& v) {
  switch (type_of(v)) {
    case TYPE_INTEGER: {
      auto i = integer::value(v);
      // For -5 this is 0 - 1 = -1, and for 0 it is 0 - 0 = 0.
      return (i > 0) - (i < 0);
    }
    case TYPE_FLOAT: case TYPE_PERCENT: case TYPE_TIME: {
      double d = float_::get(&v);
      // A NaN fails both comparisons and so gives 0: it is neither negative nor positive.
      return (d > 0.0) - (d < 0.0);
    }
    case TYPE_MONEY:
      return money_sign(v);
    default: {
      Cell word = call_word();
      fire(err::script_expect_arg, {word, datatype::make_value(type_of(v)), error::argument_word(0)});
    }
  }
}

void native_zero_q(bool check, const int32_t*) {
  check_arg(check, zero_types, 0);
  const Cell& v = *arg(0);
  // Types not listed below keep false, so an unchecked caller gets an answer here where sign_of
  // would raise. Floating-point cases compare by value: -0.0 counts as zero, NaN does not.
  bool zero = false;
  switch (type_of(v)) {
    case TYPE_MONEY: zero = money_zero_q(v); break;
    case TYPE_CHAR: zero = character::code_point(v) == 0; break;
    case TYPE_INTEGER: zero = integer::value(v) == 0; break;
    case TYPE_FLOAT: case TYPE_PERCENT: case TYPE_TIME: zero = float_::get(&v) == 0.0; break;
    // A pair's coordinates are payload words 1 and 2, while a point's start at word 0.
    case TYPE_PAIR: zero = cell::payload(v)[1] == 0 && cell::payload(v)[2] == 0; break;
    case TYPE_POINT2D: zero = f32(cell::payload(v)[0]) == 0.0f && f32(cell::payload(v)[1]) == 0.0f; break;
    case TYPE_POINT3D: {
      const auto p = cell::payload(v);
      zero = f32(p[0]) == 0.0f && f32(p[1]) == 0.0f && f32(p[2]) == 0.0f;
      break;
    }
    case TYPE_TUPLE: zero = tuple_zero_q(v); break;
    default: break;
  }
  set_logic(zero);
}

void native_negative_q(bool check, const int32_t*) {
  check_arg(check, signed_types, 0);
  set_logic(sign_of(*arg(0)) < 0);
}

void native_positive_q(bool check, const int32_t*) {
  check_arg(check, signed_types, 0);
  set_logic(sign_of(*arg(0)) > 0);
}

void native_sign_q(bool check, const int32_t*) {
  check_arg(check, signed_types, 0);
  stack::set_last_result(cell::integer(sign_of(*arg(0))));
}

void native_nan_q(bool check, const int32_t*) {
  check_arg(check, number_types, 0);
  const Cell& v = *arg(0);
  // The type test comes first, so an integer answers false without being read as a double.
  set_logic(float_like(type_of(v)) && std::isnan(float_::get(&v)));
}

bool series_type(uint32_t t) {
  switch (t) {
    case TYPE_BLOCK: case TYPE_PAREN: case TYPE_PATH: case TYPE_LIT_PATH: case TYPE_SET_PATH: case TYPE_GET_PATH:
    case TYPE_HASH: case TYPE_STRING: case TYPE_FILE: case TYPE_URL: case TYPE_TAG: case TYPE_EMAIL: case TYPE_REF:
    case TYPE_BINARY: case TYPE_VECTOR: case TYPE_IMAGE:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Identity rather than equality: types must match, then only the payload words a type uses are
// compared, and the header is left out. Floats are compared by bits, so 0.0 and -0.0 differ, while
// a NaN is the same as one with identical bits.
bool same_value_q(const Cell& a, const Cell& b) {
  uint32_t t = type_of(a);
  if (t != type_of(b)) return false;
  // Same bits in the words the type uses.
  const auto wa = cell::payload(a);
  const auto wb = cell::payload(b);
  // Two series are the same only when they share both the buffer and the position; equal contents
  // in separate buffers give false.
  if (series_type(t)) return wa[0] == wb[0] && wa[1] == wb[1];
  switch (t) {
    case TYPE_DATATYPE: case TYPE_LOGIC: case TYPE_OBJECT:
      return wa[0] == wb[0];
    case TYPE_CHAR: case TYPE_INTEGER: case TYPE_BITSET:
      return wa[1] == wb[1];
    case TYPE_FLOAT: case TYPE_PERCENT: case TYPE_PAIR: case TYPE_TIME:
      return wa[1] == wb[1] && wa[2] == wb[2];
    case TYPE_NONE: case TYPE_UNSET:
      return true;
    case TYPE_TUPLE: case TYPE_MONEY: {
      // Lengths are compared here first, so tuples of different lengths never reach the comparison
      // below.
      if (t == TYPE_TUPLE && tuple::length(a) != tuple::length(b)) return false;
      Cell* saved_top = stack::top;
      // The comparison works on copies pushed on the stack; restoring the top afterwards leaves
      // the caller's stack as it was.
      Cell* x = stack::push(a);
      Cell* y = stack::push(b);
      bool same = actions::compare_direct(x, y, t == TYPE_MONEY ? 9 : 0) == 0;
      stack::top = saved_top;
      return same;
    }
    case TYPE_NATIVE: case TYPE_ACTION: case TYPE_POINT2D:
      return wa[0] == wb[0] && wa[1] == wb[1];
    case TYPE_OP:
      return wa[1] == wb[1] && wa[2] == wb[2];
    default:
      return wa[0] == wb[0] && wa[1] == wb[1] && wa[2] == wb[2];
  }
}

// The template numbers must match the operation numbers actions::compare expects: swapping two
// would make a native silently answer another's question.
void init_compare() {
  make_typesets();
  set_entry(equal_q, native_compare<0>);
  set_entry(not_equal_q, native_compare<1>);
  set_entry(strict_equal_q, native_compare<2>);
  set_entry(lesser_q, native_compare<3>);
  set_entry(lesser_or_equal_q, native_compare<4>);
  set_entry(greater_q, native_compare<5>);
  set_entry(greater_or_equal_q, native_compare<6>);
  set_entry(same_q, native_same);
  set_entry(not_, native_not);
  set_entry(type_q, native_type_q);
  set_entry(zero_q, native_zero_q);
  set_entry(negative_q, native_negative_q);
  set_entry(positive_q, native_positive_q);
  set_entry(sign_q, native_sign_q);
  set_entry(nan_q, native_nan_q);
}

}  // namespace kiv::natives
