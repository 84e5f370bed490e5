#include "library/predicates.h"

#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "core/context.h"
#include "core/typeset.h"
#include "core/word.h"
#include "eval/routine.h"
#include "library/routines.h"

namespace kiv::library {

namespace {

using routine::Value;

// One routine code per datatype id: the id is a template argument so that each code is a plain function
// that compares the argument's type with one constant.
template <uint32_t Id>
Value is_type(const Value* p, uint32_t) {
  return Value{.integer = type_of(*p[0].cell) == Id ? 1 : 0};
}

// In definition order; the type predicates stage gives their specs.
const RoutineRow datatype_predicates[] = {
    {"bitset?", nullptr, is_type<TYPE_BITSET>, routine::return_logic},
    {"binary?", nullptr, is_type<TYPE_BINARY>, routine::return_logic},
    {"block?", nullptr, is_type<TYPE_BLOCK>, routine::return_logic},
    {"char?", nullptr, is_type<TYPE_CHAR>, routine::return_logic},
    {"email?", nullptr, is_type<TYPE_EMAIL>, routine::return_logic},
    {"file?", nullptr, is_type<TYPE_FILE>, routine::return_logic},
    {"float?", nullptr, is_type<TYPE_FLOAT>, routine::return_logic},
    {"get-path?", nullptr, is_type<TYPE_GET_PATH>, routine::return_logic},
    {"get-word?", nullptr, is_type<TYPE_GET_WORD>, routine::return_logic},
    {"hash?", nullptr, is_type<TYPE_HASH>, routine::return_logic},
    {"integer?", nullptr, is_type<TYPE_INTEGER>, routine::return_logic},
    {"issue?", nullptr, is_type<TYPE_ISSUE>, routine::return_logic},
    {"lit-path?", nullptr, is_type<TYPE_LIT_PATH>, routine::return_logic},
    {"lit-word?", nullptr, is_type<TYPE_LIT_WORD>, routine::return_logic},
    {"logic?", nullptr, is_type<TYPE_LOGIC>, routine::return_logic},
    {"map?", nullptr, is_type<TYPE_MAP>, routine::return_logic},
    {"none?", nullptr, is_type<TYPE_NONE>, routine::return_logic},
    {"pair?", nullptr, is_type<TYPE_PAIR>, routine::return_logic},
    {"paren?", nullptr, is_type<TYPE_PAREN>, routine::return_logic},
    {"path?", nullptr, is_type<TYPE_PATH>, routine::return_logic},
    {"percent?", nullptr, is_type<TYPE_PERCENT>, routine::return_logic},
    {"refinement?", nullptr, is_type<TYPE_REFINEMENT>, routine::return_logic},
    {"set-path?", nullptr, is_type<TYPE_SET_PATH>, routine::return_logic},
    {"set-word?", nullptr, is_type<TYPE_SET_WORD>, routine::return_logic},
    {"string?", nullptr, is_type<TYPE_STRING>, routine::return_logic},
    {"tag?", nullptr, is_type<TYPE_TAG>, routine::return_logic},
    {"time?", nullptr, is_type<TYPE_TIME>, routine::return_logic},
    {"typeset?", nullptr, is_type<TYPE_TYPESET>, routine::return_logic},
    {"tuple?", nullptr, is_type<TYPE_TUPLE>, routine::return_logic},
    {"unset?", nullptr, is_type<TYPE_UNSET>, routine::return_logic},
    {"url?", nullptr, is_type<TYPE_URL>, routine::return_logic},
    {"word?", nullptr, is_type<TYPE_WORD>, routine::return_logic},
    {"image?", nullptr, is_type<TYPE_IMAGE>, routine::return_logic},
    {"date?", nullptr, is_type<TYPE_DATE>, routine::return_logic},
    {"money?", nullptr, is_type<TYPE_MONEY>, routine::return_logic},
    {"ref?", nullptr, is_type<TYPE_REF>, routine::return_logic},
    {"point2D?", nullptr, is_type<TYPE_POINT2D>, routine::return_logic},
    {"point3D?", nullptr, is_type<TYPE_POINT3D>, routine::return_logic},
    {"handle?", nullptr, is_type<TYPE_HANDLE>, routine::return_logic},
    {"error?", nullptr, is_type<TYPE_ERROR>, routine::return_logic},
    {"action?", nullptr, is_type<TYPE_ACTION>, routine::return_logic},
    {"native?", nullptr, is_type<TYPE_NATIVE>, routine::return_logic},
    {"datatype?", nullptr, is_type<TYPE_DATATYPE>, routine::return_logic},
    {"function?", nullptr, is_type<TYPE_FUNCTION>, routine::return_logic},
    {"object?", nullptr, is_type<TYPE_OBJECT>, routine::return_logic},
    {"op?", nullptr, is_type<TYPE_OP>, routine::return_logic},
    {"routine?", nullptr, is_type<TYPE_ROUTINE>, routine::return_logic},
    {"vector?", nullptr, is_type<TYPE_VECTOR>, routine::return_logic},
};

// The global typeset words, in definition order. Their value is read at each call: a script may rebind
// them, and a word that no longer holds a typeset makes its predicate answer false.
constexpr const char* typeset_words[] = {
    "any-list!", "any-block!", "any-function!", "any-object!", "any-path!", "any-string!", "any-word!",
    "series!",   "number!",    "immediate!",    "scalar!",     "all-word!",  "any-point!", "planar!",
};
constexpr size_t typeset_count = sizeof typeset_words / sizeof typeset_words[0];

// The slot of each typeset word in the global context, found once at start-up.
struct GlobalSlot {
  Node context;
  uint32_t index;
};
GlobalSlot typeset_slots[typeset_count];

template <size_t N>
Value in_typeset(const Value* p, uint32_t) {
  const Cell* held = context::value_at(typeset_slots[N].context, typeset_slots[N].index);
  bool member = type_of(*held) == TYPE_TYPESET && typeset::has(*held, type_of(*p[0].cell));
  return Value{.integer = member ? 1 : 0};
}

template <size_t... N>
constexpr std::array<routine::Code, sizeof...(N)> typeset_codes_of(std::index_sequence<N...>) {
  return {in_typeset<N>...};
}
constexpr auto typeset_codes = typeset_codes_of(std::make_index_sequence<typeset_count>{});

// "any-list!" tests with the predicate "any-list?".
std::string predicate_of(const char* typeset_word) {
  return std::string(typeset_word, std::strlen(typeset_word) - 1) + "?";
}

}  // namespace

void register_type_predicates() {
  register_routines(datatype_predicates);
  // The rows must outlive start-up's stages: the names are kept here.
  static std::string names[typeset_count];
  static RoutineRow rows[typeset_count];
  for (size_t i = 0; i < typeset_count; ++i) {
    Cell w = *word::load(typeset_words[i]);
    typeset_slots[i] = {word::context(w), static_cast<uint32_t>(word::index(w))};
    names[i] = predicate_of(typeset_words[i]);
    rows[i] = {names[i].c_str(), nullptr, typeset_codes[i], routine::return_logic};
  }
  register_routines(rows);
}

}  // namespace kiv::library
