// Runs a Kiv script with system/options/money-digits set, for the money! text oracle, until the system
// object exists to set it from a script.
//   kiv_money_digits DIGITS SCRIPT
// DIGITS is an integer or "none". The script runs as `kiv --cli SCRIPT` would run it.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boot/entry.h"
#include "core/cell.h"
#include "datatypes/scalar/money.h"

namespace {

kiv::Cell option = kiv::cell::none();

kiv::Cell read_option() { return option; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kiv_money_digits DIGITS|none SCRIPT\n");
    return 2;
  }
  if (std::strcmp(argv[1], "none") != 0) option = kiv::cell::integer(std::atoi(argv[1]));
  kiv::money::set_digits_option_reader(read_option);
  char cli[] = "--cli";
  char* args[] = {argv[0], cli, argv[2], nullptr};
  return kiv::boot::main_on_big_stack(3, args);
}
