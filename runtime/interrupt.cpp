/*
 * Clears the halt flag before calling the installed handler, which may throw and so not return
 * here.
 */
#include "runtime/interrupt.h"

namespace kiv::sys {

volatile std::sig_atomic_t halt_requested = 0;

namespace {
void (*halt_handler)() = nullptr;
}

void set_halt_handler(void (*handler)()) { halt_handler = handler; }

void take_halt() {
  halt_requested = 0;
  if (halt_handler) halt_handler();
}

}  // namespace kiv::sys
