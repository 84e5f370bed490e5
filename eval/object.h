#pragma once
// object!: contexts with an identity, made from prototypes and spec blocks, read and written through paths,
// with change hooks (`on-change*` when a field is set, `on-deep-change*` when a series a field holds changes
// in place).
//
// Invariants:
// - An object! cell is {object!, context node, class id, hook record node or 0}. The context is of kind
//   object; its owner cell (the context's second cell) holds a copy of the object cell, written again by
//   every operation that makes an object or changes its hook record.
// - Field i is word i and value i of the context. A word's header bit `context::word_changed` marks a field
//   assigned by `set obj ...`; reflect lists such words and modify clears them.
// - Class ids: error! is 1, port! 2; objects made at run time take ids from a counter that starts at
//   1000000 and is incremented before use. A copy keeps its source's id; `make` keeps the prototype's only
//   when the spec adds no word.
// - The hook record is two pair! cells: cell 0 for on-change*, cell 1 for on-deep-change*. In each, data2 is
//   (field index << 16) | the number of cells a call adds after the handler's arguments (refinements and
//   locals), data3 the handler's spec node when that count was taken. Index 0xFFFF: no such handler. The
//   record is built when an object is finished (never while its spec runs); each call takes the count from
//   the handler it finds, so a replaced handler gets a frame of its own shape.
// - Path access caches a field's binding in the path element itself, so a walked path finds the field
//   again without searching the word list.

#include <cstdint>

#include "core/cell.h"
#include "core/cell_access.h"
#include "core/datatype.h"

namespace kiv::object {

constexpr uint32_t first_class_id = 1000000;
constexpr uint32_t no_handler = 0xFFFF;

inline uint32_t class_id(const Cell& o) { return o.data2; }
inline void set_class_id(Cell& o, uint32_t id) { o.data2 = id; }
inline Node hook_record(const Cell& o) { return node_from(o.data3); }
inline void set_hook_record(Cell& o, Node record) { o.data3 = node_index(record); }

// --- values and fields (eval/object.cpp) ---------------------------------------------------------------

uint32_t next_class_id();
// A new object with room for `n` fields, class id 0 and no hooks, written into `*result` (a cell that
// stays put).
Cell* make_at(Cell* result, uint32_t n);
// Writes the object cell into its context's owner cell.
void refresh_self(const Cell& object);
uint32_t field_count(const Cell& object);
// Position of the word's symbol in the object's word list, letter case aside; -1 when absent.
int32_t field_index(const Cell& object, const Cell& word);
// The value cell of field `index` (valid until the next allocation).
Cell* field_at(const Cell& object, uint32_t index);
// The word of the field whose value cell lies at `address`, or null.
Cell* word_of_field(const Cell& object, const Cell* address);
// The field named by the word, or null (valid until the next allocation).
Cell* select_field(const Cell& object, const Cell& word);
void clear_changed_marks(Node ctx);

// Creation and copies: results go to `*result`, a cell that stays put.
Cell* make(Cell* proto, Cell* spec, uint32_t type);
void copy_deep(Cell* source, Cell* result, bool deep, Cell* types, bool recompute_hooks);
void construct(Cell* spec, Cell* proto, bool only, Cell* result);
// Replaces the function! in `*field` (a cell that stays put) by a copy whose body reads `ctx`'s fields.
void rebind_function(Cell* field, Node ctx);
// `set obj value`.
void set_many(Cell* object, Cell* value, bool any, bool only, bool some);

// --- change hooks (eval/object_hooks.cpp) --------------------------------------------------------------

// Builds the hook record of an object from its fields; 0 when it has neither handler.
Node install_hooks(Node ctx);
// Stores the record in the object cell (and its self copy) and, with an on-deep-change* handler, makes the
// object the owner of the series its fields hold.
void attach_hooks(Cell* object);
// The field index of a handler in the record (0 on-change*, 1 on-deep-change*), or no_handler.
uint32_t handler_index(const Cell& object, uint32_t which);
bool has_hooks_q(const Cell& object);
bool handler_word_q(const Cell& word);
void fire_on_change(Cell* object, Cell* word, Cell* old_value, Cell* new_value);
void fire_on_deep_change(Cell* owner, Cell* word, Cell* target, Cell* action, Cell* new_value, int32_t index,
                         int32_t part);

// --- actions (eval/object_actions.cpp, eval/object_mold.cpp) -------------------------------------------

Cell* reflect(Cell* value, Symbol field_symbol);
int32_t serialize_fields(Cell* object, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit,
                         bool indent, int32_t level, bool mold);
int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* container, Cell* previous, int32_t index,
                bool case_, bool get, bool tail, bool notify);
int32_t compare(Cell* value, Cell* other, int32_t op);
Cell* copy(Cell* value, Cell* result, const CopyRefinements& how);
Cell* select(Cell* value, Cell* key, const FindRefinements& how);
Cell* put(Cell* value, Cell* key, Cell* new_value, bool case_);
Cell* modify(Cell* value, Cell* field, Cell* new_value, bool case_);

// After a paren in a path ran: the current value of the container's field that `previous` names (the
// object may have changed it), or null when the container is no object or has no such field.
Cell* refetch_field(const Cell& container, const Cell& previous);
// Whether a set-path's last step must report to the container object: it has a hook record and the
// previous element names one of its fields.
bool notifies_owner_q(const Cell& container, const Cell& previous);

// Registers object! (before error!, which inherits from it) and installs the hooks that contexts and
// ownership call.
void init();

}  // namespace kiv::object
