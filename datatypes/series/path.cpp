/*
 * Builds, converts and writes paths and parens on top of the block code, then registers them as
 * datatypes. Construction leaves the storage to the block functions and sees that the wanted type
 * ends up in the result's header. Text output of paths runs through one element loop shared by
 * form and mold; the lit, set and get kinds put their marks around it, while parens go through the
 * block writer. The writers take the remaining character limit and return what is left of it.
 */
#include "core/cell_access.h"
#include "datatypes/scalar/float.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/series/path.h"

#include <cmath>
#include <cstring>

#include "core/datatype.h"
#include "core/error.h"
#include "core/stack.h"
#include "datatypes/series/block.h"
#include "datatypes/series/block_internal.h"
#include "datatypes/series/seams.h"
#include "datatypes/series/string.h"

namespace kiv {

using namespace block::detail;

namespace {

// Writes the elements separated by "/", formed or molded.
int32_t write_elements(Cell* path, Cell* buffer, bool mold, bool all, bool flat, Cell* part, int32_t limit,
                       int32_t indent) {
  // The check comes before the Scope below enters this node, or the path would be taken for a
  // repeat of itself.
  if (cycles::detect(path, buffer, limit, mold)) return limit;
  cycles::Scope guard(series::node(*path));
  Cell list = *path;
  for (int64_t i = clipped_head(list); i < whole_of(list); ++i) {
    StackMark mark;
    // Each element is written from a copy on the value stack, because writing it may allocate and
    // the cell must stay put meanwhile.
    Cell* item = stack::push(*cell_at(list, i));
    limit = mold ? seams::mold_direct(item, buffer, false, all, flat, part, limit, indent)
                 : seams::form_direct(item, buffer, part, limit);
    // The limit is counted down even without a part argument, but it ends the loop only when one
    // is given.
    if (part && limit <= 0) break;
    if (i + 1 < whole_of(list)) {
      string::append_ascii(buffer, "/");
      --limit;
    }
  }
  return limit;
}

// A size given as a number: an integer, or a float or percent truncated toward zero.
int32_t size_from(const Cell& spec) {
  if (type_of(spec) == TYPE_INTEGER) return integer::value(spec);
  double d = float_::value(spec);
  d = std::trunc(d);
  // NaN fails both comparisons, so the negated test refuses it too. Truncation comes first:
  // 2147483647.5 becomes 2147483647 and passes, while 2147483648.0 raises out-of-range.
  if (!(d >= -2147483648.0 && d <= 2147483647.0)) fire(err::script_out_of_range, {spec});
  return static_cast<int32_t>(d);
}

}  // namespace

// --- path! -----------------------------------------------------------------------------------------------

namespace path {

Cell* make(Cell* result, Cell* spec, uint32_t type) {
  uint32_t t = type_of(*spec);
  if (t == TYPE_INTEGER || t == TYPE_FLOAT || t == TYPE_PERCENT) {
    int32_t size = size_from(*spec);
    // A size of zero or less still gets room for one cell.
    block::make_at(result, size <= 0 ? 1 : size);
    result->header = type;
    return result;
  }
  if (seams::any_block(t)) return block::to(result, spec, type);
  fire(err::script_bad_make_arg, {datatype::make_value(type), *spec});
}

Cell* to(Cell* result, Cell* spec, uint32_t type) {
  uint32_t t = type_of(*spec);
  if (t == TYPE_MAP || t == TYPE_OBJECT || t == TYPE_TYPESET) {
    StackMark mark;
    // The spec is copied before make_at writes to the result, so its value survives even when both
    // are the same cell.
    Cell* value = stack::push(*spec);
    block::make_at(result, 1);
    block::append_value(result, *value);
    result->header = type;
    return result;
  }
  return block::to(result, spec, type);
}

int32_t form(Cell* path, Cell* buffer, Cell* part, int32_t limit) {
  return write_elements(path, buffer, false, false, false, part, limit, 0);
}

int32_t mold(Cell* path, Cell* buffer, bool, bool all, bool flat, Cell* part, int32_t limit, int32_t indent) {
  return write_elements(path, buffer, true, all, flat, part, limit, indent);
}

Cell* make_at(Cell* cell, int32_t size) {
  block::make_at(cell, size);
  cell->header = TYPE_PATH;
  return cell;
}

Cell* push(Cell* cell, uint32_t type) {
  // Only the type bits change, and they change in the caller's own cell as well as in the pushed
  // copy.
  cell->header = (cell->header & ~header_type_mask) | type;
  return stack::push(*cell);
}

namespace {

// path!'s mold with the kind's marks around it: lit-path! 'a/b, set-path! a/b:, get-path! :a/b.
template <char before, char after>
int32_t mold_kind(Cell* path, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent) {
  constexpr char before_text[] = {before, 0}, after_text[] = {after, 0};
  if (before) string::append_ascii(buffer, before_text);
  // The leading mark is charged to the limit before the elements are written and the trailing one
  // afterwards.
  limit = mold(path, buffer, only, all, flat, part, before ? limit - 1 : limit, indent);
  if (after) {
    string::append_ascii(buffer, after_text);
    --limit;
  }
  return limit;
}

struct Kind {
  uint32_t type;
  const char* name;
  sig::Mold mold;
};

constexpr Kind kinds[] = {
    {TYPE_LIT_PATH, "lit-path!", mold_kind<'\'', 0>},
    {TYPE_SET_PATH, "set-path!", mold_kind<0, ':'>},
    {TYPE_GET_PATH, "get-path!", mold_kind<':', 0>},
};

// A block in parentheses.
int32_t mold_paren(Cell* paren, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent) {
  if (cycles::detect(paren, buffer, limit, true)) return limit;
  // With only set, the parentheses are left out and cost nothing from the limit.
  if (!only) {
    string::append_ascii(buffer, "(");
    --limit;
  }
  limit = block::mold_cells(paren, buffer, only, all, flat, part, limit, indent);
  if (!only) {
    string::append_ascii(buffer, ")");
    --limit;
  }
  return limit;
}

}  // namespace

void init() {
  ActionRow row = datatype::inheriting_row();
  row.make = make;
  row.to = to;
  row.form = form;
  row.mold = mold;
  row.copy = block::copy;
  // Null here replaces what inheriting_row gave, so path! does not take these three over from
  // block!.
  row.random = nullptr;
  row.sort = nullptr;
  row.trim = nullptr;
  datatype::register_type(TYPE_PATH, TYPE_BLOCK, "path!", row);
  // The kinds name TYPE_PATH as their parent, so path! is registered first and they replace
  // nothing but mold.
  for (const Kind& kind : kinds) {
    ActionRow kind_row = datatype::inheriting_row();
    kind_row.mold = kind.mold;
    datatype::register_type(kind.type, TYPE_PATH, kind.name, kind_row);
  }
  ActionRow paren_row = datatype::inheriting_row();
  paren_row.mold = mold_paren;
  datatype::register_type(TYPE_PAREN, TYPE_BLOCK, "paren!", paren_row);
}

}  // namespace path

}  // namespace kiv
