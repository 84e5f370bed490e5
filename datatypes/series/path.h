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
// Sets the cell's type to path! and pushes a copy on the data stack.
Cell* push(Cell* cell);
void init();

}  // namespace kiv::path

namespace kiv::lit_path {
int32_t mold(Cell* path, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);
Cell* push(Cell* cell);
void init();
}  // namespace kiv::lit_path

namespace kiv::set_path {
int32_t mold(Cell* path, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);
Cell* push(Cell* cell);
void init();
}  // namespace kiv::set_path

namespace kiv::get_path {
int32_t mold(Cell* path, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);
Cell* push(Cell* cell);
void init();
}  // namespace kiv::get_path

namespace kiv::paren {
int32_t mold(Cell* paren, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);
Cell* push(Cell* cell);
void init();
}  // namespace kiv::paren
