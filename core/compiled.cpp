/*
 * Runs single steps on behalf of compiled code, working on the data stack shared with the
 * interpreter. Arguments are read as cells counted up from the current argument base, and a value
 * to be stored is the one at the stack top, so it must already be there when a store is called.
 * Checks hand back the cell they were given, so calls can be chained, and failures leave through
 * `fire`, which does not return. Text loading and argument names go through the hook table:
 * without a scanner loading raises an error, while a missing name hook only turns the name into
 * none.
 */
#include "core/compiled.h"

#include <cmath>
#include <cstring>

#include "core/cell_access.h"
#include "core/collector.h"
#include "core/context.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/text_buffer.h"
#include "core/typeset.h"
#include "core/word.h"

namespace kiv {

namespace compiled {

namespace {
Hooks the_hooks;
}  // namespace

Hooks& hooks() { return the_hooks; }

}  // namespace compiled

namespace {

// The none answered by a load that left text unconsumed (rewritten on every use, so callers may write it).
Cell none_result{TYPE_NONE, 0, 0, 0};

bool is_unset(const Cell& c) { return type_of(c) == TYPE_UNSET; }

// Outside any call there is no frame to name, so the error carries none in place of the word.
Cell call_word() {
  stack::CallFrame* f = stack::get_call_frame();
  if (!f) return cell::none();
  return word::make_value(TYPE_WORD, f->word_context, f->symbol, -1);
}

Cell argument_word(uint32_t n) {
  return compiled::hooks().argument_word ? compiled::hooks().argument_word(n) : cell::none();
}

[[noreturn]] void expect_arg(uint32_t type, uint32_t argument) {
  fire(err::script_expect_arg, {call_word(), datatype::make_value(type), argument_word(argument)});
}

Cell last_value() { return *stack::get_top(); }

// The value slot `index` of a context for locals: on the data stack or in its values block.
Cell* local_slot(Node ctx, uint32_t index) {
  // The reference is a stack position plus one, which leaves 0 free to mean that the context has
  // no values. With reference 5, index 2 is stack position 6.
  uint32_t ref = context::values_reference(ctx);
  Cell* w = context::word_at(ctx, index);
  Cell word = w ? *w : cell::none();
  if (!ref) fire(err::script_not_defined, {word});
  if (context::values_on_stack(ctx)) {
    // The sum is done in 64 bits so that a large index cannot wrap round and pass the bound.
    if (static_cast<uint64_t>(ref) - 1 + index >= stack::data_cells) fire(err::script_not_defined, {word});
    return stack::at_position(ref - 1 + index);
  }
  Cell* slot = context::value_at(ctx, index);
  if (!slot) fire(err::script_not_defined, {word});
  return slot;
}

}  // namespace

// --- argument checks ---------------------------------------------------------------------------------

Cell* check::arg_type(const Cell& typeset, uint32_t argument, Cell* value) {
  uint32_t t = type_of(*value);
  if (!typeset::has(typeset, t)) expect_arg(t, argument);
  return value;
}

Cell* check::arg_type_at(int32_t offset, const Cell& typeset, uint32_t argument) {
  if (offset < 0) return nullptr;
  return arg_type(typeset, argument, stack::arguments() + offset);
}

Cell* check::optional_arg_type(const Cell& refinement, const Cell& typeset, uint32_t argument, Cell* value) {
  // The value is checked only when the refinement is a true logic; otherwise it is returned
  // unchecked.
  if (type_of(refinement) == TYPE_LOGIC && refinement.data1) return arg_type(typeset, argument, value);
  return value;
}

Cell* check::arg_set(uint32_t argument, Cell* value) {
  if (is_unset(*value)) expect_arg(TYPE_UNSET, argument);
  return value;
}

// --- words, locals and fields ----------------------------------------------------------------------------

void word::set_checked(Cell* w) {
  Cell value = last_value();
  if (is_unset(value)) fire(err::script_need_value, {*w});
  set(w, value);
}

void word::set_result(Cell* w) {
  set_checked(w);
  // Dropping the stack back to the argument base must come last, because the stored value is read
  // from the top.
  stack::top = stack::arguments();
}

Cell* word::get_checked(Cell* w) { return get(w); }

void word::set_local(Node ctx, uint32_t index) {
  Cell value = last_value();
  if (is_unset(value)) {
    Cell* w = context::word_at(ctx, index);
    fire(err::script_need_value, {w ? *w : cell::none()});
  }
  *local_slot(ctx, index) = value;
}

Cell* word::get_local(Node ctx, uint32_t index) { return local_slot(ctx, index); }

void object::set_field(Node ctx, uint32_t index) {
  Cell value = last_value();
  if (context::kind_of(ctx) == context::kind_object)
    if (Cell* w = context::word_at(ctx, index)) w->header |= context::word_changed;
  Cell* slot = context::value_at(ctx, index);
  if (!slot) {
    Cell* w = context::word_at(ctx, index);
    fire(err::script_not_defined, {w ? *w : cell::none()});
  }
  *slot = value;
  stack::top = stack::arguments();
}

// --- refinements ---------------------------------------------------------------------------------------

void function::set_refinement(const Cell& deciding, uint32_t index, uint32_t count) {
  // Only none and false switch the refinement off; an integer 0 counts as on.
  bool on = !(type_of(deciding) == TYPE_NONE || (type_of(deciding) == TYPE_LOGIC && deciding.data1 == 0));
  Cell* cells = stack::arguments() + index;
  if (on) {
    *cells = cell::logic(true);
    return;
  }
  // The refinement's own cell is left alone here and only its arguments are cleared: index 2 with
  // count 2 sets cells 3 and 4 to none.
  for (uint32_t k = 1; k <= count && cells + k < stack::data_end; ++k) cells[k] = cell::none();
}

// --- switch ------------------------------------------------------------------------------------------

Cell* switch_::find_case(bool push, bool skip_to_block) {
  Cell* args = stack::arguments();
  Cell value = args[0];
  Cell cases = args[1];
  Cell result = cell::none();
  bool found = false;
  // A block as the value never matches, so the result stays none.
  if (type_of(value) != TYPE_BLOCK && type_of(cases) == TYPE_BLOCK) {
    memory::Buffer* b = memory::buffer_of(node_from(cases.data2));
    Cell* head = b->head_cell();
    uint32_t count = b->used() / sizeof(Cell);
    auto compare = datatype::row(type_of(value)).compare;
    // With `push` every cell is a candidate; without it only every second one is, so in [1 a 2 b]
    // just 1 and 2 are compared.
    for (uint32_t i = cases.data1; i < count && !found; i += push ? 1 : 2) {
      Cell candidate = head[i];
      if (type_of(candidate) != type_of(value)) continue;
      bool equal = compare ? compare(&candidate, &value, 0) == 0
                           : candidate.data1 == value.data1 && candidate.data2 == value.data2 &&
                                 candidate.data3 == value.data3;
      if (!equal) continue;
      found = true;
      // Reading again: the comparison may have run code.
      b = memory::buffer_of(node_from(cases.data2));
      head = b->head_cell();
      count = b->used() / sizeof(Cell);
      // A match in the last cell has nothing after it and answers itself.
      uint32_t next = i + 1 < count ? i + 1 : i;
      if (skip_to_block) {
        uint32_t k = i + 1;
        while (k < count && type_of(head[k]) != TYPE_BLOCK) ++k;
        // No block after the match: the cases block at its tail.
        result = k < count ? head[k] : Cell{TYPE_BLOCK, count, cases.data2, 0};
      } else {
        result = head[next];
      }
    }
  }
  if (push) return stack::push(result);
  return stack::set_last(result);
}

// --- loading -----------------------------------------------------------------------------------------------

Cell* load::value_from_text(const Cell& string, Cell* destination) {
  auto scan = compiled::hooks().scan_string_input;
  if (!scan) fire(err::internal_not_done);
  // The allocation below may run a collection, so the string is rooted first and the scanner is
  // given the rooted copy.
  collector::Rooted text(string);
  *destination = series::make_value(TYPE_BLOCK, memory::alloc_cells(4));
  uint32_t consumed = scan(*text, destination);
  if (consumed < text_buffer::length(*text)) {
    none_result = cell::none();
    return &none_result;
  }
  memory::Buffer* b = memory::buffer_of(node_from(destination->data2));
  if (b->used() == 0) {
    *destination = cell::unset();
    return destination;
  }
  // This points into the block's buffer, so it is good only until a collection moves that buffer.
  return b->head_cell();
}

Cell* form::into_new_string(Cell* value, int32_t part) {
  // The new string lives on the data stack, which is a root, so it survives whatever the former
  // allocates.
  Cell* buffer = stack::push(text_buffer::make(16));
  auto former = datatype::row(type_of(*value)).form;
  if (!former) fire(err::internal_not_done);
  former(value, buffer, nullptr, 0);
  // The whole value is formed first and the excess cut off afterwards. With head index 0, part 5
  // and 2-byte units, the tail ends 10 bytes past the offset.
  if (part > 0 && text_buffer::length(*buffer) > static_cast<uint32_t>(part)) {
    memory::Buffer* b = memory::buffer_of(node_from(buffer->data2));
    b->tail = b->offset + (buffer->data1 + static_cast<uint32_t>(part)) * b->unit();
  }
  return buffer;
}

int32_t float_::to_integer_checked(const Cell& value) {
  if (type_of(value) != TYPE_FLOAT) return static_cast<int32_t>(value.data2);
  double d;
  std::memcpy(&d, &value.data2, sizeof d);
  // NaN needs its own test because it fails both comparisons. The range is tested before
  // truncation, so 2147483647.5 is refused, while -2.7 passes and becomes -2.
  if (std::isnan(d) || d > 2147483647.0 || d < -2147483648.0) fire(err::script_out_of_range, {value});
  return static_cast<int32_t>(std::trunc(d));
}

}  // namespace kiv
