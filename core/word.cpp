/*
 * Builds word cells, reads and writes the values they are bound to, and supplies the conversion,
 * text output and comparison of the word datatypes. A word holds its context node in data1, zero
 * when unbound, and its index in data3. Makers find or add the symbol in the global context before
 * filling in the cell. Values pass over the runtime stack: arguments and results sit at its
 * argument base, other answers are pushed. Further down, the other word kinds register with word!
 * as parent and reuse its form, and compiled code gets field stores that also mark an object's
 * changed words.
 */
#include "core/word.h"

#include <string>

#include "core/collector.h"
#include "core/compiled.h"
#include "core/context.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/root.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/text_buffer.h"
#include "core/words.h"
#include "runtime/record.h"

namespace kiv::word {

namespace {

// Shared by every caller of hooks(). scan_type may stay null, in which case scan_valid_q falls
// back to stand_in_scan_type.
Hooks the_hooks;


bool is_unset(const Cell& c) { return type_of(c) == TYPE_UNSET; }

// Appends the spelling of a symbol to a string buffer; answers its length in code points.
int32_t append_spelling(Cell* buffer, Symbol symbol) {
  Cell* rec = symbol::get(symbol);
  if (!rec) return 0;
  // A temporary string cell over the record's data2 lets the spelling be read in place, without
  // building a string first.
  Cell spelling{TYPE_STRING, 0, rec->data2, 0};
  uint32_t n = text_buffer::length(spelling);
  for (uint32_t i = 0; i < n; ++i) text_buffer::append_char(buffer, text_buffer::char_at(spelling, i));
  return static_cast<int32_t>(n);
}

// Stand-in for the lexer's type-only scan until the lexer registers its own: the datatype of a spelling
// scanned alone, 0 when it is no word.
uint32_t stand_in_scan_type(const char* text, uint32_t length) {
  std::string_view s(text, length);
  auto plain_word = [](std::string_view w) {
    if (w.empty()) return false;
    auto first = static_cast<unsigned char>(w[0]);
    if (first >= '0' && first <= '9') return false;
    // A sign or dot followed by a digit is refused because it starts a number: "+1" and ".5" fail,
    // while "+" alone and "+a" pass.
    if ((first == '+' || first == '-' || first == '.') && w.size() > 1 && w[1] >= '0' && w[1] <= '9') return false;
    for (char ch : w) {
      auto c = static_cast<unsigned char>(ch);
      if (c <= ' ' || std::string_view("[](){}\";:/\\@#$%^,'").find(static_cast<char>(c)) != std::string_view::npos)
        return false;
    }
    return true;
  };
  if (s.empty()) return 0;
  // The mark is stripped and the rest must be a plain word, so a lone ":" or "/" ends as 0, and so
  // does ":a:", since no branch accepts a second mark inside the rest.
  if (s.front() == ':' && plain_word(s.substr(1))) return TYPE_GET_WORD;
  if (s.front() == '\'' && plain_word(s.substr(1))) return TYPE_LIT_WORD;
  if (s.front() == '/' && plain_word(s.substr(1))) return TYPE_REFINEMENT;
  if (s.back() == ':' && plain_word(s.substr(0, s.size() - 1))) return TYPE_SET_WORD;
  return plain_word(s) ? uint32_t(TYPE_WORD) : 0u;
}

// Loads the string and insists that the result is a word. The pushed slot receives the loaded
// value, which is copied out before the pop gives the slot up. The error carries `spec` rather
// than the string, so a conversion from char! reports the char itself.
Cell make_from_text_value(const Cell& string, const Cell& spec) {
  collector::Rooted text(string);
  Cell* destination = stack::push(cell::none());
  Cell loaded = *load::value_from_text(*text, destination);
  stack::pop(1);
  if (!any_word_type_q(type_of(loaded))) fire(err::script_invalid_chars, {spec});
  return loaded;
}

[[noreturn]] void bad_to_arg(uint32_t type, const Cell& spec) {
  fire(err::script_bad_to_arg, {datatype::make_value(type), spec});
}

Cell* field_slot(Node ctx, uint32_t index) {
  Cell* slot = context::value_at(ctx, index);
  if (!slot) {
    Cell* w = context::word_at(ctx, index);
    fire(err::script_not_defined, {w ? *w : cell::none()});
  }
  return slot;
}

}  // namespace

Hooks& hooks() { return the_hooks; }

// --- making words bound to the global context ----------------------------------------------------------

Cell* load(const char* text) {
  Cell* w = context::add_symbol(symbol::make(text), true, true);
  // While keep_in_root is set the answer is a root cell, appended only when the word does not
  // already lie there.
  if (runtime::keep_in_root && !root::contains(w)) return root::append(*w);
  return w;
}

Cell* make_at(Symbol symbol, Cell* cell) {
  Node global = context::global();
  auto index = static_cast<uint32_t>(context::index_or_add(global, make_value(TYPE_WORD, global, symbol, 0)));
  // Only the type bits change; the other header bits of the target cell survive, so a reused cell
  // keeps its flags.
  cell->header = (cell->header & ~header_type_mask) | TYPE_WORD;
  set_context(*cell, global);
  set_symbol(*cell, symbol);
  set_index(*cell, static_cast<int32_t>(index));
  return cell;
}

Cell* make_in(Symbol symbol, Cell* block) {
  Cell word{TYPE_WORD, 0, 0, 0};
  // The word is completed in a local cell first, because make_at may add to the global context;
  // the tail cell is allocated last and filled at once.
  make_at(symbol, &word);
  Cell* at = memory::alloc_tail_cell(memory::buffer_of(node_from(block->data2)));
  *at = word;
  return at;
}

Cell* make_at_from_text(const char* text, Cell* block) { return make_in(symbol::make(text), block); }

Cell* push_new(Symbol symbol) { return make_at(symbol, stack::push(cell::unset())); }

Cell* make_result(Symbol symbol) { return make_at(symbol, stack::arguments()); }

Cell* keep_in_root(const Cell& word) { return root::append(word); }

Cell* find_or_add_global(Node ctx, Symbol symbol) {
  // Position 0 is a valid hit; only a negative one means absent. An absent symbol is added to the
  // global context, not to ctx.
  int32_t position = context::find_word(ctx, symbol, false);
  if (position >= 0) return context::word_at(ctx, static_cast<uint32_t>(position));
  return context::add_global(symbol);
}

// --- values -----------------------------------------------------------------------------------------------

void set(Cell* word, const Cell& value) {
  if (!word->data1) fire(err::script_not_defined, {*word});
  _context::set_in(word, value, node_from(word->data1), true);
}

Cell* get_slot(Cell* word) {
  // An unbound word raises no-value here, whereas set raises not-defined for the same condition.
  if (!word->data1) fire(err::script_no_value, {*word});
  return context::get_value(word, node_from(word->data1));
}

Cell* get(Cell* word) {
  // An unset value raises an error instead of being pushed; push_value_unchecked is the variant
  // that lets unset through.
  Cell value = *get_slot(word);
  if (is_unset(value)) fire(err::script_no_value, {*word});
  return stack::push(value);
}

Cell* push_value_unchecked(Cell* word) { return stack::push(*get_slot(word)); }

void check_value(Cell* cell) {
  Cell result = *stack::arguments();
  // The error shows what `cell` held before, as it is overwritten only once the result is known to
  // be set.
  if (is_unset(result)) fire(err::script_need_value, {*cell});
  *cell = result;
}

Cell* set_from_argument() {
  // Expects the word in args[0] and the value in args[1]. Unset is refused before the word is
  // touched, and the value becomes the call's result.
  Cell* args = stack::arguments();
  Cell value = args[1];
  if (is_unset(value)) fire(err::script_need_value, {args[0]});
  set(&args[0], value);
  return stack::set_last(value);
}

Cell* push(const Cell& word) { return stack::push(word); }

Cell* from_context_index(Node ctx, uint32_t index) { return context::word_at(ctx, index); }

Cell* push_from_context(Node ctx, uint32_t index) {
  Cell* w = context::word_at(ctx, index);
  if (!w) fire(err::script_not_defined, {cell::none()});
  return stack::push(*w);
}

Cell* push_field(Node ctx, uint32_t index) {
  Cell* w = context::word_at(ctx, index);
  Cell word = w ? *w : cell::none();
  uint32_t ref = context::values_reference(ctx);
  if (!ref) fire(err::script_not_defined, {word});
  Cell* slot;
  if (context::values_on_stack(ctx)) {
    // On the stack, the reference is a position plus one, leaving 0 to mean no values: reference 5
    // with index 2 reads position 6. The sum is made in 64 bits so that a large index cannot wrap
    // past the bound.
    if (static_cast<uint64_t>(ref) - 1 + index >= stack::data_cells) fire(err::script_not_defined, {word});
    slot = stack::at_position(ref - 1 + index);
  } else {
    slot = field_slot(ctx, index);
  }
  return stack::push(*slot);
}

Cell* push_spelling(const Cell& word) {
  // The string takes over the record's data2 instead of copying the text, so it shares the
  // symbol's own spelling. A symbol without a record gives data2 of 0.
  Cell* rec = symbol::get(symbol(word));
  return stack::push(Cell{TYPE_STRING, 0, rec ? rec->data2 : 0, 0});
}

Cell* symbol_record(const Cell& word) { return symbol::get(symbol(word)); }

uint32_t scan_valid_q(const Cell& word) {
  std::string spelling(symbol::name(symbol(word)));
  auto scan = the_hooks.scan_type ? the_hooks.scan_type : stand_in_scan_type;
  return scan(spelling.data(), static_cast<uint32_t>(spelling.size()));
}

// --- actions ----------------------------------------------------------------------------------------------

Cell* make(Cell* result, Cell* spec, uint32_t type) {
  // Works on a copy and writes `result` last, so both pointers may name the same cell and binding
  // below leaves the spec unchanged.
  Cell s = *spec;
  Cell out;
  switch (type_of(s)) {
    case TYPE_WORD: case TYPE_SET_WORD: case TYPE_LIT_WORD: case TYPE_GET_WORD:
      out = s;
      break;
    case TYPE_REFINEMENT: case TYPE_ISSUE: {
      uint32_t t = scan_valid_q(s);
      // Such a spelling need not be a valid word, so it is scanned before the copy is bound to the
      // global context.
      if (t != TYPE_WORD && t != TYPE_SET_WORD && t != TYPE_GET_WORD && t != TYPE_LIT_WORD) bad_to_arg(type, s);
      context::bind_word(context::global(), &s);
      out = s;
      break;
    }
    case TYPE_STRING:
      out = make_from_text_value(s, s);
      break;
    case TYPE_CHAR: {
      collector::Rooted text(text_buffer::make(1));
      text_buffer::append_char(text.get(), s.data2);
      out = make_from_text_value(*text, s);
      break;
    }
    case TYPE_DATATYPE: {
      // The range check must come before name_of, which is given the number as it stands.
      if (s.data1 >= TYPE_TOTAL) bad_to_arg(type, s);
      const Cell& name = datatype::name_of(s.data1).word;
      if (!any_word_type_q(type_of(name))) bad_to_arg(type, s);
      out = name;
      break;
    }
    case TYPE_LOGIC:
      out = Cell{TYPE_WORD, 0, 0, 0};
      make_at(s.data1 ? words::symbols.true_ : words::symbols.false_, &out);
      break;
    default:
      bad_to_arg(type, s);
  }
  // Replaces the whole header, so flags carried over from the spec are dropped along with its
  // type.
  out.header = type;
  *result = out;
  return result;
}

// Answers the limit left: 10 with a three-character spelling gives 7. The whole spelling is
// appended even when it exceeds the limit, so the answer can be negative.
int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) { return limit - append_spelling(buffer, symbol(*value)); }

int32_t mold(Cell* value, Cell* buffer, bool, bool, bool, Cell* part, int32_t limit, int32_t) {
  return form(value, buffer, part, limit);
}

int32_t compare(Cell* a, Cell* b, int32_t op) {
  uint32_t ta = type_of(*a), tb = type_of(*b);
  // -2 means not comparable: b is no word type, or b is an issue and a is not. Otherwise the
  // equality cases answer 0 for a match and 1 for a difference.
  if ((tb == TYPE_ISSUE && ta != TYPE_ISSUE) || !any_word_type_q(tb)) return -2;
  Symbol sa = symbol(*a), sb = symbol(*b);
  auto word_or_lit = [](uint32_t t) { return t == TYPE_WORD || t == TYPE_LIT_WORD; };
  switch (op) {
    // Compares resolved symbols only; word kind and context do not count.
    case 0: case 1: case 12:
      return symbol::resolve(sa) == symbol::resolve(sb) ? 0 : 1;
    case 2:
      return ta == tb && sa == sb ? 0 : 1;
    // The strictest case: symbol, context and type must all agree.
    case 9:
      return sa == sb && a->data1 == b->data1 && ta == tb ? 0 : 1;
    // word! and lit-word! count as one kind here: a against 'a matches, though case 2 tells them
    // apart, while a against a: differs. Case 10 needs the identical symbol, case 11 only the same
    // resolved one.
    case 10: case 11: {
      bool same = op == 10 ? sa == sb : symbol::resolve(sa) == symbol::resolve(sb);
      if (word_or_lit(ta) && word_or_lit(tb)) return same ? 0 : 1;
      return ta == tb && same ? 0 : 1;
    }
    default:
      return symbol::compare_spellings(sa, sb, op);
  }
}

Cell* index_q() {
  Cell w = *stack::arguments();
  auto index = static_cast<int32_t>(w.data3);
  // An index of -1 marks a word without a position and gives none; others are zero-based, so 0
  // answers 1.
  if (index == -1) return stack::set_last(cell::none());
  return stack::set_last(cell::integer(index + 1));
}

void init() {
  // One function serves both make and to, so the two conversions accept the same specs.
  datatype::register_type(TYPE_WORD, TYPE_SYMBOL, "word!", {.make = make, .to = make, .form = form, .mold = mold,
                                                            .compare = compare, .index_q = index_q});
}

}  // namespace kiv::word

// --- the other word kinds ----------------------------------------------------------------------------------

namespace kiv::word_kind {

namespace {

// word!'s form with the kind's marks around it: set-word! a:, lit-word! 'a, get-word! :a, refinement! /a.
template <char before, char after>
int32_t mold(Cell* value, Cell* buffer, bool, bool, bool, Cell* part, int32_t limit, int32_t) {
  // A zero template argument means no mark on that side. Each mark costs one from the limit: :abc
  // with limit 10 passes 9 to form and answers 6.
  if (before) text_buffer::append_char(buffer, static_cast<uint8_t>(before));
  limit = word::form(value, buffer, part, before ? limit - 1 : limit);
  if (after) {
    text_buffer::append_char(buffer, static_cast<uint8_t>(after));
    --limit;
  }
  return limit;
}

struct Kind {
  uint32_t type;
  const char* name;
  sig::Mold mold;
  bool has_index;
};

constexpr Kind kinds[] = {
    {TYPE_LIT_WORD, "lit-word!", mold<'\'', 0>, true},
    {TYPE_SET_WORD, "set-word!", mold<0, ':'>, true},
    {TYPE_GET_WORD, "get-word!", mold<':', 0>, true},
    {TYPE_REFINEMENT, "refinement!", mold<'/', 0>, false},
};

}  // namespace

// The answer is either a root cell or a newly pushed one, so in the second case the stack is one
// cell deeper afterwards.
Cell* load(const char* text, uint32_t type) {
  Cell* w = word::load(text);
  // Outside start-up `load` answers the global word list's own cell, which must keep its type.
  if (!root::contains(w)) w = stack::push(*w);
  w->header = type;
  return w;
}

Cell* push(const Cell& word, uint32_t type) {
  Cell* c = stack::push(word);
  cell::set_type(c, type);
  return c;
}

Cell* refinement_in_root(const char* text) {
  // Made unbound with index -1: unlike load, this does not add the symbol to the global context.
  return root::append(word::make_value(TYPE_REFINEMENT, no_node, symbol::make(text), -1));
}

void init() {
  for (const Kind& kind : kinds) {
    ActionRow row = datatype::inheriting_row();
    row.mold = kind.mold;
    // Clears the inherited action, so refinement! does not answer an index as the other kinds do.
    if (!kind.has_index) row.index_q = nullptr;
    datatype::register_type(kind.type, TYPE_WORD, kind.name, row);
  }
}

}  // namespace kiv::word_kind

// --- field stores of compiled code ------------------------------------------------------------------------

namespace kiv::object {

namespace {
Cell* store(Node ctx, uint32_t index, const Cell& value) {
  // Copied first, since `value` refers to a stack cell in some callers and must not depend on what
  // the lookups below do.
  Cell v = value;
  Cell* slot = context::value_at(ctx, index);
  if (!slot) {
    Cell* w = context::word_at(ctx, index);
    fire(err::script_not_defined, {w ? *w : cell::none()});
  }
  *slot = v;
  // Only contexts of the object kind track changes; the flag goes on the field's word, not on the
  // stored value.
  if (context::kind_of(ctx) == context::kind_object)
    if (Cell* w = context::word_at(ctx, index)) w->header |= context::word_changed;
  return slot;
}
}  // namespace

void set_field_keep(Node ctx, uint32_t index) { store(ctx, index, *stack::get_top()); }

Cell* set_field_push_old(Node ctx, uint32_t index) {
  // The new value has to be read before the push, which puts the old one on top. A missing slot
  // pushes unset, and store then raises the error.
  Cell value = *stack::get_top();
  Cell* slot = context::value_at(ctx, index);
  Cell* old = stack::push(slot ? *slot : cell::unset());
  store(ctx, index, value);
  return old;
}

Cell* set_field_from_result(Node ctx, uint32_t index) {
  // The value stays at the argument base, so the assignment's result is the value just stored.
  store(ctx, index, *stack::arguments());
  return stack::arguments();
}

}  // namespace kiv::object
