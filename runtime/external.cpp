/*
 * Keeps resources in one growable table whose `next` fields thread each slot into either the used
 * or the free list. store() moves a slot from free to used; remove() and sweep() move it back. A
 * collection marks what is still reachable with mark(), then calls sweep(). init() must run first,
 * since store() takes its first slot from the list built there.
 */
#include "runtime/external.h"

#include <cstring>

#include "runtime/heap.h"

namespace kiv::external {

namespace {

struct Kind {
  const char* name;
  Release release;
};

Kind* kinds = nullptr;
int32_t kind_count = 0;
Slot* slots = nullptr;
int32_t slot_capacity = 0;
int32_t used_head = -1;
int32_t free_head = -1;

// Frees slots from..to-1, each leading to the one after it and the last to tail_next: with 0,
// 1000, -1, slot 0 leads to 1 and slot 999 ends the list.
void thread_free(int32_t from, int32_t to, int32_t tail_next) {
  for (int32_t i = from; i < to; ++i) slots[i] = Slot{slot_free, 0, i + 1 < to ? i + 1 : tail_next};
}

// The table may move here, so a Slot pointer or reference taken before a store() must not be used
// after it.
void grow() {
  int32_t old = slot_capacity;
  slots = static_cast<Slot*>(sys::reallocate(slots, sizeof(Slot) * static_cast<size_t>(old) * 2));
  slot_capacity = old * 2;
  thread_free(old, slot_capacity, -1);
}

// A slot that holds a resource. Values carry slot indexes, so an index from a stale or forged value must
// not reach outside the table or touch a slot that is already free.
Slot* used_slot(int32_t index) {
  if (index < 0 || index >= slot_capacity) return nullptr;
  Slot* s = &slots[index];
  return (s->header & slot_free) ? nullptr : s;
}

}  // namespace

void init() {
  kinds = sys::allocate_array<Kind>(max_kinds);
  kind_count = 0;
  slot_capacity = 1000;
  slots = static_cast<Slot*>(sys::allocate(sizeof(Slot) * static_cast<size_t>(slot_capacity)));
  thread_free(0, slot_capacity, -1);
  free_head = 0;
  used_head = -1;
}

// Kind ids are one-based: the first kind sits in kinds[0] and gets id 1. A full table answers -1.
// Only the pointer `name` is kept, not a copy of its text.
int32_t register_kind(const char* name, Release release) {
  if (kind_count >= max_kinds) return -1;
  kinds[kind_count++] = Kind{name, release};
  return kind_count;
}

int32_t store(uintptr_t resource, int32_t kind) {
  int32_t index = free_head;
  if (slots[index].next == -1) {
    // Taking the last free slot: double first, so the free list never runs dry.
    int32_t first_new = slot_capacity;
    // If slot 999 is the last free one of 1000, slots 1000 to 1999 are chained and 999 then leads
    // to 1000.
    grow();
    slots[index].next = first_new;
  }
  free_head = slots[index].next;
  slots[index] = Slot{static_cast<uint32_t>(kind) & 0xFF, resource, used_head};
  used_head = index;
  return index;
}

void set_data(int32_t index, uintptr_t resource) {
  Slot* s = used_slot(index);
  if (!s) return;
  uintptr_t old = s->data;
  s->data = resource;
  // Setting the resource already held releases nothing, as the slot goes on using it.
  if (old != resource) release_slot(s->header, old);
}

uintptr_t get_data(int32_t index) {
  Slot* s = used_slot(index);
  return s ? s->data : 0;
}

int32_t remove(int32_t index, bool release) {
  if (!used_slot(index)) return -1;  // removing twice must not thread the slot into the free list twice
  Slot& s = slots[index];
  if (release) release_slot(s.header, s.data);
  if (used_head == index) {
    used_head = s.next;
  } else {
    for (int32_t i = used_head; i != -1; i = slots[i].next) {
      if (slots[i].next == index) {
        slots[i].next = s.next;
        break;
      }
    }
  }
  s = Slot{slot_free, 0, free_head};
  free_head = index;
  return -1;
}

bool mark(int32_t index, uintptr_t resource) {
  Slot* s = used_slot(index);
  if (!s) return false;
  // A nonzero resource replaces the stored one without releasing it, even in a slot already
  // marked.
  if (resource) s->data = resource;
  if (s->header & slot_marked) return false;
  s->header |= slot_marked;
  return true;
}

void for_each_of_kind(int32_t kind, void (*fn)(uintptr_t resource)) {
  for (int32_t i = used_head; i != -1; i = slots[i].next)
    if (static_cast<int32_t>(slots[i].header & 0xFF) == kind) fn(slots[i].data);
}

void release_slot(uint32_t header, uintptr_t resource) {
  int32_t kind = static_cast<int32_t>(header & 0xFF);
  if (kind > 0 && kind <= kind_count && kinds[kind - 1].release) kinds[kind - 1].release(resource);
}

void sweep() {
  int32_t last_kept = -1;
  int32_t i = used_head;
  while (i != -1) {
    Slot& s = slots[i];
    // Read before the slot joins the free list, which overwrites `next`.
    int32_t next = s.next;
    if (s.header & slot_marked) {
      s.header &= ~slot_marked;
      last_kept = i;
    } else {
      release_slot(s.header, s.data);
      if (last_kept == -1)
        used_head = next;
      else
        slots[last_kept].next = next;
      s = Slot{slot_free, 0, free_head};
      free_head = i;
    }
    i = next;
  }
}

int32_t capacity() { return slot_capacity; }
const Slot& slot(int32_t index) { return slots[index]; }

}  // namespace kiv::external
