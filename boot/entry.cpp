#include "boot/entry.h"

#include <pthread.h>

#include <cfenv>
#include <cstdlib>

#include "console/launch.h"
#include "core/collector.h"
#include "eval/library_code.h"
#include "library/loader.h"
#include "platform/command_line.h"
#include "runtime/fatal.h"
#include "boot/init.h"
#include "runtime/record.h"
#include "runtime/throw.h"

namespace kiv::boot {

namespace {

constexpr size_t big_stack_size = size_t(512) << 20;  // reserved; the kernel commits pages as they are used

void record_stack_bounds() {
  pthread_attr_t attr;
  void* low = nullptr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
  }
  auto l = reinterpret_cast<uintptr_t>(low);
  sys::set_stack_bounds(l, l + size);
}

void start() {
  record_stack_bounds();
  sys::install_fault_handlers();
}

int start_up_and_launch() {
  init();
  // The values the boot payload brings (natives, actions), made from their sources until KIVBIN exists.
  library::load_boot();
  collector::active_q = 1;
  runtime::keep_in_root = 0;
  run_library_stages();
  console::make_front_end();
  // Start-up ends here: from now on the library's functions call what they call now, whatever a script reuses.
  library_code::resolve_calls();
  collector::start_torture_after_start_up();
  return console::launch();
}

}  // namespace

int outermost_region(int (*body)()) {
  try {
    return body();
  } catch (const sys::SystemThrow&) {
    sys::uncaught_throw();
  } catch (...) {
    sys::quit_on_error(sys::fatal_unknown, sys::error_location());
  }
}

void entry() {
  std::fesetround(FE_TONEAREST);
  start();
  sys::quit(outermost_region(start_up_and_launch));
}

int main_on_big_stack(int argc, char** argv) {
  platform::set_command_line(argc, argv);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, big_stack_size);
  pthread_t thread;
  auto run = [](void*) -> void* { entry(); };
  int failed = pthread_create(&thread, &attr, run, nullptr);
  pthread_attr_destroy(&attr);
  if (failed) entry();
  pthread_join(thread, nullptr);
  return 0;
}

}  // namespace kiv::boot
