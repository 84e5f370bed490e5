/*
 * Builds the error catalogue and a prototype error at start-up, then makes, fills, forms and molds
 * error values from them. The catalogue is an object with one object per category, and an id's
 * position there gives its numeric code, so lookups by word, by number and by message all read the
 * same data. New errors copy the prototype's fields, get their type, id and code from the
 * catalogue, and are later given where, stack and files as the raise goes on. Forming looks the
 * message up again in the catalogue as it stands then, so a script's change to it shows in errors
 * made before. init_catalog has to run before an error is made here; it also installs the hooks
 * through which the core reaches this code.
 */
#include "eval/error.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/cell_access.h"
#include "core/collector.h"
#include "core/compiled.h"
#include "core/context.h"
#include "core/cycles.h"
#include "core/datatype.h"
#include "core/logic.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/word.h"
#include "core/words.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/series/string.h"
#include "eval/actions.h"
#include "eval/interpreter.h"
#include "eval/object.h"
#include "eval/system_object.h"
#include "eval/made.h"

namespace kiv::error {

namespace {

using collector::Rooted;
using memory::Buffer;


// --- the catalogue as data --------------------------------------------------------------------------------

// The text comes from core/error_catalog.def; the catalogue built from it at start-up is what forming reads.
using err::catalog::categories;
constexpr uint32_t category_count = err::catalog::category_count;
constexpr uint32_t category_internal = err::category_index(err::internal_invalid_error);
constexpr uint32_t category_syntax = err::category_index(err::syntax_invalid);
// An id's field index in its category: the fields `code` and `type` come first.
constexpr uint32_t first_id_field = 2;

const char* const field_names[field_count] = {"code", "type", "id", "arg1", "arg2", "arg3", "near", "where",
                                              "stack", "files"};

// --- state ------------------------------------------------------------------------------------------------

// The catalogue and the prototype, as object cells; collector roots.
Cell roots[2] = {cell::none(), cell::none()};
// Names for the two elements of the root array, so registering the array covers both and a
// collection that renumbers nodes updates what these names read.
Cell& catalog_cell = roots[0];
Cell& prototype_cell = roots[1];
// Kept as a position, not a pointer, so it stays usable after a collection; form falls back on it
// when a message cannot be looked up by name.
uint32_t invalid_error_index = 0;  // of `invalid-error` in the internal category
// Whether the catalogue has been handed to the system object, where scripts may change it.
bool catalog_handed_out = false;

// Both roots start as none, so this turns true only when build_catalog stores the finished object.
bool built() { return type_of(catalog_cell) == TYPE_OBJECT; }
Node catalog_context() { return object::context(catalog_cell); }



// Answers a copy, which can be held across an allocation where the pointer from word_at could not.
Cell word_in(Node ctx, uint32_t position) {
  Cell* w = context::word_at(ctx, position);
  return w ? *w : cell::none();
}

// The value of the field named by `symbol`, or null (valid until the next allocation).
Cell* field_named(Node ctx, Symbol symbol) {
  int32_t position = context::find_word(ctx, symbol, true);
  return position < 0 ? nullptr : context::value_at(ctx, static_cast<uint32_t>(position));
}

// Index of the catalogue category named by the word, or -1.
int32_t category_index(const Cell& word) {
  // A field that no longer holds an object counts as no category, which is what lets
  // category_context take the answer and read an object from it without a test of its own.
  if (!built() || !word_kind_type(type_of(word))) return -1;
  int32_t position = context::find_word(catalog_context(), word::symbol(word), true);
  if (position < 0) return -1;
  Cell* value = context::value_at(catalog_context(), static_cast<uint32_t>(position));
  return value && type_of(*value) == TYPE_OBJECT ? position : -1;
}

// The index must come from category_index or be below the number of categories built: neither a
// missing value nor another datatype is checked for here.
Node category_context(int32_t index) { return object::context(*context::value_at(catalog_context(), static_cast<uint32_t>(index))); }

// Field index of the id named by the word in a category, or -1 (`code` and `type` are not ids).
int32_t id_index(int32_t category, const Cell& word) {
  // Positions 0 and 1 are `code` and `type`, and a missing word gives a negative position; one
  // comparison with first_id_field turns all three into -1.
  if (category < 0 || !word_kind_type(type_of(word))) return -1;
  int32_t position = context::find_word(category_context(category), word::symbol(word), true);
  return position < static_cast<int32_t>(first_id_field) ? -1 : position;
}

// --- strings ----------------------------------------------------------------------------------------------

// Each appender answers the limit less what it wrote.
int32_t append_text(Cell* buffer, std::string_view text, int32_t limit) {
  // Counts the code points added, not the bytes. With a limit of 10, appending a three-letter text
  // answers 7. The text is written whole even when the answer falls below 0, so a caller that
  // needs an exact length cuts afterwards.
  uint32_t before = string::length(*buffer);
  string::append_utf8(buffer, text);
  return limit - static_cast<int32_t>(string::length(*buffer) - before);
}

// Keeps at most `n` code points of the buffer after its first `start`.
void cut(Cell* buffer, uint32_t start, uint32_t n) {
  // The tail is in bytes while lengths are in code points, so the new end is scaled by the
  // buffer's unit. With the string at its head, start 4 and n 40, 44 code points stay; a shorter
  // buffer is left alone.
  if (string::length(*buffer) <= start + n) return;
  Buffer* b = series::buffer(*buffer);
  b->tail = b->offset + (series::head_index(*buffer) + start + n) * b->unit();
}

bool string_like(uint32_t t) {
  return t == TYPE_STRING || t == TYPE_FILE || t == TYPE_URL || t == TYPE_TAG || t == TYPE_EMAIL || t == TYPE_REF;
}

// The text of a string value from its head, as it stands.
int32_t append_string(Cell* buffer, const Cell* s, int32_t limit) { return append_text(buffer, string::to_utf8(*s), limit); }

// Forming an error must not raise: a value that holds a value of a datatype without form (or mold) yet is
// described plainly instead. The walk that decides stops after `budget` cells, since a cut form or mold
// (every cell writes at least one character) never reaches further.
bool can_render(const Cell& value, uint32_t slot, uint32_t& budget, std::vector<Node>& seen) {
  // Reaching the budget answers true: the cells beyond it lie past what a cut text could show.
  if (budget == 0) return true;
  --budget;
  uint32_t t = type_of(value);
  if (!datatype::entry(t, slot)) return false;
  if (!any_block_type(t) || series::node(value) == no_node) return true;
  // A block already visited is taken as renderable, which ends the walk on a block that contains
  // itself; its first visit still reports whatever it finds.
  for (Node n : seen)
    if (n == series::node(value)) return true;
  seen.push_back(series::node(value));
  // Starts at the value's own position, since cells before it are not rendered.
  for (uint32_t i = series::head_index(value); budget; ++i) {
    Buffer* b = series::buffer(value);
    if (i >= b->used() / sizeof(Cell)) break;
    if (!can_render(b->head_cell()[i], slot, budget, seen)) return false;
  }
  return true;
}

bool can_render(const Cell& value, uint32_t slot, int32_t limit) {
  // One more than the limit, for the value itself: a limit of 40 allows 41 cells. A negative limit
  // still checks the outermost value, and the cap of 100000 bounds the walk when the limit is
  // practically infinite.
  uint32_t budget = limit < 0 ? 1 : static_cast<uint32_t>(std::min<int32_t>(limit, 100000)) + 1;
  std::vector<Node> seen;
  return can_render(value, slot, budget, seen);
}

// Calls the datatype's real form or mold, so the caller must have had can_render's consent for the
// same slot. `only` and `flat` matter to mold alone.
int32_t render(Cell* value, Cell* buffer, uint32_t slot, bool only, bool flat, int32_t limit) {
  uint32_t before = string::length(*buffer);
  if (slot == action::form)
    actions::form_direct(value, buffer, false, limit);
  else
    actions::mold_direct(value, buffer, only, false, flat, true, limit, 0);
  // What is left is worked out from the buffer's growth, so the answer does not depend on what the
  // action itself returns.
  return limit - static_cast<int32_t>(string::length(*buffer) - before);
}

// The elements of a block one by one, each rendered when it can be; a value of a datatype that cannot be
// rendered is named by its datatype (?pair?), or is ?value? when its datatype has no name yet.
int32_t render_plain(Cell* value, Cell* buffer, uint32_t slot, bool only, bool flat, int32_t limit, int depth) {
  // Fallback for a value that can_render refused. Scalars and blocks without a node get their
  // datatype's name; other blocks are opened so that their renderable elements still show
  // properly.
  uint32_t t = type_of(*value);
  if (!any_block_type(t) || series::node(*value) == no_node) {
    // A datatype not registered yet has no name either.
    const datatype::TypeName& name = datatype::name_of(t);
    std::string text = name.length ? "?" + std::string(name.name, name.length) + "?" : std::string("?value?");
    return append_text(buffer, text, limit);
  }
  // Bounds the recursion for a block that contains itself, since no list of visited nodes is kept
  // on this path.
  if (depth > 16) return append_text(buffer, "[...]", limit);
  bool paren = t == TYPE_PAREN;
  if (!only) limit = append_text(buffer, paren ? "(" : "[", limit);
  // Rendering an element may allocate, so the block is rooted and its buffer is fetched again on
  // each turn instead of being kept in a pointer.
  Rooted block(*value);
  for (uint32_t i = series::head_index(*block); limit >= 0; ++i) {
    Buffer* b = series::buffer(*block);
    if (i >= b->used() / sizeof(Cell)) break;
    if (i > series::head_index(*block)) limit = append_text(buffer, " ", limit);
    Rooted element(b->head_cell()[i]);
    // Each element is judged alone, so one that cannot be rendered does not make its neighbours
    // plain too. Nested blocks get their brackets whatever `only` was for the outer one.
    limit = can_render(*element, slot, limit) ? render(element.get(), buffer, slot, false, flat, limit)
                                              : render_plain(element.get(), buffer, slot, false, flat, limit, depth + 1);
  }
  if (!only) limit = append_text(buffer, paren ? ")" : "]", limit);
  return limit;
}

// Form and mold of a value that lies on the value stack, never raising.
int32_t form_value(Cell* value, Cell* buffer, int32_t limit) {
  if (!can_render(*value, action::form, limit)) return render_plain(value, buffer, action::form, false, true, limit, 0);
  return render(value, buffer, action::form, false, true, limit);
}

int32_t mold_cut(Cell* value, Cell* buffer, bool only, bool flat, uint32_t most, int32_t limit) {
  uint32_t before = string::length(*buffer);
  // The limit handed to mold is signed, so a larger `most` is clamped before the conversion, which
  // would otherwise make it negative.
  auto part = static_cast<int32_t>(std::min<uint32_t>(most, 0x7FFFFFFF));
  if (can_render(*value, action::mold, part)) {
    actions::mold_direct(value, buffer, only, false, flat, true, part, 0);
  } else {
    render_plain(value, buffer, action::mold, only, flat, part, 0);
  }
  // Mold treats its limit as a guide and may run past it, so the exact length is enforced here.
  // With a limit of 200 and most 40, a mold that wrote 55 code points is cut to 40 and 160 is
  // answered.
  cut(buffer, before, most);
  return limit - static_cast<int32_t>(string::length(*buffer) - before);
}

// --- making errors ----------------------------------------------------------------------------------------

// A new error whose fields are a copy of the prototype's (the caller roots it before allocating again).
Cell new_error() {
  // The prototype's node is read only after clone_words, because that allocates and a collection
  // may change node numbers. The prototype is a root; the new context is not, until the caller
  // roots the cell answered.
  Cell value = prototype_cell;
  Node ctx = context::clone_words(&value, context::kind_object);
  Node proto = object::context(prototype_cell);
  for (uint32_t i = 0; i < field_count; ++i) *context::value_at(ctx, i) = *context::value_at(proto, i);
  Cell e = object::make_value(TYPE_ERROR, ctx, class_id);
  *context::owner_cell(ctx) = e;
  return e;
}

// Points into the error's context, so the pointer must not be kept across an allocation. The cell
// must hold an error: its datatype is not tested.
Cell* slot(const Cell& error, uint32_t f) { return context::value_at(object::context(error), f); }

// Sets `type`, `id` and `code` from catalogue indexes, with the words the catalogue holds.
void set_ids(const Cell& error, int32_t category, int32_t id) {
  // Both indexes must be valid positions, the id's counted with `code` and `type`. Category 3 and
  // id position 5 give code 3 * 100 + 5 - 2 = 303, the number that make splits again.
  Cell type = word_in(catalog_context(), static_cast<uint32_t>(category));
  Cell ident = word_in(category_context(category), static_cast<uint32_t>(id));
  *slot(error, field_type) = type;
  *slot(error, field_id) = ident;
  *slot(error, field_code) = cell::integer(category * 100 + id - static_cast<int32_t>(first_id_field));
}

// Takes the interpreter's current code position, so it belongs at the moment the error is made.
void set_near(const Cell& error) { *slot(error, field_near) = interp::trace_state().code; }

[[noreturn]] void invalid_spec_field(const Cell* word) { fire(err::script_invalid_spec_field, {*word}); }

// The [category id] form: checks both words and stores them as given.
void set_from_words(const Cell& error, const Cell& category, const Cell* id) {
  // Nothing is stored until both words have passed, so a refused spec leaves the error's fields
  // untouched. A missing id is reported as a bad `id` field, a value that is not a word as an
  // invalid argument.
  int32_t c = category_index(category);
  if (c < 0) invalid_spec_field(words::word_cells.type);
  if (!id) invalid_spec_field(words::word_cells.id);
  if (type_of(*id) != TYPE_WORD) fire(err::script_invalid_arg, {*id});
  int32_t i = id_index(c, *id);
  if (i < 0) invalid_spec_field(words::word_cells.id);
  *slot(error, field_type) = category;
  *slot(error, field_id) = *id;
  *slot(error, field_code) = cell::integer(c * 100 + i - static_cast<int32_t>(first_id_field));
}

// After a set-word spec: `type` and `id` must name a category and one of its ids.
void check_fields(const Cell& error) {
  // Runs after the spec block was evaluated, when the fields may hold anything, so both are tested
  // for being words first. The code is then computed from them, replacing one that the spec may
  // have set.
  Cell type = *slot(error, field_type);
  int32_t c = type_of(type) == TYPE_WORD ? category_index(type) : -1;
  if (c < 0) invalid_spec_field(words::word_cells.type);
  Cell id = *slot(error, field_id);
  int32_t i = type_of(id) == TYPE_WORD ? id_index(c, id) : -1;
  if (i < 0) invalid_spec_field(words::word_cells.id);
  *slot(error, field_code) = cell::integer(c * 100 + i - static_cast<int32_t>(first_id_field));
}

// Turns an error whose category or message cannot be found into internal invalid-error about `culprit`.
void become_invalid(const Cell& error, const Cell& culprit) {
  *slot(error, field_arg1) = culprit;
  // `culprit` may refer to the error's own type field, as when form passes it, so arg1 has to be
  // written before set_ids overwrites that field.
  set_ids(error, category_internal, static_cast<int32_t>(invalid_error_index));
}

// --- hooks of core/error.h ----------------------------------------------------------------------------------

Cell hook_create(err::Id id, const Cell* args, int count) {
  // These words are unbound, and create stores the words it is given, so they are replaced below
  // by the catalogue's own when the lookup succeeds.
  Cell words[2] = {word::make_value(TYPE_WORD, no_node, symbol::make(err::category_name(id)), -1),
                   word::make_value(TYPE_WORD, no_node, symbol::make(err::name(id)), -1)};
  // The catalogue's own words, bound to the catalogue and to the category.
  int32_t c = category_index(words[0]);
  if (c >= 0) {
    words[0] = word_in(catalog_context(), static_cast<uint32_t>(c));
    int32_t i = id_index(c, words[1]);
    if (i >= 0) words[1] = word_in(category_context(c), static_cast<uint32_t>(i));
  }
  return create(words[0], words[1], args, count);
}

void hook_where(Cell& error) {
  if (type_of(error) != TYPE_ERROR) return;
  collector::Rooted keep(error);
  // Only an empty field is filled, so the first place recorded stays when the error passes through
  // more calls.
  if (type_of(*slot(*keep, field_where)) == TYPE_NONE) {
    Cell w = stack::get_call();
    copy_where(*keep, w);
  }
  // The caller's cell is not a root: copying the rooted one back gives it the current node if a
  // collection changed it meanwhile.
  error = *keep;
}

void hook_stack(Cell& error, uint32_t position) {
  if (type_of(error) != TYPE_ERROR) return;
  Cell* s = slot(error, field_stack);
  // A block means the backtrace was already captured and must stay; an earlier integer is replaced
  // by the newer position.
  if (type_of(*s) != TYPE_BLOCK) *s = cell::integer(static_cast<int32_t>(position));
}

// Any value may arrive here, not just an error; the others are molded flat. The limit is the
// largest signed number, so in practice nothing is cut.
std::string hook_form(const Cell& error) {
  Rooted e(error);
  Rooted buffer(string::make(80));
  if (type_of(*e) == TYPE_ERROR)
    form(e.get(), buffer.get(), nullptr, 0x7FFFFFFF);
  else
    mold_cut(e.get(), buffer.get(), false, true, 0x7FFFFFFF, 0x7FFFFFFF);
  return string::to_utf8(*buffer);
}

// False means the value is no error. An error whose type or id is not a word still answers true,
// with an empty text for that part.
bool hook_ids(const Cell& error, std::string& category, std::string& id) {
  if (type_of(error) != TYPE_ERROR) return false;
  Cell type = *slot(error, field_type);
  Cell ident = *slot(error, field_id);
  category = word_kind_type(type_of(type)) ? std::string(symbol::name(word::symbol(type))) : std::string();
  id = word_kind_type(type_of(ident)) ? std::string(symbol::name(word::symbol(ident))) : std::string();
  return true;
}

// --- building the catalogue ---------------------------------------------------------------------------------

// A new object context, rooted by the caller through the cell answered.
Cell new_object(uint32_t size, uint32_t class_) {
  Node ctx = context::make(size, false, false, nullptr, context::kind_object);
  Cell object = object::make_value(TYPE_OBJECT, ctx, class_);
  *context::owner_cell(ctx) = object;
  return object;
}

// Adds a field holding none; answers its index. The object cell must be rooted.
uint32_t add_field(collector::Rooted& object, Symbol symbol) {
  // A new word goes after the existing ones, so the order of calls fixes the positions that codes
  // and Field numbers rely on. A word already there answers its old index and its value is reset
  // to none.
  int32_t index = context::index_or_add(object::context(*object), word::make_value(TYPE_WORD, no_node, symbol, 0));
  *context::value_at(object::context(*object), static_cast<uint32_t>(index)) = cell::none();
  return static_cast<uint32_t>(index);
}

void store(collector::Rooted& object, uint32_t index, const Cell& value) {
  *context::value_at(object::context(*object), index) = value;
}

Cell make_text(std::string_view text) { return string::make_from_utf8(text); }

// A template block: strings and words naming error fields.
Cell make_template(std::string_view parts) {
  // Parts are separated by bars, so a text with two bars makes three cells.
  uint32_t count = 1;
  for (char ch : parts) count += ch == '|';
  collector::Rooted block(series::make_value(TYPE_BLOCK, memory::alloc_cells(count)));
  Buffer* b = series::buffer(*block);
  // The cells are set to none and the tail put after them before anything else allocates, so a
  // collection during the loop below meets valid cells only.
  for (uint32_t i = 0; i < count; ++i) b->head_cell()[i] = cell::none();
  b->tail = count * sizeof(Cell);
  size_t from = 0;
  for (uint32_t i = 0; i < count; ++i) {
    size_t to = parts.find('|', from);
    std::string_view part = parts.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from);
    // On the last part `to` is npos and this wraps to 0, but the count ends the loop before it is
    // read.
    from = to + 1;
    Cell element;
    // Recognises `arg` followed by one character, with or without a leading colon: `:arg1` becomes
    // a get-word and `arg1` a word, both without the colon in their name. Other parts stay text.
    bool get = part.size() == 5 && part[0] == ':' && part.substr(1, 3) == "arg";
    bool plain = part.size() == 4 && part.substr(0, 3) == "arg";
    if (get || plain) {
      // Overwriting the header also clears its other bits. form_message finds the field by symbol
      // in the error's context, so the word needs no binding to it.
      Cell* w = context::add_symbol(symbol::make(std::string(get ? part.substr(1) : part).c_str()), true, false);
      element = *w;
      element.header = get ? TYPE_GET_WORD : TYPE_WORD;
    } else {
      element = make_text(part);
    }
    // Making the element may have allocated, so the buffer is looked up again instead of going
    // through `b`.
    series::buffer(*block)->head_cell()[i] = element;
  }
  return *block;
}

void build_catalog() {
  collector::Rooted catalog(new_object(category_count, 0));
  // Categories are added in table order, so position c is category c. Its `code` field holds c *
  // 100, which equals the code of its first id, as ids start at position 2 and the 2 is taken off
  // again.
  for (uint32_t c = 0; c < category_count; ++c) {
    const err::catalog::Category& category = categories[c];
    uint32_t index = add_field(catalog, symbol::make(category.name));
    collector::Rooted object(new_object(first_id_field + category.count, 0));
    // The category object is linked into the catalogue at once but keeps a root of its own, since
    // `object` goes on being used while fields are added.
    store(catalog, index, *object);
    store(object, add_field(object, symbol::make("code")), cell::integer(static_cast<int32_t>(c * 100)));
    uint32_t type = add_field(object, symbol::make("type"));
    // The readable title goes under `type`, at position 1, where form picks it up.
    store(object, type, make_text(category.title));
    for (uint32_t i = 0; i < category.count; ++i) {
      const err::catalog::Message& m = err::catalog::messages[category.first + i];
      uint32_t at = add_field(object, symbol::make(m.name));
      store(object, at, m.kind == err::Template::block ? make_template(m.parts) : make_text(m.parts));
    }
  }
  // Stored only when complete, so a lookup during a rebuild still sees the earlier catalogue. It
  // must come before the search below, which goes through catalog_cell.
  catalog_cell = *catalog;
  invalid_error_index = static_cast<uint32_t>(
      context::find_word(category_context(category_internal), word::symbol(*words::word_cells.invalid_error), true));
}

void build_prototype() {
  collector::Rooted proto(new_object(field_count, class_id));
  // The names go in the order of field_names, which must match the Field numbers, because slot
  // reaches a field by number and not by name.
  for (const char* name : field_names) add_field(proto, symbol::make(name));
  prototype_cell = *proto;
}

// --- backtraces -------------------------------------------------------------------------------------------------

int32_t trace_level() {
  // Negative settings count as 0, which makes form leave out the stack section.
  return std::max(system_object::integer_field({"state", "stack-trace"}, 0), 0);
}

}  // namespace

// --- public operations ----------------------------------------------------------------------------------------

Cell catalog() { return catalog_cell; }

Cell remake_catalog() {
  // Until the system object takes it, the start-up's catalogue is still as built: the first remake hands that
  // one over instead of building it again.
  if (catalog_handed_out) build_catalog();
  catalog_handed_out = true;
  // The counters rise on the first call too, though that one hands over the objects already built.
  made::counts.objects += 1 + category_count;  // the catalogue and one object per category
  return catalog_cell;
}
Cell prototype() { return prototype_cell; }

// Gives write access to the field itself; the pointer lasts until the next allocation.
Cell* field(const Cell& error, Field f) { return slot(error, f); }

Cell create(const Cell& category, const Cell& id, const Cell* args, int count) {
  // The arguments are copies the caller may not have rooted. Nothing here uses the value stack: a stack
  // overflow is raised through this.
  Rooted type(category);
  // Everything is rooted before new_error allocates. Fewer than three arguments are filled up with
  // none, and any beyond the third are ignored.
  Rooted ident(id);
  Rooted values[3];
  for (int i = 0; i < 3; ++i) values[i].set(i < count ? args[i] : cell::none());
  Rooted e(new_error());
  set_from_words(*e, *type, ident.get());
  for (uint32_t i = 0; i < 3; ++i) *slot(*e, field_arg1 + i) = *values[i];
  set_near(*e);
  return *e;
}

void copy_where(Cell& error, const Cell& word) {
  Cell* where = slot(error, field_where);
  if (type_of(*where) == TYPE_NONE) *where = word;
}

void capture_stack(Cell* value) {
  if (type_of(*value) != TYPE_ERROR) return;
  Cell position = *slot(*value, field_stack);
  // An integer is a stack position left by hook_stack; it is turned into a block of words here,
  // once. On a second call the field already holds a block and is left alone.
  if (type_of(position) == TYPE_INTEGER) {
    Rooted block(series::make_value(TYPE_BLOCK, memory::alloc_cells(20)));
    int32_t level = trace_level();
    // At least level 1 is asked for, so the error carries a backtrace even when the setting is 0
    // and form would not show it.
    stack::trace_words(level > 0 ? level : 1, block.get(), static_cast<uint32_t>(integer::value(position)));
    *slot(*value, field_stack) = *block;
  }
  Rooted files(system_object::field({"state", "source-files"}));
  if (type_of(*files) == TYPE_BLOCK) {
    uint32_t tail = series::buffer(*files)->used() / sizeof(Cell);
    // An empty list leaves the files field as it was, so form prints no Files line for it.
    if (series::head_index(*files) < tail) {
      uint32_t n = tail - series::head_index(*files);
      Rooted copy(series::make_value(TYPE_BLOCK, memory::alloc_cells(n)));
      // Both buffers are fetched after the allocation, which may move them. With the list at index
      // 2 of 5, three cells are copied; series inside them stay shared with the original.
      Buffer* to = series::buffer(*copy);
      Buffer* from = series::buffer(*files);
      uint32_t head = series::head_index(*files);
      for (uint32_t i = 0; i < n; ++i) to->head_cell()[i] = from->head_cell()[head + i];
      to->tail = n * sizeof(Cell);
      *slot(*value, field_files) = *copy;
    }
  }
}

// Finds the name of the running call's argument number n, counted from 0, by reading the spec of
// the callable its word holds now. Without a frame, a word context or a callable value there, or
// with too large an n, it answers the anonymous word.
Cell argument_word(uint32_t n) {
  Cell anon = *words::word_cells.anon;
  stack::CallFrame* f = stack::get_call_frame();
  if (!f || f->word_context == no_node) return anon;
  Cell* value = context::value_slot(f->symbol, f->word_context);
  if (!value) return anon;
  uint32_t t = type_of(*value);
  if (t != TYPE_NATIVE && t != TYPE_ACTION && t != TYPE_FUNCTION && t != TYPE_ROUTINE && t != TYPE_OP) return anon;
  Buffer* spec = memory::buffer_of(callable::spec(*value));
  uint32_t count = spec->used() / sizeof(Cell);
  for (uint32_t i = 0; i < count; ++i) {
    Cell c = spec->head_cell()[i];
    uint32_t ct = type_of(c);
    // Type blocks, strings and set-words are skipped without counting, but refinements count: in
    // `a [integer!] b /part c`, n = 2 gives `part`.
    if (ct != TYPE_WORD && ct != TYPE_LIT_WORD && ct != TYPE_GET_WORD && ct != TYPE_REFINEMENT) continue;
    if (n-- == 0) {
      // Only the type bits change, so a lit-word, get-word or refinement is answered as a plain
      // word with its other header bits kept.
      c.header = (c.header & ~header_type_mask) | TYPE_WORD;
      return c;
    }
  }
  return anon;
}

// --- actions --------------------------------------------------------------------------------------------------

Cell* make(Cell* proto, Cell* spec, uint32_t) {
  (void)proto;
  Cell* e = nullptr;
  switch (type_of(*spec)) {
    case TYPE_INTEGER: {
      // Splits the code as set_ids joins it: 305 gives category 3 and position 5 + 2 = 7. Negative
      // codes are tested by themselves, because -5 / 100 is 0 and would pass as a category; the
      // word count is read only once c is known to be in range.
      auto code = integer::value(*spec);
      int32_t c = code / 100;
      int32_t i = code % 100 + static_cast<int32_t>(first_id_field);
      if (code < 0 || c >= static_cast<int32_t>(category_count) ||
          i >= static_cast<int32_t>(context::word_count(category_context(c))))
        fire(err::script_out_of_range, {*spec});
      // The new error goes straight on the value stack, which keeps it alive and is where the
      // answer points.
      e = stack::push(new_error());
      set_ids(*e, c, i);
      *slot(*e, field_code) = *spec;
      break;
    }
    case TYPE_BLOCK: {
      Buffer* b = series::buffer(*spec);
      uint32_t tail = b->used() / sizeof(Cell);
      uint32_t head = series::head_index(*spec);
      // An empty block gets a type that matches neither form below, so it ends in invalid-error.
      uint32_t first = head < tail ? type_of(b->head_cell()[head]) : TYPE_UNSET_ALL;
      if (first == TYPE_WORD) {
        // The two words are pushed one after the other so that words[1] is the id, and they lie on
        // the stack because new_error allocates. Cells after the second are not read.
        Cell* words = stack::push(b->head_cell()[head]);
        bool has_id = head + 1 < tail;
        stack::push(has_id ? b->head_cell()[head + 1] : cell::none());
        e = stack::push(new_error());
        set_from_words(*e, words[0], has_id ? &words[1] : nullptr);
      } else if (first == TYPE_SET_WORD) {
        e = stack::push(new_error());
        // The spec's set-words are bound to the new error, so evaluating the block fills its
        // fields directly. The fields can only be checked afterwards.
        context::bind_block(spec, object::context(*e), false);
        interp::eval(spec, interp::Delivery::push);
        check_fields(*e);
      } else {
        fire(err::internal_invalid_error);
      }
      break;
    }
    case TYPE_STRING: {
      Cell message = *spec;
      e = stack::push(kiv::error::create(err::user_message, &message, 1));
      break;
    }
    default:
      fire(err::script_bad_make_arg, {datatype::make_value(TYPE_ERROR), *spec});
  }
  // Set last, so evaluating a spec block does not leave its own position here; a `near` given in
  // the spec is replaced as well.
  set_near(*e);
  return e;
}

int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit) {
  (void)part;
  // This roots a copy of the cell, but the fields are shared: when the category or id is unknown,
  // become_invalid changes the caller's error too. The limit is only counted down, and the later
  // parts are written even when it is spent.
  Rooted e(*value);
  limit = append_text(buffer, "*** ", limit);
  // The category and the message template, found through the catalogue as it stands now.
  int32_t c = category_index(*slot(*e, field_type));
  if (c < 0) {
    become_invalid(*e, *slot(*e, field_type));
    c = category_internal;
  }
  Rooted category(*context::value_at(catalog_context(), static_cast<uint32_t>(c)));
  // Read after the category check, so an error just turned into invalid-error brings its new id
  // along.
  Rooted id(*slot(*e, field_id));
  Rooted message(cell::none());
  Cell* found = word_kind_type(type_of(*id)) ? field_named(object::context(*category), word::symbol(*id)) : nullptr;
  // The position is checked as well, because an id spelled `code` or `type` would find a field
  // that holds no message.
  if (found && context::find_word(object::context(*category), word::symbol(*id), true) >= static_cast<int32_t>(first_id_field)) {
    *message = *found;
  } else {
    become_invalid(*e, *id);
    c = category_internal;
    *category = *context::value_at(catalog_context(), category_internal);
    *message = *context::value_at(object::context(*category), invalid_error_index);
  }
  // A message that is itself a word stands for the error's field of that name; when there is no
  // such field, none is used.
  if (word_kind_type(type_of(*message))) {
    Cell* named = field_named(object::context(*e), word::symbol(*message));
    *message = named ? *named : cell::none();
  }
  Rooted title(*context::value_at(object::context(*category), 1));
  limit = string_like(type_of(*title)) ? append_string(buffer, title.get(), limit)
                                       : form_value(title.get(), buffer, limit);
  limit = append_text(buffer, ": ", limit);
  if (string_like(type_of(*message))) {
    limit = append_string(buffer, message.get(), limit);
  } else if (type_of(*message) == TYPE_BLOCK) {
    limit = form_message(*message, buffer, e.get(), limit);
  } else {
    become_invalid(*e, *slot(*e, field_type));
  }
  limit = append_text(buffer, "\n*** Where: ", limit);
  Rooted where(*slot(*e, field_where));
  if (word_kind_type(type_of(*where)))
    limit = form_value(where.get(), buffer, limit);
  else if (string_like(type_of(*where)))
    limit = append_string(buffer, where.get(), limit);
  else
    limit = append_text(buffer, "???", limit);
  limit = append_text(buffer, "\n*** Near : ", limit);
  Rooted near(*slot(*e, field_near));
  // Written without outer brackets, on one line and cut to 40 code points, so a long block cannot
  // flood the report.
  limit = mold_cut(near.get(), buffer, true, true, 40, limit);
  if (int32_t level = trace_level()) {
    Rooted trace(*slot(*e, field_stack));
    // An integer means the backtrace was not captured yet and is read from the stack itself; a
    // block holds the words saved by capture_stack.
    if (type_of(*trace) == TYPE_INTEGER) {
      limit = append_text(buffer, "\n*** Stack: ", limit);
      limit = stack::trace_form(level, *trace, buffer, limit);
    } else if (type_of(*trace) == TYPE_BLOCK) {
      limit = append_text(buffer, "\n*** Stack: ", limit);
      limit = form_value(trace.get(), buffer, limit);
    }
  }
  Rooted files(*slot(*e, field_files));
  if (type_of(*files) == TYPE_BLOCK) {
    limit = append_text(buffer, "\n*** Files: ", limit);
    limit = mold_cut(files.get(), buffer, true, true, 40, limit);
  }
  return limit;
}

int32_t form_message(const Cell& message, Cell* buffer, Cell* error, int32_t limit) {
  Rooted block(message);
  // Syntax errors show their arguments formed, the others molded, for example a string with its
  // quotes. Either way an argument gets at most 80 code points.
  bool syntax = category_index(*slot(*error, field_type)) == static_cast<int32_t>(category_syntax);
  for (uint32_t i = series::head_index(*block);; ++i) {
    Buffer* b = series::buffer(*block);
    uint32_t tail = b->used() / sizeof(Cell);
    if (i >= tail) break;
    Rooted element(b->head_cell()[i]);
    uint32_t t = type_of(*element);
    if (string_like(t)) {
      limit = append_string(buffer, element.get(), limit);
    } else if (t == TYPE_WORD || t == TYPE_GET_WORD) {
      // A name that is no field of the error writes nothing, though the space after it is still
      // added.
      if (Cell* named = field_named(object::context(*error), word::symbol(*element))) {
        Rooted value(*named);
        if (syntax) {
          uint32_t before = string::length(*buffer);
          limit = form_value(value.get(), buffer, limit);
          cut(buffer, before, 80);
        } else {
          limit = mold_cut(value.get(), buffer, false, true, 80, limit);
        }
      }
    }
    // Spaces go between elements only, so templates need none of their own: `"a" arg1 "b"` with
    // arg1 = 5 reads `a 5 b`.
    if (i + 1 < series::buffer(*block)->used() / sizeof(Cell)) limit = append_text(buffer, " ", limit);
  }
  return limit;
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent) {
  if (!only) limit = append_text(buffer, "make error! [", limit);
  // The fields are written one level deeper than the error, and the closing bracket returns to the
  // error's own level; at level 0 it needs no indentation.
  limit = object::serialize_fields(value, buffer, only, all, flat, part, limit, true, indent + 1, true);
  if (!flat && indent >= 1) limit = mold::indent(buffer, indent, limit);
  if (!only) limit = append_text(buffer, "]", limit);
  return limit;
}

void init() {
  ActionRow r = datatype::inheriting_row();
  r.make = make;
  r.form = form;
  r.mold = mold;
  // Errors compare and answer paths as objects; put and modify are not theirs.
  r.eval_path = object::eval_path;
  r.compare = object::compare;
  // Set to null explicitly, since an entry left as the inheriting row has it would be taken from
  // object!.
  r.put = nullptr;
  r.modify = nullptr;
  datatype::register_type(TYPE_ERROR, TYPE_OBJECT, "error!", r);
}

void init_catalog() {
  if (built()) return;
  // The roots are registered while they still hold none, before the building allocates: the
  // finished prototype must survive the collections that building the catalogue may cause.
  collector::add_root_cells(roots, 2);
  build_prototype();
  build_catalog();
  // Installed last, because create needs both the prototype and the catalogue. A second call
  // returns at the top and changes nothing.
  Hooks& h = hooks();
  h.create = hook_create;
  h.record_where = hook_where;
  h.record_stack_position = hook_stack;
  h.form = hook_form;
  h.ids = hook_ids;
  compiled::hooks().argument_word = argument_word;
}

}  // namespace kiv::error
