// object!: form and mold, and the field writer they share with error! and port!.
#include <string_view>

#include "core/collector.h"
#include "core/context.h"
#include "core/cycles.h"
#include "core/datatype.h"
#include "core/dispatch.h"
#include "core/symbol.h"
#include "core/word.h"
#include "datatypes/series/string.h"
#include "eval/object.h"

namespace kiv::object {

namespace {

using collector::Rooted;

// Answers the budget left. The text goes in whole even when it is longer than the budget, so the
// result can drop below zero: "make object! [" has 14 characters, and a limit of 3 becomes -11.
int32_t append_text(Cell* buffer, std::string_view text, int32_t limit) {
  string::append_ascii(buffer, text);
  return limit - static_cast<int32_t>(text.size());
}

}  // namespace

// The budget is tested only before each field, so a field once begun gets its remaining pieces
// too.
int32_t serialize_fields(Cell* object, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit,
                         bool indent, int32_t level, bool mold) {
  uint32_t count = field_count(*object);
  if (count == 0) return limit;
  const char* separator = flat ? " " : "\n";
  if (flat || only) indent = false;
  if (!flat && mold && !only) limit = append_text(buffer, "\n", limit);
  // Held for the whole loop, so that a field leading back to this context can be recognised as a
  // cycle instead of recursing without end.
  cycles::Scope guard(context(*object));
  for (uint32_t i = 0; i < count && limit >= 1; ++i) {
    // A rooted copy: the header change below must not reach the context's own word.
    Rooted w(*context::word_at(context(*object), i));
    w->header = TYPE_WORD;
    if (!all && handler_word_q(*w)) continue;
    if (indent) limit = mold::indent(buffer, level, limit);
    limit = actions::mold_direct(w.get(), buffer, false, false, false, part != nullptr, limit, 0);
    limit = append_text(buffer, ": ", limit);
    Rooted v(*field_at(*object, i));
    if (type_of(*v) == TYPE_UNSET_ALL) v->header = (v->header & ~header_type_mask) | TYPE_UNSET;
    // The quote lets a molded `a: 'b` evaluate to the word b again, not to b's value.
    if (type_of(*v) == TYPE_WORD) limit = append_text(buffer, "'", limit);
    // A value of a datatype that cannot mold yet is left out rather than failing the whole mold.
    if (datatype::entry(type_of(*v), action::mold))
      limit = actions::mold_direct(v.get(), buffer, false, all, flat, part != nullptr, limit, level);
    // Indented output ends its last field with a separator too, which puts the closing bracket on
    // its own line.
    if (indent || i + 1 < count) limit = append_text(buffer, separator, limit);
  }
  return limit;
}

int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit) {
  if (cycles::detect(value, buffer, limit, false)) return limit;
  return serialize_fields(value, buffer, false, false, false, part, limit, false, 0, false);
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent) {
  if (cycles::detect(value, buffer, limit, true)) return limit;
  if (!only) limit = append_text(buffer, "make object! [", limit);
  // Fields sit one level deeper than the closing bracket.
  limit = serialize_fields(value, buffer, only, all, flat, part, limit, true, indent + 1, true);
  // An empty object closes right after its opening text.
  if (!flat && indent >= 1 && field_count(*value) > 0) limit = mold::indent(buffer, indent, limit);
  if (!only) limit = append_text(buffer, "]", limit);
  return limit;
}

}  // namespace kiv::object
