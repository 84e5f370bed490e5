// Word natives: get, set, unset, value?.
#include "core/context.h"
#include "core/cell_access.h"
#include "core/error.h"
#include "core/logic.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/word.h"
#include "core/words.h"
#include "eval/interpreter.h"
#include "eval/natives.h"
#include "eval/object.h"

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

}  // namespace

void init_word_natives() {
  set_entry(natives::get, get_native);
  set_entry(natives::set, set_native);
  set_entry(natives::unset, unset_native);
  set_entry(natives::value_q, value_q_native);
  set_entry(natives::construct, construct_native);
}

}  // namespace kiv::natives
