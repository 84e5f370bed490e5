// The stack operations that answer or list words: the innermost call's word, the calls in progress and
// backtraces for errors.
#include <cstring>

#include "core/context.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/text_buffer.h"
#include "core/word.h"

namespace kiv::stack {

namespace {

bool anonymous(Symbol symbol) { return symbol == symbols().anon || symbol == symbols().body; }

// The word of a frame's symbol in the frame's word context, added to the global context when absent.
Cell frame_word(const CallFrame& f) {
  Node ctx = f.word_context != no_node ? f.word_context : context::global();
  int32_t index = context::find_word(ctx, f.symbol, false);
  if (index >= 0) return *context::word_at(ctx, static_cast<uint32_t>(index));
  return *word::find_or_add_global(context::global(), f.symbol);
}

bool function_value(const Cell& word) {
  Cell w = word;
  if (!w.data1 || !context::values_reference(node_from(w.data1)) || static_cast<int32_t>(w.data3) < 0) return false;
  return type_of(*context::get_value(&w, node_from(w.data1))) == TYPE_FUNCTION;
}

void append_cell(const Cell* block, const Cell& value) {
  Cell* c = memory::alloc_tail_cell(memory::buffer_of(node_from(block->data2)));
  *c = value;
}

}  // namespace

Cell get_call() {
  CallFrame* f = get_call_frame();
  if (!f) return *word::find_or_add_global(context::global(), symbol::make("<not-found>"));
  return frame_word(*f);
}

void set_frame_word(const Cell& word) {
  if (type_of(word) != TYPE_WORD) return;
  CallFrame* start = throw_frame && throw_frame <= frame_top ? throw_frame : frame_top;
  for (CallFrame* f = start - 1; f >= frame_bottom; --f) {
    if (!anonymous(f->symbol)) {
      f->symbol = word::symbol(word);
      return;
    }
  }
}

void collect_calls(const Cell* block) {
  for (CallFrame* f = frame_top - 1; f > frame_bottom; --f) {
    if (anonymous(f->symbol)) continue;
    Node ctx = f->function_context != no_node ? f->function_context : context::global();
    CallFrame copy = *f;
    copy.word_context = ctx;
    Cell w = frame_word(copy);
    uint32_t position = f->saved_base;
    append_cell(block, w);
    append_cell(block, cell::integer(static_cast<int32_t>(position)));
  }
}

namespace {

// The record after the frames an error's stack position `end` counts (a lifted frame counts twice).
CallFrame* record_after(uint32_t end) {
  CallFrame* f = frame_bottom;
  for (uint32_t counted = 0; counted < end && f < frame_bottom + frame_records; ++f)
    counted += f->header & flag_lifted ? 2 : 1;
  return f;
}

}  // namespace

void trace_words(int32_t level, const Cell* block, uint32_t end) {
  CallFrame* last = record_after(end);
  for (CallFrame* f = frame_bottom; f < last; ++f) {
    if (anonymous(f->symbol)) continue;
    Cell w = frame_word(*f);
    if (level <= 1 || function_value(w)) {
      Cell global = *word::find_or_add_global(context::global(), f->symbol);
      append_cell(block, global);
    }
  }
}

int32_t trace_form(int32_t level, const Cell& position, Cell* buffer, int32_t limit) {
  CallFrame* last = record_after(position.data2);
  for (CallFrame* f = frame_bottom; f < last; ++f) {
    if (anonymous(f->symbol)) continue;
    Cell w = frame_word(*f);
    if (level > 1 && !function_value(w)) continue;
    Cell* scratch = push(*word::find_or_add_global(context::global(), f->symbol));
    limit = actions::form_direct(scratch, buffer, true, limit);
    pop(1);
    text_buffer::append_char(buffer, ' ');  // every listed word is followed by a space, the last one too
    --limit;
  }
  return limit;
}

}  // namespace kiv::stack
