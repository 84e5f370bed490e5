#include "runtime/os.h"

#include <sys/mman.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>

#include "runtime/stdout.h"
#include "runtime/throw.h"

namespace kiv::os {

void init() { stdout_::init(); }

namespace {

// Freed page blocks kept for reuse: touching pages given back to the system costs far more than keeping a
// few blocks of the sizes the memory manager asks for again and again (its frames come in a handful of sizes).
struct KeptBlock {
  void* address;
  size_t size;
};
constexpr int kept_block_limit = 16;
constexpr size_t kept_bytes_limit = size_t(64) << 20;
KeptBlock kept_blocks[kept_block_limit];
int kept_count = 0;
size_t kept_bytes = 0;

void* take_kept_block(size_t size) {
  for (int i = 0; i < kept_count; ++i) {
    if (kept_blocks[i].size != size) continue;
    void* p = kept_blocks[i].address;
    kept_blocks[i] = kept_blocks[--kept_count];
    kept_bytes -= size;
#if defined(KIV_DEBUG)
    std::memset(p, 0xDB, size);  // nothing may rely on fresh pages being zero
#endif
    return p;
  }
  return nullptr;
}

bool keep_block(void* address, size_t size) {
  if (size == 0 || kept_count == kept_block_limit || kept_bytes + size > kept_bytes_limit) return false;
  // Only what mmap could have handed out is kept; anything else goes to munmap, which reports it.
  if (reinterpret_cast<uintptr_t>(address) % static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)) != 0) return false;
  kept_blocks[kept_count++] = KeptBlock{address, size};
  kept_bytes += size;
  return true;
}

void* map_pages(size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) sys::throw_(sys::code_page_alloc);
  return p;
}

// A block of at least one huge page starts on a huge page's boundary and asks for huge pages: the series
// frames and big series are filled from their start, and touching a fresh 4 KB page at a time costs a fault
// each (over a fifth of the run time of a program that builds a few hundred MB of series). The mapping is
// made a huge page longer, then cut to the aligned block.
constexpr size_t huge_page = size_t(2) << 20;

void* map_huge_aligned(size_t size) {
  auto* raw = static_cast<uint8_t*>(map_pages(size + huge_page));
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  uint8_t* block = raw + (((start + huge_page - 1) & ~(huge_page - 1)) - start);
  if (block > raw) munmap(raw, static_cast<size_t>(block - raw));
  if (uint8_t* after = block + size; after < raw + size + huge_page)
    munmap(after, static_cast<size_t>(raw + size + huge_page - after));
  madvise(block, size, MADV_HUGEPAGE);
  return block;
}

}  // namespace

void* alloc_pages(size_t size) {
  if (void* kept = take_kept_block(size)) return kept;
  if (size >= huge_page && size <= SIZE_MAX - huge_page) return map_huge_aligned(size);
  return map_pages(size);
}

void free_pages(void* address, size_t size) {
  if (keep_block(address, size)) return;
  if (munmap(address, size) != 0) sys::throw_(sys::code_page_release);
}

std::string get_current_dir() {
  std::string buf(256, '\0');
  while (!getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE) return std::string();
    buf.resize(buf.size() * 2);
  }
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

bool set_current_dir(const char* path) { return chdir(path) == 0; }

bool set_env(const char* name, const char* value) { return setenv(name, value, 1) == 0; }

bool get_env(const char* name, std::string& value) {
  const char* v = getenv(name);
  if (!v) return false;
  value = v;
  return true;
}

int32_t sleep_milliseconds(double seconds) {
  double ms = seconds * 1000.0;
  if (!(ms >= 1.0)) ms = 1.0;
  if (ms > 2147483647.0) ms = 2147483647.0;
  return static_cast<int32_t>(ms);
}

void sleep(double seconds) {
  stdout_::flush();
  int32_t ms = sleep_milliseconds(seconds);
  struct timespec ts {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

ClockReading read_clock(bool utc) {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  ClockReading reading{static_cast<int64_t>(ts.tv_sec), static_cast<int32_t>(ts.tv_nsec), 0};
  if (!utc) {
    struct tm tm {};
    time_t second = ts.tv_sec;
    if (localtime_r(&second, &tm)) reading.offset = static_cast<int32_t>(tm.tm_gmtoff);
  }
  return reading;
}

void secure_random(std::span<uint8_t> out) {
  size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw SecureRandomFailure(std::string("secure random source: ") + std::strerror(errno));
    }
    filled += static_cast<size_t>(got);
  }
}

}  // namespace kiv::os
