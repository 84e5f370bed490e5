#include "datatypes/series/seams.h"

#include <cstring>

#include "core/datatype.h"
#include "core/error.h"
#include "core/logic.h"
#include "core/memory.h"
#include "datatypes/series/block.h"
#include "eval/actions.h"

namespace kiv::seams {

Cell* none_cell() { return &none_value; }

bool typeset_has(const Cell& typeset, uint32_t type) {
  uint8_t bits[12];
  std::memcpy(bits, &typeset.data1, sizeof bits);
  if (type >= 96) return false;
  return (bits[type >> 3] & (0x80u >> (type & 7))) != 0;
}

int32_t compare_direct(Cell* a, Cell* b, int32_t op) { return actions::compare_direct(a, b, op); }
bool compare(Cell* a, Cell* b, int32_t op) { return actions::compare(a, b, op); }

int32_t form_direct(Cell* value, Cell* buffer, Cell* part, int32_t limit) {
  return actions::form_direct(value, buffer, part != nullptr, limit);
}

int32_t mold_direct(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent) {
  return actions::mold_direct(value, buffer, only, all, flat, part != nullptr, limit, indent);
}

Cell* copy_direct(Cell* value, Cell* result, Cell* part, bool deep, Cell* types) {
  return actions::copy_direct(value, result, part, deep, types);
}

Cell* find_direct(Cell* series, Cell* value, Cell* part, bool only, bool case_, bool same, bool any, Cell* with,
                  Cell* skip, bool last, bool reverse, bool tail, bool match) {
  return actions::find_direct(series, value, part, only, case_, same, any, with, skip, last, reverse, tail, match);
}

bool owned_q(const Cell& series) {
  if (!series.data2) return false;
  return (memory::buffer_of(series.data2)->flags & memory::flag_owned) != 0;
}

void report(Cell* series, Report, const Cell*, int32_t, int32_t) {
  if (!owned_q(*series)) return;
  // Ownership is not wired in yet: nothing marks a series owned, so nothing reaches here.
}

Cell owner_of(const Cell&) { return none(); }
void unbind(Cell*) {}
void bind_object(Cell*, Cell*, Cell*) {}

uint32_t canonical(uint32_t symbol) { return symbol; }
bool is_owned_symbol(uint32_t) { return false; }
bool is_owned_word(const Cell& word) { return any_word(type_of(word)) && is_owned_symbol(word.data2); }

Cell refinement(Refinement r) {
  return Cell{TYPE_REFINEMENT, 0, 0, static_cast<uint32_t>(r)};
}

Cell word(const char*) { return Cell{TYPE_WORD, 0, 0, 0xFFFFFFFFu}; }

void scan_text(Cell*, Cell*) { fire_internal("not-done"); }
void body_block(Cell*, Cell*) { fire_internal("not-done"); }

void typeset_to_block(Cell* typeset, Cell* result) {
  Cell ts = *typeset;
  block::make_at(result, 4);
  for (uint32_t t = 1; t <= datatype::highest_id(); ++t)
    if (typeset_has(ts, t)) block::append_value(result, datatype::make_value(t));
}

uint32_t murmur3(const uint8_t*, size_t) { fire_internal("not-done"); }

Call2 call2_hook = nullptr;

Cell call2(const Cell& function, const Cell& arg1, const Cell& arg2) {
  if (!call2_hook) fire_internal("not-done");
  return call2_hook(function, arg1, arg2);
}

}  // namespace kiv::seams
