#pragma once
// Words: a symbol bound to a context slot, in five kinds (word!, set-word!, lit-word!, get-word!,
// refinement!) that share one cell layout and word!'s actions.
//
// Invariants:
// - A word cell is {type 15-19 (20 for issue!), context node (0 for an unbound runtime refinement), symbol
//   id as written, index of its value slot or -1 while unresolved}. Header bit 13 marks an object field
//   that has been assigned (on the words of an object's word list).
// - Words compare case-insensitively by canonical symbol and case-sensitively by symbol id.
// - While `runtime::keep_in_root` is on, the loaders answer a copy in the root block, whose address stays
//   valid for the life of the process; otherwise `load` answers the global word list's own cell (valid
//   until the next allocation) and the other kinds' loaders a retyped copy on the data stack.
// - Word cells passed by address whose index may be written back must not lie in a buffer that moves
//   (see core/context.h).

#include <cstdint>

#include "core/assert.h"
#include "core/cell.h"

namespace kiv::word {

// --- the cell's words (any word kind or issue!) -------------------------------------------------------

constexpr bool any_word_type_q(uint32_t type) { return type >= TYPE_WORD && type <= TYPE_ISSUE; }
// The node of the context the word is bound to (0 for an unbound runtime refinement).
inline Node context(const Cell& w) {
  KIV_ASSERT(any_word_type_q(type_of(w)));
  return node_from(w.data1);
}
inline void set_context(Cell& w, Node ctx) {
  KIV_ASSERT(any_word_type_q(type_of(w)));
  w.data1 = node_index(ctx);
}
// The symbol id as written (letter case kept).
inline Symbol symbol(const Cell& w) {
  KIV_ASSERT(any_word_type_q(type_of(w)));
  return symbol_from(w.data2);
}
inline void set_symbol(Cell& w, Symbol symbol) {
  KIV_ASSERT(any_word_type_q(type_of(w)));
  w.data2 = symbol_index(symbol);
}
// The index of the word's value slot in its context, -1 while unresolved. (The refinements of an argument
// cache hold their refinement number here.)
inline int32_t index(const Cell& w) {
  KIV_ASSERT(any_word_type_q(type_of(w)));
  return static_cast<int32_t>(w.data3);
}
inline void set_index(Cell& w, int32_t index) {
  KIV_ASSERT(any_word_type_q(type_of(w)));
  w.data3 = static_cast<uint32_t>(index);
}
// A word cell of `type` (a word kind or issue!).
constexpr Cell make_value(uint32_t type, Node ctx, Symbol symbol, int32_t index) {
  return Cell{type, node_index(ctx), symbol_index(symbol), static_cast<uint32_t>(index)};
}

// Making words bound to the global context.
Cell* load(const char* text);
Cell* make_at(Symbol symbol, Cell* cell);
Cell* make_in(Symbol symbol, Cell* block);
Cell* make_at_from_text(const char* text, Cell* block);
Cell* push_new(Symbol symbol);
Cell* make_result(Symbol symbol);
Cell* keep_in_root(const Cell& word);
Cell* find_or_add_global(Node ctx, Symbol symbol);

// Reading and writing values.
void set(Cell* word, const Cell& value);
Cell* get_slot(Cell* word);
Cell* get(Cell* word);
Cell* push_value_unchecked(Cell* word);
void check_value(Cell* cell);
Cell* set_from_argument();
Cell* push(const Cell& word);
Cell* from_context_index(Node ctx, uint32_t index);
Cell* push_from_context(Node ctx, uint32_t index);
Cell* push_field(Node ctx, uint32_t index);
Cell* push_spelling(const Cell& word);
Cell* symbol_record(const Cell& word);
// The datatype the lexer gives the word's spelling scanned alone.
uint32_t scan_valid_q(const Cell& word);

// Actions of word! (inherited by the other kinds).
Cell* make(Cell* result, Cell* spec, uint32_t type);
int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);
int32_t compare(Cell* a, Cell* b, int32_t op);
Cell* index_q();
void init();

// What words need from the lexer.
struct Hooks {
  // The type-only scan of a spelling (UTF-8); answers a datatype id.
  uint32_t (*scan_type)(const char* text, uint32_t length) = nullptr;
};
Hooks& hooks();

}  // namespace kiv::word

// The other word kinds (set-word!, lit-word!, get-word!, refinement!): word!'s layout and actions with the type
// changed, each with its own text form.
namespace kiv::word_kind {
// A word of kind `type`, loaded as word::load loads a word!.
Cell* load(const char* text, uint32_t type);
// Pushes a copy of `word` as kind `type`.
Cell* push(const Cell& word, uint32_t type);
// An unbound refinement (context 0) in a new cell of the root block.
Cell* refinement_in_root(const char* text);
// Registers the four kinds (after word!).
void init();
}  // namespace kiv::word_kind

namespace kiv::object {
// The field stores of compiled code (values block, bit 13 on an object's field word).
void set_field_keep(Node ctx, uint32_t index);
Cell* set_field_push_old(Node ctx, uint32_t index);
Cell* set_field_from_result(Node ctx, uint32_t index);
}  // namespace kiv::object
