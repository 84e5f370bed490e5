#pragma once
// The system heap: memory that the collector does not manage (registries, tables, fixed series).
//
// Every live block sits on one doubly linked list in allocation order, so the whole heap can be freed at
// once when the process quits. A failed allocation is fatal error 94 ("out of memory").

#include <cstddef>
#include <cstdint>

namespace kiv {

// Header in front of every block; 32 bytes keep the data 16-byte aligned on 64-bit Linux.
struct HeapBlock {
  HeapBlock* previous;
  HeapBlock* next;
  size_t asked;
  size_t reserved;
};
static_assert(sizeof(HeapBlock) == 32);

namespace sys {

void* allocate(size_t size);
void* allocate_zeroed(size_t size);
// Null address: allocates. Size 0: frees and answers null. Keeps the block's place in the list.
void* reallocate(void* address, size_t size);
// An address that is not a live block (null included) is ignored.
void free(void* address);
void free_all();
// Prints the list of blocks with their asked and real sizes.
void dump_heap();

// Typed helpers for arrays on the system heap.
template <typename T>
T* allocate_array(size_t count) {
  // An overflowing count asks for more than any heap holds.
  size_t size = count > SIZE_MAX / sizeof(T) ? SIZE_MAX : count * sizeof(T);
  return static_cast<T*>(allocate_zeroed(size));
}

}  // namespace sys
}  // namespace kiv
