// Address-keyed tables (kinds 3 and 4 of core/hashtable.h).
//
// An entry is one header cell {2 live / 0 removed, key} followed by the table's value cells, stored at the
// tail of the table's own entry block; a bucket's key is the entry's byte offset in that block. Keys are
// node ids: when the collector relocates a node it rewrites the key while marking, so the table is
// re-hashed lazily before its next use after every collection.

#include <algorithm>
#include <cstring>

#include "core/cell_access.h"
#include "core/collector.h"
#include "core/error.h"
#include "core/hashing.h"
#include "core/hashtable.h"
#include "core/memory.h"

namespace kiv::hashtable {

using memory::Buffer;

namespace {

constexpr uint32_t entry_live = TYPE_UNSET;

Buffer* entries(const Record& r) { return memory::buffer_of(r.block); }

Cell* entry_at(const Record& r, int32_t offset) { return reinterpret_cast<Cell*>(entries(r)->head() + offset); }

bool valid_offset(const Record& r, int32_t offset) {
  return offset >= 0 && static_cast<uint64_t>(offset) + r.indexes <= entries(r)->used();
}

int64_t find_bucket(const Record& r, uint32_t key) {
  int64_t insert_at;
  return probe(r, hashing::mix32(key), [&](uint32_t b) {
    int32_t offset = bucket::keys_of(r)[b];
    return valid_offset(r, offset) && entry_at(r, offset)->data1 == key;
  }, insert_at);
}

// Reserves a new entry at the tail of the entry block; answers its byte offset.
int32_t append_entry(Node table) {
  Record& r = record(table);
  Buffer* b = entries(r);
  uint32_t e = r.indexes;
  if (static_cast<uint64_t>(b->tail) + e > 0x7FFFFFF0u) fire(err::internal_no_memory);
  if (b->tail + e > b->size)
    b = memory::expand_series_copy(b, std::max<size_t>(static_cast<size_t>(b->size) * 2, b->tail + e));
  auto offset = static_cast<int32_t>(b->tail - b->offset);
  std::memset(b->tail_ptr(), 0, e);
  b->tail += e;
  return offset;
}

void reset_entry(Cell* entry, uint32_t cells) {
  for (uint32_t k = 0; k < cells; ++k) entry[k].header = entry_live;
}

// Walks the live entries of an entry block in block order.
template <typename Fn>
void for_each_live_entry(Node block, uint32_t e, Fn&& fn) {
  for (uint32_t at = 0;; at += e) {
    Buffer* b = memory::buffer_of(block);
    if (at + e > b->used()) return;
    auto* entry = reinterpret_cast<Cell*>(b->head() + at);
    if (entry->header == entry_live) fn(at, entry);
  }
}

}  // namespace

Cell* put_key(Node table, uint32_t key) {
  refresh_if_moved(table);
  Record* r = &record(table);
  if (r->occupied >= r->upper) {
    rebuild_guarded(table, 2 * r->size < r->n ? r->n - 1 : r->n + 1);
    r = &record(table);
  }
  int64_t insert_at;
  int64_t found = probe(*r, hashing::mix32(key), [&](uint32_t b) {
    int32_t offset = bucket::keys_of(*r)[b];
    return valid_offset(*r, offset) && entry_at(*r, offset)->data1 == key;
  }, insert_at);
  int32_t offset;
  if (found >= 0) {
    offset = bucket::keys_of(*r)[found];
  } else {
    if (insert_at < 0) fire(err::internal_no_memory);
    uint32_t b = static_cast<uint32_t>(insert_at);
    offset = bucket::keys_of(*r)[b];
    // A deleted bucket still owns the storage of its removed entry: it is reused.
    if (bucket::state(bucket::flags_of(*r), b) == bucket::empty || !valid_offset(*r, offset))
      offset = append_entry(table);
    take_bucket(table, b, offset);
    r = &record(table);
    entry_at(*r, offset)->data1 = key;
  }
  Cell* entry = entry_at(*r, offset);
  reset_entry(entry, r->indexes / sizeof(Cell));
  return entry + 1;
}

Cell* get_key(Node table, uint32_t key) {
  refresh_if_moved(table);
  Record& r = record(table);
  int64_t b = find_bucket(r, key);
  return b < 0 ? nullptr : entry_at(r, bucket::keys_of(r)[b]) + 1;
}

Cell* remove_key(Node table, uint32_t key) {
  refresh_if_moved(table);
  Record& r = record(table);
  int64_t b = find_bucket(r, key);
  if (b < 0) return nullptr;
  bucket::set_state(bucket::flags_of(r), static_cast<uint32_t>(b), bucket::deleted);
  --r.size;
  Cell* entry = entry_at(r, bucket::keys_of(r)[b]);
  entry->header = 0;
  return entry + 1;
}

void rebuild_entries(Node table, uint32_t request) {
  collector::Rooted keep(series::make_value(TYPE_MAP, no_node, 0, node_index(table)));
  uint32_t n = hashing::next_power_of_2(request);
  uint32_t upper = static_cast<uint32_t>(load_factor * n + 0.5);
  if (n < 4) n = 4;
  if (n > (1u << 27)) fire(err::internal_no_memory);
  uint32_t cycles_at_start = collector::stats().cycles;
  uint32_t live = record(node_from(keep->data3)).size;
  uint32_t e = record(node_from(keep->data3)).indexes;
  collector::Rooted flags(series::make_value(TYPE_BINARY, alloc_bytes_filled(n / 4, 0xAA)));
  collector::Rooted keys(series::make_value(TYPE_BINARY, alloc_bytes(n * 4)));
  uint64_t room = static_cast<uint64_t>(live) * (e / sizeof(Cell));
  if (room > (1u << 26)) fire(err::internal_no_memory);
  // Room for every live entry: the copy loop below then never allocates, so the old entries' keys (which
  // only the table marks) cannot be collected or relocated half-way.
  Node fresh = memory::alloc_cells(static_cast<uint32_t>(room));
  Record& r = record(node_from(keep->data3));
  // The old entries stay reachable from a root until they have been copied.
  collector::Rooted old(series::make_value(TYPE_BLOCK, r.block));
  r.stamp = 0;
  r.size = 0;
  r.occupied = 0;
  r.n = n;
  r.upper = upper;
  r.flags = node_from(flags->data2);
  r.keys = node_from(keys->data2);
  r.block = fresh;
  collector::NoCollectionScope no_collection;
  for_each_live_entry(series::node(*old), e, [&](uint32_t at, Cell* entry) {
    uint32_t key = entry->data1;
    Cell* values = put_key(node_from(keep->data3), key);
    auto* source = reinterpret_cast<Cell*>(memory::buffer_of(node_from(old->data2))->head() + at);
    std::memcpy(values, source + 1, e - sizeof(Cell));
  });
  record(node_from(keep->data3)).stamp = cycles_at_start + 1;
}

void rehash_entries(Node table) {
  Record& r = record(table);
  fill_bytes(r.flags, 0xAA);
  r.size = 0;
  r.occupied = 0;
  uint32_t* flags = bucket::flags_of(r);
  int32_t* keys = bucket::keys_of(r);
  uint32_t mask = r.n - 1;
  for_each_live_entry(r.block, r.indexes, [&](uint32_t at, Cell* entry) {
    uint32_t i = hashing::mix32(entry->data1) & mask;
    for (uint32_t step = 1; step <= r.n; ++step) {
      if (bucket::state(flags, i) == bucket::empty) {
        bucket::set_state(flags, i, bucket::live);
        keys[i] = static_cast<int32_t>(at);
        ++r.size;
        ++r.occupied;
        return;
      }
      i = (i + step) & mask;
    }
  });
  r.stamp = collector::stats().cycles + 1;
}

void sweep_keys(Node table) {
  // Runs between marking and the sweep of series: a dead key or owner still has its buffer, unmarked.
  Record& r = record(table);
  uint32_t* flags = bucket::flags_of(r);
  auto dead = [](Node n) { return n == no_node || !collector::marked_q(n); };
  for (uint32_t b = 0; b < r.n; ++b) {
    if (bucket::state(flags, b) != bucket::live) continue;
    int32_t offset = bucket::keys_of(r)[b];
    if (!valid_offset(r, offset)) continue;
    Cell* entry = entry_at(r, offset);
    bool drop = dead(node_from(entry->data1));
    if (!drop && r.kind == kind_owner && r.indexes >= 3 * sizeof(Cell) && type_of(entry[2]) == TYPE_OBJECT)
      drop = dead(node_from(entry[2].data1));
    if (!drop) continue;
    bucket::set_state(flags, b, bucket::deleted);
    --r.size;
    entry->header = 0;
    entry->data1 = 0;
  }
}

}  // namespace kiv::hashtable
