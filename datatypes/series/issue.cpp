// issue!, tag!, email! and ref!: registration, make and to of issue!, the text forms, and the user and host
// fields of email!.

#include "core/cell_access.h"
#include "datatypes/series/issue.h"

#include <cstring>

#include "core/collector.h"
#include "core/context.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/root.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/word.h"
#include "core/words.h"
#include "datatypes/series/seams.h"
#include "datatypes/series/string.h"
#include "runtime/record.h"

namespace kiv {

namespace {

// The word layout: context, symbol, index.
Cell issue_cell(Symbol symbol) { return word::make_value(TYPE_ISSUE, context::global(), symbol, -1); }

// string!'s row for the text kinds, which are neither shuffled, sorted nor trimmed.
ActionRow text_kind_row() {
  // An entry left as inheriting_row gives it falls back to string!, while a null entry takes the
  // action away, so each kind built on this row needs to set just what differs from string!.
  ActionRow r = datatype::inheriting_row();
  r.random = nullptr;
  r.sort = nullptr;
  r.trim = nullptr;
  return r;
}

// The string! form of the text, with `before` and `after` around it (no escaping).
int32_t form_between(Cell* value, Cell* buffer, Cell* part, int32_t limit, const char* before, const char* after) {
  // The limit counts characters still wanted, so both affixes are charged to it as well as the
  // text. With "<" and ">" around a three-letter text, a limit of 10 comes back as 5, provided
  // string::form charges one for each character.
  string::append_ascii(buffer, before);
  limit -= static_cast<int32_t>(std::strlen(before));
  limit = string::form(value, buffer, part, limit);
  string::append_ascii(buffer, after);
  return limit - static_cast<int32_t>(std::strlen(after));
}

}  // namespace

// ---- issue! -------------------------------------------------------------------------------------------------

namespace issue {

Cell* make_at_from_text(Cell* cell, const char* text) {
  *cell = cell::unset();  // interning may collect, and the cell may be a fresh stack slot
  // The length comes from strlen, so the text must end in a zero byte and is cut at the first one
  // inside it.
  Symbol symbol = symbol::make_from_text(text, static_cast<uint32_t>(std::strlen(text)));
  *cell = issue_cell(symbol);
  return cell;
}

Cell* load_in(const char* text, Cell* block) {
  Cell made{TYPE_UNSET, 0, 0, 0};
  make_at_from_text(&made, text);  // an issue holds no series: nothing to root while the block grows
  // The slot is taken only after interning is done, so nothing can move the block between getting
  // this address and writing through it.
  Cell* slot = memory::alloc_tail_cell(series::buffer(*block));
  *slot = made;
  return slot;
}

Cell* load(const char* text) {
  // Both branches intern before the issue becomes visible: the root block receives a finished
  // cell, while the stack slot is filled in place, which is why make_at_from_text first sets it to
  // unset.
  if (runtime::keep_in_root) {
    Cell made{TYPE_UNSET, 0, 0, 0};
    make_at_from_text(&made, text);
    return root::append(made);
  }
  return make_at_from_text(stack::push_slot(), text);
}

Cell* push(const Cell& word) {
  Cell* c = stack::push(word);
  // Only the pushed copy is retyped. The caller's word keeps its type, and the issue keeps the
  // word's context, symbol and index.
  cell::set_type(c, TYPE_ISSUE);
  return c;
}

// Serves both make and to. The value is put together in a local cell and written to the result at
// the end, except on the last road, where word::make writes the result itself and the cell is then
// read back.
Cell* make(Cell* result, Cell* spec, uint32_t type) {
  uint32_t kind = type_of(*spec);
  Cell out;
  if (word::any_word_type_q(kind)) {
    // A word passes on its own context and index, unlike text, which gives an issue tied to the
    // global context with index -1.
    out = *spec;
  } else if (kind == TYPE_STRING || kind == TYPE_CHAR) {
    // A char! is first turned into a one-character string, so both kinds share the road through
    // UTF-8 and the symbol table. The string is rooted because appending and interning may
    // allocate.
    collector::Rooted text(kind == TYPE_STRING ? *spec : string::make(1));
    if (kind == TYPE_CHAR) string::append_char(text.get(), character::code_point(*spec));
    std::string spelling = string::to_utf8(*text);
    out = issue_cell(symbol::make_from_text(spelling.data(), static_cast<uint32_t>(spelling.size())));
  } else {
    word::make(result, spec, type);
    out = *result;
  }
  // Replaces just the type bits and keeps the other header flags, so a word taken from a spec
  // changes kind without losing them.
  out.header = (out.header & ~header_type_mask) | type;
  *result = out;
  return result;
}

int32_t mold(Cell* value, Cell* buffer, bool, bool, bool, Cell* part, int32_t limit, int32_t) {
  // The spelling follows the sign as word! forms it, so abc is written #abc. The limit passed on
  // is one lower, to pay for the sign.
  string::append_char(buffer, '#');
  return word::form(value, buffer, part, limit - 1);
}

int32_t compare(Cell* value1, Cell* value2, int32_t op) {
  // An issue never equals a plain word of the same spelling here: another type on the right
  // answers -2 before word::compare is reached.
  if (type_of(*value2) != TYPE_ISSUE) return -2;
  return word::compare(value1, value2, op);
}

void init() {
  ActionRow r = datatype::inheriting_row();
  r.make = make;
  r.to = make;
  r.mold = mold;
  r.compare = compare;
  // An issue made from text has index -1, so the index action inherited from word! is taken away.
  r.index_q = nullptr;
  datatype::register_type(TYPE_ISSUE, TYPE_WORD, "issue!", r);
}

}  // namespace issue

// ---- tag! ---------------------------------------------------------------------------------------------------

namespace tag {

Cell* push(const Cell& value) { return stack::push(value); }

int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit) {
  return form_between(value, buffer, part, limit, "<", ">");
}

int32_t mold(Cell* value, Cell* buffer, bool, bool, bool, Cell* part, int32_t limit, int32_t) {
  // Molding and forming give the same text, so the only, all and flat flags have no effect on a
  // tag.
  return form(value, buffer, part, limit);
}

void init() {
  ActionRow r = text_kind_row();
  r.form = form;
  r.mold = mold;
  datatype::register_type(TYPE_TAG, TYPE_STRING, "tag!", r);
}

}  // namespace tag

// ---- email! -------------------------------------------------------------------------------------------------

namespace email {

namespace {

enum class Field { none, user, host };

Field field_of(const Cell& element) {
  // Just a plain word! can name a field; a set-word or lit-word spelled user gives none. Symbols
  // are resolved on both sides, so aliases of one spelling match.
  if (type_of(element) != TYPE_WORD) return Field::none;
  Symbol s = symbol::resolve(word::symbol(element));
  if (s == symbol::resolve(words::symbols.user)) return Field::user;
  if (s == symbol::resolve(words::symbols.host)) return Field::host;
  return Field::none;
}

// The index (from the buffer's first unit) of the first "@" at or after the head, or the tail's index.
uint32_t split_point(const Cell& email) {
  // A head left past the tail is pulled back to it, so the answer never exceeds the total length.
  // find_char counts from the head, hence the addition below: with head 2 and "@" three units on,
  // the answer is 5.
  uint32_t head = std::min(series::head_index(email), string::total_length(email));
  int32_t at = string::find_char(email, '@');
  return at < 0 ? string::total_length(email) : head + static_cast<uint32_t>(at);
}

// A copy of the text between two unit indexes as a new string! on the value stack.
Cell* copy_range(const Cell& email, uint32_t from, uint32_t to) {
  // The code points are gathered before anything is allocated, then stored in the narrowest unit
  // that holds the widest of them. A host in plain Latin-1 therefore gets one-byte units even when
  // the user part made the email wider.
  std::u32string cps;
  for (uint32_t i = from; i < to; ++i) cps.push_back(string::char_at(email, i));
  uint32_t unit = 1;
  for (char32_t c : cps) unit = std::max(unit, string::latin1_unit(c));
  Cell* s = stack::push(string::make(static_cast<uint32_t>(cps.size()), unit));
  memory::Buffer* b = string::buffer(*s);
  for (size_t i = 0; i < cps.size(); ++i) string::put_unit(b->data() + i * unit, unit, cps[i]);
  // The tail is in bytes, not characters: three characters of two bytes give 6. An empty range
  // gives an empty string.
  b->tail = static_cast<uint32_t>(cps.size() * unit);
  return s;
}

Cell* set_field(Cell* parent, Field field, Cell* value) {
  uint32_t head = std::min(series::head_index(*parent), string::total_length(*parent));
  uint32_t split = split_point(*parent);
  uint32_t total = string::total_length(*parent);
  Cell* position = stack::push(*parent);
  int32_t part;
  if (field == Field::user) {
    series::set_head_index(*position, head);
    part = static_cast<int32_t>(split - head);
  } else if (split < total) {
    series::set_head_index(*position, split + 1);
    part = static_cast<int32_t>(total - split - 1);
  } else {
    // No "@" yet: the host comes after a new one.
    Cell* at_sign = stack::push(Cell{TYPE_CHAR, 0, '@', 0});
    // The total length is read again after this append, so the head lands behind the new "@" and,
    // with part 0, the change inserts the host there.
    string::append(position, at_sign, {}, true);
    stack::pop(1);
    series::set_head_index(*position, string::total_length(*parent));
    part = 0;
  }
  string::change(position, value, {.part = part});
  stack::pop(1);
  return value;
}

}  // namespace

Cell* push(const Cell& value) { return stack::push(value); }

int32_t mold(Cell* value, Cell* buffer, bool, bool, bool, Cell* part, int32_t limit, int32_t) {
  return string::form(value, buffer, part, limit);
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* container, Cell* previous, int32_t index,
                bool case_, bool get, bool tail, bool notify) {
  // Integer elements are handled first, as string positions; field_of would give none for them and
  // the path would be refused.
  if (type_of(*element) == TYPE_INTEGER)
    return string::eval_path(parent, element, value, path, container, previous, index, case_, get, tail, notify);
  Field field = field_of(*element);
  if (field == Field::none) fire(err::script_invalid_path, {path ? *path : cell::none(), *element});
  if (value) return set_field(parent, field, value);
  uint32_t split = split_point(*parent);
  if (field == Field::user) return copy_range(*parent, std::min(series::head_index(*parent), string::total_length(*parent)), split);
  uint32_t total = string::total_length(*parent);
  // Without an "@" the split equals the total, so the range is empty and the host reads as an
  // empty string rather than an error. The user is then the whole text.
  return copy_range(*parent, split < total ? split + 1 : total, total);
}

void init() {
  ActionRow r = text_kind_row();
  // Form stays inherited, and mold is set to string!'s form, so an email is written without quotes
  // either way.
  r.mold = mold;
  r.eval_path = eval_path;
  datatype::register_type(TYPE_EMAIL, TYPE_STRING, "email!", r);
}

}  // namespace email

// ---- ref! ---------------------------------------------------------------------------------------------------

namespace ref {

Cell* push(const Cell& value) { return stack::push(value); }

int32_t mold(Cell* value, Cell* buffer, bool, bool, bool, Cell* part, int32_t limit, int32_t) {
  // Only mold is replaced in the row below, so forming a ref goes through string!'s form and
  // leaves out the "@".
  return form_between(value, buffer, part, limit, "@", "");
}

void init() {
  ActionRow r = text_kind_row();
  r.mold = mold;
  // With no path action, a ref has neither fields nor access to characters by index through a
  // path.
  r.eval_path = nullptr;
  r.append = nullptr;
  datatype::register_type(TYPE_REF, TYPE_STRING, "ref!", r);
}

}  // namespace ref

}  // namespace kiv
