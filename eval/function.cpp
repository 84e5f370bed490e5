/*
 * Turns a spec block and a body block into a function! value and supplies that datatype's actions.
 * In `make` the spec is validated first, which yields the attribute flags, and `create` then
 * copies both blocks, builds a context from the spec, binds the body to it and ties the parts
 * together in one cell. That cell is handed over on the evaluation stack, so the caller of
 * `create` has to pop it. `collect_locals` is a separate step that rewrites a spec from the words
 * a body sets. `init` registers the actions and installs two callbacks through which sorting code
 * runs a script function as comparator.
 */
#include "core/cells.h"
#include "eval/function.h"

#include <string_view>

#include "core/cell_access.h"
#include "core/collector.h"
#include "core/context.h"
#include "core/cycles.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/word.h"
#include "core/words.h"
#include "datatypes/series/seams.h"
#include "datatypes/series/string.h"
#include "datatypes/series/string_internal.h"
#include "eval/actions.h"
#include "eval/interpreter.h"
#include "eval/made.h"

namespace kiv::function {

namespace {


// The three word forms that can name an argument in a spec; set-words and refinements are left
// out, so callers that accept those test for them separately.
bool word_kind(uint32_t t) { return t == TYPE_WORD || t == TYPE_LIT_WORD || t == TYPE_GET_WORD; }

// Past the tail this answers TYPE_UNSET_ALL instead of reading a cell, which lets `validate_spec`
// look one or two cells ahead without bounds checks and treat the end of the spec as one more
// type.
uint32_t type_at(const Cell& block, uint32_t index) {
  return index < cells::tail_of(block) ? type_of(cells::get(block, index)) : TYPE_UNSET_ALL;
}

bool is_refinement(const Cell& c, const Cell* refinement_word) {
  return type_of(c) == TYPE_REFINEMENT && cells::same_symbol(word::symbol(c), word::symbol(*refinement_word));
}

// The value of a word, or null when it is unbound or has no value right now (never raises).
const Cell* peek_value(const Cell& word) {
  // The tests run in this order so that the context is known to exist before it is asked whether
  // its values can be read; an unbound word stops at the first one.
  if (word::context(word) == no_node || word::index(word) < 0 || !context::values_reference(word::context(word))) return nullptr;
  Cell copy = word;
  return context::get_value(&copy, word::context(word));
}


// Answers the room left after the text. The text is appended whole even when it doesn't fit, so
// the result can be negative: "?function?" with a limit of 4 gives -6.
int32_t append_text(Cell* buffer, std::string_view text, int32_t limit) {
  string::append_ascii(buffer, text);
  return limit - static_cast<int32_t>(text.size());
}

// --- automatic locals ------------------------------------------------------------------------------

// Adds `word` (as a word!) to the known words and to the collected list unless it is known already.
void collect_word(const Cell& word, Cell* known, Cell* list) {
  // The word joins both lists, so a second `a:` in the body is found in `known` and skipped. A
  // refinement or set-word of the same symbol in the spec also counts as known.
  if (spec_find_word(*known, word) >= 0) return;
  Cell w = word;
  w.header = TYPE_WORD;
  cells::append(known, w);
  cells::append(list, w);
}

// With `with_block` set, asks whether the loop also accepts a block of words: foreach and
// remove-each do, repeat takes a single word only.
bool loop_word(const Cell& c, bool with_block) {
  if (type_of(c) != TYPE_WORD) return false;
  Symbol s = symbol::resolve(word::symbol(c));
  if (s == symbol::resolve(words::symbols.foreach) || s == symbol::resolve(words::symbols.remove_each)) return true;
  return !with_block && s == symbol::resolve(words::symbols.repeat);
}

// Walks a body, descending into blocks and parens, collecting set-words and loop words.
void collect_set_words(const Cell* block, Cell* known, Cell* list) {
  if (cycles::find(series::node(*block))) return;  // a body that contains itself: its words are met already
  cycles::Scope guard(series::node(*block));
  // In `[a: 1 foreach [k v] data [t: k]]` this collects a, then k and v from the block after
  // foreach, then t from the nested body. The index is not moved past the loop's word or block, so
  // that cell is visited again as an ordinary one; this adds nothing twice because `collect_word`
  // skips known words.
  for (uint32_t i = cells::head_of(*block); i < cells::tail_of(*block); ++i) {
    Cell v = cells::get(*block, i);
    uint32_t t = type_of(v);
    if (t == TYPE_SET_WORD) {
      collect_word(v, known, list);
    } else if (loop_word(v, false) && i + 1 < cells::tail_of(*block)) {
      Cell next = cells::get(*block, i + 1);
      if (type_of(next) == TYPE_WORD || type_of(next) == TYPE_SET_WORD) {
        collect_word(next, known, list);
      } else if (type_of(next) == TYPE_BLOCK && loop_word(v, true)) {
        collector::Rooted words(next);
        for (uint32_t k = cells::head_of(*words); k < cells::tail_of(*words); ++k) {
          Cell w = cells::get(*words, k);
          if (word_kind(type_of(w))) collect_word(w, known, list);
        }
      }
    } else if (t == TYPE_BLOCK || t == TYPE_PAREN) {
      collector::Rooted nested(v);
      collect_set_words(nested.get(), known, list);
    }
  }
}

// The copy of the spec that names the words already known: every word kind becomes word!; with /extern a
// value that cannot stand in a spec is refused.
void check_spec_words(Cell* known, bool has_extern) {
  for (uint32_t i = 0; i < cells::tail_of(*known); ++i) {
    Cell* c = cells::at(*known, i);
    switch (type_of(*c)) {
      case TYPE_SET_WORD: case TYPE_LIT_WORD: case TYPE_GET_WORD: case TYPE_REFINEMENT:
        // Only the type bits change; the other header bits stay as they were.
        c->header = (c->header & ~header_type_mask) | TYPE_WORD;
        break;
      case TYPE_WORD: case TYPE_BLOCK: case TYPE_STRING: break;
      default:
        if (has_extern) fire(err::script_bad_func_extern, {*c});
    }
  }
}

// The index counts from the start of the buffer, not from the block's position, so
// `collect_locals` can turn it directly into a byte tail. Answers -1 when the refinement is
// absent.
int32_t find_refinement(const Cell& spec, const Cell* refinement_word) {
  for (uint32_t i = cells::head_of(spec); i < cells::tail_of(spec); ++i)
    if (is_refinement(cells::get(spec, i), refinement_word)) return static_cast<int32_t>(i);
  return -1;
}

}  // namespace

// Reads one slot of the function's extra block. A missing block or an index beyond its used part
// gives none, so callers need no check of their own.
Cell more_cell(const Cell& callable, uint32_t index) {
  if (callable::more(callable) == no_node) return cell::none();
  memory::Buffer* b = memory::buffer_of(callable::more(callable));
  return index < b->used() / sizeof(Cell) ? b->head_cell()[index] : cell::none();
}

// --- spec validation -----------------------------------------------------------------------------------

void raise_spec_error(const Cell& spec) { fire(err::script_bad_func_def, {spec}); }

// Answers -1 as soon as a cell is not a word, which `validate_spec` turns into a spec error. An
// empty block gives 0, and words other than the two attributes add no flag.
int32_t spec_attributes(const Cell& block) {
  int32_t flags = 0;
  for (uint32_t i = cells::head_of(block); i < cells::tail_of(block); ++i) {
    Cell c = cells::get(block, i);
    if (type_of(c) != TYPE_WORD) return -1;
    Symbol s = symbol::resolve(word::symbol(c));
    if (s == symbol::resolve(words::symbols.trace)) flags |= flag_trace;
    if (s == symbol::resolve(words::symbols.no_trace)) flags |= flag_no_trace;
  }
  return flags;
}

// A word is judged by the value it has at this moment: it must hold a datatype, a typeset or
// another word. An unbound or valueless word counts as unset and is refused, so types must be
// defined before the function is made.
void check_type_block(const Cell& block) {
  for (uint32_t i = cells::head_of(block); i < cells::tail_of(block); ++i) {
    Cell c = cells::get(block, i);
    uint32_t t = type_of(c);
    if (t == TYPE_DATATYPE || t == TYPE_TYPESET) continue;
    if (t == TYPE_WORD) {
      const Cell* value = peek_value(c);
      uint32_t vt = value ? type_of(*value) : TYPE_UNSET;
      if (vt == TYPE_DATATYPE || vt == TYPE_TYPESET || vt == TYPE_WORD) continue;
    }
    fire(err::script_invalid_type_spec, {c});
  }
}

// Compares each name with those before it, arguments and refinements alike, so `[a /a]` is refused
// as well as `[a a]`. Set-words are passed over, hence `return:` never clashes with an argument,
// and blocks of types are not entered.
void check_duplicates(const Cell& spec) {
  uint32_t head = cells::head_of(spec);
  uint32_t tail = cells::tail_of(spec);
  for (uint32_t i = head; i < tail; ++i) {
    Cell b = cells::get(spec, i);
    if (!word_kind(type_of(b)) && type_of(b) != TYPE_REFINEMENT) continue;
    for (uint32_t k = head; k < i; ++k) {
      Cell a = cells::get(spec, k);
      if ((word_kind(type_of(a)) || type_of(a) == TYPE_REFINEMENT) && cells::same_symbol(word::symbol(a), word::symbol(b)))
        fire(err::script_dup_vars, {b});
    }
  }
}

// Raises on a malformed spec, otherwise answers the flags of an optional leading attribute block,
// or 0 without one. The spec itself is not changed.
uint32_t validate_spec(const Cell& spec_in) {
  collector::Rooted spec(spec_in);
  uint32_t tail = cells::tail_of(*spec);
  uint32_t i = cells::head_of(*spec);
  uint32_t flags = 0;
  if (i < tail && type_of(cells::get(*spec, i)) == TYPE_BLOCK) {
    int32_t f = spec_attributes(cells::get(*spec, i));
    if (f < 0) raise_spec_error(*spec);
    flags = static_cast<uint32_t>(f);
    ++i;
  }
  // These two flags enforce the order of sections. `[a [integer!] /ref b return: [block!] /local
  // c]` passes: `return:` closes the arguments, and c is accepted after it only because `/local`
  // has set `in_locals`.
  bool in_locals = false;
  bool after_return = false;
  while (i < tail) {
    Cell v = cells::get(*spec, i);
    uint32_t t = type_of(v);
    switch (t) {
      case TYPE_WORD: case TYPE_LIT_WORD: case TYPE_GET_WORD:
        // Locals must be plain words, since the lit and get forms only make sense for arguments
        // that a caller passes.
        if (in_locals && t != TYPE_WORD) raise_spec_error(*spec);
        if (after_return && !in_locals) raise_spec_error(*spec);
        // The type block comes before the doc string.
        if (type_at(*spec, i + 1) == TYPE_STRING && type_at(*spec, i + 2) == TYPE_BLOCK) raise_spec_error(*spec);
        if (type_at(*spec, i + 1) == TYPE_BLOCK) {
          collector::Rooted types(cells::get(*spec, i + 1));
          check_type_block(*types);
          i += 2;
        } else {
          ++i;
        }
        break;
      case TYPE_SET_WORD: {
        if (!cells::same_symbol(word::symbol(v), words::symbols.return_) || after_return || in_locals) raise_spec_error(*spec);
        if (type_at(*spec, i + 1) != TYPE_BLOCK) raise_spec_error(*spec);
        // After the return types only the end, a string or a refinement may follow, and the
        // refinement case below then lets through `/local` alone.
        uint32_t after = type_at(*spec, i + 2);
        if (after != TYPE_UNSET_ALL && after != TYPE_REFINEMENT && after != TYPE_STRING) raise_spec_error(*spec);
        after_return = true;
        i += 2;
        break;
      }
      case TYPE_REFINEMENT: {
        // A second `/local` gets past this test but is caught by `check_duplicates` at the end.
        // Any other refinement, `/extern` included, has to come before both `return:` and
        // `/local`.
        if (is_refinement(v, words::refinements.local))
          in_locals = true;
        else if (in_locals || after_return)
          raise_spec_error(*spec);
        uint32_t next = type_at(*spec, i + 1);
        if (next != TYPE_UNSET_ALL && !word_kind(next) && next != TYPE_REFINEMENT && next != TYPE_SET_WORD &&
            next != TYPE_STRING)
          raise_spec_error(*spec);
        ++i;
        break;
      }
      case TYPE_STRING: ++i; break;
      default: raise_spec_error(*spec);
    }
  }
  check_duplicates(*spec);
  return flags;
}

// Unlike `check_duplicates`, this matches set-words too. The answer is an index from the start of
// the buffer, or -1.
int32_t spec_find_word(const Cell& block, const Cell& word) {
  for (uint32_t i = cells::head_of(block); i < cells::tail_of(block); ++i) {
    Cell c = cells::get(block, i);
    if ((word_kind(type_of(c)) || type_of(c) == TYPE_REFINEMENT || type_of(c) == TYPE_SET_WORD) &&
        cells::same_symbol(word::symbol(c), word::symbol(word)))
      return static_cast<int32_t>(i);
  }
  return -1;
}

// Edits the spec in place and answers the list of collected words. For spec `[a /extern n /local
// t]` and body `[a: 1 n: 2 m: 3]`, t is saved from the spec, the spec is cut to `[a]`, and only m
// is new in the body, so the list is `[t m]` and the spec ends as `[a /local t m]`.
Node collect_locals(Cell* spec, const Cell& body_in) {
  collector::Rooted body(body_in);
  collector::Rooted list(cells::make_block(8));
  // Copied before the spec is cut, so that the words after `/extern` stay known and are not turned
  // into locals.
  collector::Rooted known(cells::copy_from_head(spec));
  int32_t extern_at = find_refinement(*spec, words::refinements.extern_);
  bool has_extern = extern_at >= 0;
  if (has_extern) {
    uint32_t k = static_cast<uint32_t>(extern_at) + 1;
    while (k < cells::tail_of(*spec) && type_of(cells::get(*spec, k)) == TYPE_WORD) ++k;
    if (k < cells::tail_of(*spec) && is_refinement(cells::get(*spec, k), words::refinements.local)) {
      for (++k; k < cells::tail_of(*spec) && type_of(cells::get(*spec, k)) == TYPE_WORD; ++k)
        cells::append(list.get(), cells::get(*spec, k));
    }
    // Drops `/extern` and everything after it; the tail is in bytes, hence the multiplication.
    // Locals written after it must already be in the list by now.
    series::buffer(*spec)->tail = static_cast<uint32_t>(extern_at) * sizeof(Cell);
  }
  check_spec_words(known.get(), has_extern);
  if (type_of(*body) == TYPE_BLOCK) collect_set_words(body.get(), known.get(), list.get());
  if (cells::tail_of(*list) > 0) {
    if (interp::count_locals(series::node(*spec), cells::head_of(*spec), true) < 0) cells::append(spec, *words::refinements.local);
    for (uint32_t i = 0; i < cells::tail_of(*list); ++i) {
      Cell w = cells::get(*list, i);
      // A body that sets `local:` puts that name in the list, but the `/local` refinement already
      // provides its slot, and a second one would be a duplicate.
      if (cells::same_symbol(word::symbol(w), word::symbol(*words::word_cells.local))) continue;
      cells::append(spec, w);
    }
  }
  return series::node(*list);
}

// --- making functions ----------------------------------------------------------------------------------

Node create(const Cell& spec_in, const Cell& body_in, Node context, int32_t native_entry, Node object_context,
            uint32_t flags) {
  // With `no_node` as context, one is built from the spec and the body is bound to it. A given
  // context is used as it is, and the body is not bound here.
  ++made::counts.functions;
  // Pushed first so that it lies below the working cells: resetting the stack top to just above it
  // at the end drops them all and leaves only the finished function for the caller.
  Cell* result = stack::push(cell::unset());
  Cell* spec = stack::push(spec_in);
  *spec = cells::copy_from_head(spec);
  Cell* body = stack::push(body_in);
  bool has_body = any_block_type(type_of(*body));
  if (has_body)
    actions::copy_direct(body, body, {.deep = true});  // copy/deep: the function owns its body
  else
    *body = cell::none();
  // The context travels as an object! cell so that the collector marks it while the function is built.
  Cell* ctx = stack::push(object::make_value(TYPE_OBJECT, context));
  if (context == no_node) {
    Node made = context::make_from_spec(*spec, true, false, context::kind_function);
    object::set_context(*ctx, made);
  }
  Cell* more = stack::push(series::make_value(TYPE_BLOCK, memory::alloc_unset_cells(more_count)));
  if (context == no_node && has_body) context::bind_block(body, object::context(*ctx), false);
  memory::Buffer* m = series::buffer(*more);
  // Marks all the slots as used, so that they can be filled by index and lie within the range
  // `more_cell` accepts.
  m->tail = more_count * sizeof(Cell);
  m->head_cell()[more_body] = *body;
  if (native_entry) m->head_cell()[more_entry] = cell::integer(native_entry);
  if (object_context != no_node) m->head_cell()[more_object] = cell::integer(static_cast<int32_t>(object_context));
  *result = callable::make_context_value(TYPE_FUNCTION | flags, object::context(*ctx), series::node(*spec), series::node(*more));
  *context::owner_cell(object::context(*ctx)) = *result;
  // Needs the finished cell, so it comes after the spec, context and extra block have been joined.
  interp::args_cache(*result);
  stack::top = result + 1;
  return callable::context(*result);
}

// Expects a block that starts with a spec block and a body block; further cells are ignored. Both
// parts are rooted because validation and creation allocate.
Cell* make(Cell* proto, Cell* spec, uint32_t) {
  if (type_of(*spec) != TYPE_BLOCK) raise_spec_error(*spec);
  uint32_t head = cells::head_of(*spec);
  if (cells::tail_of(*spec) - head < 2 || type_at(*spec, head) != TYPE_BLOCK || type_at(*spec, head + 1) != TYPE_BLOCK)
    raise_spec_error(*spec);
  collector::Rooted fn_spec(cells::get(*spec, head));
  collector::Rooted body(cells::get(*spec, head + 1));
  // Runs before `create`, so a bad spec raises before anything is built or counted.
  uint32_t flags = validate_spec(*fn_spec);
  // The returned context node is not needed here: the function cell itself is taken from the top
  // of the stack, then popped.
  create(*fn_spec, *body, no_node, 0, no_node, flags);
  *proto = stack::top[-1];
  stack::pop(1);
  return proto;
}

// --- actions -----------------------------------------------------------------------------------------

Cell* reflect(Cell* value, Symbol field) {
  // The spec and body answers refer to the function's own blocks, not to copies, so a change made
  // through them reaches the function. An unknown field raises.
  Symbol f = symbol::resolve(field);
  if (f == symbol::resolve(words::symbols.spec)) {
    *value = series::make_value(TYPE_BLOCK, callable::spec(*value));
    return value;
  }
  if (f == symbol::resolve(words::symbols.body)) {
    *value = more_cell(*value, more_body);
    return value;
  }
  if (f == symbol::resolve(words::symbols.words)) {
    Node ctx = callable::context(*value);
    Cell* keep = stack::push(object::make_value(TYPE_OBJECT, ctx));
    uint32_t count = context::word_count(ctx);
    Cell* list = stack::push(cells::make_block(count));
    for (uint32_t i = 0; i < count; ++i) {
      // Works on a copy of the context's word, so that setting its binding leaves the context's
      // own word list untouched.
      Cell w = *context::word_at(object::context(*keep), i);
      word::set_context(w, object::context(*keep));
      word::set_index(w, static_cast<int32_t>(i));
      cells::append(list, w);
    }
    *value = *list;
    stack::pop(2);
    return value;
  }
  fire(err::internal_not_done);
}

int32_t form(Cell*, Cell* buffer, Cell*, int32_t limit) { return append_text(buffer, "?function?", limit); }

// The remaining limit is threaded through each step, every part starting from what the one before
// left. A function without a body block, for which `create` stored none, ends in " none".
int32_t mold(Cell* value, Cell* buffer, bool, bool all, bool flat, Cell* part, int32_t limit, int32_t indent) {
  limit = append_text(buffer, "func ", limit);
  collector::Rooted spec(series::make_value(TYPE_BLOCK, callable::spec(*value)));
  collector::Rooted body(more_cell(*value, more_body));
  limit = actions::mold_direct(spec.get(), buffer, false, all, flat, part != nullptr, limit, indent);
  if (type_of(*body) == TYPE_NONE) return append_text(buffer, " none", limit);
  return actions::mold_direct(body.get(), buffer, false, all, flat, part != nullptr, limit, indent);
}

// Functions compare by identity: copies of one function cell share the extra block and give 0,
// while two functions made from the same source differ. The order follows node numbers and says
// nothing about content. -2 means not comparable, for another type or an unsupported operation.
int32_t compare(Cell* value1, Cell* value2, int32_t op) {
  if (type_of(*value2) != type_of(*value1)) return -2;
  switch (op) {
    case 0: case 1: case 2: case 7: case 8: case 9: case 12:
            return callable::more(*value1) < callable::more(*value2)   ? -1
             : callable::more(*value1) > callable::more(*value2) ? 1
                                                                 : 0;
    default:
      return -2;
  }
}

namespace {

// Runs the function in a frame named <compare-callback>: its two arguments, then false for its first
// refinement and none for every further slot of its context (refinements not given and locals).
Cell call_with_two(const Cell& function, const Cell& arg1, const Cell& arg2) {
  Cell* saved_top = stack::top;
  Cell* fn = stack::push(function);
  Cell first = arg1, second = arg2;
  Cell* name = words::word_cells.compare_callback;
  stack::mark_func(name, callable::context(*fn));
  stack::push(first);
  stack::push(second);
  // Two slots are already filled by the arguments, so a function whose context has four words gets
  // two more values here. The frame must hold one value per word.
  interp::push_unused_refinement(static_cast<int32_t>(context::word_count(callable::context(*fn))) - 2);
  interp::eval_function(*fn, context::global(), name, interp::callback_sort);
  stack::unwind_func();
  // The result lies on top of the stack, so it is copied out before the top is put back.
  Cell result = stack::top[-1];
  stack::top = saved_top;
  return result;
}


// Spec cells that take a value in the function's frame: arguments, refinements and their arguments, locals.
int32_t frame_values(Node spec) {
  // Counts only the top level of the spec: `[a [integer!] b "doc" /x c]` gives 4, since type
  // blocks, strings and `return:` take no slot. The comparator call below subtracts its two
  // arguments from this.
  memory::Buffer* b = memory::buffer_of(spec);
  int32_t n = 0;
  for (uint32_t i = 0, cells = b->used() / sizeof(Cell); i < cells; ++i) {
    uint32_t t = type_of(b->head_cell()[i]);
    if (t == TYPE_WORD || t == TYPE_LIT_WORD || t == TYPE_GET_WORD || t == TYPE_REFINEMENT) ++n;
  }
  return n;
}

// Calls a string sort's comparator function with two arguments in a frame named <compare-callback>; further refinements
// and locals are given unused. Answers the function's result.
Cell call_string_comparator(Cell* function, Cell* a, Cell* b) {
  // Checked before anything is pushed or marked, as the spec and context read below exist only for
  // a script function.
  if (type_of(*function) != TYPE_FUNCTION) fire(err::internal_not_done);
  Cell* saved_top = stack::top;
  const Cell* name = words::word_cells.compare_callback;
  stack::mark_func(name, callable::context(*function));
  stack::push(*a);
  stack::push(*b);
  interp::push_unused_refinement(frame_values(callable::spec(*function)) - 2);
  interp::eval_function(*function, callable::context(*function), name, interp::callback_sort);
  stack::unwind_func();
  Cell result = stack::top[-1];
  stack::top = saved_top;
  return result;
}

}  // namespace

// Must run before a sort uses a function as comparator, because the series code reaches these
// calls only through the two hooks set at the end. Actions not named here stay empty in the row.
void init() {
  ActionRow row{};
  row.make = make;
  row.reflect = reflect;
  row.form = form;
  row.mold = mold;
  row.compare = compare;
  datatype::register_type(TYPE_FUNCTION, TYPE_CONTEXT, "function!", row);
  seams::interpreter_call2 = call_with_two;
  string::detail::call_function2 = call_string_comparator;
}

}  // namespace kiv::function
