#pragma once
// Builds the language environment from the library's Kiv sources: the boot values (natives, actions) that
// the boot payload brings, then the top-level code of each library stage, in order.

#include <string>

#include "core/cell.h"
#include "eval/made.h"

namespace kiv::library {

// Sets the words of every datatype name and the `make` action that the boot sources start from, then
// evaluates library/boot/*.kiv in name order.
void load_boot();
// Runs the top-level code of library stage `number` (1-based), when its source exists.
void run_stage(int number);
constexpr int max_stage = 32;
// The function!, routine! and object! values that stage `number` made when it ran.
made::Counts made_by_stage(int number);

// Loads UTF-8 text into a new block bound to the global context; `result` must stay put.
void load_text(Cell* result, const char* text, size_t size);
// Loads and evaluates UTF-8 text at the top level; the result is left in `result`.
void do_text(Cell* result, const char* text, size_t size);
// Evaluates a loaded block (that stays put) at the top level; the result is left in `result`.
void eval_loaded(Cell* result, const Cell* code);

}  // namespace kiv::library
