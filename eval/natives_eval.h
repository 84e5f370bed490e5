#pragma once
// The function and evaluation natives: func, function, does, has, do, reduce, compose and apply.
//
// Each entry reads its arguments from the current frame and writes its result over argument 0 (see
// eval/natives.h for the calling convention).

#include <cstdint>
#include <initializer_list>

#include "core/cell.h"

namespace kiv::natives {

void func_native(bool check, const int32_t* refinements);
void function_native(bool check, const int32_t* refinements);
void does_native(bool check, const int32_t* refinements);
void has_native(bool check, const int32_t* refinements);
// Refinements: /expand, /args arg, /next position, /trace callback.
void do_native(bool check, const int32_t* refinements);
// Refinements: /into out.
void reduce_native(bool check, const int32_t* refinements);
// Refinements: /deep, /only, /into out.
void compose_native(bool check, const int32_t* refinements);
// Refinements: /all, /safer.
void apply_native(bool check, const int32_t* refinements);

// Composes the block `*value` (a cell that stays put) into a new block, or at the top level into `out`
// when given; pushes the result on the value stack and answers it.
Cell* compose_block(const Cell* value, bool deep, bool only, const Cell* out, bool top_level);

// The function! held by a global word, or none.
Cell global_function(const char* name);
// Calls a function with the given arguments in a frame named `name`, completed with the rest of its words
// (refinements false, the others none); answers the result, left on top of the value stack.
Cell* call_function(const Cell& fn, const Cell* name, std::initializer_list<Cell> args);

// Registers the datatypes function! and routine! (start-up, with the other datatypes).
void init_function_types();
// Puts the natives above into the native table.
void install_function_natives();

}  // namespace kiv::natives
