#pragma once
// Integer arrays: growable lists of raw 32-bit values or bytes kept in an ordinary series buffer whose unit
// is the element size (4 or 1), so the collector moves and frees them like any other series.
//
// Invariants:
// - an array is its node; the elements lie from the buffer's head up to its tail;
// - element numbers are 1-based, find and remove work with byte offsets from the head;
// - an operation that may grow the buffer may collect, so addresses from `head` are valid only until the
//   next allocation;
// - numbers and offsets outside the array are clamped or ignored, never followed out of the buffer.

#include <cstdint>

#include "core/cell.h"

namespace kiv::array {

// A new array with room for `count` elements of `unit` bytes (1 or 4).
Node make(uint32_t count, uint32_t unit);
uint32_t length_q(Node array);
void clear(Node array);
// Keeps the first n - 1 elements.
void cut_at(Node array, uint32_t n);
Node copy(Node array);
uint8_t* head(Node array);

void append_byte(Node array, uint8_t byte);
void append_bytes(Node array, const uint8_t* bytes, uint32_t length);
// The nth byte (1-based); 0 outside the array.
uint8_t pick_byte(Node array, uint32_t n);

void append_int(Node array, uint32_t value);
inline void append_ptr(Node array, uint32_t value) { append_int(array, value); }
// The nth 32-bit element (1-based); 0 outside the array.
uint32_t pick_int(Node array, uint32_t n);
inline uint32_t pick_ptr(Node array, uint32_t n) { return pick_int(array, n); }
void poke_int(Node array, uint32_t n, uint32_t value);
// The byte offset of the first element equal to the value, or -1.
int32_t find_int(Node array, uint32_t value);
inline int32_t find_ptr(Node array, uint32_t value) { return find_int(array, value); }
// Inserts the value before the element at 0-based `position` (at the tail when past it).
void insert_int(Node array, uint32_t value, uint32_t position);
// Removes `count` bytes at byte `offset` from the head.
void remove_at(Node array, uint32_t offset, uint32_t count);
// Removes the first element equal to the value; answers its byte offset, or -1 when not found.
int32_t remove_ptr(Node array, uint32_t value);

}  // namespace kiv::array
