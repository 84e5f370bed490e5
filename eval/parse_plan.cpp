// Planned rounds: a block that an iteration runs round after round (`any [...]`) is read once into steps, and
// its rounds then run in one loop that does what the state machine's next(), dispatch(), keyword(), literal(),
// start_command(), failure() and reenter_iterated_block() do for those steps, in the same order. Any step the
// plan does not know, a word whose value is no literal, or a block found changed after a paren hands the round
// back to the state machine at that very position.
#include <algorithm>

#include "core/cells.h"
#include "core/collector.h"
#include "core/words.h"
#include "eval/parse_engine.h"
#include "eval/parse_internal.h"
#include "runtime/interrupt.h"

namespace kiv::parse {

namespace {

// Rounds a parse begins before it plans any: most parses are short, and a plan costs more than a few rounds.
constexpr uint32_t unplanned_rounds = 64;
// Slots of the table of plans: a grammar has a few blocks; two that share a slot take turns.
constexpr uint32_t plan_slots = 32;
// Times a plan is built again for a block whose cells keep changing, before the block is left to the machine.
constexpr uint32_t rebuild_limit = 4;
// Rounds a plan may hand back before it is left idle, beyond one in four of those it ran.
constexpr uint32_t hand_back_allowance = 8;

// A slot of the table made ready for another block (keeping its vectors' room).
void forget(Plan& plan, Node node, uint32_t head) {
  plan.node = node;
  plan.head = head;
  plan.rounds_seen = plan.rebuilds = plan.handed_back = 0;
  plan.built = plan.idle = false;
}

}  // namespace

// The steps of the cells from head to tail, as keyword(), dispatch(), start_iteration() and start_command() would
// take them.
void Engine::build_plan(Plan& plan) {
  plan.built = true;
  const uint32_t head = plan.head, tail = rules_tail();
  const Cell* cells = cells::at(*rules_, 0);  // nothing below allocates
  plan.cells.assign(cells + head, cells + tail);
  plan.steps.clear();
  plan.step_at.assign(tail - head + 1, -1);
  plan.bar_from.assign(tail - head + 1, -1);
  for (uint32_t p = head; p < tail; ++p) {
    const Cell& c = cells[p];
    Step step{step_other, false, 0, 0, 0, p, c};
    plan.step_at[p - head] = static_cast<int32_t>(plan.steps.size());
    uint32_t t = type_of(c);
    if (t == TYPE_WORD) {
      Keyword k = keyword_of(c);
      if (k == kw_none_) {
        step.kind = step_word;
      } else if (k == kw_bar) {
        step.kind = step_bar;
      } else if ((k == kw_any || k == kw_some || k == kw_opt || k == kw_while || k == kw_to || k == kw_thru) &&
                 p + 1 < tail) {
        const Cell& rule = cells[p + 1];
        bool word = type_of(rule) == TYPE_WORD && keyword_of(rule) == kw_none_;
        if (word || (type_of(rule) != TYPE_WORD && literal_argument_q(type_of(rule)))) {
          step.kind = step_command;
          step.word_argument = word;
          step.lo = k == kw_some ? 1 : k == kw_to || k == kw_thru ? -1 : 0;
          step.hi = k == kw_opt ? 1 : -1;
          step.code = k == kw_while ? code_while : k == kw_to ? code_to : k == kw_thru ? code_thru : code_iterate;
          step.value = rule;
          ++p;
        }
      }
    } else if (t == TYPE_SET_WORD) {
      step.kind = step_set_word;
    } else if (t == TYPE_PAREN) {
      step.kind = step_paren;
    } else if (literal_argument_q(t)) {
      step.kind = step_literal;
    }
    plan.steps.push_back(step);
  }
  plan.step_at[tail - head] = static_cast<int32_t>(plan.steps.size());
  plan.idle = !plan.steps.empty() && plan.steps[0].kind == step_other;
  // failure() looks for the first `|` from the failed step's last cell on.
  int32_t bar = -1;
  for (uint32_t p = tail; p-- > head;) {
    if (type_of(cells[p]) == TYPE_WORD && keyword_of(cells[p]) == kw_bar) bar = static_cast<int32_t>(p);
    plan.bar_from[p - head] = bar;
  }
}

// Whether the block's live cells are still those the plan was built from.
[[gnu::always_inline]] inline bool Engine::plan_current(const Plan& plan) {
  memory::Buffer* b = series::buffer(*rules_);
  const uint32_t tail = cells_in(b);
  return tail - plan.head == plan.cells.size() &&
         std::memcmp(b->head_cell() + plan.head, plan.cells.data(), plan.cells.size() * sizeof(Cell)) == 0;
}

// The plan of the block at this head, made (not yet built) at its first sighting.
Plan* Engine::find_plan(Node node, uint32_t head) {
  if (plans_.empty()) plans_.resize(plan_slots);
  Plan& plan = plans_[(node_index(node) * 7 + head) % plan_slots];
  if (plan.node != node || plan.head != head) forget(plan, node, head);
  return &plan;
}

// The plan for a round of rules_ beginning now, current with its cells; null for a block met only once so far
// (most blocks run once), or one the plan cannot keep up with.
Plan* Engine::plan_for_rules() {
  // A collection may renumber nodes: plans keyed by the old numbers are made again.
  if (collector::collected_since(plans_epoch_)) {
    for (Plan& p : plans_) forget(p, no_node, 0);
    plan_ = nullptr;
    plans_epoch_ = collector::epoch();
  }
  Node node = series::node(*rules_);
  uint32_t head = cells::head_of(*rules_);
  Plan* plan = plan_;
  if (!plan || plan->node != node || plan->head != head) {
    plan = find_plan(node, head);
    plan_ = plan;
  }
  if (plan->idle) return nullptr;
  if (!plan->built) {
    if (plan->rounds_seen++ == 0) return nullptr;
    build_plan(*plan);
    return plan->idle ? nullptr : plan;
  }
  if (plan_current(*plan)) return plan;
  if (plan->rebuilds >= rebuild_limit) return nullptr;
  ++plan->rebuilds;
  build_plan(*plan);
  return plan->idle ? nullptr : plan;
}

// The machine goes on from the step at `pos` (the plan does not take it as it stands now).
State Engine::hand_back(Plan& plan, uint32_t pos) {
  pos_ = static_cast<int32_t>(pos) - 1;
  if (++plan.handed_back > hand_back_allowance + plan.rounds_seen / 4) plan.idle = true;
  return s_next;
}

// The block's round ended with a match (a `|` or its tail, pos_ past the tail as next() leaves it): the next
// round of the iteration right below starts in place, as leave() would start it. False when leave() has to
// decide. The first time in a run this is reenter_iterated_block; after that (`iterated`) the rule stack is known
// to hold the iteration and the block (nothing the plan runs changes the entries, a parse in a paren puts them
// back), and only the parent block's cell, which a paren may edit, is looked at again (`parent_current` false).
[[gnu::always_inline]] inline bool Engine::restart_round(const Plan& plan, const InputView& in, bool& iterated,
                                                       bool& parent_current) {
  exhausted_ = true;
  if (!iterated) {
    if (entry_count() == 1 || !reenter_iterated_block()) return false;
    iterated = parent_current = true;
    fresh_ = false;
  } else {
    Cell* block = memory::buffer_of(rule_node)->tail_cell() - 3;  // {the block, marker, parent}
    Cell* iteration = block - 3;
    uint32_t at = field::rule_pos(iteration[1]) + 1;
    if (!parent_current) {
      if (at >= cells::tail_of(block[2]) || std::memcmp(cells::at(block[2], at), &block[0], sizeof(Cell)) != 0)
        return false;
      parent_current = true;
    }
    Position here;
    if (!start_next_round_within(iteration, here, in.total)) return false;
    block[1] = Cell{TYPE_TRIPLE, at, here.index, here.left};
    pos_ = static_cast<int32_t>(plan.head) - 1;
    match_ = true;
  }
  sys::check_halt();  // Ctrl+C stops a long parse
  return true;
}

// Runs rounds of rules_ from its head by its plan. Answers s_next when the state machine goes on from pos_ + 1
// (a step the plan does not take, nothing planned, or the block changed under a paren), or s_leave when the
// round ended as next() would leave it to leave(). Registers that the machine reads only after setting them
// again (the rule value, the pending command's keyword, code and counts) are not kept up.
State Engine::run_planned() {
  if (rounds_begun_ < unplanned_rounds) {
    ++rounds_begun_;
    return s_next;
  }
  Plan* plan = plan_for_rules();
  if (!plan) return s_next;
  const uint32_t head = plan->head;
  const auto tail = static_cast<int32_t>(head + plan->cells.size());
  const Step* steps = plan->steps.data();
  const size_t count = plan->steps.size();
  size_t k = 0;
  bool iterated = false, parent_current = false;
  bool limits_checked = false;  // the stacks do not grow while the plan runs: one check does for the run
  InputView in = input_view();
  ++plan->rounds_seen;
  for (;;) {
    if (k == count) {  // the tail, or a `|` after a match
      pos_ = tail;
      if (!restart_round(*plan, in, iterated, parent_current)) return s_leave;
      ++plan->rounds_seen;
      k = 0;
      continue;
    }
    const Step& step = steps[k];
    switch (step.kind) {
      case step_other: return hand_back(*plan, step.pos);
      case step_bar:  // after a match: the block ends as at its tail
        k = count;
        continue;
      case step_set_word:
        pos_ = static_cast<int32_t>(step.pos);
        if (Cell* slot = interp::word_set_slot_in_line(step.value)) {
          *slot = *input_;
        } else {
          set_word_generally(step.value, *input_);
          in = input_view();
        }
        ++k;
        continue;
      case step_paren: {
        pos_ = static_cast<int32_t>(step.pos);
        eval_paren(step.value);
        parent_current = false;
        int32_t now = static_cast<int32_t>(rules_tail());
        if (pos_ >= now) pos_ = now - 1;
        index();  // clamps the index to the input's tail, which the paren may have cut
        // The paren may have changed the block: the machine goes on unless it is as planned.
        if (!plan_current(*plan)) return s_next;
        in = input_view();
        ++k;
        continue;
      }
      case step_word:
      case step_literal: {
        Cell v = step.value;
        if (step.kind == step_word) {
          v = lookup(step.value);
          if (!literal_argument_q(type_of(v))) return hand_back(*plan, step.pos);
        }
        pos_ = static_cast<int32_t>(step.pos);
        Span at{index_within(in.total), in.stop, in.total};
        int64_t n = match_here(at, v);
        match_ = n >= 0;
        if (match_) advance(at, static_cast<uint32_t>(n));
        break;
      }
      case step_command: {
        if (!limits_checked) {
          check_limits();
          limits_checked = true;
        }
        Cell v = step.value;
        if (step.word_argument) {
          v = lookup(step.value);
          if (!literal_argument_q(type_of(v))) return hand_back(*plan, step.pos);
        }
        pos_ = static_cast<int32_t>(step.pos) + 1;
        // run_literal_command's roads, with the bitset run over bytes (run_bits_over_bytes) in line.
        if (in.bytes && type_of(v) == TYPE_BITSET && step.code != code_to && step.code != code_thru) {
          uint32_t index = index_within(in.total);
          int64_t n = loop_bits_in_bytes(in.bytes, index, in.stop, bits_of(v), step.lo, step.hi);
          match_ = n >= 0 || step.lo == 0;
          if (n > 0) series::set_head_index(*input_, index + static_cast<uint32_t>(n));
        } else {
          run_literal_generally(step.code, step.lo, step.hi, v);
        }
        break;
      }
    }
    if (match_) {
      ++k;
      continue;
    }
    // failure(): back to where the round began, and on at the next alternative.
    uint32_t start = field::input_index(*entry(0, 1));
    series::set_head_index(*input_, start > in.total ? in.total : start);  // set_index()
    int32_t bar = plan->bar_from[static_cast<uint32_t>(pos_) - head];
    if (bar < 0) return s_leave;
    pos_ = bar;
    match_ = true;
    k = static_cast<size_t>(plan->step_at[static_cast<uint32_t>(bar) + 1 - head]);
  }
}

}  // namespace kiv::parse
