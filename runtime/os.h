#pragma once
// Thin wrappers over the POSIX calls the runtime needs outside the datatypes: pages for the memory
// manager, the current folder, environment variables, sleeping, the clock and the secure random source.
//
// Only the page operations report failure (by system throw); the others hand the result back unchanged.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace kiv::os {

void init();

// Read-write pages, never executable. Failure throws code 0x7FFFFFF7 (release: 0x7FFFFFF6). A few freed
// blocks are kept and handed out again for a request of the same size, so pages need not be zero.
void* alloc_pages(size_t size);
void free_pages(void* address, size_t size);

// The current folder as UTF-8 (no trailing slash except for the root).
std::string get_current_dir();
bool set_current_dir(const char* path);
bool set_env(const char* name, const char* value);
// Answers false when the variable does not exist.
bool get_env(const char* name, std::string& value);

// Sleeps at least one millisecond.
void sleep(double seconds);
int32_t sleep_milliseconds(double seconds);

// One reading of the real-time clock, with the offset of the local zone in force at that second (daylight
// saving included). Everything `now` answers comes from one reading, so its date and time of day cannot
// belong to two different seconds.
struct ClockReading {
  int64_t seconds;      // since 1970-01-01T00:00:00 UTC
  int32_t nanoseconds;  // within that second
  int32_t offset;       // seconds east of UTC; 0 when read as UTC
};
ClockReading read_clock(bool utc);

// The kernel's cryptographic random source failed; what() names the cause.
struct SecureRandomFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Fills `out` from the kernel's cryptographic random source, entirely or not at all (it throws
// SecureRandomFailure instead of handing back partial bytes).
void secure_random(std::span<uint8_t> out);

}  // namespace kiv::os
