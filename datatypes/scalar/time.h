#pragma once
// time! (type id 43, child of float!): a signed duration or time of day in seconds.
//
// Invariants:
// - Cell: float!'s layout, the seconds as a double; negative values are allowed and there is no upper bound.
// - The text is [-]h:mm:ss[.fraction]: the hours are written in full however large (exactly, past 64 bits
//   too), the seconds with at most six significant digits, and a NaN or infinite time as float! writes it
//   ("1.#NaN", "1.#INF", "-1.#INF"). Every double has a text; none is undefined.
// - Fields, numbered for pick and paths: 1 hour and 2 minute as integer!, 3 second as float!. The hour field
//   of a time past the 32-bit range of hours raises script/type-limit rather than wrapping.
// - remainder, negate, absolute, compare and random are float!'s and keep the time! type; add, subtract,
//   multiply and divide go through float!'s arithmetic with time!'s own refusals (time * time, time - date),
//   and time / time is a float!.

#include <cstdint>
#include <string>

#include "core/cell.h"

namespace kiv::time {

inline constexpr double seconds_per_hour = 3600.0;
inline constexpr double seconds_per_minute = 60.0;
// The smallest fraction of a second that is written or tested.
inline constexpr double smallest_fraction = 0.000001;

enum Field : int { field_hour = 1, field_minute = 2, field_second = 3 };

// --- values ---------------------------------------------------------------------------------------

double get(const Cell* c);
// Makes the cell a time! holding the seconds, keeping its other header bits.
Cell* make_at(Cell* c, double seconds);
Cell* push(double seconds);
// A new time! at the tail of a block value (the block cell must stay put: on the stack or rooted).
Cell* append_new(Cell* block, double seconds);

// --- text and fields ------------------------------------------------------------------------------

// The text form of a number of seconds.
std::string text(double seconds);
// Appends the text form; answers the budget less the characters written.
int32_t to_text(double seconds, Cell* buffer, int32_t limit);
// Whole hours truncated toward zero (-1:30:00 gives -1); script/type-limit past 32 bits.
int32_t hours_of(double seconds);
// floor((|seconds| mod 3600) / 60), always 0 to 59.
int32_t minutes_of(double seconds);
// Pushes field 1, 2 or 3 of the time; any other number pushes nothing and answers null.
Cell* get_field(const Cell* time, int field);
// t with field 1, 2 or 3 set to `value` (an integer!, or a float! for the second); script/invalid-arg for a
// value of another type.
double with_field_set(double t, int field, const Cell& value);
// 1, 2 or 3 for the words hour, minute and second in any letter case; -1 for any other word, except that
// a time! `value` makes that script/cannot-use with the word and the time.
int field_index(const Cell& word, const Cell& value);
// script/bad-to-arg with time! and the value.
[[noreturn]] void raise_invalid(const Cell& value);

// --- actions --------------------------------------------------------------------------------------

// make and to (the same).
Cell* make(Cell* proto, Cell* spec, uint32_t type);
int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);
// Reads a field, or sets it in place in `parent` and answers the value set.
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* container, Cell* previous, int32_t index,
                bool case_, bool get, bool tail, bool notify);
Cell* add();
Cell* subtract();
Cell* multiply();
Cell* divide();
Cell* round(Cell* value, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
            bool half_ceiling);
// Parity of the whole second within the minute, taken a millionth of a second away from zero.
bool even_q(Cell* value);
bool odd_q(Cell* value);
Cell* pick(Cell* value, int32_t index, Cell* index_cell);

// Registers time! (start-up, after float!).
void init();

}  // namespace kiv::time
