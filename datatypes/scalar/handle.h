#pragma once
// handle! (type id 46, child of integer!): an operating-system object held through the handle registry.
//
// Invariants:
// - Cell: {header, kind (0 to 5), registry id, -1}; the id sits where integer! keeps its value. Kind 0 with
//   id 0 is the null handle.
// - handle! has no literal and no make: handles come from the modules that own the objects (files, monitors,
//   windows, fonts, rich texts), which add them to the registry and read them back through `object_of`, so a
//   stale or foreign handle fails with a clear error and never reaches another object.
// - Two handles compare by id alone (as signed 32-bit integers); the kinds are not compared.

#include <cstdint>

#include "core/assert.h"
#include "core/cell.h"
#include "core/handle_registry.h"

namespace kiv::handle {

using Kind = handle_registry::Kind;

// --- values ---------------------------------------------------------------------------------------

inline constexpr Cell make_value(uint32_t id, Kind kind) {
  return Cell{TYPE_HANDLE, static_cast<uint32_t>(kind), id, 0xFFFFFFFF};
}
inline uint32_t id(const Cell& h) {
  KIV_ASSERT(type_of(h) == TYPE_HANDLE);
  return h.data2;
}
inline uint32_t kind(const Cell& h) {
  KIV_ASSERT(type_of(h) == TYPE_HANDLE);
  return h.data1;
}
// Writes the handle into the cell (its other header bits kept).
Cell* make_at(Cell* c, uint32_t id, Kind kind);
// Argument 0 of the current frame becomes the handle (the result of the routines that make one).
Cell* push(uint32_t id, Kind kind);
// A new handle at the tail of a block value (the block cell must stay put: on the stack or rooted).
Cell* make_in(Cell* block, uint32_t id, Kind kind);
Cell* push_new(uint32_t id, Kind kind);
// Pushes the null handle (start-up sets `null-handle` with it).
Cell* push_empty();

// Adds an object to the registry and answers its handle; a full registry raises internal/limit-hit.
Cell register_object(Kind kind, uintptr_t object);
// The object a handle stands for; script/invalid-arg with the value when it is not a handle!, is the null
// handle, or its id is stale or of another kind.
uintptr_t object_of(const Cell& value, Kind kind);

// --- actions --------------------------------------------------------------------------------------

int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);
int32_t compare(Cell* value1, Cell* value2, int32_t op);

// Registers handle! (start-up, after integer!).
void init();

}  // namespace kiv::handle
