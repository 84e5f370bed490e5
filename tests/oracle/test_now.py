#!/usr/bin/env python3
"""now under several time zones against Python's clock and zone data.

For each zone (TZ set for the Kiv process): now/zone is Python's utcoffset() for that zone; to integer! now
lies within 2 seconds of time.time(); now/date is Python's local date there (asked again when the day changed
while Kiv ran); now/utc/zone is 0:00; now/year/month raises bad-refines; now/time/precise has a fraction and
now/time has none. At every hour either Pacific/Kiritimati (+14:00) or Etc/GMT+12 (-12:00) has a local date
unlike the UTC date, which is what a now that mixes the local date with the UTC time of day gets wrong.

A zone missing from the system's zone data (the tzdata package) is skipped with a message.

Run as: test_now.py BUILD_DIR
"""
import os
import subprocess
import sys
import time
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
KIV = f"{BUILD}/kiv"
ZONES = ["UTC", "Asia/Kolkata", "America/St_Johns", "Pacific/Kiritimati", "Etc/GMT+12"]
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]

SCRIPT = """Kiv []
r: try [now/year/month]
print [mold now/zone "|" to integer! now "|" mold now/date "|" mold now/utc/zone "|" either error! = type? :r [r/id] ["no error"]]
precise: 0 loop 5 [if find mold now/time/precise "." [precise: precise + 1]]
plain: 0 loop 5 [if find mold now/time "." [plain: plain + 1]]
print [precise > 0 "|" plain]
d: now/date
print [mold now/utc/date = d "|" now/weekday = d/weekday "|" now/yearday = d/yearday]
"""


def zone_text(offset):
    minutes = int(offset.total_seconds()) // 60
    sign = "-" if minutes < 0 else ""
    return f"{sign}{abs(minutes) // 60}:{abs(minutes) % 60:02d}:00"


def date_text(d):
    return f"{d.day}-{MONTHS[d.month - 1]}-{d.year}"


def run_kiv(zone):
    with open(os.path.join(os.environ.get("TMPDIR", "/tmp"), f"kiv_now_{os.getpid()}.kiv"), "w") as f:
        f.write(SCRIPT)
        path = f.name
    try:
        env = dict(os.environ, TZ=zone)
        return subprocess.run([KIV, "--cli", path], capture_output=True, env=env, timeout=60)
    finally:
        os.unlink(path)


def check(zone):
    tz = ZoneInfo(zone)
    for _ in range(3):
        before = datetime.now(tz)
        started = time.time()
        out = run_kiv(zone)
        ended = time.time()
        after = datetime.now(tz)
        if before.date() == after.date() and before.utcoffset() == after.utcoffset():
            break
    lines = out.stdout.decode().split("\n")
    if out.returncode != 0 or len(lines) < 3:
        return [f"{zone}: status {out.returncode}: {out.stderr.decode()[-400:]}"]
    first = lines[0].split(" | ")
    failures = []
    want_zone = zone_text(before.utcoffset())
    if first[0] != want_zone:
        failures.append(f"{zone}: now/zone {first[0]}, expected {want_zone}")
    if not (started - 2 <= int(first[1]) <= ended + 2):
        failures.append(f"{zone}: to integer! now {first[1]}, expected about {int(started)}")
    if first[2] != date_text(before.date()):
        failures.append(f"{zone}: now/date {first[2]}, expected {date_text(before.date())}")
    if first[3:] != ["0:00:00", "bad-refines"]:
        failures.append(f"{zone}: now/utc/zone and now/year/month gave {first[3:]}")
    if lines[1] != "true | 0":
        failures.append(f"{zone}: fractions of now/time/precise and now/time: {lines[1]}")
    utc_same = datetime.now(timezone.utc).date() == before.date()
    if lines[2].split(" | ")[1:] != ["true", "true"] or (lines[2].split(" | ")[0] == "true") != utc_same:
        failures.append(f"{zone}: date fields {lines[2]} (UTC date same: {utc_same})")
    return failures


def main():
    missing = [z for z in ZONES if z != "UTC" and not os.path.exists(f"/usr/share/zoneinfo/{z}")]
    for z in missing:
        print(f"skipped {z}: no zone data (install tzdata)")
    failures = []
    for zone in ZONES:
        if zone not in missing:
            failures += check(zone)
    for failure in failures:
        print(failure)
    print(f"{len(ZONES) - len(missing)} zones checked, {len(failures)} disagreements")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
