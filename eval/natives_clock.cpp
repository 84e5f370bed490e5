// now: the date and time from one reading of the clock.
#include <cstdint>

#include "core/error.h"
#include "core/stack.h"
#include "datatypes/scalar/date.h"
#include "datatypes/scalar/integer.h"
#include "eval/natives.h"
#include "runtime/os.h"

namespace kiv::natives {

namespace {

// now's refinements, in the order of its spec.
enum NowRefinement { r_year, r_month, r_day, r_time, r_zone, r_date, r_weekday, r_yearday, r_precise, r_utc };

bool given(const int32_t* r, NowRefinement which) { return r[which] >= 0; }

// At most one of the field refinements, except that /time takes /precise.
void check_refinements(const int32_t* r) {
  int count = 0;
  for (int i = r_year; i <= r_precise; ++i) count += r[i] >= 0;
  if (count > 1 && !(count == 2 && given(r, r_time) && given(r, r_precise))) fire(err::script_bad_refines);
}

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The date of the reading, with the zone in force at that second: the instant is the clock's, and the local
// date follows from it, so the date and the time of day can never come from two different seconds.
date::Date date_of(const os::ClockReading& clock, bool precise) {
  int64_t day = floor_div(clock.seconds, 86400);
  double seconds = static_cast<double>(clock.seconds - day * 86400);
  if (precise) seconds += static_cast<double>(clock.nanoseconds / 100 * 100) / 1e9;
  uint32_t zone = 0;
  // Every zone in use fits; one that does not is shown as zone 0, keeping the instant.
  if (!date::zone_from_seconds(clock.offset, zone)) zone = 0;
  return date::Date{date::epoch_day + day, seconds, zone, true};
}

void now_native(bool, const int32_t* r) {
  check_refinements(r);
  os::ClockReading clock = os::read_clock(given(r, r_utc));
  Cell* result = stack::arguments();
  date::store(result, date_of(clock, given(r, r_precise)));
  static constexpr struct {
    NowRefinement refinement;
    int field;
  } fields[] = {
      {r_date, date::field_date},   {r_year, date::field_year}, {r_month, date::field_month},
      {r_day, date::field_day},     {r_zone, date::field_zone}, {r_time, date::field_time},
      {r_weekday, date::field_weekday}, {r_yearday, date::field_yearday},
  };
  for (const auto& f : fields) {
    if (!given(r, f.refinement)) continue;
    Cell* saved_top = stack::top;
    *result = *date::get_field(result, f.field);
    stack::top = saved_top;
    return;
  }
}

}  // namespace

void init_clock_natives() { set_entry(now, now_native); }

}  // namespace kiv::natives
