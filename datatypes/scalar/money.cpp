/*
 * Money values are handled as a sign, a currency position and a run of decimal digits, so amounts
 * are computed in decimal. Operands are first turned into money, the digit helpers work on the
 * bare magnitudes, make_value puts sign and currency back, and put stores the result in an
 * existing cell. Failed digit steps come back as a status that check turns into an error. The
 * currency list is shared state: init_currencies has to build it before a code can be found, while
 * init only registers the actions.
 */
#include "datatypes/scalar/money.h"

#include <cmath>
#include <iterator>

#include "core/cell_access.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/random.h"
#include "core/root.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/word.h"
#include "core/words.h"
#include "datatypes/scalar/float.h"
#include "datatypes/scalar/float_text.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/scalar/number_math.h"
#include "datatypes/scalar/number_scan.h"
#include "datatypes/series/string.h"

namespace kiv::money {

namespace {

// The start of the currency list. A money! value keeps its currency as a position in this list, so the order
// is fixed and entries are only ever appended.
constexpr const char* start_currencies[] = {
    "AED", "AFN", "ALL", "AMD", "ANG", "AOA", "ARS", "AUD", "AWG", "AZN", "BAM", "BBD", "BDT", "BTC", "BGN", "BHD",
    "BIF", "BMD", "BND", "BOB", "BRL", "BSD", "BTN", "BWP", "BYN", "BZD", "CAD", "CDF", "CHF", "CKD", "CLP", "CNY",
    "COP", "CRC", "CUC", "CUP", "CVE", "CZK", "DJF", "DKK", "DOP", "DZD", "EGP", "ERN", "ETB", "ETH", "EUR", "FJD",
    "FKP", "FOK", "GBP", "GEL", "GGP", "GHS", "GIP", "GMD", "GNF", "GTQ", "GYD", "HKD", "HNL", "HRK", "HTG", "HUF",
    "IDR", "ILS", "IMP", "INR", "IQD", "IRR", "ISK", "JEP", "JMD", "JOD", "JPY", "KES", "KGS", "KHR", "KID", "KMF",
    "KPW", "KRW", "KWD", "KYD", "KZT", "LAK", "LBP", "LKR", "LRD", "LSL", "LYD", "MAD", "MDL", "MGA", "MKD", "MMK",
    "MNT", "MOP", "MRU", "MUR", "MVR", "MWK", "MXN", "MYR", "MZN", "NAD", "NGN", "NIO", "NOK", "NPR", "NZD", "OMR",
    "PAB", "PEN", "PGK", "PHP", "PKR", "PLN", "PND", "PRB", "PYG", "QAR", "KIV", "RON", "RSD", "RUB", "RWF", "SAR",
    "SBD", "SCR", "SDG", "SEK", "SGD", "SHP", "SLL", "SLS", "SOS", "SRD", "SSP", "STN", "SYP", "SZL", "THB", "TJS",
    "TMT", "TND", "TOP", "TRY", "TTD", "TVD", "TWD", "TZS", "UAH", "UGX", "USD", "UYU", "UZS", "VES", "VND", "VUV",
    "WST", "CFA", "XAF", "XCD", "XOF", "CFP", "XPF", "YER", "ZAR", "ZMW",
};
// Dropping an entry, or adding one without raising this count, stops the build; a dropped entry
// would move the later positions and so change the currency of values that hold them.
static_assert(std::size(start_currencies) == 170);

// The cell in the root block that holds the list; null before start-up makes it.
Cell* currencies = nullptr;
// Null until set_digits_option_reader is called; shown_fraction_digits then takes 2 as the option.
DigitsOptionReader digits_reader = nullptr;

// One unit of the fifth fractional digit. from_float refuses a nonzero magnitude below it, and
// also one that reaches float_limit, the first number with 18 integral digits where an amount has
// room for 17.
constexpr double smallest_float = 0.00001;
constexpr double float_limit = 1e17;

Cell type_value(uint32_t type) { return datatype::make_value(type); }

// These helpers do not return, so a switch default or a failed test that calls one needs no return
// value after it.
[[noreturn]] void type_limit(uint32_t type) { fire(err::script_type_limit, {type_value(type)}); }
[[noreturn]] void invalid_type(uint32_t type) { fire(err::script_invalid_type, {type_value(type)}); }
[[noreturn]] void bad_make(const Cell& value) { fire(err::script_bad_make_arg, {type_value(TYPE_MONEY), value}); }
[[noreturn]] void bad_to(const Cell& value) { fire(err::script_bad_to_arg, {type_value(TYPE_MONEY), value}); }

// Has to wrap each digit operation that can fail: after an overflow or a zero divisor the Amount
// must not be used as a result, and raising here keeps it from reaching a cell.
void check(DigitStatus status) {
  if (status == DigitStatus::overflow) type_limit(TYPE_MONEY);
  if (status == DigitStatus::zero_divide) fire(err::math_zero_divide);
}

bool zero_q(const Amount& a) { return digits_zero_q(a.data(), amount_bytes); }

// Stores a money! value into a cell that keeps its other header bits (the new-line mark).
Cell* put(Cell* at, const Cell& m) {
  // The old sign is cleared together with the type; otherwise a positive result stored over a
  // negative amount would stay negative. The header of m is or-ed in whole, so further bits set
  // there are added to the cell.
  at->header = (at->header & ~(header_type_mask | sign_bit)) | m.header;
  cell::set_payload(*at, cell::payload(m));
  return at;
}

uint32_t ascii_upper(uint32_t c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// Case is ignored for the letters a to z only, so "usd" matches "USD"; other bytes must be equal.
bool same_code(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(static_cast<uint8_t>(a[i])) != ascii_upper(static_cast<uint8_t>(b[i]))) return false;
  return true;
}

// Counts from the block's own index to its tail. It gives 0 before the list exists and when the
// index lies past the tail, where the unsigned subtraction would wrap to a huge count.
uint32_t list_length() {
  if (!currencies) return 0;
  memory::Buffer* b = series::buffer(*currencies);
  uint32_t head = series::head_index(*currencies);
  uint32_t total = b->used() / sizeof(Cell);
  return head < total ? total - head : 0;
}

// Takes a zero-based i that must be below list_length(); money values hold one-based positions, so
// callers pass index - 1.
const Cell& list_item(uint32_t i) {
  return series::buffer(*currencies)->head_cell()[series::head_index(*currencies) + i];
}

// Position 0 means no currency. It gives an empty view, as does a position past the list or an
// entry that is not a word, and text then shows the bare "$".
std::string_view currency_code(uint32_t index) {
  if (index == 0 || index > list_length()) return {};
  const Cell& w = list_item(index - 1);
  return word::any_word_type_q(type_of(w)) ? symbol::name(word::symbol(w)) : std::string_view{};
}

Cell with_currency(Cell m, uint32_t currency) {
  set_currency_index(m, currency);
  return m;
}

// --- arithmetic ---------------------------------------------------------------------------------------------

Cell signed_sum(bool negative_a, Amount a, bool negative_b, const Amount& b) {
  // Addition by sign and magnitude. Equal signs add the digits, the one path here that can
  // overflow; different signs take the smaller magnitude from the larger and keep the larger one's
  // sign. For 5 and -8 that is 8 - 5 with the sign of b: -3.
  if (zero_q(b)) return make_value(negative_a, 0, a);
  if (zero_q(a)) return make_value(negative_b, 0, b);
  if (negative_a == negative_b) {
    check(add_amounts(a, b));
    return make_value(negative_a, 0, a);
  }
  // The order matters because the digits hold no sign, so the difference must not go below zero.
  // Equal magnitudes land here and give a zero, from which make_value drops the sign.
  if (compare_digits(a.data(), b.data(), amount_bytes) >= 0) {
    subtract_amounts(a, b);
    return make_value(negative_a, 0, a);
  }
  Amount rest = b;
  subtract_amounts(rest, a);
  return make_value(negative_b, 0, rest);
}

// `money/math-op` on two money! values; the result has no currency.
Cell math_op(const Cell& left, const Cell& right, int op) {
  bool negative_a = sign_q(left) < 0, negative_b = sign_q(right) < 0;
  Amount a = amount_of(left), b = amount_of(right);
  switch (op) {
    case number_math::op_add: return signed_sum(negative_a, a, negative_b, b);
    // Subtracting is adding with the right sign flipped. A zero on the right gets a minus here,
    // but signed_sum returns the left amount before looking at it.
    case number_math::op_subtract: return signed_sum(negative_a, a, !negative_b, b);
    case number_math::op_multiply:
      if (zero_q(a) || zero_q(b)) return make_value(false, 0, Amount{});
      check(multiply_amounts(a, b));
      return make_value(negative_a != negative_b, 0, a);
    case number_math::op_divide:
      // The last argument chooses what is left in a: false the quotient, true the remainder.
      check(divide_amounts(a, b, false));
      return make_value(negative_a != negative_b, 0, a);
    case number_math::op_remainder:
      check(divide_amounts(a, b, true));
      // The remainder follows the sign of the left operand, so -7 by 3 gives -1.
      return make_value(negative_a, 0, a);
    default: invalid_type(TYPE_MONEY);
  }
}

// An arithmetic operand as money: integer!, float! and percent! convert (floats leniently).
Cell operand(const Cell& v) {
  switch (type_of(v)) {
    case TYPE_MONEY: return v;
    case TYPE_INTEGER: return from_integer(integer::value(v));
    // Lenient conversion lets surplus fractional digits be dropped, but a float that is not
    // finite, is too large or is too close to zero still raises.
    case TYPE_FLOAT: case TYPE_PERCENT: return from_float(float_::value(v), false);
    default: invalid_type(type_of(v));
  }
}

// --- comparison ---------------------------------------------------------------------------------------------

int32_t compare_amounts(const Cell& a, const Cell& b) {
  // Currencies are not looked at here; callers settle them first. For two negatives the digit
  // order is reversed: -5 against -3 compares 5 with 3, gets 1 and answers -1.
  int sa = sign_q(a), sb = sign_q(b);
  if (sa != sb) return sa < sb ? -1 : 1;
  if (sa == 0) return 0;
  Amount x = amount_of(a), y = amount_of(b);
  int c = compare_digits(x.data(), y.data(), amount_bytes);
  return sa < 0 ? -c : c;
}

// An amount without a currency goes with every currency; two different currencies do not mix.
bool lenient_currencies_q(uint32_t a, uint32_t b) { return a == 0 || b == 0 || a == b; }

int32_t compare_moneys(const Cell& value, const Cell& other, int32_t op) {
  uint32_t ca = currency_index(value), cb = currency_index(other);
  switch (op) {
    case 3: case 4: case 5: case 6:
      // Ordering amounts of two different currencies has no answer, so these operators raise,
      // while the equality operators below just report a difference.
      if (!lenient_currencies_q(ca, cb)) fire(err::script_wrong_denom, {value, other});
      return compare_amounts(value, other);
    case 7: case 8:
      // Sorting: no currency first, then currencies by their words, then amounts.
      if (ca != cb) {
        if (ca == 0 || cb == 0) return ca == 0 ? -1 : 1;
        Cell wa = currency_word(ca), wb = currency_word(cb);
        if (word::any_word_type_q(type_of(wa)) && word::any_word_type_q(type_of(wb))) {
          int32_t c = symbol::compare_spellings(word::symbol(wa), word::symbol(wb), op);
          if (c) return c;
        }
      }
      return compare_amounts(value, other);
    default: {
      // Operators 2 and 9 want the same currency position, so $1 differs from USD$1. Operator 12
      // is that strict only when the other value has a currency; without one it accepts any
      // currency.
      bool strict = op == 2 || op == 9 || (op == 12 && cb != 0);
      if (strict ? ca != cb : !lenient_currencies_q(ca, cb)) return 1;
      return compare_amounts(value, other);
    }
  }
}

// A float too small or too large to convert still has a place in the order: a huge one lies beyond every
// amount on its own side of zero, a tiny one next to zero, and neither equals any amount.
int32_t compare_with_float(const Cell& value, double x, int32_t) {
  // Infinity is caught by the first test. NaN fails both range tests and reaches from_float, which
  // raises, as does a float needing more than five fractional digits.
  double magnitude = std::fabs(x);
  if (magnitude >= float_limit) return x > 0 ? -1 : 1;
  // A nonzero amount is at least 0.00001 from zero, farther than x, so its own sign decides.
  // Against a zero amount the sign of x decides: $0 compared with 0.000001 gives -1.
  if (magnitude > 0 && magnitude < smallest_float) {
    int s = sign_q(value);
    if (s) return s;
    return x > 0 ? -1 : 1;
  }
  return compare_amounts(value, from_float(x, true));
}

// --- construction -------------------------------------------------------------------------------------------

Cell make_from_block(const Cell& block) {
  // Accepts an optional currency word, then an integer or float, then, after an integer, an
  // optional integer of fractional digits. [USD 12 34] gives USD$12.00034.
  memory::Buffer* b = series::buffer(block);
  uint32_t head = series::head_index(block);
  uint32_t total = b->used() / sizeof(Cell);
  uint32_t count = head < total ? total - head : 0;
  if (count < 1 || count > 3) bad_make(block);
  Cell items[3];
  for (uint32_t i = 0; i < count; ++i) items[i] = b->head_cell()[head + i];
  uint32_t i = 0;
  uint32_t currency = 0;
  if (type_of(items[0]) == TYPE_WORD) {
    // A word with nothing after it is refused by the same -1 that marks an unknown currency.
    int32_t index = count > 1 ? currency_index(symbol::name(word::symbol(items[0]))) : -1;
    if (index < 0) bad_make(items[0]);
    currency = static_cast<uint32_t>(index);
    ++i;
  }
  Cell amount;
  switch (type_of(items[i])) {
    case TYPE_INTEGER: amount = from_integer(integer::value(items[i])); break;
    case TYPE_FLOAT:
      // A float brings its own fraction, so it has to be the last item.
      if (i + 1 != count) bad_make(items[i + 1]);
      amount = from_float(float_::value(items[i]), true);
      break;
    default: bad_make(items[i]);
  }
  if (++i < count) {
    const Cell& part = items[i];
    // The range is what five digits can hold. The number counts units of 0.00001, so 5 adds
    // 0.00005 and one half is written 50000.
    if (type_of(part) != TYPE_INTEGER || integer::value(part) < 0 || integer::value(part) > 99999) bad_make(part);
    // The integer is the five fractional digits: it enters as money and moves 5 places down.
    Amount fraction = amount_of(from_integer(integer::value(part)));
    shift_digits_right(fraction.data(), amount_bytes, fraction_digits);
    // The fraction takes the sign of the whole part so that it adds to the magnitude: -3 with
    // 50000 gives -3.5, not -2.5.
    bool negative = sign_q(amount) < 0;
    amount = signed_sum(negative, amount_of(amount), negative, fraction);
    if (++i < count) bad_make(items[i]);
  }
  return with_currency(amount, currency);
}

Cell from_text(const Cell& text) {
  memory::Buffer* b = series::buffer(text);
  uint32_t unit = b->unit();
  uint32_t count = string::length(text);
  // The index counts characters, so it is scaled by the unit size to reach the first byte. Empty
  // text is passed on as zero characters at the buffer head.
  const uint8_t* start = count ? b->head() + static_cast<size_t>(series::head_index(text)) * unit : b->head();
  Cell result{TYPE_MONEY, 0, 0, 0};
  if (!numscan::money_(start, count, static_cast<int>(unit), result)) bad_to(text);
  return result;
}

// --- path fields ----------------------------------------------------------------------------------------

enum Field : int { field_code = 1, field_amount = 2 };

// Answers 0 for anything that names no field; 0 is not a field number, so the callers' tests
// reject it.
int field_index(const Cell& word) {
  if (!word::any_word_type_q(type_of(word))) return 0;
  Symbol s = symbol::resolve(word::symbol(word));
  if (s == symbol::resolve(words::symbols.code)) return field_code;
  if (s == symbol::resolve(words::symbols.amount)) return field_amount;
  return 0;
}

// An integer comes back unchecked, so the caller must still test it against the two field numbers.
int field_of_element(const Cell& element) {
  if (type_of(element) == TYPE_INTEGER) return integer::value(element);
  return field_index(element);
}

// Expects a field already checked, since everything but field_code gives the amount. The code of
// an amount without currency is none; the amount field keeps the sign but drops the currency.
Cell* push_field(const Cell& m, int field) {
  if (field == field_code) return stack::push(currency_word(currency_index(m)));
  return stack::push(make_value(sign_q(m) < 0, 0, amount_of(m)));
}

// --- actions ------------------------------------------------------------------------------------------------

Cell* frame_math(int op) {
  // do_math leaves its result in argument 0, which is the cell an action answers with.
  do_math(op);
  return stack::arguments();
}

Cell* random(Cell* value, bool seed, bool, bool) {
  if (seed) {
    auto w = cell::payload(*value);
    // Digits, currency and sign all enter the seed, so equal values start the same sequence.
    random::seed(static_cast<int32_t>(w[0] ^ w[1] ^ w[2] ^ (value->header & sign_bit)));
    *value = cell::unset();
    return value;
  }
  Amount a = amount_of(*value);
  bool below = false;  // a digit came out lower than the value's: the rest are free
  // Starts at the first significant digit, so leading zeros stay zero. With 22 digits, $0.00250
  // has three significant ones and the loop runs from 20 to 22.
  for (int n = amount_digits - significant_digits(a.data(), amount_bytes) + 1; n <= amount_digits; ++n) {
    int d = get_digit(a.data(), n);
    int drawn;
    if (below) {
      // Once a higher digit is lower than the value's, no choice of later digits can exceed the
      // value, so 0 to 9 are all open.
      drawn = random::next() % 10;
    } else {
      for (;;) {
        drawn = random::next() % (d + 1);
        if (drawn < d) break;
        // Keeping the value's own digit needs two more draws that agree, which keeps the top rare.
        if (random::next() % 1000 == random::next() % 1000) break;
      }
      below = drawn < d;
    }
    set_digit(a.data(), n, drawn);
  }
  // The magnitude is at most the original one; sign and currency are kept, though a drawn zero
  // loses its minus.
  return put(value, make_value(sign_q(*value) < 0, currency_index(*value), a));
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, int32_t, bool, bool, bool,
                bool) {
  Cell where = path ? *path : cell::none();
  // A non-null value means the path is being set, which is refused: both fields can only be read.
  if (value) fire(err::script_bad_path_set, {where, *element});
  int field = field_of_element(*element);
  if (field != field_code && field != field_amount) fire(err::script_invalid_path, {where, *element});
  return push_field(*parent, field);
}

Cell* pick(Cell* value, int32_t index, Cell* index_cell) {
  // A cell that is not an integer is looked up as a field name; otherwise the plain index is the
  // field number, 1 for the code and 2 for the amount.
  int field = index_cell && type_of(*index_cell) != TYPE_INTEGER ? field_index(*index_cell) : index;
  if (field != field_code && field != field_amount)
    fire(err::script_out_of_range, {index_cell ? *index_cell : cell::integer(index)});
  return push_field(*value, field);
}

Cell* absolute() {
  Cell* v = stack::arguments();
  set_negative_bit(*v, false);
  return v;
}

Cell* negate(Cell* value) {
  // The bit is set only for a positive amount, so a negative one becomes positive and zero never
  // gains a minus.
  set_negative_bit(*value, sign_q(*value) > 0);
  return value;
}

Cell* round(Cell* value, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
            bool half_ceiling) {
  // Rounding works on magnitudes: it finds the multiple of the step next to the value on the zero
  // side, then decides whether to go one step away from zero. 7.5 by 2 has remainder 1.5, so the
  // choice is between 6 and 8.
  if (sign_q(*value) == 0) return value;
  Amount step = amount_of(from_integer(1));
  if (scale) {
    switch (type_of(*scale)) {
      // Only the digits of the scale are used, so its sign and currency have no effect on the
      // result.
      case TYPE_MONEY: step = amount_of(*scale); break;
      case TYPE_INTEGER: step = amount_of(from_integer(integer::value(*scale))); break;
      case TYPE_FLOAT: step = amount_of(from_float(float_::value(*scale), true)); break;
      default: fire(err::script_not_related, {action::word(action::round), type_value(type_of(*scale))});
    }
  }
  // Must come before the division, which would raise on a zero step; a zero scale leaves the value
  // as it is.
  if (zero_q(step)) return value;
  Amount magnitude = amount_of(*value);
  Amount rest = magnitude;
  check(divide_amounts(rest, step, true));
  if (zero_q(rest)) return value;
  Amount toward = magnitude;
  subtract_amounts(toward, rest);
  // A tie is a remainder of exactly half the step; twice the remainder tells which multiple is nearer.
  Amount twice = rest;
  // A doubled remainder too large for an Amount is surely above the step, so overflow counts as
  // nearer to the far multiple. Otherwise 1 means past half, 0 a tie and -1 below half.
  int nearer = add_amounts(twice, rest) == DigitStatus::overflow ? 1
                                                                  : compare_digits(twice.data(), step.data(), amount_bytes);
  bool negative = sign_q(*value) < 0;
  bool away;
  switch (number_math::round_mode_from_refinements(even, down, half_down, floor, ceiling, half_ceiling)) {
    case number_math::RoundMode::down: away = false; break;
    // Floor moves away from zero only for negatives, so -2.5 becomes -3 and 2.5 becomes 2; ceiling
    // is the mirror image.
    case number_math::RoundMode::floor: away = negative; break;
    case number_math::RoundMode::ceiling: away = !negative; break;
    // On a tie the last digit of the zero-side quotient decides: 2.5 by 1 has quotient 2 and stays
    // at 2, while 3.5 has quotient 3 and goes to 4.
    case number_math::RoundMode::even:
      // The multiple whose quotient by the step is even.
      away = nearer ? nearer > 0 : (get_digit(whole_quotient(toward, step).data(), work_digits) & 1) != 0;
      break;
    case number_math::RoundMode::half_down: away = nearer > 0; break;
    // A tie goes towards the greater number: 2.5 gives 3 and -2.5 gives -2.
    case number_math::RoundMode::half_ceiling: away = nearer ? nearer > 0 : !negative; break;
    default: away = nearer >= 0; break;
  }
  // Stepping away from zero can leave the range of an amount, which raises the type limit before
  // the value is changed.
  if (away) check(add_amounts(toward, step));
  return put(value, make_value(negative, currency_index(*value), toward));
}

// Looks at the last integral digit alone, so the fraction is ignored and $2.50 counts as even.
bool even_q(Cell* value) { return (get_digit(amount_of(*value).data(), integral_digits) & 1) == 0; }

bool odd_q(Cell* value) { return !even_q(value); }

}  // namespace

// --- values ---------------------------------------------------------------------------------------

Amount amount_of(const Cell& m) {
  Amount a;
  for (uint32_t i = 0; i < amount_bytes; ++i) a[i] = digit_byte(m, i);
  return a;
}

// The digits are tested before the sign bit, so zero answers 0 whatever the bit says.
int sign_q(const Cell& m) {
  Amount a = amount_of(m);
  if (zero_q(a)) return 0;
  return negative_bit(m) ? -1 : 1;
}

Cell make_value(bool negative, uint32_t currency, const Amount& digits) {
  Cell m{TYPE_MONEY, 0, 0, 0};
  for (uint32_t i = 0; i < amount_bytes; ++i) set_digit_byte(m, i, digits[i]);
  set_currency_index(m, currency);
  // Zero is always built without the sign bit, so callers may pass the sign they computed without
  // testing for a zero result.
  set_negative_bit(m, negative && !zero_q(digits));
  return m;
}

// Answers false for an unknown code, a stray character or too many integral digits, and out is
// written only on success.
bool make_at(Cell& out, bool negative, std::string_view code, std::string_view integral, std::string_view fraction) {
  uint32_t currency = 0;
  if (!code.empty()) {
    int32_t index = currency_index(code);
    if (index < 0) return false;
    currency = static_cast<uint32_t>(index);
  }
  std::string digits;
  for (char c : integral) {
    if (c == '\'') continue;
    if (c < '0' || c > '9') return false;
    // Leading zeros are dropped so that they do not count against the limit of integral digits:
    // "007" is the single digit 7.
    if (!(digits.empty() && c == '0')) digits += c;
  }
  if (digits.size() > static_cast<size_t>(integral_digits)) return false;
  Amount a{};
  // Right-aligns the integral part: with 17 integral places, "123" fills positions 15 to 17.
  int n = integral_digits - static_cast<int>(digits.size()) + 1;
  for (char c : digits) set_digit(a.data(), n++, c - '0');
  n = integral_digits + 1;
  for (char c : fraction) {
    if (c < '0' || c > '9') return false;
    // Digits past the last place are still checked but not stored, so a long fraction is cut
    // rather than rounded.
    if (n <= amount_digits) set_digit(a.data(), n++, c - '0');
  }
  out = make_value(negative, currency, a);
  return true;
}

Cell from_integer(int32_t v) {
  // Widening to 64 bits before negating is needed for -2147483648, whose magnitude does not fit in
  // 32 bits.
  uint64_t magnitude = v < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(v)) : static_cast<uint64_t>(v);
  return make_value(v < 0, 0, amount_of_units(magnitude));
}

int32_t to_integer(const Cell& m) {
  uint64_t whole = integral_part(amount_of(m));
  bool negative = sign_q(m) < 0;
  // The negative side reaches one further than the positive side, so a whole part of 2147483648 is
  // accepted only with a minus.
  if (whole > (negative ? uint64_t{2147483648} : uint64_t{2147483647})) type_limit(TYPE_INTEGER);
  return static_cast<int32_t>(negative ? -static_cast<int64_t>(whole) : static_cast<int64_t>(whole));
}

Cell from_float(double x, bool strict) {
  Cell given{TYPE_FLOAT, 0, 0, 0};
  float_::set_value(given, x);
  double magnitude = std::fabs(x);
  if (!std::isfinite(x) || magnitude >= float_limit || (magnitude > 0 && magnitude < smallest_float)) bad_make(given);
  // Negative zero also ends here and becomes a plain zero.
  if (x == 0) return make_value(false, 0, Amount{});
  // The float's 22 significant digits, as its text with that many digits shows them.
  dtoa::Digits d = dtoa::float_to_text(x, amount_digits, true);
  std::string_view digits = d.text.view();
  // The point's place is counted from the start of the digits: 12.5 is "125" with point 2, leaving
  // one digit after it.
  int point = d.decpt;
  int after_point = static_cast<int>(digits.size()) - point;
  if (strict && after_point > fraction_digits) bad_make(given);
  std::string integral, fraction;
  if (point > 0) {
    integral.assign(digits.substr(0, std::min<size_t>(digits.size(), static_cast<size_t>(point))));
    // Pads with zeros when the point lies beyond the digits: "12" with point 4 becomes "1200".
    integral.append(point > static_cast<int>(digits.size()) ? point - digits.size() : 0, '0');
    if (point < static_cast<int>(digits.size())) fraction.assign(digits.substr(static_cast<size_t>(point)));
  } else {
    // A point at or before the first digit leaves the integral part empty: "12" with point -3
    // becomes the fraction "00012".
    fraction.assign(static_cast<size_t>(-point), '0');
    fraction.append(digits);
  }
  Cell m;
  if (!make_at(m, x < 0, {}, integral, fraction)) bad_make(given);
  return m;
}

double to_float(const Cell& m) {
  Amount a = amount_of(m);
  char text[amount_digits + 2];
  int length = 0;
  for (int n = 1; n <= amount_digits; ++n) {
    // The point goes in front of the first fractional digit, so $1.50 is parsed as
    // 00000000000000001.50000. The sign is added after parsing.
    if (n == integral_digits + 1) text[length++] = '.';
    text[length++] = static_cast<char>('0' + get_digit(a.data(), n));
  }
  size_t leftover = 0;
  double v = dtoa::text_to_float(text, text + length, 0, leftover);
  return sign_q(m) < 0 ? -v : v;
}

// --- currencies -----------------------------------------------------------------------------------

void init_currencies() {
  // The list is held from the root block. Words are appended in table order, which makes a code's
  // one-based position its currency index.
  currencies = root::make_block_in(static_cast<uint32_t>(std::size(start_currencies)));
  for (const char* code : start_currencies) word::make_in(symbol::make(code), currencies);
}

// Needs init_currencies to have run, because the pointer is followed without a test.
const Cell& currency_list() { return *currencies; }

// Answers a one-based position or -1, never 0, which stands for no currency. Entries beyond
// max_currency_index are not found.
int32_t currency_index(std::string_view code) {
  uint32_t length = list_length();
  for (uint32_t i = 0; i < length && i < max_currency_index; ++i)
    if (same_code(currency_code(i + 1), code)) return static_cast<int32_t>(i + 1);
  return -1;
}

Cell currency_word(uint32_t index) {
  if (index == 0 || index > list_length()) return cell::none();
  return list_item(index - 1);
}

// --- the money-digits option ----------------------------------------------------------------------

void set_digits_option_reader(DigitsOptionReader reader) { digits_reader = reader; }

int32_t shown_fraction_digits(bool all) {
  if (all) return fraction_digits;
  Cell option = digits_reader ? digits_reader() : cell::integer(2);
  // An option that is not an integer counts as 2. Values above the five stored digits are lowered,
  // while zero or a negative number passes through and makes text leave out the point.
  int32_t n = type_of(option) == TYPE_INTEGER ? integer::value(option) : 2;
  return n > fraction_digits ? fraction_digits : n;
}

// --- text -----------------------------------------------------------------------------------------

std::string text(const Cell& m, bool all, bool separators) {
  std::string out;
  if (sign_q(m) < 0) out += '-';
  out += currency_code(currency_index(m));
  out += '$';
  Amount a = amount_of(m);
  int first = integral_digits;
  // Stops short of the last integral digit, so an amount below one still shows a single 0 before
  // the point.
  for (int n = 1; n < integral_digits; ++n) {
    if (get_digit(a.data(), n)) {
      first = n;
      break;
    }
  }
  for (int n = first; n <= integral_digits; ++n) {
    out += static_cast<char>('0' + get_digit(a.data(), n));
    // With 17 integral digits the marks fall after positions 2, 5, 8, 11 and 14, leaving groups of
    // three up to the point: 1234 starts at position 14 and becomes 1'234.
    if (separators && n < integral_digits && n % 3 == 2) out += '\'';
  }
  int32_t shown = shown_fraction_digits(all);
  // Digits beyond the shown ones are cut, not rounded: 1.999 with two digits reads 1.99.
  if (shown >= 1) {
    out += '.';
    for (int n = integral_digits + 1; n <= integral_digits + shown; ++n)
      out += static_cast<char>('0' + get_digit(a.data(), n));
  }
  return out;
}

// --- arithmetic and comparison ----------------------------------------------------------------------

void do_math(int op) {
  Cell* left = stack::arguments();
  Cell* right = left + 1;
  uint32_t lt = type_of(*left), rt = type_of(*right);
  if (op < number_math::op_add || op > number_math::op_remainder) invalid_type(TYPE_MONEY);
  // Money times money is refused; one factor has to be a plain number.
  if (op == number_math::op_multiply && lt == TYPE_MONEY && rt == TYPE_MONEY) invalid_type(lt);
  // A plain number cannot be divided by money, although money can be divided by either.
  if ((op == number_math::op_divide || op == number_math::op_remainder) && lt != TYPE_MONEY) invalid_type(lt);
  Cell a = operand(*left), b = operand(*right);
  uint32_t ca = currency_index(a), cb = currency_index(b);
  if (!lenient_currencies_q(ca, cb)) fire(err::script_wrong_denom, {*left, *right});
  Cell result = math_op(a, b, op);
  // Money by money is a ratio without currency, so it becomes a float!: $10 by $4 gives 2.5. It
  // passes through an amount first and so has at most five fractional digits.
  if (op == number_math::op_divide && rt == TYPE_MONEY) {
    float_::make_at(left, to_float(result));
    return;
  }
  // When both operands have a currency the two are equal by now, so this picks whichever one is
  // set. Argument 0 is overwritten only after every check has passed.
  put(left, with_currency(result, cb ? cb : ca));
}

int32_t compare(Cell* value, Cell* other, int32_t op) {
  uint32_t ot = type_of(*other);
  // These operators treat money and any other type as different even when the amounts match.
  if ((op == 2 || op == 9 || op == 12) && ot != TYPE_MONEY) return 1;
  switch (ot) {
    case TYPE_MONEY: return compare_moneys(*value, *other, op);
    case TYPE_INTEGER: return compare_amounts(*value, from_integer(integer::value(*other)));
    case TYPE_FLOAT: case TYPE_PERCENT: return compare_with_float(*value, float_::value(*other), op);
    // -2 means the two types cannot be compared, as opposed to -1, 0 and 1.
    default: return -2;
  }
}

int32_t compare_number_with(const Cell& number, const Cell& m, int32_t op) {
  if (op == 2 || op == 9 || op == 12) return 1;
  Cell value = m, other = number;
  int32_t c = compare(&value, &other, op);
  // The operands were swapped, so the order is reversed, but -2 must pass unchanged or callers
  // would no longer recognise it.
  return c == -2 ? -2 : -c;
}

// --- actions --------------------------------------------------------------------------------------

Cell* make(Cell* proto, Cell* spec, uint32_t type) {
  switch (type_of(*spec)) {
    case TYPE_WORD: {
      int32_t index = currency_index(symbol::name(word::symbol(*spec)));
      if (index < 0) bad_make(*spec);
      // A currency word alone makes a zero amount in that currency, whereas in a block the word
      // needs an amount after it.
      return put(proto, make_value(false, static_cast<uint32_t>(index), Amount{}));
    }
    case TYPE_BLOCK: return put(proto, make_from_block(*spec));
    default: return to(proto, spec, type);
  }
}

Cell* to(Cell* proto, Cell* spec, uint32_t) {
  uint32_t st = type_of(*spec);
  if (any_string_type(st)) return put(proto, from_text(*spec));
  switch (st) {
    case TYPE_MONEY: return put(proto, *spec);
    case TYPE_INTEGER: return put(proto, from_integer(integer::value(*spec)));
    case TYPE_FLOAT: return put(proto, from_float(float_::value(*spec), true));
    default: bad_to(*spec);
  }
}

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) {
  std::string t = text(*value, false, true);
  string::append_ascii(buffer, t);
  // Answers the room left after the text, which goes negative when the text is longer than the
  // limit. The whole text is appended either way.
  return limit - static_cast<int32_t>(t.size());
}

int32_t mold(Cell* value, Cell* buffer, bool, bool all, bool, Cell*, int32_t limit, int32_t) {
  // Molded text has no thousands marks, and with all it shows the five fractional digits whatever
  // the option says.
  std::string t = text(*value, all, false);
  string::append_ascii(buffer, t);
  return limit - static_cast<int32_t>(t.size());
}

void init() {
  // The arithmetic actions take no arguments because frame_math finds its operands on the stack;
  // the lambdas only bind the operator code. Actions not named in the row are left at their
  // defaults.
  ActionRow row{
      .make = make,
      .random = random,
      .to = to,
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
      .even_q = even_q,
      .odd_q = odd_q,
      .pick = pick,
  };
  datatype::register_type(TYPE_MONEY, 0, "money!", row);
}

}  // namespace kiv::money
