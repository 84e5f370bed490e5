#pragma once
// A block's plan: what the evaluator learnt about some of its statements the first time it ran one of them
// without a tracer, each entry reached by the position of the statement it covers. The block's buffer names
// its plan in its spare word, so a statement finds it without a table lookup.
//
// An entry keeps copies of its statement's cells and, for each word, where its value lives, and is used only
// while the live cells still equal the copies and each callable or operator word still holds the value it held
// (compared whole, every time; values are never kept). Any difference hands the statement to the general road
// at the same position with nothing done.
//
// A plan holds no reference the collector must mark: its copies are compared, never followed, and the node
// numbers of its slots are used only after the word cell naming that binding was found equal in the live block.
// Node numbers change or are reused only by a collection: a plan made before the last one is made again.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/cell.h"
#include "core/collector.h"
#include "core/memory.h"
#include "eval/callable.h"
#include "eval/code_cache.h"

namespace kiv::interp::plan {

// A buffer's spare word names a plan by `tag | (index + 1)`; `tag` alone says the block has no statement a plan
// knows (it is not looked at again). Argument caches keep their call shape's index (below the tag) or all ones.
constexpr uint32_t tag = 0x40000000u;
constexpr uint32_t tag_mask = 0xC0000000u;
[[gnu::always_inline]] inline bool tagged(uint32_t spare) { return (spare & tag_mask) == tag; }

// Positions from the buffer's first cell that a plan covers; a statement further on takes the general road.
constexpr uint32_t positions = 64;
constexpr uint32_t max_entries = 4;

// `either c [a] [b]`: c one word (`either ok [..] [..]`), two operands around a comparison (`either d > 0`,
// each a word or an integer), or a frameless call of one word (`either tail? t`).
enum class Condition : uint8_t { word, compare, answer };
// A branch's one cell read as plain_value reads it: `other` for any the plan leaves to the statement's road.
// `reduce`: a branch of two cells `w [..]`, w a word that held reduce's native when the plan was made (its cell
// and slot kept), whose statement the chosen branch's run may start on reduce's road.
enum class Operand : uint8_t { other, literal, word, reduce };

using Answer = bool (*)(const Cell& value, Cell& answer);

// The copies come first, each on 16 bytes, so that a run's compare reads them as operands of its own
// instructions, with no loads of their own.
struct alignas(16) Either {
  Cell cells[6]{};                              // copies of the statement's cells
  Cell held[2]{};                               // what either's word held, then the operator or action word
  Cell branch_cells[2]{};                       // copies of each block's only cell (or head word), as branches says
  code_cache::Slot slots[4];                    // slots[i]: where the word cells[i] finds its value
  code_cache::Slot branch_slots[2];             // where a word among branch_cells finds its value
  Answer answer = nullptr;                      // answer: the action's frameless answer
  // A block of more cells headed like a literal chain (`1 + (p) ...`): the index + 1 in the code cache's table
  // of the entry its first statement has when current (the table's place for its block and position), else 0.
  // Kept where the entry had room: an entry of 256 bytes is found by a shift.
  uint16_t chains[2]{};
  uint8_t count = 0;  // the statement's cells: either, the condition, the two blocks
  uint8_t first = 0;  // the first block's offset
  Condition condition = Condition::word;
  uint8_t truths = 0;                           // compare: bit 0, 1, 2 the truth when left <, =, > right
  Operand operands[2]{};                        // compare: its left and right operands
  bool tail = false;                            // answer: it is tail?'s, read in line
  bool shared = false;                          // either's word and the operator's or action's find their
                                                // values in one values block (slots[0]'s), at indexes that
                                                // values_last holds
  Operand branches[2]{};                        // each block's only cell, when it has one the plan reads (or
                                                // its head word, `reduce`)
  uint16_t values_last = 0;                     // shared: the greater of the two words' indexes (one test finds
                                                // the values block holding both)
};
static_assert(sizeof(Either) == 256);

// An if statement's block read as one exit statement (`[return -1]`, `[return v]`, `[break]`), its value a
// literal or a word: `index` names natives' direct exit (index + 1; 0: not read so, the statement's road then
// runs the block).
// The copies on 16 bytes, as Either's.
struct alignas(16) Exit {
  Cell copies[2]{};                // copies of the block's cells
  Cell held{};                     // what the exit's word held
  code_cache::Slot slots[2];       // where the exit's word, and a value word, find their values
  uint8_t index = 0;
  uint8_t cells = 0;               // the block's cells: the exit's word, then return's value
  Operand value = Operand::other;  // return's value
};

// `if c [x]`: its cells up to the block read as an either's up to its first block (`head`: count, first, cells,
// slots, held[0] what if's word held, the condition), then the cell after the block and the block's exit.
struct If {
  Either head;
  // The cell after the block, when that cell cannot hold an operator as it is (no word, or a word bound as if's
  // own): a live cell equal to it needs no look-up. All zeros otherwise.
  Cell after{};
  Exit exit;
  // A comparison whose operator word finds its value in the values block where if's word finds its own (both
  // words of one context, not on the stack): the statement's road looks that block up once for both, and tests
  // once that it holds both (`values_last`: the greater of their indexes).
  bool shared_values = false;
  uint32_t values_last = 0;
};
constexpr uint32_t max_ifs = 4;

// `repeat w n [..]` or `foreach w s [..]`, w a word (or a block of words for foreach), n or s a literal or a
// word, as the statement's road reads it (natives::loop_statement), when its word holds the boot's native.
// The copies on 16 bytes, as Either's.
struct alignas(16) Loop {
  Cell cells[4]{};              // copies of the statement's cells
  Cell held{};                  // what the loop's word held
  Cell after{};                 // the cell after the body, as If::after
  code_cache::Slot slots[2];    // where the loop's word, and a word n or s, find their values
  Operand value = Operand::other;  // n or s: a literal or a word
};
constexpr uint32_t max_loops = 2;

struct Plan {
  Node node = no_node;          // the block
  uint32_t cycle = UINT32_MAX;  // collections completed when it was made
  uint32_t next_free = 0;       // index + 1 of the next free plan, while this one is free
  uint8_t count = 0;
  uint8_t if_count = 0;
  uint8_t loop_count = 0;
  // The entry of the statement at each position: 0 for none, either entry index + 1 up to max_entries, then if
  // entry index + 1 + max_entries, then loop entry index + 1 + max_entries + max_ifs.
  uint8_t at[positions]{};
  Either entries[max_entries];
  If ifs[max_ifs];
  Loop loops[max_loops];
};

// The if entry numbered `k` (Plan::at) in the plan `p` that gave it, or null when `k` numbers none.
[[gnu::always_inline]] inline const If* if_entry(const Plan* p, uint32_t k) {
  return k - 1 - max_entries < max_ifs ? &p->ifs[k - 1 - max_entries] : nullptr;
}
// The loop entry numbered `k` in the plan `p` that gave it; `k` numbers neither an either nor an if, and not none.
[[gnu::always_inline]] inline const Loop& loop_entry(const Plan* p, uint32_t k) {
  return p->loops[k - 1 - max_entries - max_ifs];
}

extern std::vector<std::unique_ptr<Plan>> plans;

// Start-up: the names a plan looks for.
void init();

// Makes the plan of the block `code` (whose buffer's spare word is 0) or marks it as having none.
void make(const Cell& code);
// Makes a plan again for the block `code` its buffer names, after a collection or for another block.
void remake(Plan& p, const Cell& code);
// Frees the plan a dead buffer's spare word names (the collector's sweep).
void release(uint32_t spare);

// The plan's entry number (Plan::at) for the statement at `pos` of the block `code`, whose buffer `b` names a
// plan (`p`); 0 for none.
[[gnu::always_inline]] inline uint32_t entry_at(memory::Buffer* b, const Cell& code, uint32_t pos, const Plan*& p) {
  Plan& plan = *plans[(b->spare & ~tag_mask) - 1];
  if (plan.cycle != collector::stats().cycles || plan.node != b->node) [[unlikely]]
    remake(plan, code);
  p = &plan;
  return pos < positions ? plan.at[pos] : 0;
}

// The entry number of a plan made and current (as entry_at finds it, the plan in `p`) for the statement at `pos`
// of the block whose buffer is `b`, 0 for none; `current` false, and nothing looked up, when a plan must be made
// or made again first (either_at does).
[[gnu::always_inline]] inline uint32_t current_entry_at(memory::Buffer* b, uint32_t pos, bool& current,
                                                        const Plan*& p) {
  const uint32_t spare = b->spare;
  current = true;
  if (spare == tag) return 0;
  current = false;
  if (!tagged(spare)) return 0;
  p = plans[(spare & ~tag_mask) - 1].get();
  if (p->cycle != collector::stats().cycles || p->node != b->node) return 0;
  current = true;
  return pos < positions ? p->at[pos] : 0;
}

// The plan's entry number for the statement at `pos` of the block `code` whose buffer is `b` (the plan in `p`),
// made at the block's first statement that asks; 0 for none.
[[gnu::always_inline]] inline uint32_t either_at(memory::Buffer* b, const Cell& code, uint32_t pos, const Plan*& p) {
  // Most blocks have no plan: one test turns them away.
  const uint32_t spare = b->spare;
  if (spare == tag) return 0;
  if (!tagged(spare)) [[unlikely]] {
    if (spare == 0) make(code);
    return 0;
  }
  return entry_at(b, code, pos, p);
}

}  // namespace kiv::interp::plan
