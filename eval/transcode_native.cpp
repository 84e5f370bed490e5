/*
 * Turns source bytes or text into values through the lexer and leaves the answer in the native's
 * first argument cell. Argument types are checked first, then the start index and length limit are
 * settled, then a cell pushed above the arguments takes the scan's result, which the refinements
 * may replace by a datatype, a [value rest] pair or the /into block. The trace helpers run the
 * other way: the lexer reaches them through its hooks, to learn which events a callback wants and
 * to run it on the same value stack.
 */
#include "eval/transcode_native.h"

#include <utility>

#include "core/cell_access.h"
#include "core/context.h"
#include "core/datatype.h"
#include "core/symbol.h"
#include "core/words.h"
#include "eval/function.h"
#include "eval/interpreter.h"
#include "core/error.h"
#include "core/logic.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/word.h"
#include "datatypes/scalar/integer.h"
#include "eval/natives.h"
#include "io/lexer.h"
#include "io/lexer_seams.h"

namespace kiv::natives {

namespace {

// These number the slots of the refinements array, so their order must match the caller's. A slot
// is negative when its refinement is absent; for one with an argument it is that argument's index
// in args.
enum Refinement { ref_next, ref_one, ref_prescan, ref_scan, ref_part, ref_into, ref_trace };

bool present(const int32_t* refinements, Refinement r) { return refinements[r] >= 0; }

[[noreturn]] void expect_arg(const Cell& value, const char* parameter) {
  Cell call = lexer::seam::make_word(TYPE_WORD, "transcode");
  Cell type = datatype::make_value(type_of(value));
  Cell name = lexer::seam::make_word(TYPE_WORD, parameter);
  fire(err::script_expect_arg, {call, type, name});
}

void check_arguments(const Cell* args, const int32_t* refinements) {
  uint32_t t = type_of(args[0]);
  if (t != TYPE_BINARY && t != TYPE_STRING) expect_arg(args[0], "src");
  if (present(refinements, ref_part)) {
    uint32_t p = type_of(args[refinements[ref_part]]);
    if (p != TYPE_INTEGER && p != TYPE_BINARY && p != TYPE_STRING) expect_arg(args[refinements[ref_part]], "length");
  }
  if (present(refinements, ref_into) && type_of(args[refinements[ref_into]]) != TYPE_BLOCK)
    expect_arg(args[refinements[ref_into]], "dst");
  if (present(refinements, ref_trace) && type_of(args[refinements[ref_trace]]) != TYPE_FUNCTION)
    expect_arg(args[refinements[ref_trace]], "callback");
}

// The length that /part asks for: a count, or a position in the same kind of series; never negative.
int64_t part_length(const Cell& source, const Cell& part) {
  // Positions are measured from the source's own index: source at 2 and part at 7 give 5. A part
  // before the source becomes 0, because a negative length means no limit to the caller.
  int64_t length;
  if (type_of(part) == TYPE_INTEGER)
    length = integer::value(part);
  else if (type_of(part) == type_of(source))
    length = static_cast<int64_t>(series::head_index(part)) - static_cast<int64_t>(series::head_index(source));
  else
    fire(err::script_not_same_type);
  return length < 0 ? 0 : length;
}

// A binary's byte order mark is skipped, and the source's index moves past it.
void skip_byte_order_mark(Cell& source, int64_t& length) {
  memory::Buffer* b = series::buffer(source);
  int64_t available = static_cast<int64_t>(b->used()) - series::head_index(source);
  // A negative length stands for no /part; from here on it is a real count of bytes, so the test
  // for the mark stays within the buffer.
  if (length < 0 || length > available) length = available;
  const uint8_t* bytes = b->head() + series::head_index(source);
  // The mark counts against the length: with 10 bytes to read, the index moves on 3 and 7 remain.
  // A limit below 3 leaves the index alone.
  if (length > 2 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    series::set_head_index(source, series::head_index(source) + 3);
    length -= 3;
  }
}

// [value rest] from the two cells on top of the value stack.
Cell make_pair_block() {
  Node n = memory::alloc_cells(2);
  memory::Buffer* b = memory::buffer_of(n);
  b->head_cell()[0] = stack::top[-2];
  b->head_cell()[1] = stack::top[-1];
  b->tail = 2 * sizeof(Cell);
  return series::make_value(TYPE_BLOCK, n);
}

// --- trace callbacks ----------------------------------------------------------------------------------

constexpr std::pair<const char*, lexer::Event> event_words[] = {
    {"prescan", lexer::event_prescan}, {"scan", lexer::event_scan},   {"load", lexer::event_load},
    {"open", lexer::event_open},       {"close", lexer::event_close}, {"error", lexer::event_error},
};

uint32_t event_bit(const Cell& value) {
  if (type_of(value) != TYPE_WORD) return 0;
  Symbol symbol = symbol::resolve(word::symbol(value));
  for (const auto& [spelling, bit] : event_words)
    if (symbol == symbol::resolve(symbol::make(spelling))) return bit;
  return 0;
}

// The events a callback asks for: the event words of a block that starts its body, else every event.
uint32_t callback_events(const Cell& callback) {
  Cell body = function::more_cell(callback, function::more_body);
  if (type_of(body) != TYPE_BLOCK) return lexer::all_events;
  memory::Buffer* b = series::buffer(body);
  if (series::head_index(body) >= b->used() / sizeof(Cell)) return lexer::all_events;
  Cell first = b->head_cell()[series::head_index(body)];
  if (type_of(first) != TYPE_BLOCK) return lexer::all_events;
  // A leading block replaces the default entirely: [scan load] gives those two bits, and a block
  // without an event word gives 0.
  uint32_t mask = 0;
  memory::Buffer* words = series::buffer(first);
  for (uint32_t i = series::head_index(first), n = words->used() / sizeof(Cell); i < n; ++i) mask |= event_bit(words->head_cell()[i]);
  return mask;
}

// Runs the callback in a frame named <lexer-callback> with the five arguments that lie at `args`; its
// refinements and locals are given unused. A callback that set its input argument to another position of
// the same series leaves that position in args[1], which moves the scan.
bool call_callback(const Cell& callback, Cell* args) {
  uint32_t args_at = stack::position(args);
  Cell* saved_top = stack::top;
  Cell* fn = stack::push(callback);
  const Cell* name = words::word_cells.lexer_callback;
  stack::mark_func(name, callable::context(*fn));
  auto words = static_cast<int32_t>(context::word_count(callable::context(*fn)));
  // A callback with 3 words takes only the first three arguments; one with 7 takes all five and
  // has two words filled as unused.
  for (int32_t i = 0; i < 5 && i < words; ++i) stack::push(stack::at_position(args_at)[i]);
  if (words > 5) interp::push_unused_refinement(words - 5);
  interp::eval_function(*fn, callable::context(*fn), name, interp::callback_lexer);
  // The input cell is copied before the frame is unwound; the result is read after that, but
  // before the saved top is put back.
  Cell input = words >= 2 ? stack::arguments()[1] : cell::none();
  stack::unwind_func();
  Cell result = stack::top[-1];
  stack::top = saved_top;
  Cell& passed = stack::at_position(args_at)[1];
  if (type_of(input) == type_of(passed) && series::node(input) == series::node(passed))
    series::set_head_index(passed, series::head_index(input));
  return logic::truthy(result);
}

}  // namespace

void transcode_(bool check, const int32_t* refinements) {
  Cell* args = stack::arguments();
  if (check) check_arguments(args, refinements);
  Cell& source = args[0];
  bool binary = type_of(source) == TYPE_BINARY;
  memory::Buffer* b = series::buffer(source);
  uint32_t total = b->used() / b->unit();
  if (series::head_index(source) > total) series::set_head_index(source, total);

  int64_t length = present(refinements, ref_part) ? part_length(source, args[refinements[ref_part]]) : -1;
  if (binary) skip_byte_order_mark(source, length);

  bool next = present(refinements, ref_next);
  bool one = present(refinements, ref_one);
  bool prescan = present(refinements, ref_prescan);
  bool scan = present(refinements, ref_scan);
  bool one_value = next || one;
  bool load = !prescan;
  // /prescan turns off loading and with it keeping; /scan leaves loading on and turns off only
  // keeping.
  bool keep = load && !scan;
  const Cell* callback = present(refinements, ref_trace) ? &args[refinements[ref_trace]] : nullptr;
  const Cell* into = present(refinements, ref_into) ? &args[refinements[ref_into]] : nullptr;

  Cell* result = stack::push(cell::unset());
  int64_t consumed = 0;
  int32_t type = binary ? lexer::scan_binary_input(result, source, length, one_value, load, keep, &consumed, callback, into)
                        : lexer::scan_string_input(result, source, length, one_value, load, keep, &consumed, callback, into);
  // Without keeping, the answer is the datatype numbered by the lexer's return, or none when that
  // is 0 or less.
  if (!keep) *result = type > 0 ? datatype::make_value(static_cast<uint32_t>(type)) : cell::none();
  // /next gives the pair, but /next/one gives the bare value, and /next/one/scan gives the pair
  // again.
  if (next && !(one && !scan)) {
    Cell* rest = stack::push(source);
    // The index already lies past a byte order mark, so index 3 with 4 consumed gives 7. The pair
    // is read from the top two cells, so rest must be pushed directly above result.
    series::set_head_index(*rest, series::head_index(*rest) + static_cast<uint32_t>(consumed));
    *result = make_pair_block();
  }
  // /into wins over the pair and the datatype. The answer overwrites the source cell, and the new
  // top drops what lay above it.
  args[0] = into ? *into : *result;
  stack::top = args + 1;
}

void install_transcode() {
  set_entry(transcode, transcode_);
  lexer::callback_hooks().events_mask = callback_events;
  lexer::callback_hooks().call = call_callback;
}

}  // namespace kiv::natives
