#include "eval/library_code.h"

#include <vector>

#include "core/cells.h"
#include "core/collector.h"
#include "core/context.h"
#include "core/stack.h"
#include "core/word.h"

namespace kiv::library_code {

namespace {

Cell eval_set_path_word{TYPE_NONE, 0, 0, 0};

// Sets (or clears) `flags` on the block and every block, paren and path inside it, at any depth.
void set_flags(const Cell& block, uint32_t flags, bool on) {
  if (!any_block_type(type_of(block)) || series::node(block) == no_node) return;
  memory::Buffer* b = series::buffer(block);
  if ((b->flags & flags) == (on ? flags : 0u)) return;  // met already: a series nested in itself stops here
  b->flags = on ? b->flags | flags : b->flags & ~flags;
  // This allocates nothing, so the buffer stays where it is while its cells are walked.
  const Cell* cells = reinterpret_cast<const Cell*>(b->data());
  const uint32_t count = b->tail / sizeof(Cell);
  for (uint32_t i = 0; i < count; ++i) set_flags(cells[i], flags, on);
}

}  // namespace

void init() { eval_set_path_word = *word::load("eval-set-path"); }

void mark(const Cell& block) { set_flags(block, memory::flag_library_code | memory::flag_library_calls, true); }

void mark_calls(const Cell& block) { set_flags(block, memory::flag_library_calls, true); }

namespace {

// A context of the global words holding a callable now, each with that value: `resolved[i]` is the index there
// of the global slot i, or -1 for a slot whose word keeps reading the global value.
Node freeze_callables(std::vector<int32_t>& resolved) {
  const Node global = context::global();
  const uint32_t words = context::word_count(global);
  resolved.assign(words, -1);
  uint32_t count = 0;
  for (uint32_t p = 0; p < words; ++p) {
    const int32_t i = word::index(*context::word_at(global, p));
    const Cell* v = i >= 0 ? context::value_at(global, static_cast<uint32_t>(i)) : nullptr;
    if (v && cells::callable_type(type_of(*v))) ++count;
  }
  const Node made = context::make(count, false, false, nullptr, context::kind_plain);
  // Kept by an object value while it fills; its owner stays none, so that saved code names its words by
  // symbol alone, as it does the global words they stand for.
  collector::Rooted kept(object::make_value(TYPE_OBJECT, made));
  *context::owner_cell(made) = cell::none();
  for (uint32_t p = 0; p < words; ++p) {
    const Cell w = *context::word_at(global, p);
    const int32_t i = word::index(w);
    if (i < 0 || static_cast<uint32_t>(i) >= words || resolved[i] >= 0) continue;
    const Cell* v = context::value_at(global, static_cast<uint32_t>(i));
    if (!v || !cells::callable_type(type_of(*v))) continue;
    const Node frozen = object::context(*kept);
    if (!context::add_value_if_absent(frozen, w, *v)) continue;
    resolved[i] = static_cast<int32_t>(context::word_count(frozen) - 1);
  }
  return object::context(*kept);
}

// Binds the words of one buffer of library code that `resolved` names to `frozen`.
void rebind_words(memory::Buffer* b, Node global, Node frozen, const std::vector<int32_t>& resolved) {
  Cell* cells = reinterpret_cast<Cell*>(b->data());
  const uint32_t count = b->tail / sizeof(Cell);
  for (uint32_t k = 0; k < count; ++k) {
    Cell& w = cells[k];
    if (type_of(w) != TYPE_WORD || word::context(w) != global) continue;
    const int32_t i = word::index(w);
    if (i < 0 || static_cast<size_t>(i) >= resolved.size() || resolved[i] < 0) continue;
    word::set_context(w, frozen);
    word::set_index(w, resolved[i]);
  }
}

// The blocks of library code that the library hands to `do` as written (`do [_save-cfg]`) are run as
// interpreted code, as they would be beside compiled code: their words read their values when they run.
void leave_done_blocks(const std::vector<memory::Buffer*>& code, Node global, int32_t do_index) {
  for (memory::Buffer* b : code) {
    const Cell* cells = reinterpret_cast<const Cell*>(b->data());
    const uint32_t count = b->tail / sizeof(Cell);
    for (uint32_t k = 0; k + 1 < count; ++k)
      if (type_of(cells[k]) == TYPE_WORD && word::context(cells[k]) == global && word::index(cells[k]) == do_index &&
          type_of(cells[k + 1]) == TYPE_BLOCK)
        set_flags(cells[k + 1], memory::flag_library_calls, false);
  }
}

// Every buffer of library code whose calls are resolved, wherever it is kept (a body, a literal inside one, an
// object's function): the node frames name them all.
std::vector<memory::Buffer*> library_buffers() {
  std::vector<memory::Buffer*> found;
  for (int32_t f = memory::record().first_node_frame; f != -1; f = memory::node_frame(f).next) {
    const memory::NodeFrame& frame = memory::node_frame(f);
    const Node first = memory::first_node_of(f);
    for (uint32_t k = 0; k < frame.size; ++k) {
      const Node n = memory::node_after(first, k);
      const uintptr_t slot = memory::node_slot(n);
      if (slot == 0 || (slot & 1)) continue;
      auto* b = reinterpret_cast<memory::Buffer*>(slot);
      if (b->node == n && (b->flags & memory::flag_library_calls) && b->unit() == sizeof(Cell)) found.push_back(b);
    }
  }
  return found;
}

}  // namespace

void resolve_calls() {
  const int32_t do_index = word::index(*word::load("do"));
  std::vector<int32_t> resolved;
  collector::Rooted kept(object::make_value(TYPE_OBJECT, freeze_callables(resolved)));
  // Nothing from here on allocates in the heap, so no node or buffer moves or dies while they are used.
  const Node frozen = object::context(*kept);
  const Node global = context::global();
  const std::vector<memory::Buffer*> code = library_buffers();
  leave_done_blocks(code, global, do_index);
  for (memory::Buffer* b : code)
    if (b->flags & memory::flag_library_calls) rebind_words(b, global, frozen, resolved);
}

void name_assignment_frame() {
  stack::CallFrame* frame = stack::top_frame();
  frame->symbol = word::symbol(eval_set_path_word);
  frame->word_context = word::context(eval_set_path_word);
}

}  // namespace kiv::library_code
