/*
 * Holds the registry of datatypes: names, action implementations and the highest id seen.
 * Registration through register_type or register_raw resolves inherited entries and writes each
 * row twice, once to the flat table read by slot number and once to the typed rows. A parent must
 * therefore be registered before its children. The names receive their words later, in init_names,
 * which needs a working symbol table. The datatype! type registers itself here with the same
 * calls.
 */
#include "core/datatype.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/error.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/text_buffer.h"
#include "core/word.h"
#include "runtime/fatal.h"
#include "runtime/heap.h"
#include "runtime/print.h"

namespace kiv::action {

// Slots count from 1, so the list starts with an empty spelling for slot 0; slots with an empty
// spelling answer none. The word is made unbound, with index -1.
Cell word(uint32_t slot) {
  static constexpr const char* spellings[slot_count + 1] = {
      "",
#define KIV_ACTION(ident, word) word,
#include "core/actions.def"
#undef KIV_ACTION
  };
  if (slot > slot_count || spellings[slot][0] == 0) return cell::none();
  return word::make_value(TYPE_WORD, no_node, symbol::make(spellings[slot]), -1);
}

}  // namespace kiv::action

namespace kiv::datatype {

const void** type_table = nullptr;

namespace {

TypeName* names = nullptr;
uint32_t highest = 0;
ActionRow rows[TYPE_TOTAL];

// Runs its allocations once, with type_table as the sign that they are done, so registration works
// without a prior init_tables. The zeroed table makes the actions of unregistered types null.
void ensure_tables() {
  if (type_table) return;
  type_table = static_cast<const void**>(sys::allocate_zeroed(sizeof(void*) * TYPE_TOTAL * row_width));
  names = sys::allocate_array<TypeName>(TYPE_TOTAL);
  for (uint32_t i = 0; i < TYPE_TOTAL; ++i) names[i] = TypeName{"", 0, cell::none()};
}

const void* const inherit_marker = reinterpret_cast<const void*>(static_cast<uintptr_t>(-1));

// An id without a name falls back to "!" with length 0, so form writes nothing for it and mold
// writes the bare mark.
const TypeName& name_record(const Cell* value) {
  static const TypeName unknown{"!", 0, cell::none()};
  return value->data1 < TYPE_TOTAL && names[value->data1].name[0] ? names[value->data1] : unknown;
}

int32_t form_datatype(Cell* value, Cell* buffer, Cell*, int32_t limit) {
  const TypeName& n = name_record(value);
  text_buffer::append_ascii(buffer, std::string_view(n.name, n.length));
  return limit - static_cast<int32_t>(n.length);
}

int32_t mold_datatype(Cell* value, Cell* buffer, bool, bool all, bool, Cell*, int32_t limit, int32_t) {
  const TypeName& n = name_record(value);
  std::string_view text(n.name, n.length + 1);
  if (all) text_buffer::append_ascii(buffer, "#(");
  text_buffer::append_ascii(buffer, text);
  if (all) text_buffer::append_ascii(buffer, ")");
  // The budget drops by what was written: "integer!" costs 8, and with `all` the "#(" and ")" make
  // it 11.
  return limit - static_cast<int32_t>(text.size()) - (all ? 3 : 0);
}

// Answers 0 for the same type and 1 for a different one or a value that is no datatype. Other
// operations get -2, as datatypes have no order.
int32_t compare_datatype(Cell* value, Cell* other, int32_t op) {
  switch (op) {
    case 0: case 1: case 2: case 9: case 12:
      return type_of(*other) == TYPE_DATATYPE && other->data1 == value->data1 ? 0 : 1;
    default:
      return -2;
  }
}

}  // namespace

void init_tables() { ensure_tables(); }

void register_raw(uint32_t id, uint32_t parent, const char* name, const void* const* entries, uint32_t count) {
  ensure_tables();
  // An id outside the tables is a defect of the registering module, not something to write past them.
  if (id == 0 || id >= TYPE_TOTAL || parent >= TYPE_TOTAL || !name || !*name)
    sys::quit_on_error(sys::fatal_unknown, sys::error_location());
  if (id > highest) highest = id;
  names[id].name = name;
  // The stored length leaves out the final "!": "datatype!" has 9 characters and length 8.
  names[id].length = static_cast<uint32_t>(std::strlen(name)) - 1;
  if (count != action::slot_count) {
    sys::print_line({"*** Datatype Error: invalid actions count for type: ", static_cast<int32_t>(id)});
    sys::print_line({"*** Found: ", static_cast<int32_t>(count)});
    sys::print_line({"*** Expected: ", static_cast<int32_t>(action::slot_count)});
    sys::quit(0);
  }
  const void** row = type_table + static_cast<size_t>(id) * row_width;
  for (uint32_t s = 0; s < action::slot_count; ++s) {
    const void* e = entries[s];
    // The parent's entry is read now, already resolved, so a chain of parents needs one step here.
    // Without a parent the marker becomes null below, which keeps a call from jumping to it.
    if (parent != 0 && e == inherit_marker) e = type_table[static_cast<size_t>(parent) * row_width + s];
    row[s] = e == inherit_marker ? nullptr : e;
  }
  // The typed row must hold the same entries as the flat one, since row() and entry() read
  // different tables. Just the 62 action slots are copied, not the full table width of 256.
  std::memcpy(static_cast<void*>(&rows[id]), row, sizeof(ActionRow));
}

ActionRow inheriting_row() {
  const void* entries[action::slot_count];
  std::fill(std::begin(entries), std::end(entries), inherit_marker);
  ActionRow row;
  std::memcpy(static_cast<void*>(&row), entries, sizeof row);
  return row;
}

void register_type(uint32_t id, uint32_t parent, const char* name, const ActionRow& row) {
  const void* entries[action::slot_count];
  // The copy relies on a row being exactly one pointer per slot, in slot order.
  std::memcpy(entries, &row, sizeof entries);
  register_raw(id, parent, name, entries, action::slot_count);
}

const ActionRow& row(uint32_t type) {
  static const ActionRow empty{};
  return type < TYPE_TOTAL ? rows[type] : empty;
}

const TypeName& name_of(uint32_t type) {
  ensure_tables();
  // An id out of range gives record 0, whose name is empty because registration refuses id 0.
  return names[type < TYPE_TOTAL ? type : 0];
}

uint32_t highest_id() { return highest; }

// Covers the types registered so far and skips gaps in the ids; a type registered afterwards keeps
// none as its word.
void init_names() {
  for (uint32_t id = 1; id <= highest; ++id)
    if (*names[id].name) names[id].word = *word::load(names[id].name);
}

void init() {
  ActionRow r{};
  r.form = form_datatype;
  r.mold = mold_datatype;
  r.compare = compare_datatype;
  register_type(TYPE_DATATYPE, 0, "datatype!", r);
}

Cell* push(uint32_t type) { return stack::push(make_value(type)); }

void append_to(Cell* block, uint32_t type) {
  *memory::alloc_tail_cell(memory::buffer_of(node_from(block->data2))) = make_value(type);
}

void check_type(const Cell& value, uint32_t type) {
  if (type_of(value) != type) fire(err::script_invalid_arg, {value});
}

}  // namespace kiv::datatype
