#pragma once
// Hash tables: open addressing over a power-of-two bucket array with two flag bits per bucket, triangular
// probing (offsets 0, 1, 3, 6, ...) and a load factor of 0.77.
//
// Invariants:
// - A table is the node of a byte series holding a `Record`. It never owns the values it indexes: bucket
//   keys are positions into a block that belongs to the table's user (kinds 0-2) or byte offsets of
//   entries in an entry block of the table's own (kinds 3 and 4, core/address_table.cpp).
// - Bucket flags: 2 empty, 1 deleted, 0 live; never 3. occupied = live + deleted buckets; size = live keys
//   (for map!: entries that still hold a value). Insertion first grows or cleans the table when
//   occupied >= upper bound.
// - Kind 0 (hash!) keeps, per cell of its block, the 1-based number of the bucket indexing it (-1 none);
//   equal values share one bucket through a duplicate list (a key of -k names the k-th list).
// - The key array holds n keys followed by n hashes. hash! and map! tables keep in it the hash of each live
//   bucket's key (of the first cell of its list), so a probe compares hashes before it touches a key cell.
// - A table whose stamp is non-zero and differs from the collector's cycle count + 1 hashed values whose
//   hash depends on node ids before a collection; it is re-hashed before its next use.
// - Functions that answer a Cell* answer an address inside a series buffer: valid until the next
//   allocation. Tables are reached through their node; every function re-reads the record after any
//   allocation.

#include <cstdint>

#include "core/cell.h"
#include "core/memory.h"

namespace kiv::hashtable {

enum Kind : uint32_t { kind_hash = 0, kind_map = 1, kind_symbol = 2, kind_address = 3, kind_owner = 4 };

struct Record {
  uint32_t size;      // live keys
  uint32_t indexes;   // kind 0: node of the per-cell bucket array; kinds 3, 4: entry size in bytes
  Node lists;         // kind 0: node of the duplicate-list array
  Node flags;         // n / 4 bytes, two bits per bucket
  Node keys;          // n 32-bit keys
  Node block;         // the cells the keys refer to
  uint32_t occupied;  // live + deleted buckets
  uint32_t n;         // bucket count, a power of two, at least 4
  uint32_t upper;     // grow or clean when occupied reaches it
  uint32_t kind;
  uint32_t stamp;     // 0, or the collector's cycle count + 1 when address-dependent keys were hashed
};
static_assert(sizeof(Record) == 44);

constexpr double load_factor = 0.77;
constexpr uint32_t move_keys_limit = 30000;

// Inline: a context's words are found through its table on every field set.
inline Record& record(Node table) { return *reinterpret_cast<Record*>(memory::buffer_of(table)->head()); }

// --- bucket flags -------------------------------------------------------------------------------------
namespace bucket {
enum : uint32_t { live = 0, deleted = 1, empty = 2 };
inline uint32_t state(const uint32_t* flags, uint32_t i) { return (flags[i >> 4] >> ((i & 15) * 2)) & 3; }
inline void set_state(uint32_t* flags, uint32_t i, uint32_t s) {
  uint32_t shift = (i & 15) * 2;
  flags[i >> 4] = (flags[i >> 4] & ~(3u << shift)) | (s << shift);
}
inline uint32_t* flags_of(const Record& r) { return reinterpret_cast<uint32_t*>(memory::buffer_of(r.flags)->head()); }
inline int32_t* keys_of(const Record& r) { return reinterpret_cast<int32_t*>(memory::buffer_of(r.keys)->head()); }
// The stored hashes; valid for hash! and map! tables only.
inline uint32_t* hashes_of(const Record& r) { return reinterpret_cast<uint32_t*>(keys_of(r)) + r.n; }
inline bool keeps_hashes(const Record& r) { return r.kind == kind_hash || r.kind == kind_map; }
}  // namespace bucket

// Walks the probe chain of `hash`: calls `visit(bucket)` for every live bucket until it answers true
// (the key is found). Answers the found bucket; else -1 with `insert_at` set to where an insertion goes
// (the last deleted bucket passed, or the empty bucket where the walk stopped; -1 when neither exists).
template <typename Visit>
int64_t probe(const Record& r, uint32_t hash, Visit&& visit, int64_t& insert_at) {
  const uint32_t* flags = bucket::flags_of(r);
  uint32_t mask = r.n - 1;
  uint32_t i = hash & mask;
  int64_t deleted_at = -1;
  insert_at = -1;
  for (uint32_t step = 1; step <= r.n; ++step) {
    uint32_t s = bucket::state(flags, i);
    if (s == bucket::empty) {
      insert_at = deleted_at != -1 ? deleted_at : i;
      return -1;
    }
    if (s == bucket::deleted) {
      deleted_at = i;
    } else if (visit(i)) {
      return i;
    }
    i = (i + step) & mask;
  }
  insert_at = deleted_at;
  return -1;
}

// Takes bucket i for `key` by the shared insertion rule's accounting; `hash` is kept by tables that keep hashes.
void take_bucket(Node table, uint32_t i, int32_t key, uint32_t hash = 0);

// --- creation and whole-table operations ----------------------------------------------------------
// `block`: the cells to index (kinds 0-2), or none; for kind 2 with value_count 2 it is the context!
// cell whose table is copied instead.
Node init(uint32_t size, const Cell* block, uint32_t kind, uint32_t value_count);
Node copy_from(const Cell& context_cell, Node new_record);
Node copy(Node table, Node new_block);
void clear(Node table);
void rehash_block(Node table, uint32_t first, uint32_t step);
void rebuild_index(Node table, uint32_t count_estimate);
void resize(Node table, uint32_t request);
void rebuild_guarded(Node table, uint32_t request);
void refresh_if_moved(Node table);
Node alloc_bytes(uint32_t size);
Node alloc_bytes_filled(uint32_t size, uint8_t byte);
void fill_bytes(Node node, uint8_t byte);

// --- hash! and map! keys (cells given by their index in the table's block) ------------------------------
// Indexes cell `index`; status 2 means the table was rebuilt from its block during the call.
Cell* put_value(Node table, uint32_t index, int32_t& status);
Cell* put(Node table, uint32_t index);
// What a map! look-up that found nothing leaves for the insertion of its key: the key's hash and the bucket
// where the probe stopped (-1 when it found none).
struct Absent {
  uint32_t hash = 0;
  int64_t bucket = -1;
};
// The found cell of a hash! or map! table, or null. `key` is copied first, so it may lie anywhere. A map!'s
// look-up is get_map_key's (`absent` filled as there).
Cell* get(Node table, const Cell& key, int32_t head, int32_t skip, int32_t code, bool reverse, bool last,
          Absent* absent = nullptr);
// A map!'s look-up (head, skip and direction mean nothing there). `absent` receives the key's hash, and its
// insertion bucket when the key is not found.
Cell* get_map_key(Node table, const Cell& key, int32_t code, Absent* absent = nullptr);
// Indexes cell `index` of a map! whose key `get` has just looked up in vain, nothing indexed in between: the key
// goes to the bucket that look-up found, or when the table must grow first, to one probed for again.
void put_absent(Node table, uint32_t index, const Absent& absent);
Cell* get_next(Node table, const Cell& key, int32_t& cursor, int32_t& end, int32_t& step);
void delete_(Node table, uint32_t index);
void clear_range(Node table, uint32_t first, uint32_t count);
int32_t move_keys(Node table, int32_t delta, uint32_t first, uint32_t count, bool adjust);
void move(Node table, uint32_t target, uint32_t first, uint32_t count);

// --- kinds 3 and 4: address-keyed entries (core/address_table.cpp) ---------------------------------------
Cell* put_key(Node table, uint32_t key);
Cell* get_key(Node table, uint32_t key);
Cell* remove_key(Node table, uint32_t key);
void rebuild_entries(Node table, uint32_t request);
void rehash_entries(Node table);

// --- collector support --------------------------------------------------------------------------------
void mark(Node& table);
void sweep_keys(Node table);
// Makes the collector mark tables through `mark`.
void install_collector_hooks();

// What the tables need from datatypes that other modules own.
struct Hooks {
  // The generic comparison: true when `a` and `b` compare true under `code` (0 equal, 2 strict, 9 same).
  bool (*equal)(Cell* a, Cell* b, int32_t code);
  // map!'s check of a key newly indexed from its block.
  void (*map_check_key)(Cell* key);
};
Hooks& hooks();
// The default comparison: the datatype's compare action when the types are the same, else false; types
// without a compare action compare their data words.
bool default_equal(Cell* a, Cell* b, int32_t code);

}  // namespace kiv::hashtable
