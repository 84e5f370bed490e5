#include "eval/callable.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "core/cell_access.h"
#include "core/collector.h"
#include "core/context.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/symbol.h"
#include "core/word.h"
#include "core/words.h"
#include "datatypes/scalar/integer.h"
#include "core/stack.h"
#include "datatypes/series/block.h"
#include "datatypes/series/string.h"
#include "eval/actions.h"
#include "eval/interpreter.h"
#include "eval/natives.h"

namespace kiv::callable {

namespace {


// The native table or action table slot that an entry index names.
bool valid_index(uint32_t type, int32_t index) {
  if (type == TYPE_NATIVE) return index >= 1 && index <= natives::registered;
  return index >= 1 && index <= static_cast<int32_t>(action::slot_count) && index != 7 && index != 8 && index != 9;
}

int32_t append_text(Cell* buffer, const char* text, int32_t limit) {
  std::string_view t(text);
  string::append_ascii(buffer, t);
  return limit - static_cast<int32_t>(t.size());
}

Cell spec_block(const Cell& c) { return series::make_value(TYPE_BLOCK, spec(c)); }

// What each entry reads is what the boot's native or action with that index gathers: the arguments and
// refinements in order, with the types each argument may have. Once the boot is done, a native! or
// action! made from a spec and an index must gather exactly that, or its entry would read arguments that
// were never gathered or were gathered with a type it does not expect. The boot's values are kept (and
// marked) to compare with; their argument caches are made at the first comparison, since the words of
// their type blocks are defined by the library stages that run after the boot.
struct BootEntries {
  bool sealed = false;
  Cell native[natives::table_size + 1] = {};
};
BootEntries boot_entries;

}  // namespace

Cell boot_actions[action::slot_count + 1] = {};

namespace {

Cell& boot_entry(uint32_t type, int32_t index) {
  return type == TYPE_NATIVE ? boot_entries.native[index] : boot_actions[index];
}

void mark_boot_entries() {
  for (Cell& c : boot_entries.native)
    if (type_of(c) != TYPE_UNSET_ALL) collector::mark_cell(c);
  for (Cell& c : boot_actions)
    if (type_of(c) != TYPE_UNSET_ALL) collector::mark_cell(c);
}

std::vector<Cell> shape_of(const Cell& callable) {
  memory::Buffer* b = memory::buffer_of(interp::args_cache(callable));
  return std::vector<Cell>(b->head_cell(), b->head_cell() + b->used() / sizeof(Cell));
}

// Same items in the same order; each argument's types within the entry's, refinement counts equal.
bool fits_shape(const std::vector<Cell>& made, const std::vector<Cell>& entry) {
  if (made.size() != entry.size()) return false;
  constexpr uint32_t kind_mask = 3u << interp::arg_kind_shift;
  constexpr uint32_t skipped = interp::arg_skipped << interp::arg_kind_shift;
  for (size_t i = 0; i < made.size(); ++i) {
    const Cell& m = made[i];
    const Cell& e = entry[i];
    if (type_of(m) != type_of(e)) return false;
    if (type_of(m) == TYPE_INTEGER && integer::value(m) != integer::value(e)) return false;
    if (type_of(m) == TYPE_REFINEMENT && word::index(m) != word::index(e)) return false;
    if (type_of(m) == TYPE_TYPESET) {
      if ((m.header & kind_mask) == skipped || (e.header & kind_mask) == skipped) return false;
      const auto mw = cell::payload(m);
      const auto ew = cell::payload(e);
      if ((mw[0] & ~ew[0]) || (mw[1] & ~ew[1]) || (mw[2] & ~ew[2])) return false;
    }
  }
  return true;
}

// The spec as a deep copy nobody else holds: changing the block given to make (or the one reflect
// answers) cannot change what the entry is called with.
Cell private_spec(const Cell& spec) {
  Cell* from = stack::push(spec);
  Cell copy = *block::clone(from, true, true);
  stack::pop(2);
  return copy;
}

Cell* make_impl(Cell* proto, Cell* spec, uint32_t type) {
  if (type_of(*spec) != TYPE_BLOCK) error::raise_bad_make_arg(*proto, *spec);
  memory::Buffer* b = series::buffer(*spec);
  uint32_t head = series::head_index(*spec);
  if (b->used() / sizeof(Cell) - head != 2) error::raise_bad_make_arg(*proto, *spec);
  Cell s = b->head_cell()[head];
  Cell i = b->head_cell()[head + 1];
  if (type_of(s) != TYPE_BLOCK || type_of(i) != TYPE_INTEGER || !valid_index(type, integer::value(i)))
    error::raise_bad_make_arg(*proto, *spec);
  auto index = integer::value(i);
  if (boot_entries.sealed && type_of(boot_entry(type, index)) == TYPE_UNSET_ALL) error::raise_bad_make_arg(*proto, *spec);
  collector::Rooted made(make_native(s, index, type));
  if (!boot_entries.sealed) {
    boot_entry(type, index) = *made;
  } else {
    std::vector<Cell> shape = shape_of(*made);
    if (!fits_shape(shape, shape_of(boot_entry(type, index)))) error::raise_bad_make_arg(*proto, *spec);
  }
  *proto = *made;
  return proto;
}

Cell* make_op_impl(Cell* proto, Cell* spec, uint32_t) {
  *proto = make_op(*spec);
  return proto;
}

Cell* reflect(Cell* value, Symbol field) {
  Symbol f = symbol::resolve(field);
  if (f == symbol::resolve(words::symbols.spec)) {
    *value = private_spec(spec_block(*value));
    return value;
  }
  if (f == symbol::resolve(words::symbols.body)) {
    uint32_t src = source_type(*value);
    if (src == TYPE_FUNCTION || src == TYPE_ROUTINE) {
      memory::Buffer* more = memory::buffer_of(callable::more(*value));
      *value = more->head_cell()[0];
    } else {
      *value = cell::integer(static_cast<int32_t>(entry(*value)));
    }
    return value;
  }
  fire(err::internal_not_done);
}

int32_t form_native(Cell*, Cell* buffer, Cell*, int32_t limit) { return append_text(buffer, "?native?", limit); }
int32_t form_action(Cell*, Cell* buffer, Cell*, int32_t limit) { return append_text(buffer, "?action?", limit); }
int32_t form_op(Cell*, Cell* buffer, Cell*, int32_t limit) { return append_text(buffer, "?op?", limit); }

int32_t mold_spec(Cell* value, Cell* buffer, bool all, bool flat, Cell* part, int32_t limit, int32_t indent) {
  collector::Rooted spec(spec_block(*value));
  return actions::mold_direct(spec.get(), buffer, false, all, flat, part != nullptr, limit, indent);
}

int32_t mold_native(Cell* value, Cell* buffer, bool, bool all, bool flat, Cell* part, int32_t limit, int32_t indent) {
  const char* head = type_of(*value) == TYPE_ACTION ? "make action! [" : "make native! [";
  limit = append_text(buffer, head, limit);
  limit = mold_spec(value, buffer, all, flat, part, limit, indent);
  return append_text(buffer, "]", limit);
}

int32_t mold_op(Cell* value, Cell* buffer, bool, bool all, bool flat, Cell* part, int32_t limit, int32_t indent) {
  limit = append_text(buffer, "make op! ", limit);
  if (source_type(*value) == TYPE_FUNCTION) {
    limit = append_text(buffer, "func ", limit);
    limit = mold_spec(value, buffer, all, flat, part, limit, indent);
    collector::Rooted body(memory::buffer_of(more(*value))->head_cell()[0]);
    return actions::mold_direct(body.get(), buffer, false, all, flat, part != nullptr, limit, indent);
  }
  limit = append_text(buffer, "[", limit);
  limit = mold_spec(value, buffer, all, flat, part, limit, indent);
  return append_text(buffer, "]", limit);
}

int32_t compare(Cell* a, Cell* b, int32_t op) {
  if (type_of(*a) != type_of(*b)) return -2;
  switch (op) {
    case 0: case 1: case 2: case 7: case 8: case 9: case 12: {
      // Natives and actions by their entries; functions wrapped by operators by their more blocks.
      uint32_t x = source_type(*a) == TYPE_FUNCTION || source_type(*a) == TYPE_ROUTINE ? node_index(more(*a)) : entry(*a);
      uint32_t y = source_type(*b) == TYPE_FUNCTION || source_type(*b) == TYPE_ROUTINE ? node_index(more(*b)) : entry(*b);
      return x < y ? -1 : x > y ? 1 : 0;
    }
    default:
      return -2;
  }
}

// The FastOp of a native! or action! (fast_none for one made later whose spec may take fewer types).
FastOp fast_op_of(const Cell& source) {
  if (!entry_type(type_of(source)) || !boot_made_q(source)) return fast_none;
  if (type_of(source) == TYPE_ACTION) {
    switch (entry(source)) {
      case action::add: return fast_add;
      case action::subtract: return fast_subtract;
      case action::multiply: return fast_multiply;
      case action::divide: return fast_divide;
      case action::power: return fast_power;
      default: return fast_none;
    }
  }
  switch (static_cast<int32_t>(entry(source))) {
    case natives::equal_q: return fast_equal;
    case natives::not_equal_q: return fast_not_equal;
    case natives::lesser_q: return fast_lesser;
    case natives::greater_q: return fast_greater;
    case natives::lesser_or_equal_q: return fast_lesser_equal;
    case natives::greater_or_equal_q: return fast_greater_equal;
    default: return fast_none;
  }
}

}  // namespace

void seal_entries() { boot_entries.sealed = true; }

bool boot_made_q(const Cell& callable) {
  const Cell& boot = boot_entry(type_of(callable), static_cast<int32_t>(entry(callable)));
  return type_of(boot) == type_of(callable) && spec(boot) == spec(callable);
}

Cell make_native(const Cell& spec, int32_t index, uint32_t type) {
  collector::Rooted spec_copy(private_spec(spec));
  Node ctx = context::make_from_spec(*spec_copy, true, false, 1);
  collector::Rooted ctx_cell(object::make_value(TYPE_OBJECT, ctx));
  Node more = memory::alloc_cells(2);
  memory::Buffer* m = memory::buffer_of(more);
  // The spec context travels as an object! cell so that the collector marks it as a context.
  m->head_cell()[0] = object::make_value(TYPE_OBJECT, ctx);
  m->head_cell()[1] = cell::none();
  m->tail = 2 * sizeof(Cell);
  return callable::make_entry_value(type, static_cast<uint32_t>(index), series::node(*spec_copy), more);
}

bool op_spec_q(Node spec) {
  memory::Buffer* b = memory::buffer_of(spec);
  uint32_t n = b->used() / sizeof(Cell);
  int count = 0;
  for (uint32_t i = 0; i < n; ++i) {
    Cell c = b->head_cell()[i];
    switch (type_of(c)) {
      case TYPE_WORD: ++count; break;
      case TYPE_LIT_WORD: case TYPE_GET_WORD:
        if (count == 0) return false;
        ++count;
        break;
      case TYPE_REFINEMENT: {
        Symbol s = symbol::resolve(word::symbol(c));
        if (s == symbol::resolve(word::symbol(*words::refinements.local)) || s == symbol::resolve(word::symbol(*words::refinements.extern_)))
          return count == 2;
        return false;
      }
      case TYPE_SET_WORD: return count == 2;
      default: break;
    }
  }
  return count == 2;
}

Cell make_op(const Cell& source) {
  uint32_t t = type_of(source);
  if (t != TYPE_NATIVE && t != TYPE_ACTION && t != TYPE_FUNCTION && t != TYPE_ROUTINE)
    fire(err::script_invalid_type, {datatype::make_value(t)});
  if (!op_spec_q(spec(source))) fire(err::script_bad_op_spec);
  Cell op = source;
  op.header = (t << 16) | TYPE_OP | static_cast<uint32_t>(fast_op_of(source)) << op_fast_shift;
  if (t == TYPE_FUNCTION || t == TYPE_ROUTINE) {
    memory::Buffer* more = memory::buffer_of(callable::more(source));
    if (more->used() >= 4 * sizeof(Cell)) more->head_cell()[3] = source;
  }
  return op;
}

void init() {
  boot_entries = BootEntries{};
  std::fill(std::begin(boot_actions), std::end(boot_actions), Cell{});
  collector::add_marker(mark_boot_entries);
  ActionRow native{};
  native.make = make_impl;
  native.reflect = reflect;
  native.form = form_native;
  native.mold = mold_native;
  native.compare = compare;
  datatype::register_type(TYPE_NATIVE, 0, "native!", native);
  ActionRow action = datatype::inheriting_row();
  action.form = form_action;
  datatype::register_type(TYPE_ACTION, TYPE_NATIVE, "action!", action);
  ActionRow op = datatype::inheriting_row();
  op.make = make_op_impl;
  op.form = form_op;
  op.mold = mold_op;
  datatype::register_type(TYPE_OP, TYPE_NATIVE, "op!", op);
}

}  // namespace kiv::callable
