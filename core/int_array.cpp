/*
 * Stores, searches and edits packed values in a series buffer reached through a node. Each
 * operation looks the buffer up again from the node, because growth can replace it. Element
 * numbers are turned into byte offsets and held against the used length before anything is read or
 * moved. Shortening only pulls the tail back, so the room stays for later appends.
 */
#include "core/int_array.h"

#include <cstring>
#include <vector>

#include "core/error.h"
#include "core/memory.h"

namespace kiv::array {

using memory::Buffer;

namespace {

Buffer* buffer(Node a) { return memory::buffer_of(a); }

// Element sizes are powers of two: counts become bytes by a shift.
uint32_t shift_of(const Buffer* b) { return b->unit() == 4 ? 2 : b->unit() == 2 ? 1 : 0; }

// Going through memcpy lets p have any alignment.
uint32_t read32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void write32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

Node make(uint32_t count, uint32_t unit) {
  if (unit != 1 && unit != 2 && unit != 4) unit = 4;
  // The product is taken in 64 bits: 0x40000000 elements of 4 bytes would wrap to 0 in 32 bits and
  // pass the limit check.
  uint64_t bytes = static_cast<uint64_t>(count) * unit;
  if (bytes > 0xFFFFFFF0u) fire(err::internal_no_memory);
  Node a = memory::alloc_bytes(static_cast<uint32_t>(bytes));
  Buffer* b = buffer(a);
  b->flags = (b->flags & ~memory::flag_unit_mask) | unit;
  return a;
}

uint32_t length_q(Node a) {
  Buffer* b = buffer(a);
  return b->used() >> shift_of(b);
}

void clear(Node a) {
  Buffer* b = buffer(a);
  b->tail = b->offset;
}

void cut_at(Node a, uint32_t n) {
  Buffer* b = buffer(a);
  // Both n = 0 and n = 1 keep nothing; n = 3 with 4-byte elements keeps 2 << 2 = 8 bytes.
  uint32_t keep = n == 0 ? 0 : (n - 1) << shift_of(b);
  if (keep < b->used()) b->tail = b->offset + keep;
}

Node copy(Node a) { return memory::copy_series(buffer(a)); }

uint8_t* head(Node a) { return buffer(a)->head(); }

void append_byte(Node a, uint8_t byte) { *memory::alloc_tail_bytes(buffer(a), 1) = byte; }

void append_bytes(Node a, const uint8_t* bytes, uint32_t length) {
  if (length == 0) return;
  Buffer* b = buffer(a);
  if (static_cast<uint64_t>(b->tail) + length <= b->size) {
    std::memmove(memory::alloc_tail_bytes(b, length), bytes, length);
    return;
  }
  // Growing may collect and move the source when it lies in a series: copy it out first.
  std::vector<uint8_t> saved(bytes, bytes + length);
  std::memcpy(memory::alloc_tail_bytes(b, length), saved.data(), length);
}

uint8_t pick_byte(Node a, uint32_t n) {
  Buffer* b = buffer(a);
  return n >= 1 && n <= b->used() ? b->head()[n - 1] : 0;
}

void append_int(Node a, uint32_t value) { write32(memory::alloc_tail_bytes(buffer(a), 4), value); }

uint32_t pick_int(Node a, uint32_t n) {
  Buffer* b = buffer(a);
  return n >= 1 && n <= b->used() / 4 ? read32(b->head() + (n - 1) * 4) : 0;
}

void poke_int(Node a, uint32_t n, uint32_t value) {
  Buffer* b = buffer(a);
  if (n >= 1 && n <= b->used() / 4) write32(b->head() + (n - 1) * 4, value);
}

int32_t find_int(Node a, uint32_t value) {
  Buffer* b = buffer(a);
  // Trailing bytes short of a whole element are not compared.
  uint32_t used = b->used() & ~3u;
  for (uint32_t off = 0; off < used; off += 4)
    if (read32(b->head() + off) == value) return static_cast<int32_t>(off);
  return -1;
}

void insert_int(Node a, uint32_t value, uint32_t position) {
  Buffer* b = buffer(a);
  // Expansion answers the buffer to use from here on, so the element address is computed only
  // afterwards.
  if (b->tail + 4 > b->size) b = memory::expand_series_copy(b, static_cast<size_t>(b->size) + 4);
  uint32_t used = b->used();
  uint64_t at = static_cast<uint64_t>(position) * 4;
  // A position past the end becomes an append: position 10 among three elements gives byte 40, cut
  // to 12.
  if (at > used) at = used;
  uint8_t* p = b->head() + at;
  std::memmove(p + 4, p, used - at);
  write32(p, value);
  b->tail += 4;
}

void remove_at(Node a, uint32_t offset, uint32_t count) {
  Buffer* b = buffer(a);
  uint32_t used = b->used();
  if (offset >= used) return;
  // Comparing with what remains avoids adding offset and count, a sum that could wrap.
  if (count > used - offset) count = used - offset;
  uint8_t* p = b->head() + offset;
  std::memmove(p, p + count, used - offset - count);
  b->tail -= count;
}

int32_t remove_ptr(Node a, uint32_t value) {
  int32_t at = find_int(a, value);
  if (at >= 0) remove_at(a, static_cast<uint32_t>(at), 4);
  return at;
}

}  // namespace kiv::array
