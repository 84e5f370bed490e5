// Linked under a soname no library file has, so opening it fails.
#include "probe.h"

int kiv_probe_gone(void) { return 1; }
