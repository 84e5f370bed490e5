/*
 * Maps 32-bit keys to 32-bit values in a flag array and a pair array, both indexed by bucket.
 * Lookup, insertion and rebuilding must walk the same path for a key: from its mixed value masked
 * to the table, with a step that grows by one per miss. Removal leaves a mark that keeps those
 * paths intact, and insertion reuses marks or has a rebuild drop them. Value addresses handed out
 * point into the pair array, which a rebuild frees.
 */
#include "core/intmap.h"

#include <cstring>

#include "core/hashing.h"
#include "runtime/heap.h"

namespace kiv::intmap {

namespace {

constexpr double load_factor = 0.77;
constexpr uint32_t flag_deleted = 1;
constexpr uint32_t flag_empty = 2;
constexpr uint32_t max_buckets = 1u << 30;

using hashing::mix32;
using hashing::next_power_of_2;

uint32_t flag_words(uint32_t buckets) { return (buckets + 15) / 16; }

uint32_t flags_of(const uint32_t* flags, uint32_t i) { return (flags[i >> 4] >> ((i & 15) << 1)) & 3; }
bool is_empty(const uint32_t* flags, uint32_t i) { return (flags_of(flags, i) & flag_empty) != 0; }
bool is_deleted(const uint32_t* flags, uint32_t i) { return (flags_of(flags, i) & flag_deleted) != 0; }
bool is_live(const uint32_t* flags, uint32_t i) { return flags_of(flags, i) == 0; }
void set_flags(uint32_t* flags, uint32_t i, uint32_t bits) {
  uint32_t shift = (i & 15) << 1;
  flags[i >> 4] = (flags[i >> 4] & ~(3u << shift)) | (bits << shift);
}

uint32_t* new_flags(uint32_t buckets) {
  auto* f = static_cast<uint32_t*>(sys::allocate(flag_words(buckets) * sizeof(uint32_t)));
  std::memset(f, 0xAA, flag_words(buckets) * sizeof(uint32_t));  // every bucket empty
  return f;
}

// The bucket that holds the key, or `buckets` when it is absent.
uint32_t find(const Map* m, uint32_t key) {
  uint32_t mask = m->buckets - 1;
  uint32_t first = mix32(key) & mask;
  uint32_t i = first;
  // A deleted bucket is stepped over without comparing its key, since the wanted key may lie
  // beyond it.
  for (uint32_t step = 0; !is_empty(m->flags, i) && (is_deleted(m->flags, i) || m->pairs[i].key != key);) {
    i = (i + ++step) & mask;
    if (i == first) return m->buckets;
  }
  return is_live(m->flags, i) ? i : m->buckets;
}

// Rebuilds the table with n buckets (rounded up to a power of two); deleted buckets are dropped.
// Nothing changes when the keys would not fit under the new upper bound.
void resize(Map* m, uint32_t n) {
  n = next_power_of_2(n);
  if (n < 4) n = 4;
  auto upper = static_cast<uint32_t>(n * load_factor + 0.5);
  if (m->size >= upper) return;
  uint32_t* flags = new_flags(n);
  auto* pairs = static_cast<Pair*>(sys::allocate(static_cast<size_t>(n) * sizeof(Pair)));
  uint32_t mask = n - 1;
  for (uint32_t b = 0; b < m->buckets; ++b) {
    if (!is_live(m->flags, b)) continue;
    uint32_t i = mix32(m->pairs[b].key) & mask;
    // The new table has no deleted marks and the old keys are distinct, so the first empty bucket
    // is taken without comparing keys.
    for (uint32_t step = 0; !is_empty(flags, i);) i = (i + ++step) & mask;
    set_flags(flags, i, 0);
    pairs[i] = m->pairs[b];
  }
  sys::free(m->flags);
  sys::free(m->pairs);
  m->flags = flags;
  m->pairs = pairs;
  m->buckets = n;
  m->upper = upper;
  m->occupied = m->size;
}

}  // namespace

Map* create(uint32_t expected) {
  if (expected < 4) expected = 4;
  if (expected > max_buckets / 2) expected = max_buckets / 2;
  auto* m = static_cast<Map*>(sys::allocate_zeroed(sizeof(Map)));
  // Dividing by the load factor leaves spare buckets: 4 expected keys give 5, rounded up to 8
  // buckets with an upper bound of 6.
  m->buckets = next_power_of_2(static_cast<uint32_t>(expected / load_factor));
  m->upper = static_cast<uint32_t>(m->buckets * load_factor);
  m->flags = new_flags(m->buckets);
  m->pairs = static_cast<Pair*>(sys::allocate(static_cast<size_t>(m->buckets) * sizeof(Pair)));
  return m;
}

int32_t put(Map* m, uint32_t key, uint32_t value) {
  // Few live keys mean a rebuild at the same size, many a doubling. With 8 buckets and 3 keys, 7
  // rounds back up to 8; with 4 keys, 9 rounds up to 16.
  if (m->occupied >= m->upper) resize(m, m->buckets > 2 * m->size ? m->buckets - 1 : m->buckets + 1);
  uint32_t mask = m->buckets - 1;
  uint32_t first = mix32(key) & mask;
  uint32_t i = first;
  uint32_t deleted = m->buckets;  // none passed yet
  for (uint32_t step = 0; !is_empty(m->flags, i) && (is_deleted(m->flags, i) || m->pairs[i].key != key);) {
    // The search goes on past a deleted bucket: the key may be live further along and must not be
    // stored twice.
    if (is_deleted(m->flags, i)) deleted = i;
    i = (i + ++step) & mask;
    if (i == first) {
      i = deleted;
      break;
    }
  }
  if (i == m->buckets) {
    // Every bucket holds another key: only a table that could not grow gets here.
    resize(m, m->buckets + 1);
    return put(m, key, value);
  }
  if (is_empty(m->flags, i)) {
    // A reused deleted bucket is already counted in occupied.
    if (deleted != m->buckets) {
      i = deleted;
    } else {
      ++m->occupied;
    }
  }
  // The live test is needed because a removed key's pair stays in its bucket and could match.
  bool present = is_live(m->flags, i) && m->pairs[i].key == key;
  if (!present) {
    m->pairs[i].key = key;
    set_flags(m->flags, i, 0);
    ++m->size;
  }
  m->pairs[i].value = value;
  return present ? 1 : 0;
}

uint32_t* get(Map* m, uint32_t key) {
  if (!m || m->size == 0) return nullptr;
  uint32_t i = find(m, key);
  return i == m->buckets ? nullptr : &m->pairs[i].value;
}

void destroy(Map* m) {
  if (!m) return;
  sys::free(m->pairs);
  sys::free(m->flags);
  sys::free(m);
}

uint32_t count(const Map* m) { return m ? m->size : 0; }

bool remove(Map* m, uint32_t key) {
  if (!m || m->size == 0) return false;
  uint32_t i = find(m, key);
  if (i == m->buckets) return false;
  // The bucket is not marked empty, which would cut off keys stored beyond it; occupied therefore
  // keeps counting it.
  set_flags(m->flags, i, flag_deleted);
  --m->size;
  return true;
}

void clear(Map* m) {
  if (!m) return;
  std::memset(m->flags, 0xAA, flag_words(m->buckets) * sizeof(uint32_t));
  m->size = m->occupied = 0;
}

uint32_t next_used(const Map* m, int64_t bucket) {
  // The signed 64-bit index lets a start of -1 step to bucket 0.
  for (int64_t i = bucket + 1; i < m->buckets; ++i)
    if (is_live(m->flags, static_cast<uint32_t>(i))) return static_cast<uint32_t>(i);
  return m->buckets;
}

}  // namespace kiv::intmap
