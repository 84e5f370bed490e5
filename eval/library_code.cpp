#include "eval/library_code.h"

#include "core/cells.h"
#include "core/stack.h"
#include "core/word.h"

namespace kiv::library_code {

namespace {
Cell eval_set_path_word{TYPE_NONE, 0, 0, 0};
}

void init() { eval_set_path_word = *word::load("eval-set-path"); }

void mark(const Cell& block) {
  if (!any_block_type(type_of(block)) || block.data2 == 0) return;
  memory::Buffer* b = series::buffer(block);
  if (b->flags & memory::flag_library_code) return;  // met already: a series nested in itself stops here
  b->flags |= memory::flag_library_code;
  // Marking allocates nothing, so the buffer stays where it is while its cells are walked.
  const Cell* cells = reinterpret_cast<const Cell*>(b->data());
  const uint32_t count = b->tail / sizeof(Cell);
  for (uint32_t i = 0; i < count; ++i) mark(cells[i]);
}

void name_assignment_frame() {
  stack::CallFrame* frame = stack::top_frame();
  frame->symbol = word::symbol(eval_set_path_word);
  frame->word_context = word::context(eval_set_path_word);
}

}  // namespace kiv::library_code
