#include "eval/system_object.h"

#include "core/cell_access.h"
#include "core/context.h"
#include "core/symbol.h"
#include "core/word.h"
#include "datatypes/scalar/integer.h"

namespace kiv::system_object {

namespace {

// The field of an object named by `name`, or none; words match without regard to case, as paths do.
Cell field_of(const Cell& object, const char* name) {
  if (type_of(object) != TYPE_OBJECT) return cell::none();
  Node ctx = object::context(object);
  int32_t at = context::find_word(ctx, symbol::make(name), true);
  return at < 0 ? cell::none() : *context::value_at(ctx, static_cast<uint32_t>(at));
}

}  // namespace

Cell field(std::initializer_list<const char*> names) {
  Cell* root = context::global_slot(symbol::make("system"));
  Cell at = root ? *root : cell::none();
  for (const char* name : names) at = field_of(at, name);
  return at;
}

int32_t integer_field(std::initializer_list<const char*> names, int32_t otherwise) {
  Cell value = field(names);
  return type_of(value) == TYPE_INTEGER ? integer::value(value) : otherwise;
}

}  // namespace kiv::system_object
