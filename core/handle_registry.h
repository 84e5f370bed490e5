#pragma once
// The registry of operating-system objects that handle! values stand for: file descriptors, monitors,
// windows, fonts, rich texts and native port actors. A handle! holds an id, never an address; the object is
// found here.
//
// Invariants:
// - An id is {generation (bits 20-31), slot (bits 0-19)}. Slot 0 is never used, so id 0 is the null handle
//   and no object has it.
// - A lookup answers an object only for the id it was added under and only under its own kind: an id whose
//   object was removed (its slot free, or reused under a later generation) or an id of another kind finds
//   nothing.
// - Generations start at 1 and grow with each reuse of a slot; a slot whose generation would wrap is retired
//   instead of reused, so an id never comes to name a second object.
// - Nothing here raises: callers turn a failed lookup into the language's error.

#include <cstdint>
#include <string_view>

namespace kiv::handle_registry {

enum class Kind : uint32_t { null = 0, fd = 1, monitor = 2, window = 3, font = 4, rich_text = 5, port_actor = 6 };
inline constexpr uint32_t kind_count = 7;

constexpr uint32_t slot_bits = 20;
constexpr uint32_t slot_mask = (1u << slot_bits) - 1;
constexpr uint32_t max_generation = 0xFFF;

// The name mold/all writes for a kind: "fd", "monitor", "window", "font", "rich-text", "port-actor"; empty for null and
// any number outside the kinds.
std::string_view kind_name(uint32_t kind);

// Adds an object under a kind other than null; answers its id, or 0 when every slot is taken.
uint32_t add(Kind kind, uintptr_t object);

enum class Lookup { found, null_id, stale, wrong_kind };
// The object of an id, when it is live and of that kind.
Lookup find(uint32_t id, Kind kind, uintptr_t& object);
// Removes the object of an id of that kind; false when the id names no such live object.
bool remove(uint32_t id, Kind kind);

// Live objects, for tests and diagnosis.
uint32_t live_count();

}  // namespace kiv::handle_registry
