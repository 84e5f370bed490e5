#pragma once
// Raising language errors.
//
// Runtime code raises an error by its id in the error catalogue (err::Id) with up to three argument values;
// `fire` never returns: the error unwinds to the nearest try frame, or ends the process (status -2) when
// there is none. The error! datatype supplies how errors are made, formed and annotated through the hooks
// below; until it exists a plain record keeps category, id and arguments.

#include <cstdint>
#include <initializer_list>
#include <string>

#include "core/cell.h"
#include "core/error_catalog.h"

namespace kiv {

[[noreturn]] void fire(err::Id id, std::initializer_list<Cell> args = {});
// A throw-category error ("no loop to break", ...), with the thrown value for err::throw_throw.
[[noreturn]] void fire_throw(err::Id id, const Cell* arg);

namespace error {

struct Hooks {
  // Makes an error! value from the catalogue.
  Cell (*create)(err::Id id, const Cell* args, int count);
  // Sets the error's `where` field to the innermost call's word when it is none.
  void (*record_where)(Cell& error);
  // Records the call-frame position in the error's `stack` field unless it holds a block.
  void (*record_stack_position)(Cell& error, uint32_t frame_position);
  // The formed text: "*** Category Error: message" with its Where/Near lines.
  std::string (*form)(const Cell& error);
  // The category and id words' spellings of an error (for tests and diagnosis).
  bool (*ids)(const Cell& error, std::string& category, std::string& id);
  // Reports a raise to the tracer before anything unwinds (installed by the interpreter).
  void (*trace)(const Cell& error) = nullptr;
};

Hooks& hooks();

inline Cell create(err::Id id, const Cell* args, int count) { return hooks().create(id, args, count); }
inline void record_where(Cell& e) { hooks().record_where(e); }
inline void record_stack_position(Cell& e, uint32_t p) { hooks().record_stack_position(e, p); }
inline std::string form(const Cell& e) { return hooks().form(e); }
bool ids(const Cell& error, std::string& category, std::string& id);

// Prints the formed error on standard error and ends the process with status -2.
[[noreturn]] void report_uncaught(const Cell& error);

// Marks the values that plain error records keep (collector root).
void mark_records();

// `error/raise-bad-make-arg`: script error bad-make-arg with the two values.
[[noreturn]] void raise_bad_make_arg(const Cell& what, const Cell& from);

// For code called back from outside (GUI callbacks), where an error must not unwind: prints the formed
// error as print does, and leaves unset! as the result of the frame it marks and unwinds.
void report_from_callback(err::Id id, std::initializer_list<Cell> args = {});

}  // namespace error
}  // namespace kiv
