#pragma once
// The integer map: 32-bit keys to 32-bit values, entirely on the system heap, so it can be used while
// the collector is moving series buffers (the collector keeps its node relocation map in one).
//
// Invariants:
// - open addressing over a power-of-two bucket array (at least 4 buckets), triangular probing;
// - two flag bits per bucket, 16 buckets per flag word: 2 = empty, 1 = deleted, 0 = holds a key;
// - `occupied` counts used and deleted buckets; an insertion that finds occupied >= upper resizes first,
//   so the table always keeps empty buckets and every probe ends;
// - upper is 77% of the bucket count.

#include <cstdint>

namespace kiv::intmap {

struct Pair {
  uint32_t key;
  uint32_t value;
};

struct Map {
  uint32_t size;      // keys present
  uint32_t* flags;    // two bits per bucket
  Pair* pairs;        // one per bucket
  uint32_t occupied;  // used or deleted buckets
  uint32_t buckets;   // a power of two, at least 4
  uint32_t upper;     // occupied count at which the next insertion resizes
};

// A map sized for `expected` keys without a resize.
Map* create(uint32_t expected);
// Inserts the key or replaces its value; answers 1 when the key was present, else 0.
int32_t put(Map* map, uint32_t key, uint32_t value);
// The key's value slot, or null when the key is absent.
uint32_t* get(Map* map, uint32_t key);
// Frees the map; null is ignored.
void destroy(Map* map);

uint32_t count(const Map* map);
// Answers whether the key was present.
bool remove(Map* map, uint32_t key);
void clear(Map* map);
// The first bucket after `bucket` that holds a key (start with -1), or `map->buckets` when none is left.
uint32_t next_used(const Map* map, int64_t bucket);

}  // namespace kiv::intmap
