#pragma once
// Builds the language environment: the boot values (natives, actions, the datatype words), then the
// top-level code of each library stage, in order. Both come from the start-up image that the image tool
// writes from the library's Kiv sources at build time; a build configured to start from the sources (and the
// tool itself) has no image and reads the sources instead.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/cell.h"
#include "eval/made.h"

namespace kiv::library {

// The start-up image embedded at build time; empty when the program starts from the library's sources.
std::span<const uint8_t> start_up_image();
// Decodes the embedded start-up image into the root block (once, while the collector is off): the boot
// values are assigned, and each stage's code becomes a literal. Nothing without an image.
void decode_start_up_image();
// Literal `n` of the start-up image: the cell at its position in the root block, which never moves.
Cell* boot_literal(uint32_t n);

// The start-up image of the library's sources: assignments of the datatype words and of the natives and
// actions of library/boot/*.kiv (made by evaluating those sources), then one block literal per stage holding,
// for each of its sources in name order, the source's name (a file!) and the block of its code. Runs where the
// sources are embedded (the image tool).
std::vector<uint8_t> write_start_up_image();

// Makes the boot values: from the start-up image, sealing the native table that its assignments filled;
// else sets the words of every datatype name and the `make` action that the boot sources start from, then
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
