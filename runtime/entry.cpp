/*
 * Runs entry() on a thread with a 512 MiB stack; entry() exits the process, so the join merely
 * holds the calling thread until then.
 */
#include "runtime/entry.h"

#include <pthread.h>
#include <cstdio>
#include <cstdlib>

namespace kiv::runtime {

namespace {
constexpr size_t big_stack_size = size_t(512) << 20;  // reserved, committed lazily by the kernel
}

[[noreturn]] void entry() {
  std::exit(0);
}

int main_on_big_stack(int argc, char** argv) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, big_stack_size);
  pthread_t thread;
  auto run = [](void*) -> void* { entry(); };
  // If no thread starts, the caller's stack serves.
  if (pthread_create(&thread, &attr, run, nullptr) != 0) entry();
  pthread_join(thread, nullptr);
  return 0;
}

}  // namespace kiv::runtime
