// date! values and actions: construction from blocks and integers, the text form, comparison of instants,
// the fourteen fields through paths and pick, arithmetic and random dates. The calendar itself is in
// date_calendar.cpp.
#include <bit>
#include <cmath>
#include <string>

#include "core/cell_access.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/random.h"
#include "core/root.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/text_buffer.h"
#include "core/word.h"
#include "core/words.h"
#include "datatypes/scalar/date.h"
#include "datatypes/scalar/float.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/scalar/number_math.h"
#include "datatypes/scalar/time.h"
#include "datatypes/series/string.h"

namespace kiv::date {

namespace {

// The datatype as a value, for use as an error argument.
Cell type_value(uint32_t type) { return datatype::make_value(type); }

[[noreturn]] void raise_invalid(const Cell& spec) { fire(err::script_bad_to_arg, {type_value(TYPE_DATE), spec}); }

// Null until init_months has run. Forming or molding a date reads it through months(), so that
// call must come first.
Cell* months_cell = nullptr;

// Year from bit 17 up, month from bit 12, day from bit 7, zone in the lowest seven bits. 15 March
// 2024 without a time is 2024 x 131072 + 3 x 4096 + 15 x 128 = 265303936. The year goes through a
// signed 32-bit value, so a negative one keeps its sign in the top bits. The caller must have
// checked the year's range, as excess bits would be shifted out unnoticed.
uint32_t pack_word(const Civil& c, uint32_t zone, bool time) {
  return static_cast<uint32_t>(static_cast<int32_t>(c.year)) << 17 | static_cast<uint32_t>(c.month) << 12 |
         static_cast<uint32_t>(c.day) << 7 | (time ? time_flag : 0) | zone;
}

// Normalises and writes; false when the seconds are not finite or the year leaves the word.
bool try_store(Cell* c, Date d) {
  // A date without a time gets zero seconds and zone, so two such dates of one day have equal
  // bits, as same? requires.
  if (!d.has_time) {
    d.seconds = 0;
    d.zone = 0;
  }
  // Must come before from_days, because normalising can change the day number.
  if (!normalize(d)) return false;
  Civil civil = from_days(d.days);
  // The cell is still untouched here, so a false answer leaves its old value in place.
  if (civil.year < lowest_year || civil.year > highest_year) return false;
  // Header bits other than the type belong to the cell's place, not to the date, and are kept.
  c->header = (c->header & ~header_type_mask) | TYPE_DATE;
  set_words(*c, pack_word(civil, d.zone, d.has_time), d.seconds);
  return true;
}

// The stored seconds are the clock less the zone's offset. With 36000 stored and a zone of +02:00
// the clock reads 43200, which is 12:00.
double local_time(const Date& d) { return d.seconds + zone_seconds(d.zone); }

// Answers 64 bits so that sums such as (week - 1) * 7 cannot overflow on a large integer!.
int64_t integer_of(const Cell& value) {
  if (type_of(value) != TYPE_INTEGER) fire(err::script_invalid_arg, {value});
  return integer::value(value);
}

// --- blocks -----------------------------------------------------------------------------------------------

// The parts a block gives, in the order of its grammar.
struct BlockParts {
  // Either first or third may be the year; from_block decides once both are known.
  int64_t first = 0, month = 0, third = 0;
  bool clock_given = false;  // hour, minute and second as numbers
  int64_t hour = 0, minute = 0;
  double second = 0;
  bool time_given = false;  // the time of day as a time!
  double time_of_day = 0;
  bool zone_time_given = false;
  double zone_time = 0;
  // A zone given as one or two integers, used when zone_time_given is false.
  int64_t zone_hours = 0, zone_minutes = 0;
  // Values from the block's position on; more than three means the date has a time.
  uint32_t count = 0;
};

// The next state for an integer!, a time! and a float! in each state; -1 ends with an error. The state
// reached names the part the value fills.
constexpr int8_t transitions[14][3] = {
    {1, -1, -1}, {2, -1, -1}, {3, -1, -1}, {8, 4, -1}, {6, 5, -1}, {-1, -1, -1}, {7, -1, -1},
    {-1, -1, -1}, {9, -1, -1}, {10, -1, 10}, {12, 11, -1}, {-1, -1, -1}, {13, -1, -1}, {-1, -1, -1},
};

// Walks the transition table from state 0, one value a step. [15 3 2024 10:30:00 2 30] passes
// through states 1, 2, 3, 4, 6 and 7: date, time as one value, then zone hours and minutes. The
// block may end at any state from 3 on, and parts not reached keep their zeros, so a fourth value
// of 10 alone means 10:00:00.
BlockParts read_block(const Cell& spec) {
  memory::Buffer* b = series::buffer(spec);
  uint32_t head = series::head_index(spec);
  uint32_t total = b->used() / sizeof(Cell);
  BlockParts p;
  // Guards the unsigned subtraction, which would wrap if the position lay past the tail.
  p.count = head < total ? total - head : 0;
  int state = 0;
  for (uint32_t i = 0; i < p.count; ++i) {
    const Cell& v = b->head_cell()[head + i];
    uint32_t vt = type_of(v);
    // The column of the transition table; -1 marks a type that no state accepts.
    int kind = vt == TYPE_INTEGER ? 0 : vt == TYPE_TIME ? 1 : vt == TYPE_FLOAT ? 2 : -1;
    // The kind is tested first, since -1 must not be used as a column index.
    if (kind < 0 || transitions[state][kind] < 0) raise_invalid(spec);
    state = transitions[state][kind];
    int64_t n = kind == 0 ? integer::value(v) : 0;
    // Seconds may come as an integer! or a float!, so x carries either as a double.
    double x = kind != 0 ? float_::value(v) : static_cast<double>(n);
    switch (state) {
      case 1: p.first = n; break;
      case 2: p.month = n; break;
      case 3: p.third = n; break;
      case 4: p.time_given = true; p.time_of_day = x; break;
      case 5: case 11: p.zone_time_given = true; p.zone_time = x; break;
      case 6: case 12: p.zone_hours = n; break;
      case 7: case 13: p.zone_minutes = n; break;
      case 8: p.clock_given = true; p.hour = n; break;
      case 9: p.minute = n; break;
      default: p.second = x; break;  // 10
    }
  }
  // The table rejects wrong values but not a block that stops early, so a missing day, month or
  // year is caught here.
  if (p.count < 3) raise_invalid(spec);
  return p;
}

uint32_t zone_of_block(const BlockParts& p, const Cell& spec) {
  int64_t hours = p.zone_hours;
  int64_t minutes = p.zone_minutes;
  // The direction is kept apart from the hours because zero hours cannot carry a sign: 0 and -30
  // mean half an hour west.
  bool west = hours < 0 || (hours == 0 && minutes < 0);
  if (p.zone_time_given) {
    double v = p.zone_time;
    // Written as a negated comparison so that NaN is refused too. Sixteen hours is the limit
    // because the packed zone has four bits for the hours.
    if (!(std::fabs(v) < 16 * time::seconds_per_hour)) raise_invalid(spec);
    // For -0:30 this gives 0 hours, and only west remembers the sign.
    hours = static_cast<int64_t>(std::trunc(v / time::seconds_per_hour));
    minutes = time::minutes_of(v);
    west = v < 0;
  } else if (hours != 0 && minutes < 0) {
    raise_invalid(spec);  // a sign on the minutes of a zone that has hours is no zone
  }
  uint32_t zone = 0;
  if (!zone_from_parts(hours, minutes, west, zone)) raise_invalid(spec);
  return zone;
}

// `make` refuses parts that a date would carry into its neighbours.
bool block_in_range(const BlockParts& p, int64_t year, int64_t day) {
  // The month is checked here first because the next line passes it to days_in_month.
  if (p.month < 1 || p.month > 12 || year < lowest_year || year > highest_year) return false;
  if (day < 1 || day > days_in_month(year, static_cast<int32_t>(p.month))) return false;
  // A NaN in the seconds fails these comparisons and is refused as well.
  if (p.clock_given) return p.hour >= 0 && p.hour <= 23 && p.minute >= 0 && p.minute <= 59 && p.second >= 0 && p.second < 60;
  if (p.time_given) return p.time_of_day >= 0 && p.time_of_day < seconds_per_day;
  return true;
}

Cell* from_block(Cell* result, const Cell& spec, bool validate) {
  BlockParts p = read_block(spec);
  // [2024 3 15] starts with a year, since 2024 is over 99 and 15 is smaller. [15 3 2024] does not,
  // nor does [100 3 2024], whose third value is the larger one.
  bool year_first = p.first > 99 && p.third < p.first;
  int64_t year = year_first ? p.first : p.third;
  int64_t day = year_first ? p.third : p.first;
  uint32_t zone = zone_of_block(p, spec);
  // With validate off, 29 February 2023 is not refused but carried over to 1 March.
  if (validate && !block_in_range(p, year, day)) raise_invalid(spec);
  double local = 0;
  if (p.clock_given)
    local = static_cast<double>(p.hour) * time::seconds_per_hour + static_cast<double>(p.minute) * time::seconds_per_minute + p.second;
  else if (p.time_given)
    local = p.time_of_day;
  // The block gives local time. 10:30 at +02:00 is 37800 - 7200, so 30600 is stored.
  Date d{to_days(year, p.month, day), local - zone_seconds(zone), zone, p.count > 3};
  Cell spec_copy = spec;
  return store(result, d, Refusal::bad_to_arg, &spec_copy);
}

// --- text -------------------------------------------------------------------------------------------------

void append_padded(std::string& out, int64_t v, int width) {
  std::string digits = std::to_string(v);
  if (static_cast<int>(digits.size()) < width) out.append(static_cast<size_t>(width) - digits.size(), '0');
  out += digits;
}

// The time text keeps six significant digits of the seconds, which would write 59.9999996 as 60 and give a
// text that loads as no date: such seconds are written as 59.9999.
double written_clock(double local) {
  // For 3599.99999 the part within the minute is 59.99999, so the answer is 3540 + 59.9999. The
  // limit of 59.99995 is where six digits would round up to 60.
  double within_minute = std::fmod(local, time::seconds_per_minute);
  return within_minute >= 59.99995 ? local - within_minute + 59.9999 : local;
}

// Writes the day, up to three letters of the month name, the year and, when there is one, the
// local time with its zone. Answers the number of characters written, which form and mold take off
// their limit.
int32_t append_text(const Cell& value, Cell* buffer) {
  uint32_t w = word(value);
  int32_t year = year_of(w);
  // A negative year brings its own minus sign, so the parts are then split by slashes:
  // 15/Mar/-0044.
  const char* separator = year < 0 ? "/" : "-";
  const Cell& names = months();
  memory::Buffer* b = series::buffer(names);
  uint32_t index = series::head_index(names) + static_cast<uint32_t>(month_of(w)) - 1;
  // The month names are an ordinary block, so the entry must be shown to exist and to be a string!
  // before it is read.
  if (month_of(w) < 1 || index >= b->used() / sizeof(Cell) || type_of(b->head_cell()[index]) != TYPE_STRING)
    fire(err::script_invalid_months);
  // Copied by value, so the appends below need no pointer into the month block.
  Cell name = b->head_cell()[index];
  std::string out = std::to_string(day_of(w)) + separator;
  text_buffer::append_ascii(buffer, out);
  int32_t written = static_cast<int32_t>(out.size());
  uint32_t name_length = text_buffer::length(name);
  for (uint32_t i = 0; i < 3 && i < name_length; ++i, ++written)
    text_buffer::append_char(buffer, text_buffer::char_at(name, i));
  out = separator;
  if (year < 0) out += '-';
  // Years up to 99 are filled to four digits, so 44 becomes 0044; 100 is written as it is.
  append_padded(out, std::abs(year), std::abs(year) <= 99 ? 4 : 1);
  if (has_time(w)) {
    out += '/';
    out += time::text(written_clock(local_time(unpack(value))));
    uint32_t zone = zone_of(w);
    // A zero zone adds nothing to the text.
    if (zone != 0) {
      out += (zone & zone_west) ? '-' : '+';
      // The two lowest zone bits count quarter hours and the four above them hours: 22 is 5 x 4 +
      // 2, written +05:30.
      append_padded(out, (zone >> 2) & 15, 2);
      out += ':';
      append_padded(out, (zone & 3) * 15, 2);
    }
  }
  text_buffer::append_ascii(buffer, out);
  return written + static_cast<int32_t>(out.size());
}

// --- fields -----------------------------------------------------------------------------------------------

int field_of_element(const Cell& element) {
  if (type_of(element) == TYPE_INTEGER) {
    int32_t n = integer::value(element);
    return n >= field_date && n <= field_isoweek ? n : -1;
  }
  if (type_of(element) == TYPE_WORD) return field_index(element);
  return -1;
}

// The zone of a zone or timezone set: an integer! of hours (taken modulo 16) or a time!.
uint32_t zone_of_value(const Cell& value) {
  int64_t hours = 0;
  int64_t minutes = 0;
  bool west;
  if (type_of(value) == TYPE_INTEGER) {
    int32_t n = integer::value(value);
    // The remainder keeps the sign of n, so 18 gives 2 and -18 gives -2.
    hours = n % 16;
    west = n < 0;
  } else if (type_of(value) == TYPE_TIME && std::isfinite(time::get(&value))) {
    // Brings any finite time under sixteen hours, as the integer! branch does.
    double v = std::fmod(time::get(&value), 16 * time::seconds_per_hour);
    hours = static_cast<int64_t>(std::trunc(v / time::seconds_per_hour));
    minutes = time::minutes_of(v);
    west = v < 0;
  } else {
    fire(err::script_invalid_arg, {value});
  }
  uint32_t zone = 0;
  zone_from_parts(hours, minutes, west, zone);  // always fits: under 16 hours
  return zone;
}

// Unpacks the date, changes one part and stores the whole again, so that a value outside its usual
// range carries over: month 14 of 2024 is February 2025. The parent cell is written only by the
// final store, so an error before that leaves it unchanged.
void set_field(Cell* parent, int field, const Cell& value) {
  Date d = unpack(*parent);
  uint32_t w = word(*parent);
  int64_t year = year_of(w);
  switch (field) {
    case field_date:
      // Only the calendar date changes: the time and zone of this date stay.
      if (type_of(value) != TYPE_DATE) fire(err::script_invalid_arg, {value});
      d.days = to_days(word(value));
      break;
    case field_year: d.days = to_days(integer_of(value), month_of(w), day_of(w)); break;
    case field_month: d.days = to_days(year, integer_of(value), day_of(w)); break;
    // Counts on from day 0, the day before the first of the month, so 32 in January lands on 1
    // February.
    case field_day: d.days = to_days(year, month_of(w), 0) + integer_of(value); break;
    case field_zone:
    case field_timezone: {
      uint32_t zone = zone_of_value(value);
      // zone keeps the local clock (the instant moves); timezone keeps the instant (the clock moves).
      if (field == field_zone) d.seconds = local_time(d) - zone_seconds(zone);
      // Must follow the line above, where local_time still needs the old zone.
      d.zone = zone;
      d.has_time = true;
      break;
    }
    case field_time:
      if (type_of(value) == TYPE_NONE) {
        // store then clears the seconds and the zone as well.
        d.has_time = false;
      } else if (type_of(value) == TYPE_TIME) {
        // The time! given is read as the clock in the date's present zone.
        d.seconds = time::get(&value) - zone_seconds(d.zone);
        d.has_time = true;
      } else {
        fire(err::script_invalid_arg, {value});
      }
      break;
    // In field_index's order these three follow time directly, so field - field_time is 1, 2 or 3.
    // A date without a time starts from midnight.
    case field_hour:
    case field_minute:
    case field_second:
      // Set on the local clock, so that a quarter-hour zone cannot shift the minute asked for.
      d.seconds = time::with_field_set(local_time(d), field - field_time, value) - zone_seconds(d.zone);
      d.has_time = true;
      break;
    // Moves by the difference from the present weekday: going from 3 to 5 adds two days.
    case field_weekday: d.days += integer_of(value) - weekday(d.days); break;
    // The first of January is 1, so 366 in the year 2023 gives 1 January 2024.
    case field_yearday: d.days = year_start(year) + integer_of(value) - 1; break;
    // Lands on the first day of the week asked for; the old weekday is not kept.
    case field_week: d.days = week_start(year, integer_of(value)); break;
    default: d.days = isoweek_start(year) + (integer_of(value) - 1) * 7; break;  // isoweek
  }
  store(parent, d);
}

// --- arithmetic -------------------------------------------------------------------------------------------

void do_math(int op) {
  // The date must be argument 0; add_to_date swaps the operands when it is not. The result
  // replaces argument 0, as an integer! when both operands are dates and as a date! otherwise.
  Cell* left = stack::arguments();
  const Cell& right = left[1];
  Date d = unpack(*left);
  double sign = op == number_math::op_add ? 1 : -1;
  switch (type_of(right)) {
    case TYPE_INTEGER:
      d.days += static_cast<int64_t>(sign) * integer::value(right);
      break;
    case TYPE_TIME:
      // May leave the day's range; store brings it back and moves the day number. A date without a
      // time counts from midnight.
      d.seconds += sign * time::get(&right);
      d.has_time = true;
      break;
    case TYPE_DATE: {
      if (op == number_math::op_add) fire(err::script_not_related, {action::word(action::add), type_value(TYPE_DATE)});
      // Whole days between the two instants, a partial day not counting.
      Date other = unpack(right);
      // Two days less 3600 seconds normalises to one day and 82800 seconds, so the answer is 1.
      Date between{d.days - other.days, d.seconds - other.seconds, 0, true};
      if (!normalize(between)) fire(err::math_overflow);
      integer::make_at(left, static_cast<int32_t>(between.days));
      return;
    }
    default:
      fire(err::script_invalid_type, {type_value(type_of(right))});
  }
  store(left, d);
}

}  // namespace

// --- values -----------------------------------------------------------------------------------------------

Date unpack(const Cell& c) {
  uint32_t w = word(c);
  return Date{to_days(w), seconds(c), zone_of(w), has_time(w)};
}

// Raises instead of answering false, and refusal picks the error: bad_to_arg blames the spec, or
// none when no spec is given, and otherwise it is an overflow.
Cell* store(Cell* c, Date d, Refusal refusal, const Cell* spec) {
  if (!try_store(c, d)) {
    if (refusal == Refusal::bad_to_arg) raise_invalid(spec ? *spec : cell::none());
    fire(err::math_overflow);
  }
  return c;
}

// The cell is pushed with a complete header first, because try_store keeps whatever header bits it
// finds beside the type.
Cell* push(const Date& d) {
  Cell* c = stack::push(Cell{TYPE_DATE, 0, 0, 0});
  return store(c, d);
}

// Takes local seconds and answers false rather than raising, so the caller chooses the error.
// Without a time the zone parts are ignored.
bool make_at(Cell* c, int64_t year, int64_t month, int64_t day, double seconds, int64_t zone_hours,
             int64_t zone_minutes, bool has_time) {
  uint32_t zone = 0;
  if (has_time && !zone_from_parts(zone_hours, zone_minutes, zone_hours < 0 || zone_minutes < 0, zone)) return false;
  return try_store(c, Date{to_days(year, month, day), seconds - zone_seconds(zone), zone, has_time});
}

bool make_week_at(Cell* c, int64_t year, int64_t week, int64_t weekday, double seconds, int64_t zone_hours,
                  int64_t zone_minutes, bool has_time) {
  // Storing 1 January first checks the zone and packs the time; only the day number is then
  // replaced. If the last store fails, the cell still holds 1 January, so use it only after a true
  // answer.
  if (!make_at(c, year, 1, 1, seconds, zone_hours, zone_minutes, has_time)) return false;
  Date d = unpack(*c);
  // Weekday 0 counts as not given and means the week's first day. Week 2 with weekday 3 is 7 + 2 =
  // 9 days after the start of week 1.
  d.days = isoweek_start(year) + (week - 1) * 7 + (weekday > 0 ? weekday - 1 : 0);
  return try_store(c, d);
}

bool make_yearday_at(Cell* c, int64_t year, int64_t yearday, double seconds, int64_t zone_hours,
                     int64_t zone_minutes, bool has_time) {
  if (!make_at(c, year, 1, 1, seconds, zone_hours, zone_minutes, has_time)) return false;
  Date d = unpack(*c);
  // Day 60 of 2023 is 59 days after 1 January, which is 1 March.
  d.days = year_start(year) + yearday - 1;
  return try_store(c, d);
}

// Both operands are unpacked before first is overwritten with the time!. Days are subtracted as
// integers, so the doubles stay small and keep their fractions.
Cell* difference(Cell* first, const Cell* other) {
  Date a = unpack(*first);
  Date b = unpack(*other);
  return time::make_at(first, static_cast<double>(a.days - b.days) * seconds_per_day + (a.seconds - b.seconds));
}

int32_t to_integer(const Cell& c) {
  int64_t seconds = to_epoch(unpack(c));
  // Checked in 64 bits before narrowing, since a date can lie far beyond what a 32-bit count of
  // seconds reaches.
  if (seconds < INT32_MIN || seconds > INT32_MAX) fire(err::script_type_limit, {type_value(TYPE_INTEGER)});
  return static_cast<int32_t>(seconds);
}

// Serves a sum whose date stands on the right: do_math expects it on the left, and addition does
// not mind the swap.
Cell* add_to_date() {
  Cell* a = stack::arguments();
  Cell moved = a[0];
  a[0] = a[1];
  a[1] = moved;
  do_math(number_math::op_add);
  return a;
}

const Cell& months() { return *months_cell; }

void init_months() {
  static const char* const names[] = {"January", "February", "March",     "April",   "May",      "June",
                                      "July",    "August",   "September", "October", "November", "December"};
  months_cell = root::make_block_in(12);
  for (const char* name : names) {
    // Created before the tail cell is taken, because making a string allocates and a cell pointer
    // held across that could become stale.
    Cell text = text_buffer::make_from_utf8(name);
    *memory::alloc_tail_cell(series::buffer(*months_cell)) = text;
  }
}

// --- actions ----------------------------------------------------------------------------------------------

Cell* make(Cell* proto, Cell* spec, uint32_t) {
  uint32_t st = type_of(*spec);
  if (st == TYPE_DATE) return copy_cell(spec, proto);
  if (!any_list_type(st)) raise_invalid(*spec);
  // Validation is on here, unlike in `to`, so parts outside their range raise an error.
  return from_block(proto, *spec, true);
}

Cell* to(Cell* proto, Cell* spec, uint32_t) {
  uint32_t st = type_of(*spec);
  if (st == TYPE_DATE) return copy_cell(spec, proto);
  if (any_list_type(st)) return from_block(proto, *spec, false);
  if (st != TYPE_INTEGER) raise_invalid(*spec);
  // An integer! counts seconds from the epoch day with no zone. 90000 becomes the day after it at
  // 3600 seconds, once store has normalised it.
  Date d{epoch_day, static_cast<double>(integer::value(*spec)), 0, true};
  return store(proto, d, Refusal::bad_to_arg, spec);
}

Cell* random(Cell* value, bool seed, bool secure, bool) {
  Date d = unpack(*value);
  if (seed) {
    // The sum is made in unsigned arithmetic, where wrapping is defined. The value becomes unset
    // because seeding has no result.
    random::seed(static_cast<int32_t>(word(*value) + static_cast<uint32_t>(static_cast<int32_t>(std::trunc(d.seconds)))));
    *value = cell::unset();
    return value;
  }
  d.days = random::int_(secure, static_cast<int32_t>(d.days)) - 1;
  if (d.has_time) {
    d.zone = static_cast<uint32_t>(secure ? random::secure_next() : random::next()) & zone_mask;
    // u runs on a scale of 3600, and 3600 steps of 24 seconds make 86400, one day. A u of 1800.7
    // gives 1800 x 24 = 43200, which is 12:00 local time.
    double u;
    if (secure) {
      // The second draw sets the coarse position, and the first fills in the fraction below one
      // step of it.
      double s1 = random::secure_next();
      double s2 = random::secure_next();
      u = (s1 / 2147483647.0 + s2) * 3600.0 / 2147483648.0;
    } else {
      u = random::next() / 2147483647.0 * 3600.0;
    }
    // A multiple of 24 seconds across the day.
    d.seconds = std::floor(u) * 24.0 - zone_seconds(d.zone);
  }
  return store(value, d);
}

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) { return limit - append_text(*value, buffer); }

int32_t mold(Cell* value, Cell* buffer, bool, bool, bool, Cell*, int32_t limit, int32_t) {
  return limit - append_text(*value, buffer);
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, int32_t, bool, bool, bool,
                bool) {
  int field = field_of_element(*element);
  // Without a path cell the error shows none in its place.
  if (field < 0) fire(err::script_invalid_path, {path ? *path : cell::none(), *element});
  if (!value) return get_field(parent, field);
  // Writes into the parent cell itself; the answer is the value assigned, not the changed date.
  set_field(parent, field, *value);
  return value;
}

// Dates compare as instants (day number x 86400 + stored seconds), whatever their zones; same? asks for the
// same bits, as the same? native does.
int32_t compare(Cell* value1, Cell* value2, int32_t op) {
  if (type_of(*value2) != TYPE_DATE) return -2;
  if (op == 9) {
    // Comparing the seconds bit by bit tells 0.0 from -0.0, which == would not.
    bool same = word(*value1) == word(*value2) &&
                std::bit_cast<uint64_t>(seconds(*value1)) == std::bit_cast<uint64_t>(seconds(*value2));
    return same ? 0 : 1;
  }
  Date a = unpack(*value1);
  Date b = unpack(*value2);
  // Measures the first date from the second one's day: day 101 at 3600 against day 100 at 82800
  // compares 90000 with 82800. Small numbers leave the double more room for fractions of a second.
  double shifted = a.seconds + static_cast<double>(a.days - b.days) * seconds_per_day;
  // Tolerates the rounding that time arithmetic leaves in the seconds, and must come before the
  // ordering test.
  if (number_math::nearly_equal_q(shifted, b.seconds)) return 0;
  return shifted < b.seconds ? -1 : 1;
}

Cell* add() {
  do_math(number_math::op_add);
  return stack::arguments();
}

Cell* subtract() {
  do_math(number_math::op_subtract);
  return stack::arguments();
}

Cell* pick(Cell* value, int32_t index, Cell* index_cell) {
  int field = index;
  // A word takes precedence over the index. An unknown one gives -1, which the range test below
  // refuses.
  if (index_cell && type_of(*index_cell) == TYPE_WORD) field = field_index(*index_cell);
  if (field < field_date || field > field_isoweek)
    fire(err::script_out_of_range, {index_cell ? *index_cell : cell::integer(index)});
  return get_field(value, field);
}

int field_index(const Cell& word) {
  if (!word::any_word_type_q(type_of(word))) return -1;
  const auto& s = words::symbols;
  // The position fixes the number: the entry at i is field i + 1, so the order must match the
  // field constants.
  const Symbol names[] = {s.date, s.year,    s.month,   s.day,     s.zone,     s.time,     s.hour, s.minute,
                          s.second, s.weekday, s.yearday, s.timezone, s.week, s.isoweek};
  // Resolving both sides to canonical symbols makes the match ignore letter case.
  auto wanted = symbol::resolve(word::symbol(word));
  for (int i = 0; i < 14; ++i)
    if (symbol::resolve(names[i]) == wanted) return i + 1;
  // A second name for yearday, kept out of the array because it has no number of its own.
  if (wanted == symbol::resolve(s.julian)) return field_yearday;
  return -1;
}

// Calendar fields come from the packed word or the day number, clock fields from the local time.
// Without a time, zone and time answer none, but hour, minute and second are taken from zero
// seconds.
Cell* get_field(const Cell* date, int field) {
  Date d = unpack(*date);
  uint32_t w = word(*date);
  double local = local_time(d);
  switch (field) {
    case field_date: return push(Date{d.days, 0, 0, false});
    case field_year: return integer::push(year_of(w));
    case field_month: return integer::push(month_of(w));
    case field_day: return integer::push(day_of(w));
    case field_zone:
    case field_timezone: return d.has_time ? time::push(zone_seconds(d.zone)) : stack::push(cell::none());
    case field_time: return d.has_time ? time::push(local) : stack::push(cell::none());
    case field_hour: return integer::push(time::hours_of(local));
    case field_minute: return integer::push(time::minutes_of(local));
    // Keeps the fraction, hence a float!: 37845.5 gives 45.5.
    case field_second: return float_::push_double(std::fmod(local, time::seconds_per_minute));
    case field_weekday: return integer::push(weekday(d.days));
    case field_yearday: return integer::push(yearday(d.days));
    case field_week: return integer::push(week(d.days));
    default: return integer::push(isoweek(d.days));
  }
}

void init() {
  ActionRow row{
      .make = make,
      .random = random,
      .to = to,
      .form = form,
      .mold = mold,
      .eval_path = eval_path,
      .compare = compare,
      .add = add,
      .subtract = subtract,
      .pick = pick,
  };
  datatype::register_type(TYPE_DATE, 0, "date!", row);
}

}  // namespace kiv::date
