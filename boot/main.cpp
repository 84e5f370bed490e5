// Process entry: hands control to the runtime's entry on a thread with a large stack.
#include "boot/entry.h"

int main(int argc, char** argv) { return kiv::boot::main_on_big_stack(argc, argv); }
