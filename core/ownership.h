#pragma once
// Ownership: which object owns a series held (directly or through nested blocks and plain objects) in one
// of its fields, so that in-place changes of the series report to the object's on-deep-change*.
//
// Invariants:
// - Records live in the owner table, an address-keyed table (kind 4) keyed by the owned series' node, with
//   three value cells: the owned value, the owner object, the field word.
// - A series has an entry exactly when its buffer carries the owned flag (an image! value: its cell flag);
//   a series already owned keeps its first owner.
// - The table holds its entries strongly: an owned series and its owner stay alive until unbound.
// - Recursive binding and unbinding use the cycle guard, so cyclic data terminates.

#include <cstdint>

#include "core/cell.h"

namespace kiv::ownership {

constexpr uint32_t initial_size = 1000;
// The cell flag of an owned image! value.
constexpr uint32_t image_owned = 0x00010000;

void init();
Node table();

void bind(Cell* value, const Cell& owner, const Cell& word);
void bind_object(Cell* value, const Cell& owner, const Cell& word);
void unbind(Cell* value);
void unbind_range(const Cell& block, uint32_t index, uint32_t count);
// The owner object cell of an owned series' node, or null.
Cell* owner_q(Node key);
// The action words a change reports to the owner's on-deep-change*; most come in pairs, before and after.
enum class Report : uint8_t {
  append, appended, insert, inserted, change, changed, clear, cleared, move, moved, poke, poked, put, put_ed,
  remove, removed, reverse, reversed, sort, sorted, swap, swaped, take, taken, trim, trimmed, random, randomized,
  set_path, uppercase, lowercase,
};
// The word cell of a report's action (null before the words exist).
Cell* report_word(Report action);

// Reports a change of `value` to its owner: 1 when a handler was called, else 0.
int32_t check(const Cell& value, Report action, const Cell* new_value, int32_t index, int32_t count);

// The collector's sweep of the owner table.
void sweep();

struct Hooks {
  // object/fire-on-deep-change: calls the owner's on-deep-change* (new_value null: none).
  void (*fire_on_deep_change)(Cell* owner, Cell* word, Cell* target, Cell* action, Cell* new_value, int32_t index,
                              int32_t count) = nullptr;
};
Hooks& hooks();

}  // namespace kiv::ownership
