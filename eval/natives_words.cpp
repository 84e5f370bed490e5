// Word and context natives: get, set, unset, value?, bind, in, context?, construct, extend.
#include "core/context.h"
#include "core/datatype.h"
#include "core/cell_access.h"
#include "core/error.h"
#include "core/logic.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/word.h"
#include "core/words.h"
#include "datatypes/series/block.h"
#include "datatypes/series/map.h"
#include "eval/interpreter.h"
#include "eval/natives.h"
#include "eval/object.h"
#include "eval/error.h"

namespace kiv::natives {

namespace {


Cell* arg(int32_t i) { return stack::arguments() + i; }

bool list_value(uint32_t t) { return t == TYPE_BLOCK || t == TYPE_PAREN || any_path_type(t) || t == TYPE_HASH || t == TYPE_MAP; }

void get_native(bool, const int32_t* r) {
  Cell target = *arg(0);
  bool any = r[0] >= 0;
  uint32_t t = type_of(target);
  if (any_path_type(t)) {
    Cell path = target;
    path.header = (path.header & ~header_type_mask) | TYPE_PATH;
    Cell* held = stack::push(path);
    interp::eval_path(*held, nullptr, 0, 0, {.access = interp::PathAccess::get, .case_sensitive = r[1] >= 0});
    stack::keep();
    return;
  }
  if (t == TYPE_OBJECT) {
    object::reflect(arg(0), words::symbols.values);
    stack::set_last_result(*arg(0));
    return;
  }
  Cell value = *word::get_slot(&target);
  if (type_of(value) == TYPE_UNSET && !any) fire(err::script_no_value, {target});
  stack::set_last_result(value);
}

// Sets the words of a block from one value: element by element when the value is a list.
void set_words(const Cell& words, const Cell& value, bool any, bool only, bool some) {
  memory::Buffer* b = series::buffer(words);
  uint32_t n = b->used() / sizeof(Cell) - series::head_index(words);
  bool list = list_value(type_of(value)) && !only;
  for (uint32_t pass = 0; pass < 2; ++pass) {
    for (uint32_t i = 0; i < n; ++i) {
      Cell w = series::buffer(words)->head_cell()[series::head_index(words) + i];
      uint32_t t = type_of(w);
      if (t != TYPE_WORD && t != TYPE_SET_WORD && t != TYPE_GET_WORD && t != TYPE_LIT_WORD)
        fire(err::script_invalid_arg, {w});
      Cell v = value;
      if (list) {
        memory::Buffer* vb = series::buffer(value);
        uint32_t at = series::head_index(value) + i;
        v = at < vb->used() / sizeof(Cell) ? vb->head_cell()[at] : cell::none();
      }
      if (pass == 0) {
        if (list && !any && type_of(v) == TYPE_UNSET) fire(err::script_need_value, {w});
        continue;
      }
      if (some && type_of(v) == TYPE_NONE) continue;
      word::set(&w, v);
    }
  }
}

void set_native(bool, const int32_t* r) {
  Cell target = *arg(0);
  Cell value = *arg(1);
  bool any = r[0] >= 0;
  if (type_of(value) == TYPE_UNSET && !any) fire(err::script_need_value, {target});
  uint32_t t = type_of(target);
  if (word_kind_type(t)) {
    word::set(&target, value);
  } else if (any_path_type(t)) {
    Cell path = target;
    path.header = (path.header & ~header_type_mask) | TYPE_SET_PATH;
    stack::set_last(value);
    Cell* held = stack::push(path);
    interp::eval_path(*held, nullptr, 0, 0,
                      {.access = interp::PathAccess::set, .delivery = interp::Delivery::push, .case_sensitive = r[1] >= 0});
  } else if (t == TYPE_BLOCK) {
    set_words(target, value, any, r[2] >= 0, r[3] >= 0);
  } else {
    object::set_many(arg(0), arg(1), any, r[2] >= 0, r[3] >= 0);
  }
  stack::set_last_result(value);
}

void unset_native(bool, const int32_t*) {
  Cell target = *arg(0);
  if (type_of(target) == TYPE_WORD) {
    word::set(&target, cell::unset());
  } else {
    memory::Buffer* b = series::buffer(target);
    for (uint32_t i = series::head_index(target); i < series::buffer(target)->used() / sizeof(Cell); ++i) {
      Cell w = series::buffer(target)->head_cell()[i];
      if (type_of(w) == TYPE_WORD) word::set(&w, cell::unset());
    }
    (void)b;
  }
  stack::set_last_result(cell::unset());
}

void value_q_native(bool, const int32_t*) {
  Cell v = *arg(0);
  uint32_t t = type_of(v);
  bool has = true;
  if (t == TYPE_WORD || t == TYPE_SET_WORD || t == TYPE_GET_WORD || t == TYPE_LIT_WORD) {
    has = word::context(v) != no_node && context::values_reference(word::context(v)) && word::index(v) >= 0 &&
          type_of(*word::get_slot(&v)) != TYPE_UNSET;
  } else {
    has = t != TYPE_UNSET;
  }
  logic::box(has);
}

// construct block /with object /only
void construct_native(bool, const int32_t* r) {
  Cell* proto = r[0] >= 0 ? arg(r[0]) : nullptr;
  object::construct(arg(0), proto, r[1] >= 0, arg(0));
  stack::set_last_result(*arg(0));
}

// The context a bind or in target names: a function's own, an object's (error! and port! alike), or the one
// a word is bound to; no_node when the value names none.
Node context_of_target(const Cell& target) {
  uint32_t t = type_of(target);
  if (object::layout_type(t)) return object::context(target);
  if (callable::layout_type(t) && callable::context_type(callable::source_type(target))) return callable::context(target);
  if (word_kind_type(t)) return word::context(target);
  return no_node;
}

// The innermost named call's word, for errors about its arguments.
Cell call_word() {
  stack::CallFrame* f = stack::get_call_frame();
  if (!f) return cell::none();
  return word::make_value(TYPE_WORD, f->word_context, f->symbol, -1);
}

[[noreturn]] void refuse_argument(int32_t index) {
  fire(err::script_expect_arg, {call_word(), datatype::make_value(type_of(*arg(index))), error::argument_word(static_cast<uint32_t>(index))});
}

// bind word context /copy
void bind_native(bool, const int32_t* r) {
  Node ctx = context_of_target(*arg(1));
  if (ctx == no_node) {
    if (word_kind_type(type_of(*arg(1)))) fire(err::script_not_defined, {*arg(1)});
    refuse_argument(1);
  }
  Cell* target = arg(0);
  if (type_of(*target) == TYPE_BLOCK) {
    if (r[0] >= 0) {
      Cell* copied = stack::push(*target);
      block::copy(target, copied, {.deep = true});
      *target = *copied;
      stack::pop(1);
    }
    context::bind_block(target, ctx, context::kind_of(ctx) == context::kind_object);
  } else {
    context::bind_word(ctx, target);
  }
  stack::set_last_result(*target);
}

// in object word: the word bound to the object's (or function's) context, none when the context lacks it.
void in_native(bool, const int32_t*) {
  Node ctx = context_of_target(*arg(0));
  if (ctx == no_node) refuse_argument(0);
  Cell word = *arg(1);
  if (type_of(word) == TYPE_REFINEMENT) cell::set_type(&word, TYPE_WORD);
  stack::set_last_result(context::bind_word(ctx, &word) >= 0 ? word : cell::none());
}

// The global context seen as an object: its owner cell holds that object once anything asked for it.
Cell global_object() {
  Node g = context::global();
  Cell* owner = context::owner_cell(g);
  if (type_of(*owner) != TYPE_OBJECT) *owner = object::make_value(TYPE_OBJECT, g);
  return *owner;
}

// context? word: the object or function that owns the word's context.
void context_q_native(bool, const int32_t*) {
  Node ctx = word::context(*arg(0));
  if (ctx == no_node) fire(err::script_not_defined, {*arg(0)});
  stack::set_last_result(ctx == context::global() ? global_object() : *context::owner_cell(ctx));
}

// extend obj spec /case: maps only; growing an object is not done.
void extend_native(bool, const int32_t* r) {
  if (type_of(*arg(0)) != TYPE_MAP) fire(err::internal_not_done);
  Cell* spec = arg(1);
  if (type_of(*spec) == TYPE_MAP) {
    Cell* pairs = stack::push(*spec);
    map::reflect(pairs, words::symbols.body);
    *spec = stack::top[-1];
  }
  map::extend(arg(0), spec, r[0] >= 0);
  stack::set_last_result(*arg(0));
}

}  // namespace

void init_word_natives() {
  set_entry(natives::get, get_native);
  set_entry(natives::set, set_native);
  set_entry(natives::unset, unset_native);
  set_entry(natives::value_q, value_q_native);
  set_entry(natives::construct, construct_native);
  set_entry(natives::bind, bind_native);
  set_entry(natives::in, in_native);
  set_entry(natives::context_q, context_q_native);
  set_entry(natives::extend, extend_native);
}

}  // namespace kiv::natives
