// The JSON codec's routines. The string unescaping: read the code points after the head, decode the escapes,
// then write the result back over the same string (it only shrinks; append_char widens the buffer when a code
// point needs it).

#include "library/routines_json.h"

#include <optional>
#include <string>

#include "core/cell_access.h"
#include "core/error.h"
#include "core/stack.h"
#include "core/text_buffer.h"
#include "datatypes/series/string.h"
#include "library/json_decode.h"
#include "library/json_encode.h"
#include "library/json_text.h"
#include "library/routines.h"

namespace kiv::library {

namespace {

using routine::Value;

Value unescape(const Value* p, uint32_t) {
  Cell* str = p[0].cell;
  const uint32_t head = series::head_index(*str);
  const uint32_t total = text_buffer::total_length(*str);
  std::u32string in;
  in.reserve(total > head ? total - head : 0);
  for (uint32_t i = head; i < total; ++i) in.push_back(text_buffer::char_at(*str, i));
  std::optional<std::u32string> out = json::unescaped(in);
  if (!out) fire(err::script_invalid_data, {*str});
  (void)string::truncate_to(text_buffer::buffer(*str), head);
  for (uint32_t cp : *out) text_buffer::append_char(str, cp);
  stack::set_last_result(*str);
  return Value{};
}

// Arguments: the text, the block of the decoder's field words, its names map.
Value decode(const Value* p, uint32_t) {
  Value v;
  v.integer = json::decode(*p[0].cell, *p[1].cell, p[2].cell) ? 1 : 0;
  return v;
}

// Arguments: the output string, the value, the indent (string or none), ascii (logic or none).
Value encode(const Value* p, uint32_t) {
  const Cell* indent = type_of(*p[2].cell) == TYPE_STRING ? p[2].cell : nullptr;
  bool ascii = type_of(*p[3].cell) == TYPE_LOGIC && p[3].cell->data1;
  Value v;
  v.integer = json::encode(p[0].cell, *p[1].cell, indent, ascii) ? 1 : 0;
  return v;
}

constexpr RoutineRow rows[] = {
    {"json-unescape", nullptr, unescape, routine::return_code},
    {"json-decode", nullptr, decode, routine::return_logic},
    {"json-encode", nullptr, encode, routine::return_logic},
};

}  // namespace

void register_json_routines() { register_routines(rows); }

}  // namespace kiv::library
