#pragma once
// The runtime's own vocabulary, interned once at start-up (words/init, after the symbol table, the global
// context and the datatype names exist): symbol ids to compare a word's symbol with one integer, global
// words and bound word cells to push or copy, refinements, and one constant issue.
//
// Invariants: every slot is filled before the environment is built and never changes afterwards; the word
// cells lie in the root block (start-up keeps them there), so their addresses stay valid.

#include <cstdint>

#include "core/cell.h"

namespace kiv::words {

using WordRef = Cell*;

// Symbol ids, in interning order (`code` is interned twice into one slot).
struct SymbolSlots {
  Symbol spec, body, words, class_, logic, integer, char_, float_, percent, any_type, exit, return_,
      Windows, Syllable, macOS, Linux, NetBSD, repeat, foreach, map_each, remove_each, any, break_,
      copy, end, fail, into, opt, not_, quote, case_, reject, set, skip, some, thru, to, none, bar,
      minus, if_, remove, while_, insert, only, collect, keep, pick, ahead, after, x, y, z, self,
      values, owner, owned, events_q, true_, false_, yes, no, on, off, type, face, window, offset, key,
      flag, code, picked, flags, away_q, ctrl_q, shift_q, down_q, mid_down_q, alt_down_q, aux_down_q,
      orientation, get, put, post, head, size, rgb, alpha, argb, date, year, month, day, zone, isoweek,
      week, weekday, yearday, julian, time, hour, minute, second, timezone, amount, user, host, system,
      system_global, stack, trace, no_trace;
};

// Words added to the global context (`collect` is stored twice into one slot).
struct GlobalWordSlots {
  WordRef Windows, Syllable, macOS, Linux, NetBSD, to, thru, not_, remove, while_, collect, keep, ahead,
      bar, any, some, copy, opt, into, insert, if_, quote, set, case_, end;
};

// Words bound in the global context (the two `throw` slots serve the trace events and the error category).
struct WordSlots {
  WordRef at, back, find, head, head_q, index_q, length_q, next, pick, skip, select, tail, tail_q, change,
      changed, clear, cleared, set_path, append, appended, move, moved, poke, poked, put, put_ed,
      removed, random, randomized, reverse, reversed, sort, sorted, swap, swaped, take, taken, trim,
      trimmed, inserted, uppercase, lowercase, checksum, push, pop, fetch, match, iterate, paren,
      anon, body, not_found, add, subtract, divide, on_parse_event, on_change, on_deep_change, type,
      id, try_, catch_, name, multiply, browse, open, create, close, delete_, modify, query, read,
      rename, update, write, prescan, scan, load, error, comment, init, exec, call, return_, enter,
      exit, prolog, epilog, throw_, expr, interp_callback, lexer_callback, parse_callback,
      compare_callback, throw_category, note, syntax, script, math, access, user, internal,
      invalid_error, local, applied;
};

struct RefinementSlots {
  WordRef local, extern_, compare, part, skip, with;
};

extern SymbolSlots symbols;
extern GlobalWordSlots globals;
extern WordSlots word_cells;
extern RefinementSlots refinements;
// The symbol id of the word `changed`, compared against by reflect's changed field.
extern Symbol changed_symbol;
// The issue! made from "ooo".
extern WordRef ooo;

void init();
void init_refinements();
void init_constant();

}  // namespace kiv::words
