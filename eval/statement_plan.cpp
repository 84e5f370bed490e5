#include "eval/statement_plan.h"

#include <algorithm>

#include "core/cells.h"
#include "core/symbol.h"
#include "core/word.h"
#include "eval/interpreter.h"
#include "eval/natives.h"
#include "eval/natives_control.h"
#include "eval/word_slots.h"

namespace kiv::interp::plan {

std::vector<std::unique_ptr<Plan>> plans;

namespace {

uint32_t free_plan = 0;  // index + 1 of the first free plan
// Statements headed by the word spelled `either`, `if`, `repeat` or `foreach` are read; those natives held by
// another word take the general road.
Symbol either_symbol{};
Symbol if_symbol{};
Symbol repeat_symbol{};
Symbol foreach_symbol{};

// Where the word `w` finds its value now; false when it has none there (unbound, or no values now).
bool word_slot(const Cell& w, code_cache::Slot& slot) {
  return type_of(w) == TYPE_WORD && code_cache::read_slot(word::context(w), word::index(w), slot);
}

// What the word cell `w` holds now, its slot kept in `slot`; null when it has no value there.
const Cell* held_by(const Cell& w, code_cache::Slot& slot) {
  return word_slot(w, slot) ? code_cache::slot_at(slot) : nullptr;
}

// A comparison's operand: an integer written in the code, or a word.
bool compare_operand(const Cell& c, Operand& kind, code_cache::Slot& slot) {
  if (type_of(c) == TYPE_INTEGER) {
    kind = Operand::literal;
    return true;
  }
  kind = Operand::word;
  return word_slot(c, slot);
}

// How the block `branch`'s only cell is read when that block is chosen: a literal plain_value answers as it is,
// or a word; `other` for anything else (the statement's road reads it).
void read_branch(const Cell& branch, Operand& kind, Cell& copy, code_cache::Slot& slot) {
  kind = Operand::other;
  const uint32_t head = series::head_index(branch);
  if (cells::tail_of(branch) - head == 2) {
    // `[reduce [..]]`: its word, when it holds reduce's native now (the road compares what it holds each time).
    const Cell* pair = cells::at(branch, head);
    const Cell* held = type_of(pair[1]) == TYPE_BLOCK ? held_by(pair[0], slot) : nullptr;
    if (held && type_of(*held) == TYPE_NATIVE && held->data1 == natives::reduce) {
      kind = Operand::reduce;
      copy = pair[0];
    }
    return;
  }
  if (cells::tail_of(branch) - head != 1) return;
  copy = *cells::at(branch, head);
  if (word_slot(copy, slot))
    kind = Operand::word;
  else if (type_of(copy) != TYPE_WORD && interp::plain_cell_value(copy) == &copy)
    kind = Operand::literal;
}

// The index + 1 of the code-cache entry of the block `branch`'s first statement when it is headed as a literal
// chain is (a literal, a word, a paren, then two cells or more: eval_literal_statement's gate); 0 otherwise.
uint16_t chain_entry(const Cell& branch) {
  const uint32_t head = series::head_index(branch);
  const uint32_t tail = cells::tail_of(branch);
  if (head >= tail || tail - head < 5) return 0;
  const Cell* c = cells::at(branch, head);
  const uint32_t t = type_of(c[0]);
  if (t >= TYPE_WORD || t == TYPE_PAREN || type_of(c[1]) != TYPE_WORD || type_of(c[2]) != TYPE_PAREN) return 0;
  static_assert(code_cache::table_bits < 16);
  return static_cast<uint16_t>(&code_cache::entry_for(series::node(branch), head) - code_cache::table + 1);
}

// The truths of a comparison (Either::truths): bit 0, 1, 2 for a left operand lesser than, equal to, greater
// than the right one.
uint8_t truths_of(callable::FastOp f) {
  switch (f) {
    case callable::fast_equal: return 0b010;
    case callable::fast_not_equal: return 0b101;
    case callable::fast_lesser: return 0b001;
    case callable::fast_greater: return 0b100;
    case callable::fast_lesser_equal: return 0b011;
    default: return 0b110;  // greater or equal
  }
}

// The condition of `either c [a] [b]` at `at`, whose first block lies at `first`, as the statement's road reads
// it (natives::either_statement): one cell, a frameless call of one word or two operands around an operator.
bool read_condition(const Cell* at, uint32_t first, Either& e) {
  if (first == 2) {
    e.condition = Condition::word;
    return word_slot(at[1], e.slots[1]);
  }
  if (first == 3) {
    e.condition = Condition::answer;
    const Cell* action = held_by(at[1], e.slots[1]);
    if (!action || !(e.answer = interp::frameless_answer(*action)) || !word_slot(at[2], e.slots[2])) return false;
    e.held[1] = *action;
    e.tail = interp::tail_answer_q(e.answer);
    return true;
  }
  e.condition = Condition::compare;
  const Cell* op = held_by(at[2], e.slots[2]);
  if (!op || type_of(*op) != TYPE_OP || callable::fast_op(*op) < callable::fast_equal) return false;
  e.truths = truths_of(callable::fast_op(*op));
  e.held[1] = *op;
  return compare_operand(at[1], e.operands[0], e.slots[1]) && compare_operand(at[3], e.operands[1], e.slots[3]);
}

// Where the statement's road looks for its first block, among `left` cells (three at least): after a condition
// of one cell, of two (a frameless call) or of three (two operands around an operator).
uint32_t first_block(const Cell* at, uint32_t left) {
  if (type_of(at[2]) == TYPE_BLOCK) return 2;
  return left > 3 && type_of(at[3]) == TYPE_BLOCK ? 3 : 4;
}

// The entry of `either c [a] [b]` at `at`, `left` cells before the block's tail, when either's word holds the
// native its statement's road takes and c is a condition read_condition knows.
bool make_either(const Cell* at, uint32_t left, Either& e) {
  if (left < 4) return false;
  const Cell* either = held_by(at[0], e.slots[0]);
  if (!either || !natives::plain_either_q(*either)) return false;
  e.held[0] = *either;
  const uint32_t first = first_block(at, left);
  if (first + 2 > left || type_of(at[first]) != TYPE_BLOCK || type_of(at[first + 1]) != TYPE_BLOCK) return false;
  if (!read_condition(at, first, e)) return false;
  if (first > 2) {
    const code_cache::Slot& held = e.slots[first == 3 ? 1 : 2];
    const uint32_t last = std::max(e.slots[0].index, held.index);
    e.shared = !e.slots[0].on_stack && code_cache::same_context(e.slots[0], held) && last <= UINT16_MAX;
    e.values_last = static_cast<uint16_t>(e.shared ? last : 0);
  }
  e.first = static_cast<uint8_t>(first);
  e.count = static_cast<uint8_t>(first + 2);
  std::copy_n(at, e.count, e.cells);
  for (uint32_t k = 0; k < 2; ++k) {
    read_branch(at[first + k], e.branches[k], e.branch_cells[k], e.branch_slots[k]);
    e.chains[k] = chain_entry(at[first + k]);
  }
  return true;
}

// The block of an if statement (`block`) read as one exit statement, when it is one the statement's road leaves
// without the block's activation: the exit's word holding the boot's native (natives::direct_exit_of), then for
// return one value, a literal or a word.
void read_exit(const Cell& block, Exit& x) {
  x = Exit{};
  const uint32_t head = series::head_index(block);
  const uint32_t tail = cells::tail_of(block);
  if (head >= tail || tail - head > 2) return;
  const Cell* at = cells::at(block, head);
  // An exit word bound in an object (set through word::set) is left to the block's activation, as the
  // statement's road leaves it.
  if (!interp::word_set_slot_in_line(at[0])) return;
  const Cell* native = held_by(at[0], x.slots[0]);
  const uint8_t index = native ? natives::direct_exit_of(*native, tail - head) : 0;
  if (!index) return;
  if (tail - head == 2) {
    if (word_slot(at[1], x.slots[1]))
      x.value = Operand::word;
    else if (type_of(at[1]) != TYPE_WORD && interp::plain_cell_value(at[1]) == &at[1])
      x.value = Operand::literal;
    else
      return;
  }
  x.index = index;
  x.cells = static_cast<uint8_t>(tail - head);
  x.held = *native;
  std::copy_n(at, x.cells, x.copies);
}

// The cell after a statement's last one (`at[count]`, `left` cells from the statement's first) kept when it cannot
// hold an operator as it is: no word, or a word bound as the statement's head word (whose value the entry
// compares); all zeros otherwise.
Cell cell_after(const Cell* at, uint32_t count, uint32_t left) {
  if (count >= left) return Cell{};
  const Cell& after = at[count];
  if (type_of(after) != TYPE_WORD ||
      (after.data1 == at[0].data1 && after.data2 == at[0].data2 && after.data3 == at[0].data3))
    return after;
  return Cell{};
}

// The entry of `if c [x]` at `at`, `left` cells before the block's tail, when if's word holds the native its
// statement's road takes and c is a condition read_condition knows (the block where if's road looks for it).
bool make_if(const Cell* at, uint32_t left, If& g) {
  Either& e = g.head;
  if (left < 3) return false;
  const Cell* if_native = held_by(at[0], e.slots[0]);
  if (!if_native || !natives::plain_if_q(*if_native)) return false;
  e.held[0] = *if_native;
  const uint32_t first = first_block(at, left);
  if (first >= left || type_of(at[first]) != TYPE_BLOCK) return false;
  if (!read_condition(at, first, e)) return false;
  e.first = static_cast<uint8_t>(first);
  e.count = static_cast<uint8_t>(first + 1);
  std::copy_n(at, e.count, e.cells);
  g.after = cell_after(at, e.count, left);
  read_exit(at[first], g.exit);
  g.shared_values = e.condition == Condition::compare && !e.slots[0].on_stack &&
                    code_cache::same_context(e.slots[0], e.slots[2]);
  g.values_last = std::max(e.slots[0].index, e.slots[2].index);
  return true;
}

// The entry of `repeat w n [..]` or `foreach w s [..]` at `at`, `left` cells before the block's tail, when the
// loop's word holds the boot's native of either loop and the statement has the shape loop_statement reads: w a
// word (or a block for foreach), the body a block, n or s a literal of a type the loop takes that evaluates to
// itself, or a word.
bool make_loop(const Cell* at, uint32_t left, Loop& l) {
  if (left < 4) return false;
  const Cell* native = held_by(at[0], l.slots[0]);
  if (!native || !natives::loop_native_q(*native)) return false;
  const bool each = callable::entry(*native) == natives::foreach;
  const uint32_t quoted = type_of(at[1]);
  if (type_of(at[3]) != TYPE_BLOCK || !(quoted == TYPE_WORD || (each && quoted == TYPE_BLOCK))) return false;
  if (word_slot(at[2], l.slots[1]))
    l.value = Operand::word;
  else if (type_of(at[2]) != TYPE_WORD && interp::plain_cell_value(at[2]) == &at[2] &&
           natives::loop_argument_q(*native, at[2]))
    l.value = Operand::literal;
  else
    return false;
  l.held = *native;
  std::copy_n(at, 4, l.cells);
  l.after = cell_after(at, 4, left);
  return true;
}

// Reads the statements of the block `code` into `p`.
void fill(Plan& p, const Cell& code) {
  memory::Buffer* b = series::buffer(code);
  p.node = b->node;
  p.cycle = collector::stats().cycles;
  p.count = 0;
  std::fill(std::begin(p.at), std::end(p.at), 0);
  const uint32_t tail = b->used() / sizeof(Cell);
  const Cell* cells = b->head_cell();
  p.if_count = 0;
  p.loop_count = 0;
  for (uint32_t pos = 0; pos < tail && pos < positions; ++pos) {
    if (type_of(cells[pos]) != TYPE_WORD) continue;
    const Symbol s = word::symbol(cells[pos]);
    if (s == either_symbol) {
      Either e;
      if (p.count == max_entries || !make_either(cells + pos, tail - pos, e)) continue;
      p.entries[p.count++] = e;
      p.at[pos] = p.count;
    } else if (s == if_symbol) {
      If g;
      if (p.if_count == max_ifs || !make_if(cells + pos, tail - pos, g)) continue;
      p.ifs[p.if_count++] = g;
      p.at[pos] = static_cast<uint8_t>(max_entries + p.if_count);
    } else if (s == repeat_symbol || s == foreach_symbol) {
      Loop l;
      if (p.loop_count == max_loops || !make_loop(cells + pos, tail - pos, l)) continue;
      p.loops[p.loop_count++] = l;
      p.at[pos] = static_cast<uint8_t>(max_entries + max_ifs + p.loop_count);
    }
  }
}

// Whether a block has a word spelled `either`, `if`, `repeat` or `foreach` where a plan looks.
bool either_in(memory::Buffer* b) {
  const uint32_t tail = b->used() / sizeof(Cell);
  const Cell* cells = b->head_cell();
  for (uint32_t pos = 0; pos < tail && pos < positions; ++pos) {
    if (type_of(cells[pos]) != TYPE_WORD) continue;
    const Symbol s = word::symbol(cells[pos]);
    if (s == either_symbol || s == if_symbol || s == repeat_symbol || s == foreach_symbol) return true;
  }
  return false;
}

}  // namespace

void init() {
  either_symbol = symbol::make("either");
  if_symbol = symbol::make("if");
  repeat_symbol = symbol::make("repeat");
  foreach_symbol = symbol::make("foreach");
}

void make(const Cell& code) {
  memory::Buffer* b = series::buffer(code);
  if (!either_in(b)) {
    b->spare = tag;
    return;
  }
  Plan fresh;
  fill(fresh, code);
  if (!fresh.count && !fresh.if_count && !fresh.loop_count) {
    b->spare = tag;
    return;
  }
  uint32_t index;
  if (free_plan) {
    index = free_plan - 1;
    free_plan = plans[index]->next_free;
    *plans[index] = fresh;
  } else {
    if (plans.size() + 1 >= tag) return;
    plans.push_back(std::make_unique<Plan>(fresh));
    index = static_cast<uint32_t>(plans.size() - 1);
  }
  b->spare = tag | (index + 1);
}

void remake(Plan& p, const Cell& code) { fill(p, code); }

void release(uint32_t spare) {
  if (!tagged(spare) || spare == tag) return;
  const uint32_t index = (spare & ~tag_mask) - 1;
  Plan& p = *plans[index];
  p = Plan{};
  p.next_free = free_plan;
  free_plan = index + 1;
}

}  // namespace kiv::interp::plan
