#include "library/routines.h"

#include <cstring>

#include "core/collector.h"
#include "core/stack.h"
#include "core/word.h"
#include "eval/natives.h"
#include "eval/routine.h"
#include "library/loader.h"

namespace kiv::library {

namespace {

using routine::Value;

Value shift_right(const Value* p, uint32_t) { return Value{.integer = natives::shift_bits(p[0].integer, p[1].integer, false, false)}; }
Value shift_left(const Value* p, uint32_t) { return Value{.integer = natives::shift_bits(p[0].integer, p[1].integer, true, false)}; }
Value shift_logical(const Value* p, uint32_t) { return Value{.integer = natives::shift_bits(p[0].integer, p[1].integer, false, true)}; }

struct SystemRoutine {
  const char* word;
  const char* spec;
  routine::Code code;
  routine::ReturnType result;
};

constexpr SystemRoutine system_routines[] = {
    {"shift-right", "\"Shift bits to the right\" data [integer!] bits [integer!]", shift_right, routine::return_integer},
    {"shift-left", "\"Shift bits to the left\" data [integer!] bits [integer!]", shift_left, routine::return_integer},
    {"shift-logical", "\"Shift bits to the right (unsigned)\" data [integer!] bits [integer!]", shift_logical,
     routine::return_integer},
};

}  // namespace

void make_system_routines() {
  for (const SystemRoutine& r : system_routines) {
    int32_t index = routine::register_code(r.word, r.code);
    Cell* made = stack::top;
    {
      collector::Rooted spec;
      load_text(spec.get(), r.spec, std::strlen(r.spec));
      routine::create(*spec, cell::none(), index, r.result, false);
    }
    Cell w = *word::load(r.word);
    word::set(&w, *made);
    stack::top = made;
  }
}

}  // namespace kiv::library
