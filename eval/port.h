#pragma once
// port!: an object that stands for an external resource reached through a scheme. The datatype knows no
// resource: make port! builds the port from a spec and the registry `system/schemes`, and every series or I/O
// action applied to a port is handed to the scheme's actor.
//
// Invariants:
// - A port cell has the object! layout with type 48 and class id 2 (every port shares it). Its fields come
//   from `system/standard/port`: spec, scheme, actor, awake, state, data, extra.
// - An actor is an object whose functions are named after the actions, or a handle! of kind port-actor naming
//   a NativeActor table. An object actor's function is called in a frame named by the action word with the
//   port, the action's arguments in spec order, and for each refinement a logic! followed by its argument (or
//   none). A native actor's entry receives exactly what the port's own implementation of the slot receives.
// - read and write are built from open, copy (insert first for write) and close; an actor never sees them.

#include <array>
#include <cstdint>

#include "core/cell.h"

namespace kiv::port {

constexpr uint32_t class_id = 2;
constexpr uint32_t first_actor_slot = 25;
constexpr uint32_t native_slot_count = 38;  // slots 25..62

// The native implementations of action slots 25..62 (entry s - 25), each with the signature that
// core/datatype.h gives its slot; null where the actor does not support the action.
struct NativeActor {
  std::array<void*, native_slot_count> entries{};
};

// A handle! that stands for the table (which must outlive every port made with it).
Cell make_native_actor(const NativeActor* table);

// url/to-port: a port made from what `parse-url` answers for the url, opened with the five open arguments
// when `open_it` is set. A url that does not parse raises script invalid-arg with the url.
Cell* from_url(Cell* url, bool new_, bool read, bool write, bool seek, Cell* allow, bool open_it);

// Registers port! (after object!) and installs url!'s bridge to ports.
void init();

}  // namespace kiv::port
