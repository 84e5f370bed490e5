/*
 * Builds handle! cells, ties them to objects through the handle registry, and supplies their text
 * and ordering. A cell holds just an id and a kind: register_object trades an object for an id,
 * and object_of trades it back after checking both. The other builders differ in where the cell
 * lands: argument 0, a pushed slot or a block's tail.
 */
#include "datatypes/scalar/handle.h"

#include "core/cell_access.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/stack.h"
#include "datatypes/series/string.h"

namespace kiv::handle {

namespace {

// The id as eight upper-case hexadecimal digits and "h".
void append_form(Cell* buffer, uint32_t id) {
  static constexpr char digits[] = "0123456789ABCDEF";
  char text[9];
  // The highest four bits come first: i = 0 shifts by 28 and i = 7 by 0, so id 26 gives 0000001Ah.
  for (int i = 0; i < 8; ++i) text[i] = digits[(id >> (28 - 4 * i)) & 0xF];
  text[8] = 'h';
  string::append_ascii(buffer, std::string_view(text, sizeof text));
}

}  // namespace

// --- values ---------------------------------------------------------------------------------------

Cell* make_at(Cell* c, uint32_t id, Kind kind) {
  // Read before the assignment replaces the whole header; the old type bits are masked off so they
  // cannot mix with TYPE_HANDLE below.
  uint32_t flags = c->header & ~header_type_mask;
  *c = make_value(id, kind);
  c->header |= flags;
  return c;
}

Cell* push(uint32_t id, Kind kind) { return make_at(stack::arguments(), id, kind); }

Cell* make_in(Cell* block, uint32_t id, Kind kind) {
  Cell* c = memory::alloc_tail_cell(series::buffer(*block));
  *c = make_value(id, kind);
  return c;
}

Cell* push_new(uint32_t id, Kind kind) { return stack::push(make_value(id, kind)); }

Cell* push_empty() { return push_new(0, Kind::null); }

Cell register_object(Kind kind, uintptr_t object) {
  uint32_t id = handle_registry::add(kind, object);
  // Id 0 is the null handle's, so here it can only mean that no entry was made.
  if (id == 0) fire(err::internal_limit_hit, {datatype::make_value(TYPE_HANDLE)});
  return make_value(id, kind);
}

uintptr_t object_of(const Cell& value, Kind kind) {
  uintptr_t object = 0;
  // The type test must come first, since id() asserts a handle!.
  if (type_of(value) != TYPE_HANDLE || handle_registry::find(id(value), kind, object) != handle_registry::Lookup::found)
    fire(err::script_invalid_arg, {value});
  return object;
}

// --- actions --------------------------------------------------------------------------------------

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) {
  append_form(buffer, id(*value));
  return limit - 9;
}

int32_t mold(Cell* value, Cell* buffer, bool, bool all, bool, Cell*, int32_t limit, int32_t) {
  if (!all) {
    string::append_ascii(buffer, "handle!");
    return limit - 7;
  }
  std::string_view name = handle_registry::kind_name(kind(*value));
  string::append_ascii(buffer, "#[handle! ");
  append_form(buffer, id(*value));
  // Ten characters of prefix, nine of id and the closing bracket; a five-letter name adds 6, for
  // 26.
  int32_t written = 10 + 9 + 1;
  if (!name.empty()) {
    string::append_char(buffer, ' ');
    string::append_ascii(buffer, name);
    written += 1 + static_cast<int32_t>(name.size());
  }
  string::append_char(buffer, ']');
  return limit - written;
}

int32_t compare(Cell* value1, Cell* value2, int32_t) {
  if (type_of(*value2) != TYPE_HANDLE) return 1;
  auto a = static_cast<int32_t>(id(*value1)), b = static_cast<int32_t>(id(*value2));
  return (a > b) - (a < b);
}

void init() {
  datatype::register_type(TYPE_HANDLE, TYPE_INTEGER, "handle!", {.form = form, .mold = mold, .compare = compare});
}

}  // namespace kiv::handle
