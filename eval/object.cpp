// object!: values, class ids, fields, creation (make, copy, construct) and multiple assignment.
#include "core/cells.h"
#include "eval/object.h"
#include "core/cell_access.h"
#include "eval/object_internal.h"

#include "core/collector.h"
#include "core/context.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/error.h"
#include "core/logic.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/word.h"
#include "core/words.h"
#include "datatypes/series/block.h"
#include "eval/function.h"
#include "eval/interpreter.h"
#include "eval/made.h"

namespace kiv::object {

namespace {

using detail::StackMark;

uint32_t class_counter = first_class_id;


// The series kinds that a made object takes as copies of its prototype's or its spec object's values.
bool inherited_series(uint32_t t) {
  return any_block_type(t) || any_string_type(t) || t == TYPE_BINARY || t == TYPE_VECTOR || t == TYPE_IMAGE;
}

// The kinds copy/deep copies; binary!, vector!, hash! and image! values stay shared.
bool deep_copied(uint32_t t) { return any_string_type(t) || any_path_type(t) || t == TYPE_BLOCK || t == TYPE_PAREN; }

// Replaces field i of the object (a cell that stays put) by a deep copy of `from` (keeping the field's new-line
// mark); answers the copy's cell, on the stack.
Cell* store_deep_copy(const Cell* object, uint32_t i, const Cell& from) {
  Cell* v = stack::push(from);
  actions::copy_direct(v, v, {.deep = true});
  Cell* field = field_at(*object, i);
  v->header = (v->header & ~header_new_line) | (field->header & header_new_line);
  *field = *v;
  return v;
}

void rebind_field(Cell* object, uint32_t i) {
  StackMark scope;
  Cell* holder = stack::push(*field_at(*object, i));
  rebind_function(holder, context(*object));
  *field_at(*object, i) = *holder;
}

void clear_new_line_marks(Node ctx) {
  for (uint32_t i = 0, n = context::word_count(ctx); i < n; ++i)
    if (Cell* v = context::value_at(ctx, i)) set_new_line(*v, false);
}

// Every field of `spec` is written into the new object (words it lacks are added); then each series the new
// object holds is replaced by a deep copy and each function rebuilt for it. Answers whether it grew.
bool inherit_values(Cell* result, Cell* spec) {
  uint32_t before = field_count(*result);
  for (uint32_t i = 0; i < field_count(*spec); ++i) {
    Cell word = *context::word_at(context(*spec), i);
    int32_t at = context::index_or_add(context(*result), word);
    *field_at(*result, static_cast<uint32_t>(at)) = *field_at(*spec, i);
  }
  for (uint32_t i = 0; i < field_count(*result); ++i) {
    StackMark scope;
    uint32_t t = type_of(*field_at(*result, i));
    if (inherited_series(t))
      store_deep_copy(result, i, *field_at(*result, i));
    else if (t == TYPE_FUNCTION)
      rebind_field(result, i);
  }
  return field_count(*result) > before;
}

// Each series value of the new object takes a deep copy of the prototype's value at its position; copied
// blocks are bound to the new object.
void transfer_values(Cell* proto, Cell* result) {
  uint32_t n = field_count(*proto);
  for (uint32_t i = 0; i < n && i < field_count(*result); ++i) {
    StackMark scope;
    Cell from = *field_at(*proto, i);
    if (!inherited_series(type_of(from))) continue;
    Cell* copy = store_deep_copy(result, i, from);
    if (any_block_type(type_of(*copy)) || type_of(*copy) == TYPE_HASH) context::bind_block(copy, context(*result), true);
  }
}

bool logic_word(const Cell& w, bool& value) {
  Symbol s = symbol::resolve(word::symbol(w));
  const words::SymbolSlots& y = words::symbols;
  for (Symbol t : {y.true_, y.yes, y.on})
    if (s == symbol::resolve(t)) return value = true, true;
  for (Symbol f : {y.false_, y.no, y.off})
    if (s == symbol::resolve(f)) return value = false, true;
  return false;
}

// The value a construct spec gives a set-word at `i`: the first following value that is not a set-word.
Cell construct_value(const Cell& spec, uint32_t i, bool only) {
  uint32_t tail = cells::tail_of(spec);
  uint32_t j = i + 1;
  while (j < tail && type_of(cells::get(spec, j)) == TYPE_SET_WORD) ++j;
  if (j >= tail) return cell::none();
  Cell v = cells::get(spec, j);
  if (only || type_of(v) != TYPE_WORD) return v;
  bool b;
  if (logic_word(v, b)) return cell::logic(b);
  if (symbol::resolve(word::symbol(v)) == symbol::resolve(words::symbols.none)) return cell::none();
  return v;
}

// Reads a spec without evaluating it: every set-word becomes a field holding the value that follows it.
void construct_fields(Cell* result, Cell* spec, bool only) {
  for (uint32_t i = cells::head_of(*spec); i < cells::tail_of(*spec); ++i) {
    Cell w = cells::get(*spec, i);
    if (type_of(w) != TYPE_SET_WORD) continue;
    Cell v = construct_value(*spec, i, only);
    collector::Rooted keep(v);
    int32_t at = context::index_or_add(context(*result), w);
    Cell* field = field_at(*result, static_cast<uint32_t>(at));
    *field = *keep;
    set_new_line(*field, false);
  }
}

// One assignment of set-many: handler fields of an object with hooks are left alone; the others are
// written, marked as changed and reported to on-change*.
void assign_field(Cell* object, uint32_t i, const Cell& value) {
  StackMark scope;
  Cell* word = stack::push(*context::word_at(context(*object), i));
  bool hooked = hook_record(*object) != no_node;
  if (hooked && handler_word_q(*word)) return;
  Cell* fresh = stack::push(value);
  Cell* old = stack::push(*field_at(*object, i));
  *field_at(*object, i) = *fresh;
  context::word_at(context(*object), i)->header |= context::word_changed;
  if (hooked) fire_on_change(object, word, old, fresh);
}

}  // namespace

uint32_t next_class_id() { return ++class_counter; }

Cell* make_at(Cell* result, uint32_t n) {
  ++made::counts.objects;
  Node ctx = context::make(n, false, false, nullptr, context::kind_object);
  *result = object::make_value(TYPE_OBJECT, ctx);
  refresh_self(*result);
  return result;
}

void refresh_self(const Cell& object) {
  Cell self = object;
  set_new_line(self, false);
  *context::owner_cell(context(object)) = self;
}

uint32_t field_count(const Cell& object) { return context::word_count(context(object)); }

int32_t field_index(const Cell& object, const Cell& word) {
  return context::find_word(context(object), word::symbol(word), true);
}

Cell* field_at(const Cell& object, uint32_t index) { return context::value_at(context(object), index); }

Cell* word_of_field(const Cell& object, const Cell* address) {
  Node values = context::values_node(context(object));
  memory::Buffer* b = memory::buffer_of(values);
  if (address < b->head_cell() || address >= b->tail_cell()) return nullptr;
  return context::word_at(context(object), static_cast<uint32_t>(address - b->head_cell()));
}

Cell* select_field(const Cell& object, const Cell& word) {
  int32_t i = field_index(object, word);
  return i < 0 ? nullptr : field_at(object, static_cast<uint32_t>(i));
}

void clear_changed_marks(Node ctx) {
  for (uint32_t i = 0, n = context::word_count(ctx); i < n; ++i)
    context::word_at(ctx, i)->header &= ~context::word_changed;
}

void rebind_function(Cell* field, Node ctx) {
  StackMark scope;
  Cell* fn = stack::push(*field);
  stack::push(object::make_value(TYPE_OBJECT, ctx));  // keeps the object's context alive
  Cell* body = stack::push(function::more_cell(*fn, function::more_body));
  if (type_of(*body) != TYPE_BLOCK) fire(err::script_bad_func_def, {*fn});
  actions::copy_direct(body, body, {.deep = true});
  // The object's fields first; the function's own words (made from the spec by create) take over after.
  context::bind_block(body, ctx, true);
  Cell* spec = stack::push(series::make_value(TYPE_BLOCK, callable::spec(*fn)));
  uint32_t flags = fn->header & (function::flag_no_trace | function::flag_trace);
  function::create(*spec, *body, no_node, 0, no_node, flags);
  *field = stack::top[-1];
}

void copy_deep(Cell* source, Cell* result, bool deep, Cell* types, bool recompute_hooks) {
  ++made::counts.objects;
  StackMark scope;
  Cell* src = stack::push(*source);
  Cell* copy = stack::push(*source);
  set_new_line(*copy, false);
  Node ctx = context::clone_words(copy, context::kind_object);
  for (uint32_t i = 0, n = context::word_count(ctx); i < n; ++i)
    *context::value_at(context(*copy), i) = *field_at(*src, i);
  if (recompute_hooks) set_hook_record(*copy, no_node);
  refresh_self(*copy);
  uint32_t n = field_count(*copy);
  if (deep && !types) {
    for (uint32_t i = 0; i < n; ++i) {
      StackMark inner;
      uint32_t t = type_of(*field_at(*copy, i));
      if (deep_copied(t))
        store_deep_copy(copy, i, *field_at(*copy, i));
      else if (t == TYPE_FUNCTION)
        rebind_field(copy, i);
    }
  } else {
    for (uint32_t i = 0; i < n; ++i)
      if (type_of(*field_at(*copy, i)) == TYPE_FUNCTION) rebind_field(copy, i);
    if (types) {
      cycles::Scope guard;
      if (deep) {
        if (cycles::find(context(*src))) {
          cycles::reset();
          fire(err::internal_no_cycle);
        }
        guard.push(context(*src));
      }
      Cell* values = stack::push(series::make_value(TYPE_BLOCK, context::values_node(context(*copy))));
      block::copy_by_type(values, 0, static_cast<int32_t>(n), 1, deep, types);
    }
  }
  if (recompute_hooks) attach_hooks(copy);
  *result = *copy;
}

Cell* make(Cell* proto, Cell* spec, uint32_t) {
  uint32_t st = type_of(*spec);
  if (st != TYPE_BLOCK && st != TYPE_OBJECT) fire(err::syntax_malconstruct, {*spec});
  bool from_object = type_of(*proto) == TYPE_OBJECT;
  Cell* result = stack::push(cell::unset());
  if (from_object) {
    // The series are copied below, from the prototype or the spec object; functions are rebuilt here. No
    // handler runs while the spec does: the record comes when the object is finished.
    copy_deep(proto, result, false, nullptr, false);
    set_hook_record(*result, no_node);
    refresh_self(*result);
  } else {
    make_at(result, 4);
  }
  bool grew;
  if (st == TYPE_OBJECT) {
    grew = inherit_values(result, spec);
  } else {
    grew = context::collect_set_words(context(*result), *spec);
    context::bind_block(spec, context(*result), true);
    if (from_object) transfer_values(proto, result);
    {
      StackMark scope;
      interp::eval(spec, interp::Delivery::push);
    }
    clear_changed_marks(context(*result));
    clear_new_line_marks(context(*result));
  }
  set_class_id(*result, from_object && !grew ? class_id(*proto) : next_class_id());
  refresh_self(*result);
  attach_hooks(result);
  return result;
}

void construct(Cell* spec, Cell* proto, bool only, Cell* result) {
  StackMark scope;
  Cell* made = stack::push(cell::unset());
  if (proto) {
    copy_deep(proto, made, true, nullptr, true);
  } else {
    make_at(made, 4);
    set_class_id(*made, next_class_id());
    refresh_self(*made);
  }
  Cell* source = stack::push(*spec);
  construct_fields(made, source, only);
  *result = *made;
}

void set_many(Cell* object_in, Cell* value_in, bool any, bool only, bool some) {
  StackMark scope;
  Cell* object = stack::push(*object_in);
  Cell* value = stack::push(*value_in);
  uint32_t n = field_count(*object);
  uint32_t vt = type_of(*value);
  bool from_block = vt == TYPE_BLOCK && !only;
  bool from_object = vt == TYPE_OBJECT && !only;
  if ((from_block || from_object) && !some && !any) {
    uint32_t m = from_block ? cells::tail_of(*value) - cells::head_of(*value) : field_count(*value);
    for (uint32_t i = 0; i < n && i < m; ++i) {
      Cell v = from_block ? cells::get(*value, cells::head_of(*value) + i) : *field_at(*value, i);
      if (type_of(v) == TYPE_UNSET) fire(err::script_need_value, {*context::word_at(context(*object), i)});
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    Cell v = *value;
    if (from_block) {
      uint32_t at = cells::head_of(*value) + i;
      v = at < cells::tail_of(*value) ? cells::get(*value, at) : cell::none();
    } else if (from_object) {
      Cell* found = select_field(*value, *context::word_at(context(*object), i));
      if (!found) continue;
      v = *found;
    }
    if (some && type_of(v) == TYPE_NONE) continue;
    assign_field(object, i, v);
  }
}

}  // namespace kiv::object
