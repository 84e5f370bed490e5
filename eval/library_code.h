#pragma once
// The library's own code under tracers. The library is written in the language but stands for native code:
// a tracer sees a call of a library function (open, call, return) and nothing of the steps of its body, while
// the user code it evaluates (the block of attempt, a comparator, the script of a file) is traced as usual.
// Blocks loaded from the library's sources carry a buffer flag that says so; the events of code so marked
// are not fired. Library code also names the call frame of an assignment through a path `eval-set-path`.

#include "core/cell.h"
#include "core/cell_access.h"
#include "core/memory.h"

namespace kiv::library_code {

// True when `code` is a block, paren or path of the library's own code.
inline bool marked(const Cell& code) {
  if (!any_block_type(type_of(code)) || code.data2 == 0) return false;
  return (series::buffer(code)->flags & memory::flag_library_code) != 0;
}

// Loads the word that names assignment frames (start-up, with the interpreter).
void init();

// The same for code being evaluated, which is always a block or paren with a buffer: one load and one test.
inline bool marked_code(const Cell& code) { return (series::buffer(code)->flags & memory::flag_library_code) != 0; }

// Marks the block and every block, paren and path inside it, at any depth, as library code.
void mark(const Cell& block);
// The same for library code that tracers see as interpreted code: only its calls are resolved.
void mark_calls(const Cell& block);

// Resolves the library's calls once start-up is over, as compiled code would have them: every word of library
// code bound to a global word that holds a function, native, action, op or routine now is bound instead to a
// copy of that value kept apart, so that a script reusing the word for its own data (`find: "x"`, `max: 10`)
// changes none of the library's functions. The code keeps its words and their spelling; only where their
// values are read changes. A block the library hands to `do` as written stays interpreted code.
void resolve_calls();

// The innermost call frame, which runs an assignment through a path in library code, takes the name
// `eval-set-path`.
void name_assignment_frame();

}  // namespace kiv::library_code
