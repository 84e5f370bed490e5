// object!: the hook records and the calls of on-change* and on-deep-change*.
#include "core/cell_access.h"
#include "core/collector.h"
#include "core/context.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/ownership.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/word.h"
#include "core/words.h"
#include "eval/interpreter.h"
#include "eval/object.h"
#include "eval/object_internal.h"

namespace kiv::object {

namespace {

using detail::StackMark;

enum Which : uint32_t { on_change = 0, on_deep_change = 1 };
constexpr uint32_t change_arguments = 3;       // word old new
constexpr uint32_t deep_change_arguments = 7;  // owner word target action new index part

Symbol canonical_of(const Cell* word_cell) { return symbol::resolve(word::symbol(*word_cell)); }

Cell* record_cell(const Cell& object, uint32_t which) {
  return memory::buffer_of(hook_record(object))->head_cell() + which;
}

// The cells a call adds after the handler's arguments: false and none for every further word of the
// handler's context (its refinements, /local and the locals), so the frame always fills the context.
uint32_t fill_count(const Cell& handler, uint32_t arguments) {
  uint32_t words = context::word_count(callable::context(handler));
  return words > arguments ? words - arguments : 0;
}

Cell record_entry(Node ctx, int32_t index, uint32_t arguments) {
  if (index < 0) return Cell{TYPE_PAIR, 0, no_handler << 16, 0};
  Cell handler = *context::value_at(ctx, static_cast<uint32_t>(index));
  uint32_t count = type_of(handler) == TYPE_FUNCTION ? fill_count(handler, arguments) : 0;
  return Cell{TYPE_PAIR, 0, (static_cast<uint32_t>(index) << 16) | count, node_index(callable::spec(handler))};
}

// The count of the record's entry, brought up to date when the handler was replaced since it was recorded.
// The count is taken from the handler itself every time: the recorded spec node is not held by the record, so
// a collected spec's node may come back as another handler's.
uint32_t current_fill(const Cell& object, uint32_t which, const Cell& handler, uint32_t arguments) {
  Cell* entry = record_cell(object, which);
  uint32_t fill = fill_count(handler, arguments);
  // An entry's words: -, handler index << 16 | frame fill, the recorded spec's node.
  auto w = cell::payload(*entry);
  cell::set_payload(*entry, {w[0], (w[1] & 0xFFFF0000u) | (fill & 0xFFFFu), node_index(callable::spec(handler))});
  return fill;
}

// Runs a handler in a frame named by `name`; its arguments are already at `arguments`.
void call_handler(const Cell* handler, const Cell* name, const Cell* arguments, uint32_t count, uint32_t fill,
                  uint32_t kind) {
  stack::mark_func(name, callable::context(*handler));
  for (uint32_t i = 0; i < count; ++i) stack::push(arguments[i]);
  interp::push_unused_refinement(static_cast<int32_t>(fill));
  interp::eval_function(*handler, callable::context(*handler), name, kind);
  stack::unwind_func();
}


}  // namespace

bool handler_word_q(const Cell& word) {
  Symbol s = symbol::resolve(word::symbol(word));
  return s == canonical_of(words::word_cells.on_change) || s == canonical_of(words::word_cells.on_deep_change);
}

Node install_hooks(Node ctx) {
  int32_t found[2] = {-1, -1};
  const Cell* names[2] = {words::word_cells.on_change, words::word_cells.on_deep_change};
  for (uint32_t i = 0, n = context::word_count(ctx); i < n; ++i) {
    Symbol s = symbol::resolve(word::symbol(*context::word_at(ctx, i)));
    for (uint32_t k = 0; k < 2; ++k)
      if (found[k] < 0 && s == canonical_of(names[k])) found[k] = static_cast<int32_t>(i);
  }
  if (found[0] < 0 && found[1] < 0) return no_node;
  for (int32_t index : found) {
    if (index < 0) continue;
    Cell v = *context::value_at(ctx, static_cast<uint32_t>(index));
    if (type_of(v) != TYPE_FUNCTION && type_of(v) != TYPE_ROUTINE)
      fire(err::script_bad_field_set,
           {*context::word_at(ctx, static_cast<uint32_t>(index)), datatype::make_value(type_of(v))});
  }
  Cell entries[2] = {record_entry(ctx, found[0], change_arguments), record_entry(ctx, found[1], deep_change_arguments)};
  Node record = memory::alloc_cells(2);
  memory::Buffer* b = memory::buffer_of(record);
  b->head_cell()[0] = entries[0];
  b->head_cell()[1] = entries[1];
  b->tail = 2 * sizeof(Cell);
  return record;
}

void attach_hooks(Cell* object) {
  Node record = install_hooks(context(*object));
  set_hook_record(*object, record);
  refresh_self(*object);
  if (has_hooks_q(*object)) ownership::bind_object(object, *object, cell::none());
}

uint32_t handler_index(const Cell& object, uint32_t which) {
  if (hook_record(object) == no_node) return no_handler;
  return cell::payload(*record_cell(object, which))[1] >> 16;
}

bool has_hooks_q(const Cell& object) { return handler_index(object, on_deep_change) != no_handler; }

void fire_on_change(Cell* object, Cell* word, Cell* old_value, Cell* new_value) {
  uint32_t index = handler_index(*object, on_change);
  if (index == no_handler || index >= field_count(*object)) return;
  StackMark scope;
  Cell* handler = stack::push(*field_at(*object, index));
  if (type_of(*handler) != TYPE_FUNCTION) fire(err::script_invalid_obj_evt, {*handler});
  uint32_t fill = current_fill(*object, on_change, *handler, change_arguments);
  Cell* arguments = stack::push(*word);
  // The handler always receives a word! of its own object (set-words of code included).
  arguments->header = (arguments->header & ~header_type_mask & ~context::word_changed) | TYPE_WORD;
  if (word::context(*arguments) != context(*object)) context::bind_word(context(*object), arguments);
  stack::push(*old_value);
  stack::push(*new_value);
  call_handler(handler, words::word_cells.on_change, arguments, change_arguments, fill, interp::callback_change);
}

void fire_on_deep_change(Cell* owner, Cell* word, Cell* target, Cell* action, Cell* new_value, int32_t index,
                         int32_t part) {
  if (hook_record(*owner) == no_node) fire(err::script_invalid_obj_evt, {*owner});
  uint32_t at = handler_index(*owner, on_deep_change);
  if (at == no_handler || at >= field_count(*owner)) return;
  StackMark scope;
  Cell* handler = stack::push(*field_at(*owner, at));
  if (type_of(*handler) != TYPE_FUNCTION) return;
  uint32_t fill = current_fill(*owner, on_deep_change, *handler, deep_change_arguments);
  Cell* arguments = stack::push(*owner);
  stack::push(*word);
  stack::push(*target);
  stack::push(*action);
  stack::push(new_value ? *new_value : cell::none());
  stack::push(cell::integer(index));
  stack::push(cell::integer(part));
  call_handler(handler, words::word_cells.on_deep_change, arguments, deep_change_arguments, fill,
               interp::callback_deep_change);
}

}  // namespace kiv::object
