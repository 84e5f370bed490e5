// The code of the KIVBIN codec's routines: between values and images through io/kivbin, reading a file or url
// payload first.

#include "library/routines_kivbin.h"

#include <vector>

#include "core/cell_access.h"
#include "core/cells.h"
#include "core/collector.h"
#include "core/context.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/stack.h"
#include "datatypes/series/binary.h"
#include "datatypes/series/file.h"
#include "datatypes/series/url.h"
#include "eval/callable.h"
#include "eval/error.h"
#include "eval/function.h"
#include "eval/interpreter.h"
#include "eval/object.h"
#include "io/kivbin.h"

namespace kiv::library {

namespace {

using routine::Value;

// Images this short cannot hold a header and one record.
constexpr uint32_t shortest_image = 11;

Value encode_value(const Value* p, uint32_t) {
  const std::vector<uint8_t> image = kivbin::encode(*p[0].cell, p[1].integer != 0);
  Cell* made = binary::load(image.data(), static_cast<uint32_t>(image.size()));
  stack::set_last_result(*made);
  return Value{};
}

// The payload's bytes, copied out of any series so that decoding may allocate while it reads them.
std::vector<uint8_t> payload_bytes(Cell* payload) {
  Cell* top = stack::top;
  Cell* bytes = payload;
  switch (type_of(*payload)) {
    case TYPE_BINARY: break;
    case TYPE_FILE: bytes = file::read(payload, nullptr, nullptr, true, false, false, nullptr); break;
    case TYPE_URL: bytes = url::read(payload, nullptr, nullptr, true, false, false, nullptr); break;
    default: fire(err::script_invalid_data, {*payload});
  }
  if (type_of(*bytes) != TYPE_BINARY || binary::length(*bytes) < shortest_image)
    fire(err::script_invalid_data, {*bytes});
  const uint8_t* head = binary::ks_head(*bytes);
  std::vector<uint8_t> copy(head, head + binary::length(*bytes));
  stack::top = top;
  return copy;
}

Value decode_payload(const Value* p, uint32_t) {
  const std::vector<uint8_t> image = payload_bytes(p[0].cell);
  collector::Rooted result(cells::make_block(1));
  kivbin::codec_q = true;  // a script's image never assigns words
  kivbin::decode(image.data(), image.size(), result.get());
  stack::set_last_result(cells::tail_of(*result) == 1 ? cells::get(*result, 0) : *result);
  return Value{};
}

// --- what the decoder needs from the evaluator -----------------------------------------------------------

uint32_t finish_function(const Cell& function) {
  collector::Rooted spec(series::make_value(TYPE_BLOCK, callable::spec(function)));
  const uint32_t flags = function::validate_spec(*spec);
  interp::args_cache(function);
  return flags;
}

// The catalogue's categories are its fields; a category's ids follow its code and type fields.
bool known_error_code(uint32_t code) {
  const Node catalog = object::context(error::catalog());
  if (code / 100 >= context::word_count(catalog)) return false;
  const Cell category = *context::value_at(catalog, code / 100);
  return type_of(category) == TYPE_OBJECT && code % 100 + 2 < context::word_count(object::context(category));
}

bool make_error(Cell* result, uint32_t code) {
  if (code > 0x7FFFFFFF || !known_error_code(code)) return false;
  *result = datatype::make_value(TYPE_ERROR);
  collector::Rooted spec(cell::integer(static_cast<int32_t>(code)));
  Cell* top = stack::top;
  *result = *error::make(result, spec.get(), TYPE_ERROR);
  stack::top = top;
  return true;
}

void install_decoder_hooks() {
  kivbin::Hooks& h = kivbin::hooks();
  h.finish_function = finish_function;
  h.make_error = make_error;
  h.make_op = callable::make_op;
  h.attach_hooks = object::attach_hooks;
}

constexpr RoutineRow rows[] = {
    {"kivbin-encode*", nullptr, encode_value, routine::return_code},
    {"kivbin-decode", nullptr, decode_payload, routine::return_code},
};

}  // namespace

void register_kivbin_routines() {
  install_decoder_hooks();
  register_routines(rows);
}

std::span<const RoutineRow> kivbin_routines() { return rows; }

}  // namespace kiv::library
