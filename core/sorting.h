#pragma once
// In-place sorting of fixed-size records: a stable natural merge sort (Powersort merge order) and an
// adaptive quick sort. Both know nothing about values: they move records of a byte size and order
// them only through the caller's comparison callback.
//
// Invariants:
// - A positive callback answer means that record a sorts after record b; any int is accepted.
// - The callback may throw (a language error is a C++ exception). Whatever it does, the array keeps
//   exactly its original records: the engines only exchange records, and a merge interrupted by an
//   exception puts back the records it held in its temporary buffer before the exception goes on.
// - No record outside the given count is ever read or written, even with a callback that is not a
//   consistent order.

#include <cstddef>
#include <cstdint>

#include "core/error_catalog.h"

namespace kiv::sorting {

using Compare = int (*)(const void* a, const void* b, void* arg1, void* arg2);

// Raises a language error by its id (script too-long, internal no-memory). Installed by the runtime; the
// default throws std::runtime_error. If a hook returns, the sort throws anyway.
extern void (*raise_error)(err::Id id);

// Stable sort of `count` records of `size` bytes from `base`.
void merge_sort(void* base, size_t count, size_t size, void* arg1, void* arg2, Compare callback);

// Sort that does not keep the order of equal records; needs no memory.
void quick_sort(void* base, size_t count, size_t size, void* arg1, void* arg2, Compare callback);

// Exchanges two records: 32-bit word by word when `bytewise` is false (size a multiple of 4).
void swap(void* a, void* b, size_t bytes, bool bytewise);

}  // namespace kiv::sorting
