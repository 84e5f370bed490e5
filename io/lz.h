#pragma once
// The LZ format of packed KIVBIN images and pointer maps: an 8-byte header {packed size, unpacked
// size} (little-endian) and blocks of at most 1 MB, each a length word and a bit stream of literals
// and matches within a 256 KB window that never reaches before the block.
//
// Invariants: unpacking reads nothing outside the buffer it is given and refuses any fault (bad block
// length, a match outside its block, a stream that runs past the packed size, a result whose size
// is not the one in the header) with a null result.
#include <cstddef>
#include <cstdint>

namespace kiv::lz {

// Unpacks the `available` bytes at `packed` into a new buffer from the system heap with 8 spare
// bytes after the data; stores the unpacked size through `unpacked_size` when given. Null on any
// fault. Free the result with free_buffer.
uint8_t* decompress(const uint8_t* packed, size_t available, int32_t* unpacked_size);

void free_buffer(uint8_t* buffer);

// Packs `length` bytes into `destination`, which has room for `length` bytes. Returns the packed
// size (header included), or -1 when the source has 127 bytes or fewer or does not shrink by more
// than the header.
int32_t compress(const uint8_t* source, int32_t length, uint8_t* destination);

}  // namespace kiv::lz
