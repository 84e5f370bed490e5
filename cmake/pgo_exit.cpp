// Linked only into the profile-training program (with -Wl,--wrap=_exit): the runtime ends the process with
// _exit, which skips the exit handlers that write the profile counts, so they are written here first.
#include <unistd.h>

extern "C" {
void __gcov_dump(void);
[[noreturn]] void __real__exit(int status);

[[noreturn]] void __wrap__exit(int status) {
  __gcov_dump();
  __real__exit(status);
}
}
