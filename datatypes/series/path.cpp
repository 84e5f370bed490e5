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

Cell* push_as(Cell* cell, uint32_t type) {
  cell->header = (cell->header & ~header_type_mask) | type;
  return stack::push(*cell);
}

// Writes the elements separated by "/", formed or molded.
int32_t write_elements(Cell* path, Cell* buffer, bool mold, bool all, bool flat, Cell* part, int32_t limit,
                       int32_t indent) {
  if (cycles::detect(path, buffer, limit, mold)) return limit;
  cycles::Scope guard(path->data2);
  Cell list = *path;
  for (int64_t i = clipped_head(list); i < whole_of(list); ++i) {
    StackMark mark;
    Cell* item = stack::push(*cell_at(list, i));
    limit = mold ? seams::mold_direct(item, buffer, false, all, flat, part, limit, indent)
                 : seams::form_direct(item, buffer, part, limit);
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
  if (type_of(spec) == TYPE_INTEGER) return seams::integer_of(spec);
  double d;
  std::memcpy(&d, &spec.data2, sizeof d);
  d = std::trunc(d);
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

Cell* push(Cell* cell) { return push_as(cell, TYPE_PATH); }

void init() {
  ActionRow row = datatype::inheriting_row();
  row.make = make;
  row.to = to;
  row.form = form;
  row.mold = mold;
  row.copy = block::copy;
  row.random = nullptr;
  row.sort = nullptr;
  row.trim = nullptr;
  datatype::register_type(TYPE_PATH, TYPE_BLOCK, "path!", row);
}

}  // namespace path

// --- lit-path!, set-path!, get-path! -----------------------------------------------------------------------

namespace lit_path {

int32_t mold(Cell* path, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent) {
  string::append_ascii(buffer, "'");
  return path::mold(path, buffer, only, all, flat, part, limit - 1, indent);
}

Cell* push(Cell* cell) { return push_as(cell, TYPE_LIT_PATH); }

void init() {
  ActionRow row = datatype::inheriting_row();
  row.mold = mold;
  datatype::register_type(TYPE_LIT_PATH, TYPE_PATH, "lit-path!", row);
}

}  // namespace lit_path

namespace set_path {

int32_t mold(Cell* path, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent) {
  limit = path::mold(path, buffer, only, all, flat, part, limit, indent);
  string::append_ascii(buffer, ":");
  return limit - 1;
}

Cell* push(Cell* cell) { return push_as(cell, TYPE_SET_PATH); }

void init() {
  ActionRow row = datatype::inheriting_row();
  row.mold = mold;
  datatype::register_type(TYPE_SET_PATH, TYPE_PATH, "set-path!", row);
}

}  // namespace set_path

namespace get_path {

int32_t mold(Cell* path, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent) {
  string::append_ascii(buffer, ":");
  return path::mold(path, buffer, only, all, flat, part, limit - 1, indent);
}

Cell* push(Cell* cell) { return push_as(cell, TYPE_GET_PATH); }

void init() {
  ActionRow row = datatype::inheriting_row();
  row.mold = mold;
  datatype::register_type(TYPE_GET_PATH, TYPE_PATH, "get-path!", row);
}

}  // namespace get_path

// --- paren! ---------------------------------------------------------------------------------------------

namespace paren {

int32_t mold(Cell* paren, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent) {
  if (cycles::detect(paren, buffer, limit, true)) return limit;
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

Cell* push(Cell* cell) { return push_as(cell, TYPE_PAREN); }

void init() {
  ActionRow row = datatype::inheriting_row();
  row.mold = mold;
  datatype::register_type(TYPE_PAREN, TYPE_BLOCK, "paren!", row);
}

}  // namespace paren

}  // namespace kiv
