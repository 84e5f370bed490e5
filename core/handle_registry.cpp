#include "core/handle_registry.h"

#include <vector>

namespace kiv::handle_registry {

namespace {

struct Entry {
  uintptr_t object = 0;
  uint32_t generation = 0;  // of the current or the last object; 0 while the slot was never used
  Kind kind = Kind::null;   // null while the slot is free
};

// Slot 0 stands for the null id and is never handed out.
std::vector<Entry> entries(1);
std::vector<uint32_t> free_slots;
uint32_t live = 0;

uint32_t slot_of(uint32_t id) { return id & slot_mask; }
uint32_t generation_of(uint32_t id) { return id >> slot_bits; }
uint32_t make_id(uint32_t slot, uint32_t generation) { return generation << slot_bits | slot; }

}  // namespace

std::string_view kind_name(uint32_t kind) {
  static constexpr std::string_view names[kind_count] = {"", "fd", "monitor", "window", "font", "rich-text", "port-actor"};
  return kind < kind_count ? names[kind] : std::string_view{};
}

uint32_t add(Kind kind, uintptr_t object) {
  if (kind == Kind::null || static_cast<uint32_t>(kind) >= kind_count) return 0;
  uint32_t slot;
  if (!free_slots.empty()) {
    slot = free_slots.back();
    free_slots.pop_back();
  } else if (entries.size() <= slot_mask) {
    slot = static_cast<uint32_t>(entries.size());
    entries.emplace_back();
  } else {
    return 0;
  }
  Entry& e = entries[slot];
  e.generation += 1;
  e.kind = kind;
  e.object = object;
  ++live;
  return make_id(slot, e.generation);
}

Lookup find(uint32_t id, Kind kind, uintptr_t& object) {
  if (id == 0) return Lookup::null_id;
  uint32_t slot = slot_of(id);
  if (slot == 0 || slot >= entries.size()) return Lookup::stale;
  const Entry& e = entries[slot];
  if (e.kind == Kind::null || e.generation != generation_of(id)) return Lookup::stale;
  if (e.kind != kind) return Lookup::wrong_kind;
  object = e.object;
  return Lookup::found;
}

bool remove(uint32_t id, Kind kind) {
  uintptr_t object;
  if (find(id, kind, object) != Lookup::found) return false;
  Entry& e = entries[slot_of(id)];
  e.kind = Kind::null;
  e.object = 0;
  --live;
  // A slot at its last generation is retired: reusing it would bring back ids already given out.
  if (e.generation < max_generation) free_slots.push_back(slot_of(id));
  return true;
}

uint32_t live_count() { return live; }

}  // namespace kiv::handle_registry
