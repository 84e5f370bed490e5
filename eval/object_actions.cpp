// object!: reflect, path access, comparison, copy, select, put and modify, and the registration.
#include "core/cells.h"
#include "core/collector.h"
#include "core/context.h"
#include "core/cycles.h"
#include "core/datatype.h"
#include "core/dispatch.h"
#include "core/error.h"
#include "core/logic.h"
#include "core/memory.h"
#include "core/ownership.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/word.h"
#include "core/words.h"
#include "eval/object.h"
#include "eval/object_internal.h"

namespace kiv::object {

namespace {

using detail::StackMark;

// The kinds of word that may name a field in a path, select or refetch. Refinements and issues are
// not among them.
bool key_word(uint32_t t) { return t == TYPE_WORD || t == TYPE_SET_WORD || t == TYPE_GET_WORD || t == TYPE_LIT_WORD; }

// Both sides are resolved first, so spellings that share one canonical symbol match.
bool same_canonical(Symbol symbol, Symbol wanted) { return symbol::resolve(symbol) == symbol::resolve(wanted); }

// Works on a by-value copy: a listed word loses the changed mark while the object's own word keeps
// it for modify to clear.
Cell unmarked(Cell word) {
  word.header &= ~context::word_changed;
  return word;
}

// A new block of the object's words: all of them, or only those with the changed mark.
Cell* words_block(Cell* object, bool changed_only) {
  // The field count is the upper bound on size; with changed_only the block may end up shorter, or
  // empty.
  Cell* list = stack::push(cells::make_block(field_count(*object)));
  for (uint32_t i = 0; i < field_count(*object); ++i) {
    Cell w = *context::word_at(context(*object), i);
    if (changed_only && !(w.header & context::word_changed)) continue;
    cells::append(list, unmarked(w));
  }
  return list;
}

// Values are copied as they are, unset ones included. Cells are written straight into the buffer,
// so the tail has to be set by hand afterwards; it counts bytes, so three fields give 3 *
// sizeof(Cell).
Cell* values_block(Cell* object) {
  uint32_t n = field_count(*object);
  Cell* list = stack::push(cells::make_block(n));
  memory::Buffer* b = series::buffer(*list);
  for (uint32_t i = 0; i < n; ++i) b->head_cell()[i] = *field_at(*object, i);
  b->tail = n * sizeof(Cell);
  return list;
}

// Set-words and values that, evaluated again, rebuild the fields: words and paths are quoted.
Cell* body_block(Cell* object) {
  uint32_t n = field_count(*object);
  // Two cells per field: an object with 4 fields gives a block of 8.
  Cell* list = stack::push(cells::make_block(2 * n));
  for (uint32_t i = 0; i < n; ++i) {
    Cell w = unmarked(*context::word_at(context(*object), i));
    w.header = TYPE_SET_WORD | header_new_line;
    cells::append(list, w);
    Cell v = *field_at(*object, i);
    // A bare word would be looked up when the block is evaluated; as a lit-word it yields the word
    // itself again. The mask changes only the type and keeps the value's other header bits.
    if (type_of(v) == TYPE_WORD) v.header = (v.header & ~header_type_mask) | TYPE_LIT_WORD;
    if (type_of(v) == TYPE_PATH) v.header = (v.header & ~header_type_mask) | TYPE_LIT_PATH;
    cells::append(list, v);
  }
  return list;
}

// The field position of a path element in the object: the element's own binding when it names this
// object's context, else a search whose result is stored back into the element (and into the path's cell at
// the step, so the next walk of the same path is direct).
int32_t element_position(const Cell& object, Cell* element, const Cell* path, int32_t step) {
  Node ctx = context(object);
  // A context's words are only appended, so a binding to it stays valid.
  if (word::context(*element) == ctx && word::index(*element) >= 0) return word::index(*element);
  // This search never adds a word, so a path cannot grow an object; -1 goes back to the caller,
  // which picks the error.
  int32_t at = context::find_word(ctx, word::symbol(*element), true);
  if (at < 0) return at;
  Cell original = *element;
  word::set_context(*element, ctx);
  word::set_index(*element, at);
  if (path && any_path_type(type_of(*path)) && step >= 0) {
    // The path's first cell is the root value, hence the extra 1: with head index 0, step 0 is
    // cell 1. A caller without a step passes -1, which skips the caching.
    uint32_t pos = series::head_index(*path) + 1 + static_cast<uint32_t>(step);
    if (pos < cells::tail_of(*path)) {
      Cell* cached = cells::at(*path, pos);
      // The element may be a computed value and not the path's own cell. Only a cell of the same
      // type and symbol takes the binding, otherwise an unrelated path element would be bound to
      // this field.
      if (type_of(*cached) == type_of(original) && word::symbol(*cached) == word::symbol(original)) {
        word::set_context(*cached, ctx);
        word::set_index(*cached, at);
      }
    }
  }
  return at;
}

}  // namespace

// Overwrites `*value` with the answer. The helpers leave their blocks on the stack, so the cell is
// copied into `result` before the mark goes out of scope. An unknown field name raises an error.
Cell* reflect(Cell* value, Symbol field_symbol) {
  StackMark mark;
  Cell* object = stack::push(*value);
  const words::SymbolSlots& s = words::symbols;
  Cell result;
  if (same_canonical(field_symbol, words::changed_symbol))
    result = *words_block(object, true);
  else if (same_canonical(field_symbol, s.class_))
    result = cell::integer(static_cast<int32_t>(class_id(*object)));
  else if (same_canonical(field_symbol, s.words))
    result = *words_block(object, false);
  else if (same_canonical(field_symbol, s.values))
    result = *values_block(object);
  else if (same_canonical(field_symbol, s.body))
    result = *body_block(object);
  else if (same_canonical(field_symbol, s.owner))
    result = cell::logic((context::cell_of(context(*object))->header & context::flag_owns_series) != 0);
  else if (same_canonical(field_symbol, s.events_q))
    result = cell::logic(hook_record(*object) != no_node);
  else
    fire(err::internal_not_done);
  *value = result;
  return value;
}

// Resolves one path step. A null `value` reads the field, otherwise the field is assigned. The
// returned cell usually lies inside the context, so it must be used before the next allocation.
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, int32_t index, bool, bool get,
                bool tail, bool) {
  Cell where = path ? *path : cell::none();
  if (!key_word(type_of(*element))) fire(err::script_invalid_path, {where, *element});
  int32_t at = element_position(*parent, element, path, index);
  Cell* field = at < 0 ? nullptr : field_at(*parent, static_cast<uint32_t>(at));
  // A missing field fails for reads and writes alike, but an unset field fails only for reads:
  // assigning to it is how it gets a value.
  if (!field || (!value && type_of(*field) == TYPE_UNSET)) {
    static Cell unset_value = cell::unset();
    // A get-path ending here yields unset instead of an error, for a missing field as well as an
    // unset one. Earlier steps still fail, since there is nothing to walk into.
    if (get && tail) return &unset_value;
    if (tail) fire(err::script_invalid_path, {where, *element});
    fire(err::script_unset_path, {where, *element});
  }
  if (!value) return field;
  // Without a hook record nobody has to be told, so the value is stored directly.
  if (hook_record(*parent) == no_node) {
    *field = *value;
    return field;
  }
  {
    // The handler is user code, so its arguments are held on the stack. The old value must be
    // saved before the field is overwritten, and the store comes before the call so the handler
    // sees the new value in place.
    StackMark mark;
    Cell* object = stack::push(*parent);
    Cell* old = stack::push(*field);
    Cell* word = stack::push(type_of(*element) == TYPE_WORD ? *element
                                                            : *context::word_at(context(*parent), static_cast<uint32_t>(at)));
    // The handler receives a plain word whichever kind of word the path used, and without the
    // changed mark.
    word->header = (word->header & ~header_type_mask & ~context::word_changed) | TYPE_WORD;
    Cell* fresh = stack::push(*value);
    *field = *fresh;
    fire_on_change(object, word, old, fresh);
  }
  // The handler may have allocated or assigned the field again, so the cell is looked up afresh
  // instead of returning `field`.
  return field_at(*parent, static_cast<uint32_t>(at));
}

// Answers -2 when the other value has no object layout, else 0, 1 or -1. Field counts decide
// first, then each position's word, value type and value; the first difference ends the walk. The
// same words in another order are therefore not equal.
int32_t compare(Cell* value, Cell* other, int32_t op) {
  if (!layout_type(type_of(*other))) return -2;
  Node a = context(*value);
  Node b = context(*other);
  if (a == b) return 0;
  // For this operation only a shared context counts as equal, which the line above has settled;
  // contents are not compared.
  if (op == 9) return -1;
  // An object already being compared further up is not entered again, which ends recursion on
  // cyclic data. If x/me is x and y/me is y, comparing x with y meets both again at `me` and takes
  // that pair as equal.
  if (cycles::find(a)) return cycles::find(b) ? 0 : -1;
  uint32_t na = context::word_count(a);
  uint32_t nb = context::word_count(b);
  if (na != nb) return na > nb ? 1 : -1;
  if (na == 0) return 0;
  cycles::Scope guard(a);
  guard.push(b);
  int32_t result = 0;
  for (uint32_t i = 0; i < na && result == 0; ++i) {
    Symbol sa = symbol::resolve(word::symbol(*context::word_at(a, i)));
    Symbol sb = symbol::resolve(word::symbol(*context::word_at(b, i)));
    if (sa != sb) return sa < sb ? -1 : 1;
    // Rooted copies, because a nested comparison may allocate and move the cells or let the
    // collector run.
    collector::Rooted va(*context::value_at(context(*value), i));
    collector::Rooted vb(*context::value_at(context(*other), i));
    uint32_t ta = type_of(*va);
    uint32_t tb = type_of(*vb);
    auto number = [](uint32_t t) { return t == TYPE_INTEGER || t == TYPE_FLOAT || t == TYPE_PERCENT; };
    // Different types are ordered by type number, except two words or two numbers: 1 and 1.0 go on
    // to the value comparison.
    if (ta != tb && !(word_kind_type(ta) && word_kind_type(tb)) && !(number(ta) && number(tb)))
      return ta < tb ? -1 : 1;
    result = actions::compare_direct(va.get(), vb.get(), op);
  }
  return result;
}

// /part has no meaning for fields and is refused. The copy gets a hook record of its own, built
// from its own fields.
Cell* copy(Cell* value, Cell* result, const CopyRefinements& how) {
  if (how.part) fire(err::script_invalid_refine_arg, {*words::refinements.part, *how.part});
  copy_deep(value, result, how.deep, how.types, true);
  return result;
}

// Reads the field directly: an absent word gives none and an unset field is returned as unset,
// where a path would raise an error.
Cell* select(Cell* value, Cell* key, const FindRefinements&) {
  if (!key_word(type_of(*key))) fire(err::script_invalid_type, {datatype::make_value(type_of(*key))});
  Cell* field = select_field(*value, *key);
  *value = field ? *field : cell::none();
  return value;
}

// Shares the path assignment, so on-change* fires and a word the object lacks is an error, not a
// new field. There is no path to cache into, hence null and -1.
Cell* put(Cell* value, Cell* key, Cell* new_value, bool) {
  if (type_of(*key) != TYPE_WORD) fire(err::script_invalid_key_type, {datatype::make_value(type_of(*key))});
  eval_path(value, key, new_value, nullptr, nullptr, nullptr, -1, false, false, true, false);
  *value = *new_value;
  return value;
}

// Handles the object's bookkeeping, not its fields. Any other name changes nothing, yet the new
// value is still answered.
Cell* modify(Cell* value, Cell* field, Cell* new_value, bool) {
  if (word_kind_type(type_of(*field))) {
    Symbol f = word::symbol(*field);
    Node ctx = context(*value);
    if (same_canonical(f, words::changed_symbol)) {
      // The changed list can only be emptied as a whole, so none is the one value accepted.
      if (type_of(*new_value) != TYPE_NONE) fire(err::script_invalid_arg, {*new_value});
      clear_changed_marks(ctx);
    } else if (same_canonical(f, words::symbols.owner)) {
      ownership::bind_object(value, *value, cell::none());
    } else if (same_canonical(f, words::symbols.owned)) {
      if (type_of(*new_value) == TYPE_NONE) {
        // Releasing: the fields' series lose their owner marks, and the object stops being their owner.
        context::cell_of(ctx)->header &= ~context::flag_owns_series;
        ownership::unbind(value);
      } else if (type_of(*new_value) == TYPE_BLOCK && cells::tail_of(*new_value) >= cells::head_of(*new_value) + 2 &&
                 type_of(cells::get(*new_value, cells::head_of(*new_value))) == TYPE_OBJECT) {
        // Expects a block holding an owner object and a word, at least two cells from its head.
        // Both are kept on the stack while ownership is spread over the fields' series.
        Cell* owner = stack::push(cells::get(*new_value, cells::head_of(*new_value)));
        Cell* word = stack::push(cells::get(*new_value, cells::head_of(*new_value) + 1));
        ownership::bind_object(value, *owner, *word);
        stack::pop(2);
      }
    }
  }
  *value = *new_value;
  return value;
}

// Searches by symbol and not by a saved address, since code run in the paren may have moved the
// fields.
Cell* refetch_field(const Cell& container, const Cell& previous) {
  if (!layout_type(type_of(container)) || !key_word(type_of(previous))) return nullptr;
  return select_field(container, previous);
}

// Stricter than the refetch above: the container must be object! itself, not merely a type with
// the same layout.
bool notifies_owner_q(const Cell& container, const Cell& previous) {
  return type_of(container) == TYPE_OBJECT && hook_record(container) != no_node && key_word(type_of(previous)) &&
         field_index(container, previous) >= 0;
}

void init() {
  datatype::register_type(TYPE_OBJECT, 0, "object!",
                          ActionRow{.make = make, .reflect = reflect, .form = form, .mold = mold,
                                    .eval_path = eval_path, .compare = compare, .copy = copy, .put = put,
                                    .select = select, .modify = modify});
  // The core modules call these handlers through hook tables, so they need not depend on eval
  // code.
  context::hooks().fire_on_change = fire_on_change;
  ownership::hooks().fire_on_deep_change = fire_on_deep_change;
}

}  // namespace kiv::object
