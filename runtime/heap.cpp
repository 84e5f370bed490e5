#include "runtime/heap.h"

#include <cstdlib>

#include "runtime/fatal.h"
#include "runtime/print.h"
#include "runtime/record.h"

namespace kiv::sys {

namespace {

HeapBlock* block_of(void* address) { return reinterpret_cast<HeapBlock*>(static_cast<char*>(address) - sizeof(HeapBlock)); }

void* data_of(HeapBlock* block) { return reinterpret_cast<char*>(block) + sizeof(HeapBlock); }

// The live block whose data starts at `address`, or null. Compares data addresses, so that a foreign
// address is never turned into a header pointer.
HeapBlock* live_block(const void* address) {
  for (HeapBlock* b = runtime_record().heap_head; b; b = b->next)
    if (data_of(b) == address) return b;
  return nullptr;
}

// A size whose block would not fit in the address space is as fatal as a refused one.
size_t block_size(size_t asked) {
  if (asked > SIZE_MAX - sizeof(HeapBlock)) quit_on_error(fatal_out_of_memory, error_location());
  return asked + sizeof(HeapBlock);
}

void append_block(HeapBlock* block) {
  RuntimeRecord& r = runtime_record();
  block->next = nullptr;
  block->previous = r.heap_tail;
  if (r.heap_tail)
    r.heap_tail->next = block;
  else
    r.heap_head = block;
  r.heap_tail = block;
}

void unlink_block(HeapBlock* block) {
  RuntimeRecord& r = runtime_record();
  if (block->previous)
    block->previous->next = block->next;
  else
    r.heap_head = block->next;
  if (block->next)
    block->next->previous = block->previous;
  else
    r.heap_tail = block->previous;
}

// Links a fresh block from malloc or calloc into the heap list and answers its data.
void* track_new_block(HeapBlock* block, size_t size) {
  if (!block) quit_on_error(fatal_out_of_memory, error_location());
  block->asked = size;
  block->reserved = 0;
  append_block(block);
  return data_of(block);
}

}  // namespace

void* allocate(size_t size) { return track_new_block(static_cast<HeapBlock*>(std::malloc(block_size(size))), size); }

// calloc knows when its memory is fresh from the system (already zero): big tables then cost no writes and
// their untouched pages are never faulted in.
void* allocate_zeroed(size_t size) {
  return track_new_block(static_cast<HeapBlock*>(std::calloc(1, block_size(size))), size);
}

void* reallocate(void* address, size_t size) {
  if (!address) return allocate(size);
  if (size == 0) {
    free(address);
    return nullptr;
  }
  HeapBlock* old_block = block_of(address);
  HeapBlock* previous = old_block->previous;
  HeapBlock* next = old_block->next;
  auto* block = static_cast<HeapBlock*>(std::realloc(old_block, block_size(size)));
  if (!block) quit_on_error(fatal_out_of_memory, error_location());
  block->asked = size;
  RuntimeRecord& r = runtime_record();
  if (next)
    next->previous = block;
  else
    r.heap_tail = block;
  if (previous)
    previous->next = block;
  else
    r.heap_head = block;
  return data_of(block);
}

void free(void* address) {
  HeapBlock* block = live_block(address);
  if (!block) return;
  unlink_block(block);
  std::free(block);
}

void free_all() {
  RuntimeRecord& r = runtime_record();
  HeapBlock* b = r.heap_head;
  while (b) {
    HeapBlock* next = b->next;
    std::free(b);
    b = next;
  }
  r.heap_head = r.heap_tail = nullptr;
}

void dump_heap() {
  print_line({"-- Heap-allocations --"});
  print_line({"Asked   Real"});
  size_t sum = 0;
  for (HeapBlock* b = runtime_record().heap_head; b; b = b->next) {
    size_t real = b->asked + sizeof(HeapBlock);
    sum += real;
    print_line({PrintArg::size(b->asked), PrintArg('\t'), PrintArg::size(real)});
  }
  print_line({"-- Sum: ", PrintArg::size(sum), " --"});
}

}  // namespace kiv::sys
