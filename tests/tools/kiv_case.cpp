// Prints every code point that case folding changes: "CP UPPER LOWER" in hex, one per line.
#include <cstdio>

#include "core/case_folding.h"

int main() {
  for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    uint32_t upper = kiv::case_folding::change_char(cp, true);
    uint32_t lower = kiv::case_folding::change_char(cp, false);
    if (upper != cp || lower != cp) std::printf("%x %x %x\n", cp, upper, lower);
  }
  return 0;
}
