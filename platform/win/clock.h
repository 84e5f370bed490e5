#pragma once
// The layer's one clock: GetTickCount, message times, QueryPerformanceCounter and GetLocalTime all read it,
// so that they agree with each other. It runs on CLOCK_MONOTONIC, or, for tests, on a virtual clock that
// moves only when advanced (or when a waiting GetMessageW jumps it to the next due timer). The virtual
// local time starts at 2024-01-15 10:00:00. Every call here may be made from any thread.

#include <cstdint>

#include "platform/win/types.h"

namespace kiv::win {

struct SYSTEMTIME {
  WORD wYear = 0, wMonth = 0, wDayOfWeek = 0, wDay = 0, wHour = 0, wMinute = 0, wSecond = 0, wMilliseconds = 0;
};

struct LARGE_INTEGER {
  int64_t QuadPart = 0;
};

DWORD GetTickCount();
uint64_t GetTickCount64();
// The counter runs at 10 MHz, as it does on current Windows.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
void GetLocalTime(SYSTEMTIME* time);

// Nanoseconds since the clock's origin.
uint64_t clock_ns();

// Tests: switch to a virtual clock started afresh at its origin (or back to the real one), and move it on.
void use_virtual_clock(bool on);
bool virtual_clock_in_use();
void advance_virtual_clock(uint64_t ms);
// A waiting GetMessageW under the virtual clock moves it on to the next due time.
void jump_virtual_clock_to(uint64_t ns);

}  // namespace kiv::win
