// The functions of the lazy-loading tests' own libraries (probe.c, gone.c).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Every integer and vector argument register, then one of each kind on the stack; distinct weights make a
// swapped or clobbered argument change the result.
double kiv_probe_arguments(long a, long b, long c, long d, long e, long f, double x0, double x1, double x2,
                           double x3, double x4, double x5, double x6, double x7, long on_stack, double last);
// The sum of `count` doubles, the i-th weighted by i (from 1).
double kiv_probe_sum(int count, ...);
// 3 * value; called first by several threads at once.
long kiv_probe_raced(long value);
// Listed in probe.symbols but defined by no library.
int kiv_probe_absent(void);
// Defined by a library whose soname names no file.
int kiv_probe_gone(void);

#ifdef __cplusplus
}
#endif
