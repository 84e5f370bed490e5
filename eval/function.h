#pragma once
// function!: functions written in the language, made from a spec block and a body block.
//
// Invariants:
// - A function! cell is {24 | attribute flags, context node, spec node, more node}. The context holds the
//   spec's words in spec order (arguments, refinements, /local and the locals, all as word!); its
//   second cell holds a copy of the function value. Copies of a function share its more block.
// - The more block has 5 cells: {body (a deep copy of the given body, bound to the context) or none!,
//   argument cache, native entry (unset! when interpreted), op copy, object context}. The body is copied
//   as copy/deep copies it (every nested series).
// - A function owns its spec: the given spec is copied from its head, and the argument cache is built
//   when the function is made, so later changes to the caller's block cannot make the call frame and
//   the context disagree.
// - Every spec that reaches `create` from the language has been through `validate_spec`.

#include <cstdint>

#include "core/cell.h"

namespace kiv::function {

// Spec attribute flags in the header.
enum : uint32_t { flag_no_trace = 0x200, flag_trace = 0x400 };

enum MoreCell : uint32_t { more_body = 0, more_cache = 1, more_entry = 2, more_op = 3, more_object = 4, more_count = 5 };

// Makes a function! on top of the value stack; answers its context. `context` 0 makes one from the spec
// (and binds the body to it); `native_entry` and `object_context` 0 leave those more-block cells unset!.
Node create(const Cell& spec, const Cell& body, Node context, int32_t native_entry, Node object_context, uint32_t flags);

// `make function! [spec body]`.
Cell* make(Cell* proto, Cell* spec, uint32_t type);

// Checks a spec block from its head; answers the attribute flags. Raises bad-func-def, dup-vars or
// invalid-type-spec.
uint32_t validate_spec(const Cell& spec);
// The flags of an attribute block, or -1 when an element is not a word.
int32_t spec_attributes(const Cell& block);
void check_type_block(const Cell& block);
void check_duplicates(const Cell& spec);
[[noreturn]] void raise_spec_error(const Cell& spec);

// The automatic locals of `function`: adds the set-words of the body (and the words of foreach,
// remove-each and repeat) to the spec `*spec` (a block that stays put, changed in place) after /local, and
// drops an /extern section. Answers the node of the block of collected words.
Node collect_locals(Cell* spec, const Cell& body);
// The position of a word with the symbol of `word` (letter case aside) in the block, or -1.
int32_t spec_find_word(const Cell& block, const Cell& word);

// Actions.
Cell* reflect(Cell* value, Symbol field_symbol);
int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);
int32_t compare(Cell* value1, Cell* value2, int32_t op);

// The cell of a function's or routine's more block.
Cell more_cell(const Cell& callable, uint32_t index);

// Registers function! (type 24, parent context!).
void init();

}  // namespace kiv::function
