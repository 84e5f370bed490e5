// The meaning of the parse dialect's keywords and commands: what each keyword starts, and what each pending
// command does when its rule ends (iterations, to/thru retries, copy, set, collect and keep, changes to the
// input, into, not, ahead, case).
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/cell_access.h"
#include "core/cells.h"
#include "core/dispatch.h"
#include "core/error.h"
#include "core/logic.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/word.h"
#include "core/words.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/series/string.h"
#include "eval/interpreter.h"
#include "eval/parse_engine.h"
#include "eval/parse_internal.h"

namespace kiv::parse {

namespace {

// Gives the keywords their effect. keyword() carries out the simple ones at once; those that take
// a rule leave their code and counts in registers and answer s_push_command, or run straight away
// when a literal follows an iteration or a search. When a pushed command's rule has ended,
// complete() reads the top entry (first cell, input marker, command) and match_, then starts
// another round or pops the entry through finish_command(). Open collects keep their frames on the
// value stack, found by the positions in collects_. init_keywords() must run before words are
// looked up, since learn_keyword() remembers its answers.
std::vector<uint8_t> keyword_table;  // by canonical symbol id
Modifiers modifier_symbols;

uint32_t canonical(const char* spelling) { return symbol_index(symbol::resolve(symbol::make(spelling))); }

}  // namespace

void init_keywords() {
  static const std::pair<const char*, Keyword> spellings[] = {
      {"|", kw_bar}, {"any", kw_any}, {"some", kw_some}, {"opt", kw_opt}, {"while", kw_while}, {"to", kw_to},
      {"thru", kw_thru}, {"copy", kw_copy}, {"set", kw_set}, {"collect", kw_collect}, {"keep", kw_keep},
      {"remove", kw_remove}, {"insert", kw_insert}, {"change", kw_change}, {"into", kw_into}, {"not", kw_not},
      {"ahead", kw_ahead}, {"if", kw_if}, {"case", kw_case}, {"quote", kw_quote}, {"none", kw_none},
      {"skip", kw_skip}, {"end", kw_end}, {"fail", kw_fail}, {"reject", kw_reject}, {"break", kw_break},
  };
  for (const auto& [spelling, k] : spellings) {
    uint32_t s = canonical(spelling);
    // The slots opened between two keywords' ids hold kw_none_, so the symbols that fall there
    // read as ordinary words.
    if (s >= keyword_table.size()) keyword_table.resize(s + 1, kw_none_);
    keyword_table[s] = k;
  }
  // Some of these, such as `set` and `into`, are keywords as well. They act as modifiers just
  // where a command looks for one right after its own keyword.
  modifier_symbols = Modifiers{canonical("only"), canonical("pick"), canonical("set"), canonical("into"),
                               canonical("after"), canonical("end")};
}

// The answers already learned, by the word's own spelling rather than its canonical symbol, so a
// known word needs no resolving. kw_unknown marks a spelling not asked about yet.
std::vector<uint8_t> keyword_by_spelling;

Keyword learn_keyword(const Cell& word) {
  // Resolves the spelling once and records the outcome, for ordinary words too (kw_none_). A
  // canonical id past the end of keyword_table belongs to no keyword, hence the bounds test.
  uint32_t spelling = symbol_index(word::symbol(word));
  uint32_t s = symbol_index(symbol::resolve(word::symbol(word)));
  uint8_t k = s < keyword_table.size() ? keyword_table[s] : static_cast<uint8_t>(kw_none_);
  if (spelling >= keyword_by_spelling.size()) keyword_by_spelling.resize(spelling + 1, kw_unknown);
  keyword_by_spelling[spelling] = k;
  return static_cast<Keyword>(k);
}

bool modifier_q(const Cell& value, uint32_t symbol) {
  return type_of(value) == TYPE_WORD && symbol_index(symbol::resolve(word::symbol(value))) == symbol;
}

const Modifiers& modifiers() { return modifier_symbols; }

// ---- helpers ------------------------------------------------------------------------------------------------------

// lookup's road for a word with no direct slot (the general one, which raises the right error) or no value.
Cell Engine::lookup_generally(const Cell& word, const Cell* slot) {
  Cell w = word;
  Cell v = slot ? *slot : *word::get_slot(&w);
  if (type_of(v) == TYPE_UNSET) fire(err::script_no_value, {word});
  return v;
}

// The value of insert and change: a paren's result, a word's value, any other value itself.
Cell Engine::rule_value(const Cell& value, const Cell& keyword) {
  switch (type_of(value)) {
    case TYPE_PAREN: return eval_paren(value);
    case TYPE_WORD: return lookup(value);
    case TYPE_PATH: fire(err::script_parse_rule, {value});
    default: (void)keyword; return value;
  }
}

// Whether the value is a position in the very series being parsed. The index is not looked at and
// may lie past the tail, so callers clamp it to the input's total.
bool Engine::input_position_q(const Cell& value) {
  return type_of(value) == type_of(*input_) && series::node(value) == series::node(*input_);
}

// set_word's road through word::set (an object's field, or no slot to store into).
void Engine::set_word_generally(const Cell& word, const Cell& value) {
  Cell* saved_top = stack::top;
  Cell* w = stack::push(word);
  Cell* v = stack::push(value);
  word::set(w, *v);
  stack::top = saved_top;
}

// Raises the error that a rule is missing after the keyword at this position. Callers count on it
// not returning: their next lines read the cell that was tested for.
void Engine::parse_end_at(int32_t keyword_pos) { fire(err::script_parse_end, {rule_at(keyword_pos)}); }

// The last cell of the rule that starts at `p` (a rule skipped by a count of 0).
int32_t Engine::skip_rule(int32_t p) {
  // Follows prefixes recursively until it meets a rule whose end is known, and does not go past
  // the block's last cell. In `copy x some "a" "b"` starting at p, copy jumps to p + 2, some to p
  // + 3, and the string there is the answer.
  int32_t last = static_cast<int32_t>(rules_tail()) - 1;
  if (p >= last) return last;
  Cell c = rule_at(p);
  if (type_of(c) == TYPE_INTEGER) {
    Cell n = rule_at(p + 1);
    return skip_rule(type_of(n) == TYPE_INTEGER ? p + 2 : p + 1);
  }
  const Modifiers& m = modifiers();
  switch (keyword_of(c)) {
    case kw_any: case kw_some: case kw_opt: case kw_while: case kw_not: case kw_ahead: case kw_into:
    case kw_remove:
      return skip_rule(p + 1);
    case kw_to: case kw_thru:
      return keyword_of(rule_at(p + 1)) == kw_end ? p + 1 : skip_rule(p + 1);
    case kw_keep:
      return skip_rule(modifier_q(rule_at(p + 1), m.pick) ? p + 2 : p + 1);
    case kw_copy: case kw_set: case kw_case:
      return skip_rule(p + 2);
    case kw_collect: {
      Cell next = rule_at(p + 1);
      bool target = modifier_q(next, m.set) || modifier_q(next, m.into) || modifier_q(next, m.after);
      return skip_rule(target ? p + 3 : p + 1);
    }
    case kw_insert:
      return std::min(last, p + (modifier_q(rule_at(p + 1), m.only) ? 2 : 1));
    case kw_change: {
      // The rule to match is followed by one cell of new content: for `change "a" "b"` at p, r is
      // p + 1 and the answer p + 2.
      int32_t r = skip_rule(modifier_q(rule_at(p + 1), m.only) ? p + 2 : p + 1);
      return std::min(last, r + 1);
    }
    case kw_if: case kw_quote:
      return p + 1;
    default:
      return p;
  }
}

// The literal that `rule`, the rule after a command's keyword, gives for the at-once road (the rule itself, or
// the value of a word that is no keyword), taken: the position moves onto the rule, and the literal becomes the
// rule value. False, having done nothing, for a rule of its own (a block, a keyword, a count, a paren...).
[[gnu::always_inline]] inline bool Engine::take_literal_argument(Cell rule) {
  bool from_rules = true;
  if (type_of(rule) == TYPE_WORD) {
    if (keyword_of(rule) != kw_none_) return false;
    // A word that holds a block or another rule fails the test below and takes the pushed road,
    // where it is fetched again as a rule.
    rule = lookup(rule);
    from_rules = false;
  }
  if (!literal_argument_q(type_of(rule))) return false;
  // The registers change only after the tests have passed. On a refusal pos_ must still be on the
  // keyword or count, because the pushed command fetches its rule from the cell after it.
  ++pos_;
  value_.set(rule);
  from_rules_ = from_rules;
  return true;
}

// The pending command, pushed; or, when no tracer watches the rule stack and a literal (or a word holding one)
// follows an iteration or to/thru, its loop or search run at once, with no entry to push and pop.
State Engine::start_command() {
  if (callback_at_ != 0 || !literal_command_q(code_)) return s_push_command;
  check_limits();
  // The callers have already checked that a rule follows, and have set code_, min_ and max_, which
  // both the pushed entry and the at-once run depend on.
  if (!take_literal_argument(rule_at(pos_ + 1))) return s_push_command;
  run_literal_command(code_, min_, max_, *value_);
  return s_after_match;
}

// keyword()'s road for an iteration (any, some, opt, while), in line there: start_command's, with the rule after
// the keyword found by one reading of the rules' buffer for both the test that there is one and the look at it.
[[gnu::always_inline]] inline State Engine::start_iteration(int32_t lo, int32_t hi, int32_t code) {
  memory::Buffer* rules = series::buffer(*rules_);
  const auto next = static_cast<uint32_t>(pos_ + 1);
  if (next >= cells_in(rules)) parse_end_at(pos_);
  code_ = code;
  min_ = lo;
  max_ = hi;
  if (callback_at_ != 0) return s_push_command;
  check_limits();
  if (!take_literal_argument(rules->head_cell()[next])) return s_push_command;
  // run_literal_command's roads, with no test for to and thru.
  if (!run_bits_over_bytes(lo, hi, *value_)) run_literal_generally(code, lo, hi, *value_);
  return s_after_match;
}

// ---- keywords -----------------------------------------------------------------------------------------------------

State Engine::keyword() {
  Cell w = *value_;
  Keyword k = keyword_of(w);
  // The keyword's place is kept apart from pos_, which moves over modifiers and words, so that
  // errors and command entries can still name the keyword. The counts are cleared so that a
  // command without counts does not inherit those of an earlier one.
  keyword_at_ = static_cast<uint32_t>(pos_);
  min_ = -1;
  max_ = -1;
  extra_ = 0;
  auto command = [&](int32_t code) {
    if (!more_rules(pos_ + 1)) parse_end_at(pos_);
    code_ = code;
    return start_command();
  };
  switch (k) {
    case kw_none_:
      value_.set(lookup(w));
      from_rules_ = false;
      return dispatch();  // a word's value is no keyword: this goes no deeper
    case kw_bar:
      // A bar met in sequence means that the alternative before it is done. Moving to the tail
      // passes over the remaining alternatives; a failure looks for its bar elsewhere and does not
      // come through here.
      pos_ = static_cast<int32_t>(rules_tail());
      return s_leave;
    // The two numbers are the least and the greatest count of rounds, with -1 for no upper bound:
    // `some` needs one round, and `opt` stops after one.
    case kw_any: return start_iteration(0, -1, code_iterate);
    case kw_some: return start_iteration(1, -1, code_iterate);
    case kw_opt: return start_iteration(0, 1, code_iterate);
    case kw_while: return start_iteration(0, -1, code_while);
    case kw_to: case kw_thru:
      // No search is needed for `end`: the position jumps to stop() and the match succeeds, for
      // `to` and `thru` alike, since there is no unit at the end to step over.
      if (more_rules(pos_ + 1) && keyword_of(rule_at(pos_ + 1)) == kw_end) {
        ++pos_;
        set_index(stop());
        match_ = true;
        return s_after_match;
      }
      return command(k == kw_to ? code_to : code_thru);
    case kw_copy: case kw_set: {
      if (!more_rules(pos_ + 1) || type_of(rule_at(pos_ + 1)) != TYPE_WORD) parse_end_at(pos_);
      word_ = rule_at(pos_ + 1);
      ++pos_;
      // pos_ is on the word by now, so the keyword to report is one cell back.
      if (!more_rules(pos_ + 1)) parse_end_at(pos_ - 1);
      code_ = k == kw_copy ? code_copy : code_set;
      return s_push_command;
    }
    case kw_collect: return start_collect();
    case kw_keep: return start_keep();
    case kw_remove: return start_remove();
    case kw_insert: return do_insert();
    case kw_change: return start_change();
    case kw_into: return start_into();
    case kw_not: return command(code_not);
    case kw_ahead: return command(code_ahead);
    case kw_case: return start_case();
    case kw_if: {
      if (!more_rules(pos_ + 1)) parse_end_at(pos_);
      Cell paren = rule_at(pos_ + 1);
      if (type_of(paren) != TYPE_PAREN) fire(err::script_parse_rule, {paren});
      ++pos_;
      // The paren's result alone decides the match; the rule itself takes no input. pos_ is moved
      // onto the paren first, so that the parse goes on after it.
      Cell v = eval_paren(paren);
      notify(words::word_cells.paren);
      match_ = logic::truthy(v);
      return s_after_match;
    }
    case kw_quote:
      if (!more_rules(pos_ + 1)) parse_end_at(pos_);
      ++pos_;
      // Going to s_literal without dispatch() makes a quoted keyword, word or paren stand for
      // itself instead of being run or looked up.
      value_.set(rule_at(pos_));
      return s_literal;
    case kw_none:
      match_ = true;
      return s_after_match;
    case kw_skip:
      if (index() < stop()) return s_advance;
      match_ = false;
      return s_after_match;
    case kw_end:
      match_ = index() >= stop();
      return s_after_match;
    case kw_fail:
      match_ = false;
      return s_after_match;
    case kw_reject:
      // break and reject raise the same flag and differ only in match_, that is, in whether the
      // round they end counts as matched. complete_iteration() lowers the flag when the iteration
      // stops.
      break_flag_ = true;
      match_ = false;
      return s_resolve;
    case kw_break:
      break_flag_ = true;
      match_ = true;
      return s_resolve;
  }
  return s_after_match;
}

// A count or a range of counts before a rule.
State Engine::count() {
  Cell first = *value_;
  // One number is an exact count and two are a range: `2 "a"` gives 2 to 2, `1 3 "a"` gives 1 to
  // 3. Negative counts raise an error.
  int32_t lo = integer::value(first);
  if (lo < 0) fire(err::script_out_of_range, {first});
  int32_t hi = lo;
  keyword_at_ = static_cast<uint32_t>(pos_);
  if (!more_rules(pos_ + 1)) fire(err::script_parse_rule, {first});
  Cell second = rule_at(pos_ + 1);
  // A word after the first count is the upper bound only if it holds an integer. Otherwise
  // `second` stays the word itself, which is then the rule to repeat.
  if (type_of(second) == TYPE_WORD && keyword_of(second) == kw_none_) {
    Cell v = lookup(second);
    if (type_of(v) == TYPE_INTEGER) second = v;
  }
  if (type_of(second) == TYPE_INTEGER) {
    hi = integer::value(second);
    if (hi < 0) fire(err::script_out_of_range, {second});
    if (lo > hi) fire(err::script_parse_rule, {second});
    ++pos_;
    // pos_ is on the second count here, and a rule must still follow it. The error names the first
    // count.
    if (!more_rules(pos_ + 1)) fire(err::script_parse_rule, {first});
  }
  // Zero rounds match without the rule being run. It still has to be stepped over whole: pos_ goes
  // to its last cell, as the next fetch takes the cell after pos_.
  if (hi == 0) {
    pos_ = skip_rule(pos_ + 1);
    match_ = true;
    return s_after_match;
  }
  code_ = code_iterate;
  min_ = lo;
  max_ = hi;
  extra_ = 0;
  return start_command();
}

// ---- collect and keep ------------------------------------------------------------------------------------------

// The value-stack frame of an open collect: {mode, word, the target where it began, the target now}.
Cell* Engine::collect_frame(size_t depth) { return stack::at_position(collects_[depth]); }

// A target must be a series other than the input, as adding to the input would shift the units
// being matched. A block takes values from every input and a string takes them from text or bytes;
// otherwise the types must be equal, so text is refused for a binary target. The node is compared
// only for series types, as other cells have none.
void Engine::check_target(const Cell& target) {
  uint32_t t = type_of(target), in = type_of(*input_);
  bool series_kind = any_block_type(t) || any_string_type(t) || t == TYPE_BINARY;
  if (series_kind && series::node(target) == series::node(*input_)) fire(err::script_parse_into_bad);
  bool fits = t == in || any_block_type(t) || (any_string_type(t) && (any_string_type(in) || in == TYPE_BINARY));
  if (!series_kind || !fits) fire(err::script_parse_into_type);
}

namespace {

Cell bytes_as_text(const Cell& binary) {
  Cell* saved_top = stack::top;
  Cell* bytes = stack::push(binary);
  Cell* text = stack::push(string::make(total_of(*bytes)));
  // The source's buffer is fetched anew for each byte, because append_char may allocate while the
  // loop runs.
  for (uint32_t i = series::head_index(*bytes); i < total_of(*bytes); ++i)
    string::append_char(text, series::buffer(*bytes)->head()[i]);
  Cell made = *text;
  stack::top = saved_top;
  return made;
}

}  // namespace

void Engine::add_to_target(const Cell& value) {
  Cell* frame = collect_frame(collects_.size() - 1);
  // The frame is remembered by position and looked up again after the insertion, so that no
  // pointer into the stack has to outlive a call that may grow it.
  uint32_t frame_at = stack::position(frame);
  auto mode = static_cast<int32_t>(integer::value(frame[0]));
  Cell* saved_top = stack::top;
  Cell* target = stack::push(frame[3]);
  Cell* v = stack::push(value);
  // For a block target a kept block goes in as one element instead of being spliced.
  bool only = any_block_type(type_of(*target));
  // Bytes kept into text are its units, one character per byte.
  if (any_string_type(type_of(*target)) && type_of(*v) == TYPE_BINARY) *v = bytes_as_text(*v);
  if (mode == collect_into) {
    // The index in the frame moves on by what the target grew, not by one, since a value may add
    // several units. With the index at 1 and a total going from 4 to 6, the next value goes in at
    // 3, so values keep their order.
    uint32_t head = series::head_index(*target), before = total_of(*target);
    actions::insert_direct(target, v, {.only = only});
    Cell moved = stack::at_position(frame_at)[3];
    series::set_head_index(moved, head + (total_of(moved) - before));
    stack::at_position(frame_at)[3] = moved;
  } else {
    actions::append_direct(target, v, {.only = only});
  }
  stack::top = saved_top;
}

void Engine::add_each_to_target(const Cell& block) {
  Cell* saved_top = stack::top;
  // The block is held on the stack because each addition may allocate, and its bounds are read
  // again on each pass.
  Cell* held = stack::push(block);
  for (uint32_t i = cells::head_of(*held); i < cells::tail_of(*held); ++i) add_to_target(cells::get(*held, i));
  stack::top = saved_top;
}

void Engine::keep_range(uint32_t from, uint32_t to, bool pick) {
  // An empty match keeps nothing. From 2 to 3 the single element is kept, from 2 to 5 a copied
  // series of three units goes in as one value, and with pick those three go in separately.
  if (to <= from) return;
  if (pick) {
    for (uint32_t i = from; i < to && i < total_of(*input_); ++i) add_to_target(element_at(*input_, i));
  } else if (to - from == 1) {
    add_to_target(element_at(*input_, from));
  } else {
    Cell* saved_top = stack::top;
    Cell* part = stack::push(copy_range(from, to));
    add_to_target(*part);
    stack::top = saved_top;
  }
}

State Engine::start_collect() {
  const Modifiers& m = modifiers();
  int32_t mode = collect_plain;
  Cell word = cell::none();
  if (more_rules(pos_ + 1)) {
    Cell next = rule_at(pos_ + 1);
    if (modifier_q(next, m.set)) mode = collect_set;
    if (modifier_q(next, m.into)) mode = collect_into;
    if (modifier_q(next, m.after)) mode = collect_after;
    if (mode != collect_plain) {
      // A modifier must be followed by the word it applies to. pos_ then ends on that word, which
      // leaves the rule at pos_ + 1 as in the plain form.
      if (!more_rules(pos_ + 2) || type_of(rule_at(pos_ + 2)) != TYPE_WORD) parse_end_at(pos_);
      word = rule_at(pos_ + 2);
      pos_ += 2;
    }
  }
  if (!more_rules(pos_ + 1)) parse_end_at(static_cast<int32_t>(keyword_at_));
  Cell target = cell::none();
  // These modes add to a series that the word already holds, so it is looked up and checked before
  // anything is pushed.
  if (mode == collect_into || mode == collect_after) {
    target = lookup(word);
    check_target(target);
  }
  // The four cells stay on the value stack until complete_collect() drops them. Code that runs in
  // between must put stack::top back where it found it, or the frame would be overwritten or left
  // under stray cells.
  Cell* frame = stack::push(cell::integer(mode));
  stack::push(word);
  stack::push(target);
  stack::push(target);
  if (mode == collect_plain || mode == collect_set) {
    Cell block = cells::make_block(8);
    frame[2] = block;
    frame[3] = block;
  }
  collects_.push_back(stack::position(frame));
  code_ = code_collect;
  extra_ = mode;
  return s_push_command;
}

State Engine::complete_collect() {
  Cell* frame = collect_frame(collects_.size() - 1);
  auto mode = static_cast<int32_t>(integer::value(frame[0]));
  Cell word = frame[1];
  // The collected series is rooted here because the frame that held it is dropped before the
  // series is stored.
  collector::Rooted made(frame[2]);
  // The frame has to be closed first: add_to_target() works on the innermost open collect, which
  // must now be the outer one for a nested plain collect to land there as a value.
  collects_.pop_back();
  stack::top = frame;
  if (mode == collect_set) {
    set_word(word, *made);
  } else if (mode == collect_into || mode == collect_after) {
    set_word(word, *made);
  } else if (!collects_.empty()) {
    add_to_target(*made);
  } else {
    *stack::at_position(result_at_) = *made;
    collected_ = true;
  }
  return finish_command();
}

State Engine::start_keep() {
  if (collects_.empty()) fire(err::script_parse_keep, {rule_at(pos_)});
  Cell* frame = collect_frame(collects_.size() - 1);
  // Checked again although start_collect() did so, because `into` may have changed the current
  // input since, and the target must not be that series.
  if (integer::value(frame[0]) >= collect_into) check_target(frame[3]);
  bool pick = more_rules(pos_ + 1) && modifier_q(rule_at(pos_ + 1), modifiers().pick);
  if (pick) ++pos_;
  if (!more_rules(pos_ + 1)) parse_end_at(static_cast<int32_t>(keyword_at_));
  Cell next = rule_at(pos_ + 1);
  // A paren after keep supplies the value itself: it is evaluated at once, takes no input and
  // needs no entry. With pick, a block it returns is added element by element.
  if (type_of(next) == TYPE_PAREN) {
    ++pos_;
    Cell* saved_top = stack::top;
    Cell* v = stack::push(eval_paren(next));
    notify(words::word_cells.paren);
    if (pick && type_of(*v) == TYPE_BLOCK)
      add_each_to_target(*v);
    else
      add_to_target(*v);
    stack::top = saved_top;
    match_ = true;
    return s_after_match;
  }
  code_ = code_keep;
  extra_ = pick ? 1 : 0;
  return s_push_command;
}

State Engine::complete_keep() {
  // The first cell is a triple unless a copy directly under this keep has put its result there.
  // That series is then kept as it is, instead of the matched range being copied a second time.
  Cell first = *entry(0, 0);
  uint32_t start = field::input_index(*entry(0, 1));
  bool pick = field::command_extra(*entry(0, 2)) != 0;
  if (match_) {
    if (type_of(first) != TYPE_TRIPLE) {
      collector::Rooted copied(first);
      if (pick && any_block_type(type_of(first)))
        add_each_to_target(*copied);
      else
        add_to_target(*copied);
    } else {
      keep_range(start, index(), pick);
    }
  }
  return finish_command();
}

// ---- changing the input ---------------------------------------------------------------------------------------

Cell Engine::copy_range(uint32_t from, uint32_t to) {
  // The index is set on a stacked copy of the input cell, so the parse position does not move. The
  // count is relative to `from`, and a reversed range gives an empty copy. The result is read
  // before the stack is cut back.
  Cell* saved_top = stack::top;
  Cell* series = stack::push(*input_);
  series::set_head_index(*series, from);
  Cell* part = stack::push(cell::integer(static_cast<int32_t>(to > from ? to - from : 0)));
  Cell* result = stack::push(cell::none());
  Cell copied = *actions::copy_direct(series, result, {.part = part});
  stack::top = saved_top;
  return copied;
}

void Engine::remove_range(uint32_t from, uint32_t to) {
  // An empty or reversed range removes nothing. The parse position is not adjusted here; callers
  // set it afterwards, since the units behind the range have moved down.
  if (to <= from) return;
  Cell* saved_top = stack::top;
  Cell* series = stack::push(*input_);
  series::set_head_index(*series, from);
  Cell* part = stack::push(cell::integer(static_cast<int32_t>(to - from)));
  actions::remove_direct(series, part, nullptr);
  stack::top = saved_top;
}

// Replaces [from, to) of the input with the value (inserts it when the range is empty); answers the units of
// new content.
uint32_t Engine::replace_range(uint32_t from, uint32_t to, const Cell& value, bool only) {
  Cell* saved_top = stack::top;
  Cell* series = stack::push(*input_);
  series::set_head_index(*series, from);
  Cell* v = stack::push(value);
  // The new content is measured by the change in length, as a value may add several units.
  // Replacing 3 units of a 10 unit input and ending with 12 gives 12 - 10 + 3 = 5. Signed 64-bit
  // numbers let the difference go below zero when the input shrinks.
  int64_t before = total_of(*input_);
  if (from == to)
    actions::insert_direct(series, v, {.only = only});
  else
    actions::change_direct(series, v, {.part = static_cast<int32_t>(to - from), .only = only});
  int64_t after = total_of(*input_);
  stack::top = saved_top;
  int64_t added = after - before + (to - from);
  return added > 0 ? static_cast<uint32_t>(added) : 0;
}

State Engine::start_remove() {
  if (!more_rules(pos_ + 1)) parse_end_at(pos_);
  Cell next = rule_at(pos_ + 1);
  if (type_of(next) == TYPE_WORD && keyword_of(next) == kw_none_) {
    Cell v = lookup(next);
    // A word that holds a position in the input marks the other end of the range, on either side:
    // at index 5 with the word at 2, units 2 to 4 go and the parse stands at 2. Other words are
    // taken as rules, and complete() removes what they matched.
    if (input_position_q(v)) {
      ++pos_;
      uint32_t here = index(), there = std::min(series::head_index(v), total_of(*input_));
      uint32_t from = std::min(here, there), to = std::max(here, there);
      remove_range(from, to);
      set_index(from);
      match_ = true;
      return s_after_match;
    }
  }
  code_ = code_remove;
  return s_push_command;
}

State Engine::do_insert() {
  bool only = more_rules(pos_ + 1) && modifier_q(rule_at(pos_ + 1), modifiers().only);
  if (only) ++pos_;
  if (!more_rules(pos_ + 1)) parse_end_at(static_cast<int32_t>(keyword_at_));
  Cell first = rule_at(pos_ + 1);
  int64_t at = -1;
  // A word is tried as a position only if a cell follows it to be the value. At the end of the
  // block the word is itself the value to insert.
  if (type_of(first) == TYPE_WORD && keyword_of(first) == kw_none_ && more_rules(pos_ + 2)) {
    Cell v = lookup(first);
    if (input_position_q(v)) {
      at = std::min(series::head_index(v), total_of(*input_));
      ++pos_;
    }
  }
  ++pos_;
  Cell* saved_top = stack::top;
  Cell* value = stack::push(rule_value(rule_at(pos_), rule_at(static_cast<int32_t>(keyword_at_))));
  // Read after the value has been worked out, since a paren may move the parse position or shorten
  // the input.
  uint32_t here = index();
  auto where = static_cast<uint32_t>(at < 0 ? here : at);
  uint32_t added = replace_range(where, where, *value, only);
  stack::top = saved_top;
  // Content that goes in at or before the current position pushes it along, so the same unit comes
  // next. At index 4, three units inserted at 2 give 7, while inserted at 6 they leave it at 4.
  set_index(at < 0 || where <= here ? here + added : here);
  match_ = true;
  return s_after_match;
}

State Engine::start_change() {
  bool only = more_rules(pos_ + 1) && modifier_q(rule_at(pos_ + 1), modifiers().only);
  if (only) ++pos_;
  if (!more_rules(pos_ + 1)) fire(err::script_parse_rule, {rule_at(static_cast<int32_t>(keyword_at_))});
  Cell first = rule_at(pos_ + 1);
  if (type_of(first) == TYPE_WORD && keyword_of(first) == kw_none_ && more_rules(pos_ + 2)) {
    Cell v = lookup(first);
    if (input_position_q(v)) {
      pos_ += 2;
      Cell* saved_top = stack::top;
      Cell* value = stack::push(rule_value(rule_at(pos_), rule_at(static_cast<int32_t>(keyword_at_))));
      // Both ends are taken after the value is evaluated, because its paren may change the input.
      // They are then put in order, so the word may lie before or after the parse position.
      uint32_t here = index(), there = std::min(series::head_index(v), total_of(*input_));
      uint32_t from = std::min(here, there), to = std::max(here, there);
      uint32_t added = replace_range(from, to, *value, only);
      stack::top = saved_top;
      set_index(from + added);
      match_ = true;
      return s_after_match;
    }
  }
  // The modifier travels in the entry as a command code of its own, which complete_change() reads
  // back once the rule has ended.
  code_ = only ? code_change_only : code_change;
  return s_push_command;
}

State Engine::complete_change() {
  Cell keyword_cell = rule_at(field::keyword_pos(*entry(0, 2)));
  bool only = field::command_code(*entry(0, 2)) == code_change_only;
  uint32_t from = field::input_index(*entry(0, 1));
  if (!more_rules(pos_ + 1)) fire(err::script_parse_rule, {keyword_cell});
  // The replacement cell is stepped over whether or not the rule matched, so it is not taken for a
  // rule afterwards.
  ++pos_;
  if (match_) {
    Cell* saved_top = stack::top;
    Cell* value = stack::push(rule_value(rule_at(pos_), keyword_cell));
    uint32_t to = index();
    // The value's paren may have moved the input back behind the start of the match. The range
    // then becomes empty, and replace_range() inserts at the current position.
    if (from > to) from = to;
    uint32_t added = replace_range(from, to, *value, only);
    stack::top = saved_top;
    set_index(from + added);
  }
  return finish_command();
}

// ---- into -------------------------------------------------------------------------------------------------------

State Engine::start_into() {
  // An input that is not a block kind is an error, whereas an element that is no series is merely
  // a failed match further down.
  if (kind_of(type_of(*input_)) != input_block) fire(err::script_parse_block, {*input_});
  if (!more_rules(pos_ + 1)) parse_end_at(pos_);
  Cell block = rule_at(pos_ + 1);
  if (type_of(block) == TYPE_WORD && keyword_of(block) == kw_none_) block = lookup(block);
  if (type_of(block) != TYPE_BLOCK) parse_end_at(pos_);
  uint32_t i = index();
  // TYPE_NONE stands in when there is no element left, which makes the rule fail in the same way
  // as an element of the wrong type.
  uint32_t t = i < stop() ? type_of(element_at(*input_, i)) : TYPE_NONE;
  bool series_kind = any_block_type(t) || any_string_type(t) || t == TYPE_BINARY;
  if (!series_kind) {
    ++pos_;
    match_ = false;
    return s_after_match;
  }
  check_limits();
  collector::Rooted held(block);
  // The entry is pushed while the outer input is still current, so that its marker records the
  // outer position. enter_input() must come after it.
  push_entry(Cell{TYPE_TRIPLE, static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), 1}, marker(pos_),
             Cell{TYPE_PAIR, keyword_at_, static_cast<uint32_t>(code_into), 0});
  notify(words::word_cells.push);
  enter_input(element_at(*input_, i));
  sub_.set(*held);
  ++pos_;
  return s_enter;
}

State Engine::complete_into() {
  // The nested series has to be matched up to its tail, which must be judged before leave_input()
  // brings the outer input back. The outer index then moves by one, as the whole nested series is
  // a single element there.
  bool consumed = match_ && index() >= total_of(*input_);
  leave_input();
  match_ = consumed;
  if (consumed) set_index(index() + 1);
  return finish_command();
}

// ---- case ---------------------------------------------------------------------------------------------------------

State Engine::start_case() {
  if (!more_rules(pos_ + 1) || type_of(rule_at(pos_ + 1)) != TYPE_WORD) parse_end_at(pos_);
  Cell v = lookup(rule_at(pos_ + 1));
  ++pos_;
  if (!more_rules(pos_ + 1)) parse_end_at(pos_ - 1);
  code_ = code_case;
  min_ = -1;
  // The mode in force travels in the entry's upper count while the new one applies to the rule.
  // Each nested case thus holds the mode to go back to, and complete() restores it whether or not
  // the rule matched.
  max_ = case_mode_;
  case_mode_ = logic::truthy(v) ? 2 : 0;
  return s_push_command;
}

// ---- completing commands --------------------------------------------------------------------------------------

State Engine::complete() {
  Cell first = *entry(0, 0);
  Cell mark = *entry(0, 1);
  auto code = field::command_code(*entry(0, 2));
  uint32_t start = field::input_index(mark);
  switch (code) {
    case code_iterate: case code_while: return complete_iteration();
    case code_to: case code_thru:
      // `to` goes back to where the successful try began, and `thru` stays behind it: looking for
      // ["c"] in "abc" ends at 2 or at 3.
      if (match_) {
        if (code == code_to) set_index(start);
        return finish_command();
      }
      if (start < stop()) {
        // Retry the rule one unit further on.
        set_index(start + 1);
        // The marker moves with each try, so `start` is the beginning of the latest one. As the
        // test allows a step from the last unit, the rule is also tried at the end itself.
        field::set_input(*entry(0, 1), index(), field::input_left(*entry(0, 1)));
        // The marker's rule position precedes the rule, so s_next fetches that same rule again.
        pos_ = static_cast<int32_t>(field::rule_pos(mark));
        notify(words::word_cells.iterate);
        return s_next;
      }
      set_index(start);
      return finish_command();
    case code_copy:
      if (match_) {
        collector::Rooted copied(copy_range(start, index()));
        set_word(first, *copied);
        // When the command below is a keep, as in `keep copy x rule`, the copy is handed to it in
        // its first cell, and the kept value is the series the word now holds.
        if (entry_count() >= 2 && type_of(*entry(1, 2)) == TYPE_PAIR &&
            field::command_code(*entry(1, 2)) == code_keep)
          *entry(1, 0) = *copied;
      }
      return finish_command();
    case code_set:
      // The word gets the first matched element, or none after an empty match. A failed rule
      // leaves it untouched.
      if (match_) set_word(first, index() > start ? element_at(*input_, start) : cell::none());
      return finish_command();
    case code_not:
      // Neither not nor ahead takes input: both go back to the start whatever the outcome, and
      // only not turns the outcome round.
      match_ = !match_;
      set_index(start);
      return finish_command();
    case code_ahead:
      set_index(start);
      return finish_command();
    case code_into: return complete_into();
    case code_remove:
      if (match_) {
        remove_range(start, index());
        set_index(start);
      }
      return finish_command();
    case code_collect: return complete_collect();
    case code_keep: return complete_keep();
    case code_change: case code_change_only: return complete_change();
    case code_case:
      case_mode_ = field::count_max(first);
      return finish_command();
    default: return finish_command();
  }
}

// Without a tracer, a block that ends a round of the iteration right below it (`any [...]`) starts the next
// round in place: its entry stays on the rule stack with the input marker moved on, instead of being popped and
// pushed again by leave, next and enter. The cell after the iteration's last count or keyword must still be that
// very block, as the next fetch would find it. False, having changed nothing, when this does not apply.
bool Engine::reenter_iterated_block() {
  memory::Buffer* b = memory::buffer_of(rule_node);  // nothing below allocates
  // Six cells are the two entries needed, the block's and the iteration's, counted from where this
  // parse's own part of the rule stack begins.
  if (callback_at_ != 0 || cells_in(b) - rule_base_ < 6) return false;
  Cell* block = b->tail_cell() - 3;  // {the block, marker, parent}
  Cell* iteration = block - 3;       // {counts, marker, command}
  // A pair in the third cell marks a command; the entry of a block has its parent there instead.
  if (type_of(iteration[2]) != TYPE_PAIR) return false;
  int32_t code = field::command_code(iteration[2]);
  if ((code != code_iterate && code != code_while) || type_of(block[2]) != TYPE_BLOCK) return false;
  uint32_t at = field::rule_pos(iteration[1]) + 1;
  if (at >= cells::tail_of(block[2]) || std::memcmp(cells::at(block[2], at), &block[0], sizeof(Cell)) != 0)
    return false;
  Position here;
  // This comes last because it moves the iteration on to its next round, while a refusal by the
  // tests above must leave the entries as they were.
  if (!start_next_round(iteration, here)) return false;
  value_.set(block[0]);
  sub_.set(block[0]);
  from_rules_ = true;
  block[1] = Cell{TYPE_TRIPLE, at, here.index, here.left};
  // One before the head, since the next fetch advances first.
  pos_ = static_cast<int32_t>(cells::head_of(*rules_)) - 1;
  match_ = true;
  fresh_ = true;
  return true;
}

// A round of an iteration ended: run another, or stop and decide whether the iteration matched.
State Engine::complete_iteration() {
  // The counts and the marker are read before start_next_round(), which may update the entry they
  // come from.
  const Cell* counts = entry(0, 0);
  auto lo = field::count_min(*counts);
  auto round = field::count_round(*counts);
  Cell mark = *entry(0, 1);
  Position at;
  if (start_next_round(entry(0, 0), at)) {
    pos_ = static_cast<int32_t>(field::rule_pos(mark));
    notify(words::word_cells.iterate);
    return s_next;
  }
  break_flag_ = false;
  // A failed last round does not count, and the input returns to where it began. For `2 4 ["a"]`
  // on "aab" round 3 fails, so two succeeded, the minimum is met, and the parse goes on at index
  // 2.
  int32_t succeeded = match_ ? round : round - 1;
  if (!match_) set_index(field::input_index(mark));
  match_ = lo == 0 || succeeded >= lo;
  return finish_command();
}

State Engine::finish_command() {
  // The tracer is told while the entry is still on the stack. match_ and the input position must
  // be settled by now, as s_after_match goes on with them.
  notify(words::word_cells.pop);
  pop_entry();
  return s_after_match;
}

}  // namespace kiv::parse
