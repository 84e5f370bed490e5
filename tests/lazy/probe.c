// A library the lazy-loading tests open on first use: each function shows whether a call through a trampoline
// reached it with every argument where the caller put it.
#include "probe.h"

#include <stdarg.h>

double kiv_probe_arguments(long a, long b, long c, long d, long e, long f, double x0, double x1, double x2,
                           double x3, double x4, double x5, double x6, double x7, long on_stack, double last) {
  return a + 2 * b + 4 * c + 8 * d + 16 * e + 32 * f + 64 * x0 + 128 * x1 + 256 * x2 + 512 * x3 + 1024 * x4 +
         2048 * x5 + 4096 * x6 + 8192 * x7 + 16384 * on_stack + 32768 * last;
}

// A variadic callee saves its vector argument registers only if al says the caller passed some.
double kiv_probe_sum(int count, ...) {
  va_list arguments;
  va_start(arguments, count);
  double sum = 0;
  for (int i = 0; i < count; ++i) sum += va_arg(arguments, double) * (i + 1);
  va_end(arguments);
  return sum;
}

long kiv_probe_raced(long value) { return value * 3; }
