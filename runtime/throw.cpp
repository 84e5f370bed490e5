/*
 * Keeps the pending throw code in the shared runtime record and raises it.
 */
#include "runtime/throw.h"

#include "runtime/record.h"

namespace kiv::sys {

uint32_t thrown_code() { return runtime_record().thrown_code; }

void set_thrown_code(uint32_t code) { runtime_record().thrown_code = code; }

void throw_(uint32_t code) {
  set_thrown_code(code);
  // Zero has been stored by now, clearing any earlier code.
  if (code == 0) return;
  throw SystemThrow{code};
}

}  // namespace kiv::sys
