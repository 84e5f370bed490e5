// Process entry: hands control to the runtime's entry on a thread with a large stack.
#include "runtime/entry.h"

int main(int argc, char** argv) { return kiv::runtime::main_on_big_stack(argc, argv); }
