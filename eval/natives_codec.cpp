// Codec natives: enbase and debase (base 2, 16, 58, 64), enhex and dehex (percent escapes) and
// to-local-file.

#include <vector>

#include "core/cell_access.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/utf8.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/series/base_codecs.h"
#include "datatypes/series/binary.h"
#include "datatypes/series/file.h"
#include "datatypes/series/string.h"
#include "datatypes/series/url.h"
#include "eval/natives.h"

namespace kiv::natives {

namespace {

// The base of /base (64 when absent); an unsupported one raises script invalid-arg with the base value.
int32_t base_argument(const int32_t* refinements) {
  // A negative value means /base was not given; otherwise it is the cell index of its argument.
  if (refinements[0] < 0) return 64;
  Cell* value = stack::arguments() + refinements[0];
  auto base = integer::value(*value);
  if (base != 2 && base != 16 && base != 58 && base != 64) fire(err::script_invalid_arg, {*value});
  return base;
}

// Output size of enbase for n bytes; every step is checked against 32 bits (script too-long).
uint32_t encoded_size(int32_t base, uint32_t n) {
  // An upper bound, not the exact length: enbase_native sets the real tail afterwards. Summed in
  // 64 bits so that a large n cannot wrap before the test. For n = 100 in base 64: 33 * 4 + 4 / 3
  // + 3 * 2 + 5 = 132 + 1 + 6 + 5 = 144.
  uint64_t size;
  switch (base) {
    case 64: size = static_cast<uint64_t>(n / 3) * 4 + (static_cast<uint64_t>(n % 3) * 4) / 3 + static_cast<uint64_t>(n / 32) * 2 + 5; break;
    case 58: size = static_cast<uint64_t>(n) * 2; break;
    case 16: size = static_cast<uint64_t>(n) * 2 + n / 32 + 32; break;
    default: size = static_cast<uint64_t>(n) * 8 + static_cast<uint64_t>(n / 8) * 2 + 4; break;
  }
  if (size > 0xFFFFFFFFu) fire(err::script_too_long);
  return static_cast<uint32_t>(size);
}

// The UTF-8 form of a string from its head.
std::vector<uint8_t> utf8_bytes(Cell* text) {
  const uint8_t* p = string::head_pointer(text);
  memory::Buffer* b = string::buffer(*text);
  uint32_t unit = b->unit();
  const uint8_t* end = b->tail_ptr();
  // Sized by a first pass over the same characters; the loop below writes through a bare pointer
  // with no bounds test, so both passes must agree on each character's length.
  std::vector<uint8_t> out(utf8::size_of(p, end, static_cast<int>(unit)));
  uint8_t* to = out.data();
  for (; p < end; p += unit) to += utf8::encode_char(string::get_char(p, unit), to);
  return out;
}

// Copies the result over argument 0, the native's result slot, before the stack is cut back, since
// the result often lies in a cell pushed above the arguments.
void finish(const Cell& result) {
  *stack::arguments() = result;
  stack::keep();
}

void enbase_native(bool, const int32_t* refinements) {
  int32_t base = base_argument(refinements);
  Cell* value = stack::arguments();
  std::vector<uint8_t> text;
  bool is_binary = type_of(*value) == TYPE_BINARY;
  // Text is encoded from a UTF-8 copy held outside the heap, so unlike a binary's bytes it cannot
  // move when the output is allocated.
  if (!is_binary) text = utf8_bytes(value);
  uint32_t n = is_binary ? binary::length(*value) : static_cast<uint32_t>(text.size());
  Cell* out = stack::push(string::make(encoded_size(base, n), 1));
  // Read after the allocation, which may have moved the binary.
  const uint8_t* source = is_binary ? binary::ks_head(*value) : text.data();
  memory::Buffer* b = string::buffer(*out);
  uint8_t* start = b->data();
  uint8_t* end = base == 64   ? binary::encode_64(start, source, n)
                 : base == 58 ? binary::encode_58(start, source, n)
                 : base == 16 ? binary::encode_16(start, source, n)
                              : binary::encode_2(start, source, n);
  // The encoder answers the end of what it wrote; the tail is cut to that, as the buffer was made
  // larger than needed.
  b->tail = static_cast<uint32_t>(end - start);
  finish(*out);
}

void debase_native(bool, const int32_t* refinements) {
  int32_t base = base_argument(refinements);
  Node node = binary::decode(base, *stack::arguments());
  // Input that does not decode in this base gives none rather than an error.
  finish(node != no_node ? series::make_value(TYPE_BINARY, node) : cell::none());
}

void enhex_native(bool, const int32_t*) {
  Cell* value = stack::arguments();
  Cell* out = stack::push(string::make(string::length(*value) + 1, 1));
  // A string! keeps only the unreserved characters unescaped; other types use the URL set.
  url::encode(*value, out, type_of(*value) == TYPE_STRING ? url::unreserved_set : url::url_set);
  finish(*out);
}

void dehex_native(bool, const int32_t*) {
  Cell* value = stack::arguments();
  Cell* out = stack::push(string::make(string::length(*value) + 1, 1));
  url::decode(*value, out);
  finish(*out);
}

void to_local_file_native(bool, const int32_t* refinements) {
  Cell* path = stack::arguments();
  Cell* out = stack::push(string::make(string::length(*path) + 1, 1));
  // The flag passed on tells whether the native's only refinement read here was given.
  file::convert_to_local(*path, out, refinements[0] >= 0);
  finish(*out);
}

}  // namespace

// Called from natives::init before it fills the empty rows, so these entries are kept.
void init_codec_natives() {
  set_entry(enbase, enbase_native);
  set_entry(debase, debase_native);
  set_entry(enhex, enhex_native);
  set_entry(dehex, dehex_native);
  set_entry(to_local_file, to_local_file_native);
}

}  // namespace kiv::natives
