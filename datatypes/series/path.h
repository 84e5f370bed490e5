#pragma once
// paren! and the four path kinds (path!, lit-path!, set-path!, get-path!): blocks in every respect but
// their meaning to the evaluator and their text forms ((a b), a/b, 'a/b, a/b:, :a/b). They share the block
// layout and nearly all block! actions through inheritance; this module gives what differs.

#include <cstdint>

#include "core/cell.h"

namespace kiv::path {

Cell* make(Cell* result, Cell* spec, uint32_t type);
Cell* to(Cell* result, Cell* spec, uint32_t type);
int32_t form(Cell* path, Cell* buffer, Cell* part, int32_t limit);
int32_t mold(Cell* path, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);
// An empty path! with room for `size` cells.
Cell* make_at(Cell* cell, int32_t size);
// Sets the cell's type to `type` (path!, a path kind or paren!) and pushes a copy on the data stack.
Cell* push(Cell* cell, uint32_t type = TYPE_PATH);
// Registers path!, its kinds and paren! (after block!).
void init();

}  // namespace kiv::path
