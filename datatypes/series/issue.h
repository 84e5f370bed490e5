#pragma once
// issue!, tag!, email! and ref!: small datatypes whose behaviour is mostly inherited.
//
// Invariants:
// - An issue! cell has the word layout (type 20): context node, symbol id, index. Issues made from text
//   are tied to the global context with index -1. issue! is a child of word!.
// - tag! (44), email! (45) and ref! (50) cells have the string! layout and are children of string!. Their
//   text forms write the text unescaped: <text>, text and @text. ref! has no append.
// - An email's user is its text from the head up to the first "@" (all of it without one), its host the
//   text after that "@". Setting a field changes the email in place; setting the host of an email without
//   "@" appends "@" and the host, so the host stays a host.

#include <cstdint>

#include "core/cell.h"

namespace kiv::issue {

// Sets the cell to the issue of a UTF-8 spelling (interned), tied to the global context, index -1.
Cell* make_at_from_text(Cell* cell, const char* text);
// The same in a new cell at the tail of a block (which must stay put).
Cell* load_in(const char* text, Cell* block);
// While start-up keeps new words in the root block, `load_in` there; otherwise a new cell on the value stack.
Cell* load(const char* text);
// Pushes a copy of a word cell typed issue!.
Cell* push(const Cell& word);

// Actions.
Cell* make(Cell* result, Cell* spec, uint32_t type);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);
int32_t compare(Cell* value1, Cell* value2, int32_t op);

// Registers issue! (after paren!, before url!).
void init();

}  // namespace kiv::issue

namespace kiv::tag {
Cell* push(const Cell& value);
int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);
void init();
}  // namespace kiv::tag

namespace kiv::email {
Cell* push(const Cell& value);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);
// The fields user and host (read: a new string!; set: the email changes in place) and characters by
// integer index, as for strings.
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* container, Cell* previous, int32_t index,
                bool case_, bool get, bool tail, bool notify);
void init();
}  // namespace kiv::email

namespace kiv::ref {
Cell* push(const Cell& value);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);
void init();
}  // namespace kiv::ref
