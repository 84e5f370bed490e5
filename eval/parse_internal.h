#pragma once
// What the parse engine's modules share: the engine's registers and states (parse_engine.cpp), the meaning
// of keywords and commands (parse_rules.cpp) and matching over the input kinds (parse_match.cpp).
//
// Rule stack entries are three cells:
// - open rule block: {the block entered, marker, the parent block or none at the top};
// - pending command: {word (copy, set), a copied value (keep) or counts marker, marker, command cell}.
// A marker is a triple!-typed cell {rule position, input index, input length left}; a counts marker holds
// {minimum, maximum or saved value, round}; the command cell is pair!-typed {keyword position, code, extra}.
// Registers that hold nodes are rooted: a collection may renumber nodes as well as move buffers.

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/case_folding.h"
#include "core/cell.h"
#include "core/cell_access.h"
#include "core/cells.h"
#include "core/collector.h"
#include "core/memory.h"
#include "core/word.h"
#include "datatypes/scalar/triple.h"
#include "datatypes/series/series.h"
#include "eval/word_slots.h"

namespace kiv::parse {

// The records' fields by name.
namespace field {
inline uint32_t rule_pos(const Cell& marker) { return static_cast<uint32_t>(triple::component(marker, 0)); }
inline uint32_t input_index(const Cell& marker) { return static_cast<uint32_t>(triple::component(marker, 1)); }
inline uint32_t input_left(const Cell& marker) { return static_cast<uint32_t>(triple::component(marker, 2)); }
inline void set_input(Cell& marker, uint32_t index, uint32_t left) {
  marker = triple::make_value(triple::component(marker, 0), static_cast<int32_t>(index), static_cast<int32_t>(left));
}
inline int32_t count_min(const Cell& counts) { return triple::component(counts, 0); }
// The maximum of an iteration, or the value a command saved (case: the outer case mode).
inline int32_t count_max(const Cell& counts) { return triple::component(counts, 1); }
inline int32_t count_round(const Cell& counts) { return triple::component(counts, 2); }
inline void set_count_round(Cell& counts, int32_t round) {
  counts = triple::make_value(count_min(counts), count_max(counts), round);
}
// A command cell is pair!-typed only to be inert: its three words are its own, not a pair's x and y.
inline int32_t keyword_pos(const Cell& command) { return static_cast<int32_t>(cell::payload(command)[0]); }
inline int32_t command_code(const Cell& command) { return static_cast<int32_t>(cell::payload(command)[1]); }
inline int32_t command_extra(const Cell& command) { return static_cast<int32_t>(cell::payload(command)[2]); }
}  // namespace field

enum Code : int32_t {
  code_iterate = -1, code_to = -2, code_thru = -3, code_copy = -4, code_set = -5, code_not = -6, code_into = -7,
  code_remove = -9, code_while = -11, code_collect = -12, code_keep = -13, code_ahead = -16, code_change = -17,
  code_change_only = -18, code_case = -19,
};

enum State : uint8_t {
  s_enter, s_leave, s_push_command, s_resolve, s_after_match, s_dispatch, s_advance, s_next, s_literal,
  s_argument, s_failure, s_keyword, s_end, s_done,
};

enum Keyword : uint8_t {
  kw_none_, kw_bar, kw_any, kw_some, kw_opt, kw_while, kw_to, kw_thru, kw_copy, kw_set, kw_collect, kw_keep,
  kw_remove, kw_insert, kw_change, kw_into, kw_not, kw_ahead, kw_if, kw_case, kw_quote, kw_none, kw_skip,
  kw_end, kw_fail, kw_reject, kw_break,
};
// The keyword of each symbol as spelled, learnt at its first lookup (learn_keyword): rules name keywords again
// and again, and a spelling's canonical id never changes.
constexpr uint8_t kw_unknown = 0xFF;
extern std::vector<uint8_t> keyword_by_spelling;
Keyword learn_keyword(const Cell& word);
// The keyword a word names (kw_none_ for any other word).
inline Keyword keyword_of(const Cell& word) {
  if (type_of(word) != TYPE_WORD) return kw_none_;
  uint32_t spelling = symbol_index(word::symbol(word));
  if (spelling < keyword_by_spelling.size() && keyword_by_spelling[spelling] != kw_unknown)
    return static_cast<Keyword>(keyword_by_spelling[spelling]);
  return learn_keyword(word);
}
// Whether a word is the modifier spelled `name` ("only", "pick", "set", "into", "after", "end").
bool modifier_q(const Cell& value, uint32_t symbol);
struct Modifiers {
  uint32_t only, pick, set, into, after, end;
};
const Modifiers& modifiers();

// Collect modes (the command's extra value).
enum CollectMode : int32_t { collect_plain = 0, collect_set = 1, collect_into = 2, collect_after = 3 };

// ---- input kinds and matching (parse_match.cpp) ------------------------------------------------------------

enum InputKind : uint8_t { input_block, input_string, input_binary };
inline InputKind kind_of(uint32_t type) {
  if (any_block_type(type)) return input_block;
  if (any_string_type(type)) return input_string;
  return input_binary;
}
// Units from the buffer's offset to the tail (asked at nearly every step, hence inline).
inline uint32_t total_of(const Cell& series) {
  memory::Buffer* b = series::buffer(series);
  uint32_t unit = b->unit();
  return b->used() >> __builtin_ctz(unit ? unit : 1);
}

// A code point as case-insensitive matching compares it.
inline uint32_t fold(uint32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 32 : c;
  return case_folding::change_char(c, true);
}

// Whether n characters of two texts of one byte per character are the same (folding case when asked). Inline:
// most literals of a grammar are a character or two, matched at nearly every position.
[[gnu::always_inline]] inline bool same_bytes(const uint8_t* a, const uint8_t* b, uint32_t n, bool fold_case) {
  for (uint32_t k = 0; k < n; ++k) {
    if (a[k] == b[k]) continue;
    // Two different ASCII bytes fold alike only as the two cases of a letter, which differ in bit 5 alone.
    if (!fold_case || ((a[k] | b[k]) < 0x80 && (a[k] ^ b[k]) != 0x20) || fold(a[k]) != fold(b[k])) return false;
  }
  return true;
}

// The units that the text of one byte per character in `text` (from its unit `from`) matches at `index` of input
// bytes ending at `stop`, or -1.
[[gnu::always_inline]] inline int64_t bytes_match_at(const uint8_t* input, uint32_t index, uint32_t stop,
                                                     memory::Buffer* text, uint32_t from, bool fold_case) {
  uint32_t total = text->used();
  uint32_t n = total > from ? total - from : 0;
  if (n > stop - index) return -1;
  return same_bytes(input + index, text->head() + from, n, fold_case) ? static_cast<int64_t>(n) : -1;
}

// A bitset's bits read once for a loop over many units (nothing allocates while it is used).
struct Bits {
  const uint8_t* bytes;
  uint64_t count;
  bool complemented;
  bool has(uint32_t cp) const { return cp < count ? (bytes[cp >> 3] & (0x80 >> (cp & 7))) != 0 : complemented; }
  // has() for a byte inside the set's whole 64-bit words: the word read as a big-endian number has the byte's
  // bit at the byte's place from the top, so one shift tests it.
  [[gnu::always_inline]] bool has_byte(uint8_t b) const {
    if (b >= (count & ~uint64_t{63})) return has(b);
    return static_cast<int64_t>(word(b >> 6) << (b & 63)) < 0;
  }
  // The set's whole 64-bit word `k` (below count / 64), big-endian: the bit of unit 64k + j at place j from the top.
  [[gnu::always_inline]] uint64_t word(uint32_t k) const {
    uint64_t w;
    std::memcpy(&w, bytes + k * 8, sizeof w);
    return __builtin_bswap64(w);
  }
};
inline Bits bits_of(const Cell& bitset) {
  memory::Buffer* b = series::buffer(bitset);
  return Bits{b->head(), static_cast<uint64_t>(b->size - b->offset) * 8, (b->flags & memory::flag_complement) != 0};
}

// loop_literal for a bitset over input of one byte per unit (text or binary): the units from `index` whose bytes
// are in the set, at most `max` of them (-1: no bound), or -1 when there are fewer than `min` or none is left.
// Inline: `any letters` runs are short, so the set-up costs as much as the scan.
[[gnu::always_inline]] inline int64_t loop_bits_in_bytes(const uint8_t* input, uint32_t index, uint32_t stop,
                                                         const Bits& bits, int32_t min, int32_t max) {
  if (index >= stop) return -1;
  uint32_t limit = max < 0 || stop - index <= static_cast<uint32_t>(max) ? stop : index + static_cast<uint32_t>(max);
  uint32_t i = index;
  if (bits.count >= 128) {
    // ASCII bytes, the commonest of a text, are tested against the set's first two words, read once.
    const uint64_t low = bits.word(0), high = bits.word(1);
    for (; i < limit; ++i) {
      const uint8_t b = input[i];
      if (b < 128 ? static_cast<int64_t>((b < 64 ? low : high) << (b & 63)) >= 0 : !bits.has_byte(b)) break;
    }
  } else {
    while (i < limit && bits.has_byte(input[i])) ++i;
  }
  return static_cast<int64_t>(i - index) >= min ? static_cast<int64_t>(i - index) : -1;
}

// The units a literal rule value matches at `index` (stopping at `stop`), or -1.
int64_t match_literal(const Cell& input, uint32_t index, uint32_t stop, const Cell& value, int32_t case_mode);
// Finds a literal from `index` up to `stop`: the start of the match and its length; false when absent.
// A value the input cannot hold raises parse-rule.
bool find_literal(const Cell& input, uint32_t index, uint32_t stop, const Cell& value, int32_t case_mode,
                  uint32_t& start, uint32_t& length);
// Matches a literal repeatedly from `index`: answers the units consumed, or -1 when fewer than `min` matched.
int64_t loop_literal(const Cell& input, uint32_t index, uint32_t stop, const Cell& value, int32_t case_mode,
                     int32_t min, int32_t max);
// A datatype! or typeset! rule at `index`: the units matched, or -1 (string input raises parse-unsupported).
int64_t match_type(const Cell* input, uint32_t index, uint32_t stop, const Cell& types);
// The element at `index`: a block's cell, a char! of a string, an integer! byte of a binary.
Cell element_at(const Cell& input, uint32_t index);

// ---- the engine ------------------------------------------------------------------------------------------------

// The two global stacks (parse_engine.cpp).
extern Node rule_node;
extern Node input_node;
inline uint32_t cells_in(const memory::Buffer* b) { return b->used() / sizeof(Cell); }
inline void write_entry(memory::Buffer* b, const Cell& c1, const Cell& c2, const Cell& c3) {
  Cell* at = b->tail_cell();
  at[0] = c1;
  at[1] = c2;
  at[2] = c3;
  b->tail += 3 * sizeof(Cell);
}
// The most cells either stack may hold across every running parse.
constexpr uint32_t stack_limit = 10000;

// What a rule block's cells mean, learnt the second time a round of it began without a tracer (in a parse that
// began a few dozen rounds), so that a round runs its literals, at-once iterations, set-words and parens in one
// loop (parse_plan.cpp). A plan keeps copies of the block's cells and is used only while the live cells still
// equal them: a block edited or a word rebound by a paren falls back to the state machine at that position, and
// the plan is built again (a few times at most) when the next round begins. Values are never kept: each use
// reads the words again. The copies are compared, never followed, so the plan holds nothing the collector marks.
enum StepKind : uint8_t {
  step_literal,   // a value matched as itself (a char!, a text, a bitset...)
  step_word,      // a word that is no keyword: its value, when it is such a literal
  step_command,   // any/some/opt/while/to/thru and a literal or a word after it, run at once
  step_set_word,  // the input's position stored
  step_paren,     // statements run
  step_bar,       // `|`: after a match the block ends
  step_other,     // anything else: the state machine runs it and the rest of the round
};
struct Step {
  StepKind kind;
  bool word_argument;  // a command's rule is a word to look up
  int32_t lo, hi, code;
  uint32_t pos;  // the step's first cell
  Cell value;    // the cell (a command's: the rule after the keyword)
};
struct Plan {
  Node node = no_node;
  uint32_t head = 0;
  uint32_t rounds_seen = 0;  // rounds begun (the first one unplanned)
  uint32_t rebuilds = 0;     // times the block's cells changed under it
  uint32_t handed_back = 0;  // rounds the machine had to finish
  bool built = false;
  bool idle = false;  // not worth running: it would hand back at once, or does so time and again
  std::vector<Cell> cells;       // copies of the cells from head to tail
  std::vector<Step> steps;
  std::vector<int32_t> step_at;  // by position - head: the step starting there (steps.size() at the tail)
  std::vector<int32_t> bar_from; // by position - head: the first `|` at or after it, -1 for none
};

class Engine {
 public:
  Engine(const Cell* input, const Cell* rules, int32_t case_mode, int64_t limit, const Cell* callback);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  Cell run();

 private:
  // Registers.
  collector::Rooted input_;   // the current input at its position
  collector::Rooted rules_;   // the current rule block
  collector::Rooted value_;   // the rule value being dispatched
  collector::Rooted sub_;     // the block about to be entered
  int32_t pos_ = -1;          // position in the rule block (its buffer's index)
  bool from_rules_ = true;    // value_ is the cell at pos_ (a word there may be a keyword)
  bool match_ = true;
  bool exhausted_ = false;
  bool break_flag_ = false;
  bool stopped_ = false;
  bool collected_ = false;
  int32_t case_mode_;
  int64_t limit_;
  uint32_t callback_at_ = 0;  // value-stack position of the callback, 0 for none
  uint32_t result_at_;        // value-stack position of the result cell
  uint32_t rule_base_, input_base_;
  std::vector<uint32_t> collects_;  // value-stack positions of the open collect frames
  // Pending command.
  int32_t code_ = 0, min_ = 0, max_ = 0, extra_ = 0;
  uint32_t keyword_at_ = 0;
  Cell word_{TYPE_NONE, 0, 0, 0};  // copy and set: the target word (a copy of a rule cell, read at once)
  // Planned rounds (parse_plan.cpp).
  bool fresh_ = false;  // the next round of an iterated block begins in place: a plan may run it
  std::vector<Plan> plans_;  // direct-mapped by node and head, made at the first plan (never resized after)
  Plan* plan_ = nullptr;  // the last plan used
  uint64_t plans_epoch_ = 0;  // the collection count the plans were made under
  uint32_t rounds_begun_ = 0;  // rounds begun before any was planned (counted up to a few)

  // States (parse_engine.cpp).
  State enter();
  State leave();
  State push_command();
  State resolve();
  State after_match();
  State dispatch();
  State next();
  State literal();
  State argument();
  State argument_value();
  State start_command();
  State start_iteration(int32_t lo, int32_t hi, int32_t code);
  bool take_literal_argument(Cell rule);
  State failure();
  State end();
  // Planned rounds (parse_plan.cpp).
  State run_planned();
  Plan* plan_for_rules();
  Plan* find_plan(Node node, uint32_t head);
  void build_plan(Plan& plan);
  State hand_back(Plan& plan, uint32_t pos);
  // What the planned steps read of the input, read again only after something that may run code or change the
  // input (a paren, a set-word stored through word::set): matching alone changes neither its buffer nor its
  // length. `bytes`: its units when they are bytes (text or binary of one byte per unit), else null.
  struct InputView {
    const uint8_t* bytes;
    uint32_t total, stop;
  };
  InputView input_view() {
    memory::Buffer* b = series::buffer(*input_);
    uint32_t total = total_of(*input_);
    bool bytes = kind_of(type_of(*input_)) != input_block && series::unit_shift(b) == 0;
    return {bytes ? b->head() : nullptr, total, stop_within(total)};
  }
  bool plan_current(const Plan& plan);
  bool restart_round(const Plan& plan, const InputView& in, bool& iterated, bool& parent_current);
  // States (parse_rules.cpp).
  State keyword();
  State count();
  State complete();
  State complete_iteration();
  State finish_command();

  static bool literal_command_q(int32_t code) {
    return code == code_iterate || code == code_while || code == code_to || code == code_thru;
  }
  // The values a command takes as a literal (blocks, words, counts and the like are rules of their own).
  static bool literal_argument_q(uint32_t type) {
    switch (type) {
      case TYPE_BLOCK: case TYPE_WORD: case TYPE_INTEGER: case TYPE_PAREN: case TYPE_TYPESET: case TYPE_DATATYPE:
      case TYPE_SET_WORD: case TYPE_GET_WORD: case TYPE_PATH:
        return false;
      default: return true;
    }
  }
  // An iteration over a literal or a to/thru search for one: the fast loop or search, setting match_ and the index.
  void run_literal_command(int32_t code, int32_t lo, int32_t hi, const Cell& v) {
    if (code == code_to || code == code_thru || !run_bits_over_bytes(lo, hi, v)) run_literal_generally(code, lo, hi, v);
  }
  void run_literal_generally(int32_t code, int32_t lo, int32_t hi, const Cell& v);
  // A run of a bitset over units of one byte, the commonest iteration of a text grammar: its units are its bytes,
  // and the run ends no further than the stop. False, having done nothing, for any other value or input.
  [[gnu::always_inline]] bool run_bits_over_bytes(int32_t lo, int32_t hi, const Cell& v) {
    memory::Buffer* in = series::buffer(*input_);
    if (type_of(v) != TYPE_BITSET || kind_of(type_of(*input_)) == input_block || series::unit_shift(in) != 0)
      return false;
    uint32_t total = in->used();
    uint32_t index = index_within(total);
    int64_t n = loop_bits_in_bytes(in->head(), index, stop_within(total), bits_of(v), lo, hi);
    match_ = n >= 0 || lo == 0;
    if (n > 0) series::set_head_index(*input_, index + static_cast<uint32_t>(n));
    return true;
  }

  // Keywords with their own handling (parse_rules.cpp).
  State start_collect();
  State start_keep();
  State do_insert();
  State start_remove();
  State start_change();
  State start_into();
  State start_case();
  State complete_collect();
  State complete_keep();
  State complete_change();
  State complete_into();

  // Helpers. The registers and the rule stack's top are read at nearly every step: they are inline.
  uint32_t index() { return index_within(total_of(*input_)); }
  void set_index(uint32_t i) {
    uint32_t t = total_of(*input_);
    series::set_head_index(*input_, i > t ? t : i);
  }
  // The end of the input: its tail, or the /part limit on the outermost input.
  uint32_t stop() { return stop_within(total_of(*input_)); }
  uint32_t remaining() { return position().left; }
  // The index and the units left before the stop, from one reading of the input's length (a marker's two
  // input fields).
  struct Position {
    uint32_t index, left;
  };
  Position position() {
    Span at = span();
    return {at.index, at.index < at.stop ? at.stop - at.index : 0};
  }
  // index() and stop() from one reading of the input's length, and that length, for a match whose units the
  // index then moves on by (advance): matching runs no code, so the input keeps its length in between.
  struct Span {
    uint32_t index, stop, total;
  };
  Span span() {
    uint32_t t = total_of(*input_);
    return {index_within(t), stop_within(t), t};
  }
  // The units the rule value matches at the input's position. Text of one byte per character against a text
  // literal of one byte per character (`","`, `{"}`: the commonest rule values of a text grammar) is compared
  // here, past match_literal's dispatch over kinds and units.
  [[gnu::always_inline]] int64_t match_here(const Span& at, const Cell& v) {
    uint32_t t = type_of(v);
    if (any_string_type(t) && t != TYPE_TAG && at.index < at.stop && any_string_type(type_of(*input_))) {
      memory::Buffer* in = series::buffer(*input_);
      memory::Buffer* text = series::buffer(v);
      if (series::unit_shift(in) == 0 && series::unit_shift(text) == 0)
        return bytes_match_at(in->head(), at.index, at.stop, text, series::head_index(v), case_mode_ != 2);
    }
    return match_literal(*input_, at.index, at.stop, v, case_mode_);
  }
  void advance(const Span& at, uint32_t units) {
    uint32_t i = at.index + units;
    series::set_head_index(*input_, i > at.total ? at.total : i);
  }
  // index() and stop() for an input of `total` units.
  uint32_t index_within(uint32_t total) {
    if (series::head_index(*input_) > total) series::set_head_index(*input_, total);
    return series::head_index(*input_);
  }
  uint32_t stop_within(uint32_t total) {
    if (limit_ >= 0 && limit_ < total && cells_in(memory::buffer_of(input_node)) - input_base_ == 1)
      return static_cast<uint32_t>(limit_);
    return total;
  }
  // Iterations (parse_rules.cpp).
  // Whether an iteration (its entry's three cells) runs another round after the one that just ended: it matched
  // without a break, rounds are left, and the input moved on (a while needs no move). Its marker and round then
  // move on to the input position, which `at` answers.
  [[gnu::always_inline]] bool start_next_round(Cell* iteration, Position& at) {
    return start_next_round_within(iteration, at, total_of(*input_));
  }
  // start_next_round for an input of `total` units.
  [[gnu::always_inline]] bool start_next_round_within(Cell* iteration, Position& at, uint32_t total) {
    auto hi = field::count_max(iteration[0]);
    auto round = field::count_round(iteration[0]);
    if (!match_ || break_flag_ || (hi >= 0 && round >= hi)) return false;
    uint32_t index = index_within(total), stop = stop_within(total);
    at = {index, index < stop ? stop - index : 0};
    bool moved = at.index != field::input_index(iteration[1]) || at.left < field::input_left(iteration[1]);
    if (field::command_code(iteration[2]) != code_while && !moved) return false;
    field::set_input(iteration[1], at.index, at.left);
    field::set_count_round(iteration[0], round + 1);
    return true;
  }
  bool reenter_iterated_block();
  uint32_t rules_tail() { return cells::tail_of(*rules_); }
  Cell rule_at(int32_t p) { return cells::get(*rules_, static_cast<uint32_t>(p)); }
  bool more_rules(int32_t p) { return p < static_cast<int32_t>(rules_tail()); }
  // Rules look words up at nearly every step: the direct slot in line, lookup_generally when there is none.
  Cell lookup(const Cell& word) {
    Node ctx = word::context(word);
    int32_t at = word::index(word);
    const Cell* slot =
        ctx == no_node || at < 0 ? nullptr : interp::slot_in_record(context::cell_of(ctx), static_cast<uint32_t>(at));
    if (slot && type_of(*slot) != TYPE_UNSET) return *slot;
    return lookup_generally(word, slot);
  }
  Cell lookup_generally(const Cell& word, const Cell* slot);
  Cell rule_value(const Cell& value, const Cell& keyword);
  bool input_position_q(const Cell& value);
  Cell eval_paren(const Cell& paren);
  // Tells the trace callback of an event; false when it stopped the parse.
  bool notify(const Cell* event) { return callback_at_ == 0 || call_callback(event); }
  bool call_callback(const Cell* event);
  void check_limits() {
    if (cells_in(memory::buffer_of(rule_node)) > stack_limit || cells_in(memory::buffer_of(input_node)) > stack_limit)
      stack_overflow();
  }
  [[noreturn, gnu::cold]] void stack_overflow();
  uint32_t entry_count() { return (cells_in(memory::buffer_of(rule_node)) - rule_base_) / 3; }
  Cell* entry(uint32_t from_top, uint32_t cell) {
    memory::Buffer* b = memory::buffer_of(rule_node);
    return b->tail_cell() - 3 * (from_top + 1) + cell;
  }
  bool command_on_top() { return entry_count() > 0 && type_of(*entry(0, 2)) == TYPE_PAIR; }
  void push_entry(const Cell& c1, const Cell& c2, const Cell& c3) {
    memory::Buffer* b = memory::buffer_of(rule_node);
    if (b->size - b->tail < 3 * sizeof(Cell)) return push_entry_growing(c1, c2, c3);
    write_entry(b, c1, c2, c3);
  }
  void push_entry_growing(const Cell& c1, const Cell& c2, const Cell& c3);
  void pop_entry() { memory::buffer_of(rule_node)->tail -= 3 * sizeof(Cell); }
  Cell marker(int32_t rule_pos);
  int32_t skip_rule(int32_t p);
  [[noreturn]] void parse_end_at(int32_t keyword_pos);
  // Collect targets.
  Cell* collect_frame(size_t depth);
  void check_target(const Cell& target);
  void add_to_target(const Cell& value);
  void add_each_to_target(const Cell& block);
  void keep_range(uint32_t from, uint32_t to, bool pick);
  // Changing the input.
  uint32_t replace_range(uint32_t from, uint32_t to, const Cell& value, bool only);
  void remove_range(uint32_t from, uint32_t to);
  Cell copy_range(uint32_t from, uint32_t to);
  void set_word(const Cell& word, const Cell& value) {
    if (Cell* slot = interp::word_set_slot_in_line(word))
      *slot = value;
    else
      set_word_generally(word, value);
  }
  void set_word_generally(const Cell& word, const Cell& value);
  // into: the nested series becomes the input; leaving restores the outer input.
  void enter_input(const Cell& nested);
  void leave_input();
};

// Fills the keyword table (start-up, after the symbol table).
void init_keywords();

}  // namespace kiv::parse
