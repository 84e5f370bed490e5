#!/usr/bin/env python3
"""date! against Python's datetime and calendar for random dates of years 1-9999.

Checked per date: the day number (toordinal() + 305), weekday, yearday, week (strftime %U, plus one unless
1 January is a Sunday), isoweek; the date moved by up to 100000 days, the difference of two dates (whole days
between the instants, floor), the date plus a time of up to 10^9 seconds at fixed zones from -12:00 to +14:00
(with -5:30, +5:45 and -0:30); the zone and timezone fields and their sets (zone keeps the clock, timezone the
instant, as astimezone does); to integer! against timestamp() (type-limit outside 32 bits); to date! of
integers; the text against a formatter of the layout day-Mon-year/h:mm:ss+hh:mm. A block of dates in mixed
zones sorts as the aware datetimes do. Years outside Python's range (0, -44, 16383 and others) check the day
number through the 400-year cycle of the calendar, and the edge of the year range the overflow errors.

Run as: test_date_calendar.py BUILD_DIR (KIV_DATE_CASES sets the number of random dates, 3000 by default).
"""
import os
import random
import subprocess
import sys
import tempfile
from datetime import date, datetime, timedelta, timezone

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
KIV = f"{BUILD}/kiv"
CASES = int(os.environ.get("KIV_DATE_CASES", "3000"))
SEED = 20
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
ERA_DAYS = 146097  # days of 400 Gregorian years
ZONES = [m * 15 for m in range(-48, 57)] + [-330, 345, -30]  # minutes: -12:00 to +14:00 in quarters, and more


def day_number(y, m, d):
    """Days from 1 March of year 0, for any year, through the 400-year cycle."""
    k = 0 if 1 <= y <= 9999 else (1 - y) // 400 + 1 if y < 1 else -((y - 9999) // 400 + 1)
    return date(y + 400 * k, m, d).toordinal() + 305 - ERA_DAYS * k


def zone_text(minutes):
    if minutes == 0:
        return ""
    sign = "-" if minutes < 0 else "+"
    return f"{sign}{abs(minutes) // 60:02d}:{abs(minutes) % 60:02d}"


def clock_text(seconds):
    whole = int(seconds)
    fraction = seconds - whole
    s = f"{whole % 60:02d}" + (f"{fraction:.6f}".rstrip("0")[1:] if fraction else "")
    return f"{whole // 3600}:{whole % 3600 // 60:02d}:{s}"


def mold(y, m, d, local=None, zone=0):
    sep = "/" if y < 0 else "-"
    year = ("-" if y < 0 else "") + (f"{abs(y):04d}" if abs(y) <= 99 else str(abs(y)))
    text = f"{d}{sep}{MONTHS[m - 1]}{sep}{year}"
    if local is None:
        return text
    return f"{text}/{clock_text(local)}{zone_text(zone)}"


def mold_aware(dt):
    zone = int(dt.utcoffset().total_seconds()) // 60
    local = dt.hour * 3600 + dt.minute * 60 + dt.second + dt.microsecond / 1e6
    return mold(dt.year, dt.month, dt.day, local, zone)


def time_literal(seconds):
    sign = "-" if seconds < 0 else ""
    s = abs(seconds)
    return f"{sign}{s // 3600}:{s % 3600 // 60:02d}:{s % 60:02d}"


def zone_literal(minutes):
    sign = "-" if minutes < 0 else ""
    return f"{sign}{abs(minutes) // 60}:{abs(minutes) % 60:02d}"


def week_of(day):
    jan1_sunday = date(day.year, 1, 1).isoweekday() == 7
    return int(day.strftime("%U")) + (0 if jan1_sunday else 1)


def random_case(rng):
    y = rng.randrange(1, 10000)
    m = rng.randrange(1, 13)
    d = rng.randrange(1, 29 if m == 2 else 31) if rng.random() < 0.9 else 28 + (m != 2) * 2
    local = rng.randrange(86400) + (0.5 if rng.random() < 0.2 else 0)
    zone = rng.choice(ZONES)
    return y, m, d, local, zone


def main():
    rng = random.Random(SEED)
    lines = []  # Kiv expressions, one printed line each
    expected = []
    ok_years = lambda dt: 1 <= dt.year <= 9999

    for _ in range(CASES):
        y, m, d, local, zone = random_case(rng)
        tz = timezone(timedelta(minutes=zone))
        aware = datetime(y, m, d, tzinfo=tz) + timedelta(seconds=local)
        day = date(y, m, d)
        literal = mold(y, m, d, local, zone)
        n = rng.randrange(-100000, 100001)
        shift = rng.randrange(-10 ** 9, 10 ** 9 + 1)
        zone2 = rng.choice(ZONES)
        tz2 = timezone(timedelta(minutes=zone2))
        y2, m2, d2, local2, zone3 = random_case(rng)
        other = datetime(y2, m2, d2, tzinfo=timezone(timedelta(minutes=zone3))) + timedelta(seconds=local2)
        other_literal = mold(y2, m2, d2, local2, zone3)

        want = [literal, str(day.toordinal() + 305), str(day.isoweekday()), str(day.timetuple().tm_yday),
                str(week_of(day)), str(day.isocalendar()[1])]
        moved = day.toordinal() + n
        want.append(mold(*date.fromordinal(moved).timetuple()[:3]) if 1 <= moved <= 3652059 else "skip")
        want.append(str((aware - other).days))
        try:
            shifted = (aware + timedelta(seconds=shift)).astimezone(tz)
            want.append(mold_aware(shifted) if ok_years(shifted) else "skip")
        except OverflowError:
            want.append("skip")
        want.append(zone_literal(zone) + ":00")
        kept_instant = aware.astimezone(tz2)
        want.append(mold_aware(kept_instant) if ok_years(kept_instant) else "skip")
        kept_clock = aware.replace(tzinfo=tz2)
        want.append(mold_aware(kept_clock))
        stamp = int((aware - datetime(1970, 1, 1, tzinfo=timezone.utc)).total_seconds() // 1 +
                    (1 if local % 1 >= 0.5 else 0))
        want.append(str(stamp) if -2 ** 31 <= stamp < 2 ** 31 else "type-limit")
        expected.append(want)
        lines.append(f"[{literal} {n} {time_literal(shift)} {zone_literal(zone2)} {other_literal}]")

    integers = [rng.randrange(-2 ** 31, 2 ** 31) for _ in range(CASES // 4)] + [0, -1, 2 ** 31 - 1, -2 ** 31]
    epoch = datetime(1970, 1, 1, tzinfo=timezone.utc)

    # Years Python cannot reach: the day number through the 400-year cycle, and the ends of the range.
    far_years = [0, -1, -4, -44, -100, -400, -16384, 16383, 12000, 10000, 9999, -9999] + \
                [rng.randrange(-16384, 16384) for _ in range(200)]
    far = []
    for y in far_years:
        m = rng.randrange(1, 13)
        d = rng.randrange(1, 29)
        far.append((y, m, d))

    sorted_count = 300
    sortable = []
    seen = set()
    while len(sortable) < sorted_count:
        y, m, d, local, zone = random_case(rng)
        y = rng.randrange(1999, 2002)  # close together, so that the zones decide
        aware = datetime(y, m, d, tzinfo=timezone(timedelta(minutes=zone))) + timedelta(seconds=int(local))
        instant = aware.timestamp()
        if instant in seen:
            continue
        seen.add(instant)
        sortable.append(aware)

    script = ["Kiv []", "to-int: func [d /local r] [r: try [to integer! d] either error! = type? :r [r/id] [r]]",
              "foreach c [", *lines, "] [",
              "\td: c/1 dd: d/date t: d z: d",
              "\tt/timezone: c/4 z/zone: c/4",
              "\tprint [mold d \"|\" dd - 1-Mar-0000 \"|\" d/weekday \"|\" d/yearday \"|\" d/week \"|\" d/isoweek \"|\""
              " mold dd + c/2 \"|\" d - c/5 \"|\" mold d + c/3 \"|\" mold d/zone \"|\" mold t \"|\" mold z \"|\" to-int d]",
              "]",
              "foreach i [" + " ".join(map(str, integers)) + "] [print mold to date! i]",
              "foreach p [" + " ".join(f"[{y} {m} {d}]" for y, m, d in far) + "] [",
              "\td: to date! reduce [p/3 p/2 p/1]",
              "\tprint [mold d \"|\" d - 1-Mar-0000 \"|\" d/year \"|\" d/month \"|\" d/day]",
              "]",
              "foreach code [[(make date! [31 12 16383]) + 1] [(make date! [1 1 -16384]) - 1] [make date! [1 1 16384]]"
              " [to date! [1 13 16383]] [(make date! [1 1 2000]) + 2147483647]] [",
              "\tr: try code print either error! = type? :r [r/id] [mold r]",
              "]",
              "print mold sort [" + " ".join(mold_aware(a) for a in sortable) + "]"]
    want_far = []
    for y, m, d in far:
        want_far.append([mold(y, m, d), str(day_number(y, m, d)), str(y), str(m), str(d)])
    want_errors = ["overflow", "overflow", "bad-to-arg", "bad-to-arg", "overflow"]
    want_sorted = "[" + " ".join(mold_aware(a) for a in sorted(sortable)) + "]"

    with tempfile.NamedTemporaryFile("w", suffix=".kiv", encoding="utf-8") as f:
        f.write("\n".join(script) + "\n")
        f.flush()
        out = subprocess.run([KIV, "--cli", f.name], capture_output=True, check=False, timeout=500)
    got = out.stdout.decode("utf-8").split("\n")
    failures = []
    total = len(expected) + len(integers) + len(far) + len(want_errors) + 1
    if out.returncode != 0 or len(got) != total + 1:
        failures.append(f"status {out.returncode}, {len(got) - 1} lines for {total}: {out.stderr.decode()[-800:]}")
    names = ["mold", "day number", "weekday", "yearday", "week", "isoweek", "date + days", "date - date",
             "date + time", "zone", "timezone set", "zone set", "to integer!"]
    for want, line in zip(expected, got):
        parts = line.split(" | ")
        for name, w, g in zip(names, want, parts + [None] * len(names)):
            if w != "skip" and w != g:
                failures.append(f"{want[0]} {name}: got {g!r}, expected {w!r}")
    rest = got[len(expected):]
    for n, line in zip(integers, rest):
        dt = epoch + timedelta(seconds=n)
        w = mold(dt.year, dt.month, dt.day, dt.hour * 3600 + dt.minute * 60 + dt.second, 0)
        if line != w:
            failures.append(f"to date! {n}: got {line!r}, expected {w!r}")
    rest = rest[len(integers):]
    for want, line in zip(want_far, rest):
        if line.split(" | ") != want:
            failures.append(f"far year: got {line!r}, expected {' | '.join(want)!r}")
    rest = rest[len(far):]
    for want, line in zip(want_errors, rest):
        if line != want:
            failures.append(f"range edge: got {line!r}, expected {want!r}")
    rest = rest[len(want_errors):]
    if not rest or rest[0] != want_sorted:
        failures.append("mixed zones sort differently from the aware datetimes")
    for failure in failures[:20]:
        print(failure)
    print(f"{len(failures)} disagreements over {total} checks")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
