#pragma once
// Registry of outside resources (bitmaps, fonts, text layouts) that values stand for.
//
// Each resource sits in a slot under a kind that names its release function; values refer to the slot by
// index. Marking during a collection sets a slot's mark; the sweep releases every unmarked resource and
// clears the marks of the others. Two lists run through the slots: used (newest first) and free.
// The free list never runs dry: taking its last slot doubles the table first, and indexes stay valid.
// An index outside the table or of a free slot is ignored by every operation that takes one.

#include <cstdint>

namespace kiv::external {

using Release = void (*)(uintptr_t resource);

constexpr uint32_t slot_free = 0x40000000;
constexpr uint32_t slot_marked = 0x80000000;
constexpr int32_t max_kinds = 20;

struct Slot {
  uint32_t header;    // bits 0-7 the kind id, plus the free and mark bits
  uintptr_t data;     // the resource, 0 in a free slot
  int32_t next;       // next slot of the same list, -1 at the end
};

void init();
int32_t register_kind(const char* name, Release release);
int32_t store(uintptr_t resource, int32_t kind);
void set_data(int32_t index, uintptr_t resource);
uintptr_t get_data(int32_t index);
int32_t remove(int32_t index, bool release);
bool mark(int32_t index, uintptr_t resource);
void for_each_of_kind(int32_t kind, void (*fn)(uintptr_t resource));
void release_slot(uint32_t header, uintptr_t resource);
void sweep();

// For tests and diagnosis.
int32_t capacity();
const Slot& slot(int32_t index);

}  // namespace kiv::external
