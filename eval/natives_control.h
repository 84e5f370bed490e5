#pragma once
// The control natives (conditionals, loops, non-local exits) and the comparison and logic natives, with the
// per-round loop steps that compiled loops share.
//
// Loop state lies on the value stack just below the loop frame's base: 1 cell below the word (or word
// block; forall: a copy of the word), 2 cells below the series (a copy whose index advances; forall: the
// series the word held at the start), 3 cells below the word count (remove-each).
//
// break and continue reach their loop, and return and exit their function, in one of two ways with the same
// outcome: by the runtime's throw, or, when every frame between the exit and its target is a block evaluation
// of this module (a conditional's block, a loop's body, a function's body) whose current expression the call
// heads, or the conditional or loop running it, by returning normally with the exit pending, which each of
// those evaluations checks after every expression, and the interpreter before taking an operator.

#include <cstdint>

#include "core/cell.h"

namespace kiv::interp::plan {
enum class Condition : uint8_t;
struct Either;
struct If;
struct Loop;
}

namespace kiv::natives {

// The code of the exit returning to its loop or function without a throw (runtime/throw.h), 0 when none.
extern uint32_t pending_exit;

// Registers the entries of this module's natives (start-up, natives/init).
void init_control();
void init_compare();

// Evaluates a function's body (a cell that stays put) as the interpreter does when no tracer watches, the
// function's frame being the innermost one: the body's value lands in that frame's result slot, and a return
// or exit met as a statement of the body (or of a conditional there) ends it without a throw.
void run_function_body(const Cell* body);
// Runs a function called by the interpreter when no tracer watches and the function asks for no trace setting
// of its own, its frame (arguments, refinements and locals in place, and the values reference to restore that
// mark_func keeps) being the innermost one: the function's context takes its values from that frame, the body
// runs as run_function_body runs it, and a return or exit thrown out of the body ends the call here. One
// activation: what the function's own runner and the body's would do in turn. Answers the cell holding the
// body's value, at or above the frame's base, which is left as the result slot with the top just past it: the
// caller copies the value at once (nothing runs in between), so that a call's result is copied once.
Cell* run_function(Node ctx, const Cell* body);

// The value of `either c [a] [b]` at `pos` (a set-word's value: `u: either scale [t * k] [t]`), pushed, when c
// is one plain expression (interp::plain_condition) and the branch it chooses a block of plain expressions
// (interp::push_plain_expressions): nothing could see the call's frame or the branch's activation, so neither
// is made. Answers the position after the second block; 0, having done nothing, for any other (a tracer, a
// native made later with either's entry, short stack room, an operator after the blocks), which the call then
// takes: the condition, plain, may be evaluated again.
uint32_t either_value(const Cell& code, uint32_t pos, uint32_t end, const Cell& callable);
// The same for a caller that asked for a frame below, 4 frames and 32 cells of room, or more, already.
uint32_t either_value_in_room(const Cell& code, uint32_t pos, uint32_t end, const Cell& callable);
// A statement headed by the word `word` found holding a callable whose entry field is the either native's, when
// no tracer watches. A statement `either c [a] [b]` whose condition c is one plain expression is not called
// when the branch c chooses is a block of plain expressions (its value is the statement's, as either_value
// gives it); else the call takes the condition as found, evaluated once. Answers the position after the
// statement.
uint32_t either_statement(const Cell& code, uint32_t pos, uint32_t end, const Cell& word, const Cell& callable);
// The statement `either c [a] [b]` at `pos` (its cells at `at`) that its block's plan knows
// (eval/statement_plan.h), when no tracer watches (the caller's to check) and its cells and words are still
// those the plan read, as either_statement runs it; any other goes on to interp::unplanned_word_statement,
// nothing done before. One for each kind of condition `C`, the entry's (e.condition), for the statement loop to
// pick itself; `Calls` is the road's own. `entry` is the plan's Either: the road is then a kept statement's own
// (interp::FirstStatement::Road), called with no step between.
template <interp::plan::Condition C, bool Calls = false>
uint32_t planned_either_of(const void* entry, const Cell& code, const Cell* at, uint32_t pos, uint32_t end);
// Whether `callable` is the either native whose statements either_statement reads and whose call either_value
// may leave out (either's own, as the boot made it, its arguments read by a call). A yes for one cell holds
// until the next collection.
bool plain_either_q(const Cell& callable);

// A statement headed by the word `word` found holding a callable whose entry field is the if native's, when
// no tracer watches. A statement `if c [x]` whose condition c is one plain expression
// (interp::plain_operand_value) and whose block x is one exit statement that leaves without its block's
// activation (`if n < 0 [return -1]`, `if j > 3 [break]`) does what the call and its branch do (the
// statement's value none, or the exit pending with its value) without the call's frame, which nothing in the
// statement could see; any other is called. Answers the position after the statement.
uint32_t if_statement(const Cell& code, uint32_t pos, uint32_t end, const Cell& word, const Cell& callable);

// The statement `if c [x]` at `pos` (its cells at `at`) that its block's plan knows, when no tracer watches (the
// caller's to check) and its cells and words are still those the plan read, as if_statement runs it: none as
// the statement's value when c is false, the block's exit statement left pending when the plan read one;
// anything else goes on to interp::unplanned_word_statement, nothing done before.
uint32_t planned_if(const interp::plan::If& g, const Cell& code, const Cell* at, uint32_t pos, uint32_t end);
// Whether `callable` is the if native whose statements if_statement reads (if's own, as the boot made it, its
// arguments read by a call). A yes for one cell holds until the next collection.
bool plain_if_q(const Cell& callable);
// The exit (break, continue, exit, return) that the native `value`, the head of a block of `cells` cells, is
// when that block can leave without its activation (the boot's native; return with something after it, the
// others alone): its index + 1, or 0.
uint8_t direct_exit_of(const Cell& value, uint32_t cells);

// A statement headed by the word `word` found holding a callable whose entry field is the reduce native's, when
// no tracer watches. `reduce [..]` (a block written in the code, no operator after it) of reduce's own native
// is called with the block as its argument without fetching it: the same frame, argument and entry as the call
// by a word; any other is called as ever. Answers the position after the statement.
uint32_t reduce_statement(const Cell& code, uint32_t pos, uint32_t end, const Cell& word, const Cell& callable);

// A statement headed by the word `word` found holding a callable whose entry field is the foreach or repeat
// native's, when no tracer watches. `foreach w s [..]` and `repeat w n [..]` of the boot's own natives, w a
// word (or a block of words for foreach) and s or n a plain value of a type the native takes, are called with
// those arguments without fetching them: the same frame, arguments and entry as the call by a word; any other
// is called as ever. Answers the position after the statement.
uint32_t loop_statement(const Cell& code, uint32_t pos, uint32_t end, const Cell& word, const Cell& callable);
// The statement `repeat w n [..]` or `foreach w s [..]` at `pos` (its cells at `at`) that its block's plan knows,
// when no tracer watches (the caller's to check) and its cells and its loop's word are still those the plan
// read, as loop_statement calls it; anything else goes on to interp::unplanned_word_statement, nothing done
// before.
uint32_t planned_loop(const interp::plan::Loop& l, const Cell& code, const Cell* at, uint32_t pos, uint32_t end);
// Whether `callable` is the boot's repeat or foreach native, whose statements loop_statement may call with their
// arguments.
bool loop_native_q(const Cell& callable);
// Whether `value` is of a type the loop native `callable` takes as its count or series.
bool loop_argument_q(const Cell& callable, const Cell& value);

// Per-round loop steps (they read the loop state above).
bool loop_has_more_q(const Cell& series);
bool foreach_next();
bool foreach_next_cell();  // foreach_next for a block-like series
bool foreach_next_block(uint32_t n);
void remove_each_step(uint32_t n);
bool forall_next_q(bool advance);
void forall_end();
// A float! count becomes an integer! in place, truncated toward zero; NaN or out of range gives the lowest
// integer.
void float_to_integer_cell(Cell* cell);
void coerce_integer_arg(Cell* cell);
void loop_store_length();

// same?: identity by datatype and payload.
bool same_value_q(const Cell& a, const Cell& b);

}  // namespace kiv::natives
