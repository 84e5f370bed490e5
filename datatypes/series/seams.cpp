/*
 * Passes calls from the series code on to dispatch, ownership, symbols, conversions, hashing and
 * the interpreter, mostly with the arguments unchanged. The functions with logic of their own
 * adapt arguments, answer for absent owners or hooks, or choose a conversion by type. The two call
 * hooks are shared state: while both are null, calling a function raises internal not-done.
 */
#include "core/cell_access.h"
#include "core/word.h"
#include "datatypes/series/seams.h"

#include "core/compiled.h"
#include "core/context.h"
#include "core/datatype.h"
#include "core/dispatch.h"
#include "core/error.h"
#include "core/hashing.h"
#include "core/logic.h"
#include "core/memory.h"
#include "core/ownership.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/typeset.h"
#include "core/words.h"
#include "datatypes/series/block.h"
#include "datatypes/series/map.h"
#include "datatypes/series/vector.h"

namespace kiv::seams {

Cell* none_cell() { return &none_value; }

bool typeset_has(const Cell& typeset, uint32_t type) { return typeset::has(typeset, type); }

int32_t compare_direct(Cell* a, Cell* b, int32_t op) { return actions::compare_direct(a, b, op); }
bool compare(Cell* a, Cell* b, int32_t op) { return actions::compare(a, b, op); }

int32_t form_direct(Cell* value, Cell* buffer, Cell* part, int32_t limit) {
  // Dispatch learns only whether a part argument is present; the number to count down travels in
  // limit.
  return actions::form_direct(value, buffer, part != nullptr, limit);
}

int32_t mold_direct(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent) {
  return actions::mold_direct(value, buffer, only, all, flat, part != nullptr, limit, indent);
}

Cell* copy_direct(Cell* value, Cell* result, const CopyRefinements& how) {
  return actions::copy_direct(value, result, how);
}

Cell* find_direct(Cell* series, Cell* value, const FindRefinements& how) {
  return actions::find_direct(series, value, how);
}

bool owned_q(const Cell& series) {
  // A cell without a buffer is answered first, as there are no flags to read.
  if (series::node(series) == no_node) return false;
  return (series::buffer(series)->flags & memory::flag_owned) != 0;
}

void report(Cell* series, Report action, const Cell* value, int32_t index, int32_t count) {
  // The flag is tested first, so a change to an unowned series never reaches the ownership module.
  if (!owned_q(*series)) return;
  ownership::check(*series, action, value, index, count);
}

Cell owner_of(const Cell& series) {
  Cell* owner = ownership::owner_q(series::node(series));
  return owner ? *owner : cell::none();
}

void unbind(Cell* series) { ownership::unbind(series); }
void bind_object(Cell* series, Cell* owner, Cell* word) { ownership::bind_object(series, *owner, *word); }

Symbol canonical(Symbol symbol) { return symbol::resolve(symbol); }

bool is_owned_symbol(Symbol symbol) {
  // Both sides are resolved, so a case variant of the word matches as well, and no_symbol is
  // turned away before any lookup.
  return symbol != no_symbol && symbol::resolve(symbol) == symbol::resolve(words::symbols.owned);
}

// The type test must come first, since the symbol may only be read from a word cell.
bool is_owned_word(const Cell& word) { return any_word(type_of(word)) && is_owned_symbol(word::symbol(word)); }

Cell refinement(Refinement r) {
  const words::RefinementSlots& slots = words::refinements;
  Cell* cell = r == Refinement::part ? slots.part : r == Refinement::skip ? slots.skip : slots.compare;
  // An empty slot gives none, so an error can still be raised with its arguments.
  return cell ? *cell : cell::none();
}

Cell word(const char* spelling) { return word::make_value(TYPE_WORD, no_node, symbol::make(spelling), -1); }

void scan_text(Cell* text, Cell* result) {
  auto scan = compiled::hooks().scan_string_input;
  if (!scan) fire(err::internal_not_done);
  scan(*text, result);
}
void body_block(Cell* value, Cell* result) {
  // Map and object bodies come back as a cell that is copied into result, while the vector code
  // fills result itself.
  switch (type_of(*value)) {
    case TYPE_MAP: *result = *map::reflect(value, words::symbols.body); return;
    case TYPE_VECTOR: vector::to_block(value, result); return;
    case TYPE_OBJECT: *result = *actions::reflect_direct(value, words::symbols.body); return;
    default: fire(err::internal_not_done);
  }
}

void typeset_to_block(Cell* typeset, Cell* result) { typeset::to_block(*typeset, result); }

uint32_t murmur3(const uint8_t* data, size_t length) { return hashing::murmur3(data, static_cast<uint32_t>(length)); }

Call2 call2_hook = nullptr;

Call2 interpreter_call2 = nullptr;

Cell call2(const Cell& function, const Cell& arg1, const Cell& arg2) {
  // An installed hook is asked before the type test, so it also receives values that are not
  // functions.
  if (call2_hook) return call2_hook(function, arg1, arg2);
  if (type_of(function) != TYPE_FUNCTION || !interpreter_call2) fire(err::internal_not_done);
  return interpreter_call2(function, arg1, arg2);
}

}  // namespace kiv::seams
