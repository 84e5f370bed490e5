#pragma once
// money! (type id 49, no parent): an exact decimal amount of 17 integral and 5 fractional digits, with a sign
// and an optional currency.
//
// Invariants:
// - Cell: core/cell_access.h (kiv::money) lays it out; the digits are money_digits.h's amount. A zero amount
//   is never stored negative, and its sign is never shown.
// - The currency byte is the 1-based position of the currency's word in the currency list (0: none). The list
//   is made at start-up with its 170 words in a fixed order (that order is part of every stored value) and
//   only grows; a word past the 255th has no index and is unknown.
// - Arithmetic is exact and truncates to 5 places; it never loses digits silently: a result past 17 integral
//   digits, or a product or quotient truncated to zero, is script/type-limit.
// - Two currencies combine only when equal, or when one is none; the result takes the right operand's
//   currency, or the left's when the right has none.
// - Floats convert through their 22 significant digits: |x| below 0.00001 or from 1e17 up, and infinities and
//   NaN, do not convert; strictly, neither does a float with more than 5 decimals (0.1).

#include <cstdint>
#include <string>
#include <string_view>

#include "core/cell.h"
#include "datatypes/scalar/money_digits.h"

namespace kiv::money {

inline constexpr uint32_t max_currency_index = 255;

// --- values ---------------------------------------------------------------------------------------

Amount amount_of(const Cell& m);
// -1, 0 or 1; 0 for a zero amount whatever the sign bit.
int sign_q(const Cell& m);
// A money! value; a zero amount is made positive.
Cell make_value(bool negative, uint32_t currency, const Amount& digits);
// `money/make-at`: from decimal text (the integral digits may hold "'" separators and leading zeros; the
// fractional digits past the fifth are dropped). False for more than 17 integral digits, a character that is
// not a digit, or an unknown currency (an empty code is none).
bool make_at(Cell& out, bool negative, std::string_view code, std::string_view integral, std::string_view fraction);
Cell from_integer(int32_t v);
// The integral part; script/type-limit with integer! outside the 32-bit range.
int32_t to_integer(const Cell& m);
// script/bad-make-arg with money! and the float when it does not convert (see the invariants).
Cell from_float(double x, bool strict);
// The amount correctly rounded to a double.
double to_float(const Cell& m);

// --- currencies -----------------------------------------------------------------------------------

// Start-up: the currency list (a block in the root block, which the system object will hold).
void init_currencies();
// The block that holds the currency list.
const Cell& currency_list();
// The 1-based index of a currency code in any letter case, or -1 (also past the 255th entry).
int32_t currency_index(std::string_view code);
// The currency's word; none! for index 0.
Cell currency_word(uint32_t index);

// --- the money-digits option ----------------------------------------------------------------------

// Reads system/options/money-digits; until the system object installs one, there is none and the option is 2.
using DigitsOptionReader = Cell (*)();
void set_digits_option_reader(DigitsOptionReader reader);
// The fractional digits that the text shows: the option when it is an integer (else 2), 5 when `all` is set
// or the option is larger; 0 or fewer show no point.
int32_t shown_fraction_digits(bool all);

// --- text -----------------------------------------------------------------------------------------

// [-][CODE]$digits[.fraction]; separators put "'" between groups of three integral digits.
std::string text(const Cell& m, bool all, bool separators);

// --- arithmetic and comparison ----------------------------------------------------------------------

// Arguments 0 and 1 of the current frame, either or both money!, by operator code (0 add, 1 subtract,
// 2 multiply, 3 divide, 4 remainder); the result replaces argument 0. Money divided by money is a float!.
void do_math(int op);
// -1, 0 or 1 for a money! `value` against `other` by comparison code, or -2 when not comparable.
int32_t compare(Cell* value, Cell* other, int32_t op);
// The same for a plain number against a money! (integer!, float! or percent! `number`).
int32_t compare_number_with(const Cell& number, const Cell& m, int32_t op);

// --- actions --------------------------------------------------------------------------------------

Cell* make(Cell* proto, Cell* spec, uint32_t type);
Cell* to(Cell* proto, Cell* spec, uint32_t type);
int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);

// Registers money! (start-up).
void init();

}  // namespace kiv::money
