#pragma once
// error!: language errors as values, and the error catalogue.
//
// Invariants:
// - An error! cell is {error!, context node, class id 1, 0}: the object layout, so that the collector marks its
//   context. The context holds ten fields in a fixed order (see `Field`); its self cell holds the error cell.
// - The catalogue is one context with a field per category; each category is a context whose fields are
//   `code` (category index x 100), `type` (the title) and one field per id holding the message template (a
//   string!, or a block of strings and words naming error fields). An error's code is the category's code
//   plus the id's field index minus 2.
// - The catalogue and the prototype of the ten fields are built once at start-up (`init_catalog`) and live
//   for the whole run; forming reads the catalogue as data, so a changed template changes the text.
// - Errors share object!'s field writer (mold), comparison and path access, and inherit its reflect, copy and
//   select.

#include <cstdint>

#include "core/cell.h"
#include "core/error.h"

namespace kiv::error {

enum Field : uint32_t {
  field_code = 0, field_type, field_id, field_arg1, field_arg2, field_arg3, field_near, field_where, field_stack,
  field_files, field_count,
};

constexpr uint32_t class_id = 1;
constexpr uint32_t stack_field_index = field_stack;

// Registers error! and installs the error hooks of core/error.h (start-up, with the other datatypes).
void init();
// Builds the catalogue and the field prototype (start-up, once the words exist).
void init_catalog();

// The catalogue (`system/catalog/errors`) and the prototype of an error's fields (`system/standard/error`),
// as object cells, for the system object to take in.
Cell catalog();
Cell prototype();
// Builds the catalogue again, as the system object's own: from then on errors are made and formed from the
// new one, and scripts that change its templates change the text of errors.
Cell remake_catalog();

// A field of an error (the cell in its context; valid until the next allocation).
Cell* field(const Cell& error, Field f);

// Makes an error from the words of a category and an id (error/create), checked as `make error! [category
// id]` checks them; up to three arguments, absent ones left none. core/error.h's `create`, which takes the
// catalogue spellings, comes here through the hooks.
Cell create(const Cell& category, const Cell& id, const Cell* args, int count);

// Stores `word` in the error's `where` field when that field is none.
void copy_where(Cell& error, const Cell& word);
// Replaces an integer call-frame position in the `stack` field by the block of the frame words, and records
// the source files (try/keep and the console).
void capture_stack(Cell* value);

// The n-th parameter word of the innermost named call, or `<anon>`.
Cell argument_word(uint32_t n);

// Actions of error!.
Cell* make(Cell* proto, Cell* spec, uint32_t type);
int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit);
int32_t form_message(const Cell& message, Cell* buffer, Cell* error, int32_t limit);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);

}  // namespace kiv::error
