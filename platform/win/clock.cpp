#include "platform/win/clock.h"

#include <time.h>

#include <atomic>

namespace kiv::win {

namespace {

constexpr uint64_t ns_per_ms = 1000000;

std::atomic<bool> virtual_on{false};
std::atomic<uint64_t> virtual_ns{0};

uint64_t read_clock(clockid_t id) {
  timespec t{};
  clock_gettime(id, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// The real clock's origin, taken together on both clocks so local time moves with the tick count.
struct Origin {
  uint64_t monotonic = read_clock(CLOCK_MONOTONIC);
  uint64_t realtime = read_clock(CLOCK_REALTIME);
};

const Origin& origin() {
  static const Origin o;
  return o;
}

// 2024-01-15 10:00:00 as seconds of the epoch, read as a local wall-clock time with no zone.
constexpr int64_t virtual_start_seconds = 1705312800;

SYSTEMTIME system_time_of(const tm& t, uint64_t ms) {
  SYSTEMTIME s;
  s.wYear = static_cast<WORD>(t.tm_year + 1900);
  s.wMonth = static_cast<WORD>(t.tm_mon + 1);
  s.wDayOfWeek = static_cast<WORD>(t.tm_wday);
  s.wDay = static_cast<WORD>(t.tm_mday);
  s.wHour = static_cast<WORD>(t.tm_hour);
  s.wMinute = static_cast<WORD>(t.tm_min);
  s.wSecond = static_cast<WORD>(t.tm_sec);
  s.wMilliseconds = static_cast<WORD>(ms);
  return s;
}

}  // namespace

uint64_t clock_ns() {
  if (virtual_on.load(std::memory_order_acquire)) return virtual_ns.load(std::memory_order_acquire);
  return read_clock(CLOCK_MONOTONIC) - origin().monotonic;
}

DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }
uint64_t GetTickCount64() { return clock_ns() / ns_per_ms; }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) return FALSE;
  count->QuadPart = static_cast<int64_t>(clock_ns() / 100);
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) return FALSE;
  frequency->QuadPart = 10000000;
  return TRUE;
}

void GetLocalTime(SYSTEMTIME* out) {
  if (!out) return;
  const uint64_t elapsed = clock_ns();
  tm t{};
  if (virtual_on.load(std::memory_order_acquire)) {
    const time_t seconds = static_cast<time_t>(virtual_start_seconds + static_cast<int64_t>(elapsed / 1000000000u));
    gmtime_r(&seconds, &t);
    *out = system_time_of(t, elapsed / ns_per_ms % 1000);
    return;
  }
  const uint64_t now = origin().realtime + elapsed;
  const time_t seconds = static_cast<time_t>(now / 1000000000u);
  localtime_r(&seconds, &t);
  *out = system_time_of(t, now / ns_per_ms % 1000);
}

void use_virtual_clock(bool on) {
  origin();
  virtual_ns.store(0, std::memory_order_release);
  virtual_on.store(on, std::memory_order_release);
}

bool virtual_clock_in_use() { return virtual_on.load(std::memory_order_acquire); }

void advance_virtual_clock(uint64_t ms) { virtual_ns.fetch_add(ms * ns_per_ms, std::memory_order_acq_rel); }

void jump_virtual_clock_to(uint64_t ns) {
  uint64_t now = virtual_ns.load(std::memory_order_acquire);
  while (now < ns && !virtual_ns.compare_exchange_weak(now, ns, std::memory_order_acq_rel)) {
  }
}

}  // namespace kiv::win
