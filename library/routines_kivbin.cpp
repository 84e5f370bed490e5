// The code of the KIVBIN codec's routines: between values and images through io/kivbin, reading a file or url
// payload first.

#include "library/routines_kivbin.h"

#include <vector>

#include "core/cells.h"
#include "core/collector.h"
#include "core/error.h"
#include "core/stack.h"
#include "datatypes/series/binary.h"
#include "datatypes/series/file.h"
#include "datatypes/series/url.h"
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
  kivbin::decode(image.data(), image.size(), result.get());
  stack::set_last_result(cells::tail_of(*result) == 1 ? cells::get(*result, 0) : *result);
  return Value{};
}

constexpr RoutineRow rows[] = {
    {"kivbin-encode*", nullptr, encode_value, routine::return_code},
    {"kivbin-decode", nullptr, decode_payload, routine::return_code},
};

}  // namespace

void register_kivbin_routines() { register_routines(rows); }

std::span<const RoutineRow> kivbin_routines() { return rows; }

}  // namespace kiv::library
