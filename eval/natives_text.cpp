// Text natives: print and prin.
#include <string>

#include "core/collector.h"
#include "core/memory.h"
#include "core/stack.h"
#include "datatypes/series/string.h"
#include "eval/actions.h"
#include "eval/interpreter.h"
#include "eval/natives.h"
#include "runtime/print.h"

namespace kiv::natives {

namespace {

bool last_output_line_feed = false;

// Evaluates every expression of a block into a new block.
Cell reduce_block(const Cell& code) {
  memory::Buffer* b = memory::buffer_of(code.data2);
  uint32_t end = b->used() / sizeof(Cell);
  Cell* first = stack::top;
  for (uint32_t pos = code.data1; pos < end;) {
    pos = interp::eval_expression(code, pos, end, false, true, false);
    uint32_t now = memory::buffer_of(code.data2)->used() / sizeof(Cell);
    if (now < end) end = now;
  }
  uint32_t count = static_cast<uint32_t>(stack::top - first);
  Node n = memory::alloc_cells(count ? count : 1);
  memory::Buffer* out = memory::buffer_of(n);
  for (uint32_t i = 0; i < count; ++i) out->head_cell()[i] = first[i];
  out->tail = count * sizeof(Cell);
  stack::top = first;
  return Cell{TYPE_BLOCK, 0, n, 0};
}

void prin_worker(bool line_feed) {
  Cell* value = stack::arguments();
  Cell* text;
  if (type_of(*value) == TYPE_STRING) {
    text = value;
  } else {
    Cell* reduced = value;
    if (type_of(*value) == TYPE_BLOCK) {
      Cell* code = stack::push(*value);
      reduced = stack::push(reduce_block(*code));
    }
    text = stack::push(string::make(16));
    actions::form_direct(reduced, text, false, 0x7FFFFFFF);
  }
  print_hooks::call_value(text, line_feed);
  last_output_line_feed = line_feed;
  *value = Cell{TYPE_UNSET, 0, 0, 0};
  stack::keep();
}

void print_native(bool, const int32_t*) { prin_worker(true); }
void prin_native(bool, const int32_t*) { prin_worker(false); }

}  // namespace

void init_text_natives() {
  set_entry(print, print_native);
  set_entry(prin, prin_native);
}

bool last_line_feed_q() { return last_output_line_feed; }

}  // namespace kiv::natives
