/*
 * Open-addressing hash tables whose buckets hold indexes of cells in a block, not the values
 * themselves. init builds a record and rehash_block enters the cells through put_value or, for
 * maps, get_map_key and put_absent; check_growth makes room before an insertion. A hash! table
 * also keeps every index of a repeated value, which move_keys and move renumber when cells shift.
 * An allocation may run the collector and move nodes, so the code roots tables and reads their
 * records again afterwards. Tables that hash node ids carry a stamp by which refresh_if_moved
 * knows to rebuild them.
 */
#include "core/hashtable.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/cell_access.h"
#include "core/collector.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/hashing.h"
#include "core/memory.h"
#include "core/root.h"
#include "core/symbol.h"
#include "runtime/print.h"

namespace kiv::hashtable {

using memory::Buffer;

namespace {

// The equality hook is called without a null test, so it must stay set; map_check_key is tested
// before use and may be null.
Hooks the_hooks{default_equal, nullptr};

// Keeps a node alive (and its reference rewritten) while C++ code builds a structure around it.
class KeepNode {
 public:
  explicit KeepNode(Node n, uint32_t type = TYPE_BINARY) : root_(series::make_value(type, n)) {}
  // Ask again after each allocation: the collector rewrites the rooted cell, and a Node taken out
  // earlier may no longer be current.
  Node get() { return node_from(root_->data2); }

 private:
  collector::Rooted root_;
};

// Keeps a table alive: a map! cell marks its table through the collector's table hook.
class KeepTable {
 public:
  explicit KeepTable(Node table) : root_(series::make_value(TYPE_MAP, no_node, 0, node_index(table))) {}
  Node get() { return node_from(root_->data3); }

 private:
  collector::Rooted root_;
};

// One more than the finished cycles, so that a stamp taken before the first collection is not 0,
// which means that the table hashes no node ids.
uint32_t cycle_stamp() { return collector::stats().cycles + 1; }

uint32_t bucket_count_for(uint32_t size) {
  // Sizes above this would overflow the key and flag arrays' byte sizes.
  if (size > (1u << 27)) fire(err::internal_no_memory);
  return hashing::next_power_of_2(static_cast<uint32_t>(size / load_factor));
}

Buffer* block_buffer(const Record& r) { return memory::buffer_of(r.block); }
Cell* block_head(const Record& r) { return block_buffer(r)->head_cell(); }
uint32_t block_count(const Record& r) { return block_buffer(r)->used() / sizeof(Cell); }

// --- 32-bit integer arrays (duplicate lists, the list array, the per-cell bucket array) ----------------

void set_unit(Node n, uint32_t unit) {
  // Only the unit bits are replaced; the buffer's other flags stay as the allocator set them.
  Buffer* b = memory::buffer_of(n);
  b->flags = (b->flags & ~memory::flag_unit_mask) | unit;
}

Node array_make(uint32_t count) {
  Node n = memory::alloc_bytes(count * 4);
  set_unit(n, 4);
  return n;
}
uint32_t array_length(Node a) { return memory::buffer_of(a)->used() / 4; }
int32_t* array_data(Node a) { return reinterpret_cast<int32_t*>(memory::buffer_of(a)->head()); }
void array_append(Node a, int32_t v) {
  uint8_t* at = memory::alloc_tail_bytes(memory::buffer_of(a), 4);
  std::memcpy(at, &v, 4);
}
// Removes the first element equal to v; answers false when there is none.
bool array_remove(Node a, int32_t v) {
  Buffer* b = memory::buffer_of(a);
  int32_t* d = array_data(a);
  uint32_t len = array_length(a);
  for (uint32_t k = 0; k < len; ++k) {
    if (d[k] != v) continue;
    // The later elements close the gap in order, so the list keeps its first element as
    // representative unless that is the one removed.
    std::memmove(d + k, d + k + 1, (len - k - 1) * 4);
    b->tail -= 4;
    return true;
  }
  return false;
}

// Entry i of the per-cell bucket array, -1 when outside it.
int32_t cell_bucket(const Record& r, uint32_t i) {
  // Entries are bucket numbers plus one: 1 stands for bucket 0, while 0 and -1 name no bucket.
  // Callers subtract one only after checking the range.
  if (!r.indexes || i >= array_length(node_from(r.indexes))) return -1;
  return array_data(node_from(r.indexes))[i];
}

// Grows the per-cell bucket array so that entry i exists (new entries -1).
void ensure_cell_entry(Node table, uint32_t i) {
  Node a = node_from(record(table).indexes);
  Buffer* b = memory::buffer_of(a);
  if (static_cast<uint64_t>(i) * 4 < b->used()) return;
  // Room is made for about twice the index, so that appending cell by cell does not expand the
  // array each time: index 10 gives 80 bytes, or 20 entries, and index 0 gives the minimum of 16
  // bytes. The 0xFF fill makes each new entry -1.
  uint64_t wanted = std::max<uint64_t>({static_cast<uint64_t>(i) * 8, static_cast<uint64_t>(i + 1) * 4, 16});
  if (wanted > 0xFFFFFFF0u) fire(err::internal_no_memory);
  b = memory::expand_series_filled(b, wanted, 0xFF);
  b->tail = static_cast<uint32_t>(wanted);
}

void set_cell_bucket(Node table, uint32_t i, int32_t bucket_number) {
  ensure_cell_entry(table, i);
  array_data(node_from(record(table).indexes))[i] = bucket_number;
}

// The list behind a negative key.
Node list_of(const Record& r, int32_t key) {
  // Key -1 is entry 0 of the list array and key -3 is entry 2. Widening to 64 bits first keeps the
  // negation from overflowing for the lowest key.
  uint32_t k = static_cast<uint32_t>(-static_cast<int64_t>(key)) - 1;
  if (r.lists == no_node || k >= array_length(r.lists)) return no_node;
  return static_cast<Node>(array_data(r.lists)[k]);
}

// The cell index that represents a bucket: the key, or the first index of its list (-1 when none).
int32_t representative(const Record& r, int32_t key) {
  if (key >= 0) return key;
  Node l = list_of(r, key);
  return l != no_node && array_length(l) ? array_data(l)[0] : -1;
}

// Drops cell index x from its kind-0 bucket; the bucket becomes deleted when nothing is left in it.
void unindex_cell(Node table, uint32_t x) {
  Record& r = record(table);
  int32_t number = cell_bucket(r, x);
  // A cell that was never indexed, or whose number lies outside the present table, has nothing to
  // drop.
  if (number <= 0 || static_cast<uint32_t>(number) > r.n) return;
  uint32_t b = static_cast<uint32_t>(number) - 1;
  uint32_t* flags = bucket::flags_of(r);
  if (bucket::state(flags, b) != bucket::live) return;
  int32_t key = bucket::keys_of(r)[b];
  if (key < 0) {
    Node l = list_of(r, key);
    if (l == no_node || !array_remove(l, static_cast<int32_t>(x))) return;
    if (array_length(l)) return;
    // The emptied slot is zeroed, not taken out: removing it would shift the later lists and make
    // their negative keys name the wrong ones.
    array_data(r.lists)[-key - 1] = 0;
  } else if (key != static_cast<int32_t>(x)) {
    return;  // a stale entry: the cell was re-indexed elsewhere
  }
  // Deleted and not empty, because an empty bucket ends a probe and would hide keys placed further
  // along the same path. The bucket therefore still counts in occupied, while size falls.
  bucket::set_state(flags, b, bucket::deleted);
  --r.size;
}

uint32_t hash_of_cell(const Record& r, uint32_t index) { return hashing::hash_value(block_head(r)[index], false); }

// Probes fresh flags for an empty bucket (resize); -1 when the table is full.
int64_t first_empty(const uint32_t* flags, uint32_t n, uint32_t hash) {
  // n must be a power of two. The growing step then reaches each bucket once in n tries: with n =
  // 8 and a start at 5 the order is 5, 6, 0, 3, 7, 4, 2, 1. Lookups must follow the same path, or
  // they would miss keys placed here.
  uint32_t mask = n - 1;
  uint32_t i = hash & mask;
  for (uint32_t step = 1; step <= n; ++step) {
    if (bucket::state(flags, i) == bucket::empty) return i;
    i = (i + step) & mask;
  }
  return -1;
}

// Answers the request of a table that must grow or be cleaned before an insertion.
uint32_t growth_request(const Record& r) { return 2 * r.size < r.n ? r.n - 1 : r.n + 1; }

void check_growth(Node table, int32_t& status) {
  Record& r = record(table);
  // occupied counts deleted buckets as well as live ones, since both lengthen probes; a table with
  // few live keys can therefore still need a clean-up.
  if (r.occupied < r.upper) return;
  uint32_t request = growth_request(r);
  switch (r.kind) {
    case kind_hash:
      rebuild_guarded(table, request);
      // The rebuild went over the whole block, including the cell the caller was about to enter,
      // so put_value must stop here or it would index that cell twice.
      status = 2;
      break;
    case kind_map:
      resize(table, r.n + 1);
      break;
    case kind_symbol:
      // Symbol tables and context word lists grow 32-fold (16-fold for a clean-up).
      if (request > (1u << 23)) fire(err::internal_no_memory);
      resize(table, 16 * request);
      break;
    default:
      rebuild_guarded(table, request);
      break;
  }
}

// Joins cell index i to the kind-0 bucket b, turning a single index into a list first.
void join_bucket(Node table, uint32_t b, uint32_t i) {
  // Bucket b must be live. If it holds index 3 and index 7 joins, a list of 3 and 7 is made; as
  // the first entry of the list array it gets key -1, which replaces the 3 in the bucket.
  int32_t key = bucket::keys_of(record(table))[b];
  if (key >= 0) {
    KeepNode list(array_make(4));
    array_append(list.get(), key);
    array_append(record(table).lists, static_cast<int32_t>(list.get()));
    // The record is read again because both appends above may have allocated.
    Record& r = record(table);
    key = -static_cast<int32_t>(array_length(r.lists));
    bucket::keys_of(r)[b] = key;
  }
  array_append(list_of(record(table), key), static_cast<int32_t>(i));
}

// A big table's first bucket lies in three arrays, each line most often out of the cache: their loads are
// started together instead of one after the other as the probe reaches them. In line by force: a function of
// prefetches alone has no effect the compiler counts, and a call of it is dropped.
[[gnu::always_inline]] inline void prefetch_first_bucket(const Record& r, uint32_t hash, const int32_t* keys, const uint32_t* hashes) {
  uint32_t i = hash & (r.n - 1);
  // Sixteen two-bit states share one flag word, hence the shift by 4.
  __builtin_prefetch(bucket::flags_of(r) + (i >> 4));
  __builtin_prefetch(hashes + i);
  __builtin_prefetch(keys + i);
}

// Null when the index lies past the block's end. The pointer holds only until something allocates.
Cell* cell_at(Node table, uint32_t index) {
  Record& r = record(table);
  return index < block_count(r) ? block_head(r) + index : nullptr;
}

}  // namespace

Hooks& hooks() { return the_hooks; }

bool default_equal(Cell* a, Cell* b, int32_t code) {
  uint32_t t = type_of(*a);
  if (t != type_of(*b)) return false;
  // Floats are compared by the same bits they are hashed by. With a tolerant comparison two keys
  // could be equal and yet sit on different probe paths.
  if (hashing::float_key_type(t)) return hashing::float_key_bits(*a) == hashing::float_key_bits(*b);
  const ActionRow& row = datatype::row(t);
  if (row.compare) return row.compare(a, b, code) == 0;
  // Without a compare action the three payload words decide; the header is left out, so marks in
  // it do not make keys differ.
  return a->data1 == b->data1 && a->data2 == b->data2 && a->data3 == b->data3;
}

// The bucket must be empty or deleted, and nothing here allocates. The kept hash goes to position
// n + i, behind the n keys; lookups compare it before they look at the cell, so leaving it out
// would make the key impossible to find.
void take_bucket(Node table, uint32_t i, int32_t key, uint32_t hash) {
  Record& r = record(table);
  uint32_t* flags = bucket::flags_of(r);
  int32_t* keys = bucket::keys_of(r);
  uint32_t n = r.n;
  bool keeps = bucket::keeps_hashes(r);
  // A deleted bucket was counted when it was first taken, so reusing it must not count it again.
  if (bucket::state(flags, i) == bucket::empty) ++r.occupied;
  ++r.size;
  bucket::set_state(flags, i, bucket::live);
  keys[i] = key;
  if (keeps) reinterpret_cast<uint32_t*>(keys)[n + i] = hash;
}

// --- creation ---------------------------------------------------------------------------------------

Node alloc_bytes(uint32_t size) {
  Node n = memory::alloc_bytes(size);
  Buffer* b = memory::buffer_of(n);
  // The buffer's whole capacity is cleared, which may be more than the size asked for.
  std::memset(b->data(), 0, b->size);
  b->tail = size;
  return n;
}

Node alloc_bytes_filled(uint32_t size, uint8_t byte) {
  Node n = memory::alloc_bytes(size);
  Buffer* b = memory::buffer_of(n);
  std::memset(b->data(), byte, b->size);
  b->tail = size;
  return n;
}

void fill_bytes(Node node, uint8_t byte) {
  Buffer* b = memory::buffer_of(node);
  std::memset(b->data(), byte, b->size);
}

// Each new array is stored in the rooted record before the next allocation, because the collector
// reaches it only through the table. The result is not rooted: the caller has to keep it before
// allocating again.
Node init(uint32_t size, const Cell* block, uint32_t kind, uint32_t value_count) {
  Cell given = block ? *block : cell::none();
  bool has_block = block && type_of(given) != TYPE_NONE;
  KeepNode keep_block(has_block && kind != kind_symbol ? series::node(given) : no_node, TYPE_BLOCK);
  KeepTable table(alloc_bytes(sizeof(Record)));
  if (kind == kind_symbol) {
    symbol::ensure_scratch();
    // A symbol table asked for with value_count 2 is a copy of the context's existing table, so
    // nothing is hashed.
    if (value_count == 2 && has_block) return copy_from(given, table.get());
    if (size >= 4000) size *= 2;
  }
  {
    Record& r = record(table.get());
    r.kind = kind;
    if (kind == kind_address || kind == kind_owner) {
      // For the two address kinds this field is the byte size of an entry, a key cell plus
      // value_count cells. Only in a hash! is it the node of the per-cell bucket array, so code
      // must check the kind before following it.
      r.indexes = (value_count + 1) * sizeof(Cell);
      r.stamp = cycle_stamp();
    }
  }
  if (size < 4) size = 4;
  uint32_t n = bucket_count_for(size);
  // Two bits per bucket make n / 4 bytes, and this fill marks each bucket empty. The key array
  // below takes 8 bytes per bucket: n keys followed by room for n hashes.
  Node flags = alloc_bytes_filled(n / 4, 0xAA);
  record(table.get()).flags = flags;
  Node keys = alloc_bytes(n * 8);
  Record* r = &record(table.get());
  r->keys = keys;
  r->n = n;
  r->upper = static_cast<uint32_t>(n * load_factor);
  if (kind == kind_hash) {
    Node indexes = alloc_bytes_filled(4 * size, 0xFF);
    set_unit(indexes, 4);
    record(table.get()).indexes = node_index(indexes);
    Node lists = array_make(4);
    memory::buffer_of(lists)->tail = 0;
    record(table.get()).lists = lists;
  }
  if (kind == kind_address || kind == kind_owner || !has_block) {
    Node cells = memory::alloc_cells(size);
    record(table.get()).block = cells;
    return table.get();
  }
  record(table.get()).block = kind == kind_symbol ? series::node(given) : keep_block.get();
  // The block's own cells are indexed from its head.
  Node t = table.get();
  // A map steps by two, because its keys alternate with their values. The scan starts at the block
  // value's position, but the indexes stored still count from the head.
  rehash_block(t, given.data1, kind == kind_map ? 2 : 1);
  return table.get();
}

Node copy_from(const Cell& context_cell, Node new_record) {
  KeepTable source(node_from(context_cell.data1));
  KeepTable copy(new_record);
  // The copied record shares the source's arrays at first; each is then replaced by its own copy.
  // The keys are indexes, so they hold for the copied words without hashing again.
  std::memcpy(&record(copy.get()), &record(source.get()), sizeof(Record));
  Node words = memory::copy_series(memory::buffer_of(record(copy.get()).block));
  record(copy.get()).block = words;
  Node keys = memory::copy_series(memory::buffer_of(record(copy.get()).keys));
  record(copy.get()).keys = keys;
  Node flags = memory::copy_series(memory::buffer_of(record(copy.get()).flags));
  record(copy.get()).flags = flags;
  return copy.get();
}

// new_block must hold the same cells at the same indexes as the source's block: the keys are
// copied as they are and nothing is hashed or checked.
Node copy(Node table, Node new_block) {
  KeepTable source(table);
  KeepNode block(new_block, TYPE_BLOCK);
  KeepTable result(alloc_bytes(sizeof(Record)));
  std::memcpy(&record(result.get()), &record(source.get()), sizeof(Record));
  Node flags = memory::copy_series(memory::buffer_of(record(result.get()).flags));
  record(result.get()).flags = flags;
  Node keys = memory::copy_series(memory::buffer_of(record(result.get()).keys));
  record(result.get()).keys = keys;
  record(result.get()).block = block.get();
  if (record(result.get()).kind != kind_hash) return result.get();
  Node indexes = memory::copy_series(memory::buffer_of(node_from(record(result.get()).indexes)));
  record(result.get()).indexes = node_index(indexes);
  Node lists = memory::copy_series(memory::buffer_of(record(result.get()).lists));
  record(result.get()).lists = lists;
  // Every list is copied too, so that the two tables share none.
  for (uint32_t k = 0; k < array_length(record(result.get()).lists); ++k) {
    Node l = static_cast<Node>(array_data(record(result.get()).lists)[k]);
    if (l == no_node) continue;
    Node fresh = memory::copy_series(memory::buffer_of(l));
    array_data(record(result.get()).lists)[k] = static_cast<int32_t>(fresh);
  }
  return result.get();
}

void clear(Node table) {
  Record& r = record(table);
  r.size = 0;
  r.occupied = 0;
  Buffer* b = block_buffer(r);
  // The tail goes back to the offset, so the block loses its cells too, whereas clear_range leaves
  // them in place.
  b->tail = b->offset;
  fill_bytes(r.flags, 0xAA);
  // A hash! also forgets its duplicate lists and per-cell buckets, so no stale entry outlives the clear.
  if (r.kind == kind_hash) {
    if (r.indexes) fill_bytes(node_from(r.indexes), 0xFF);
    if (r.lists != no_node) memory::buffer_of(r.lists)->tail = 0;
  }
}

// --- indexing and growth -------------------------------------------------------------------------------

void rehash_block(Node table, uint32_t first, uint32_t step) {
  KeepTable t(table);
  if (step == 0) step = 1;
  for (uint32_t i = first;;) {
    Record& r = record(t.get());
    if (i >= block_count(r)) return;
    if (r.kind != kind_map) {
      int32_t status = 0;
      put_value(t.get(), i, status);
      // Growth inside put_value has already indexed the whole block, so going on would enter the
      // remaining cells a second time.
      if (status == 2) return;
      i += step;
      continue;
    }
    Cell key = block_head(r)[i];
    Absent absent;
    Cell* found = get_map_key(t.get(), key, 2, &absent);
    if (!found) {
      put_absent(t.get(), i, absent);
      if (the_hooks.map_check_key) the_hooks.map_check_key(cell_at(t.get(), i));
      i += step;
      continue;
    }
    // A repeated key: its later value wins and the later pair leaves the block.
    Record& now = record(t.get());
    Buffer* b = block_buffer(now);
    Cell* head = b->head_cell();
    uint32_t count = b->used() / sizeof(Cell);
    // For a 1 b 2 a 3, the repeat at i = 4 finds j = 0: the 3 is copied to cell 1 and the last
    // pair is cut, leaving a 3 b 2. i stays where it is, because the next pair has slid down to
    // it.
    uint32_t j = static_cast<uint32_t>(found - head);
    if (i + 1 < count && j + 1 < count) head[j + 1] = head[i + 1];
    // A last key without a value is only one cell, so no more than what is left is removed.
    uint32_t removed = std::min<uint32_t>(2, count - i);
    std::memmove(head + i, head + i + removed, (count - i - removed) * sizeof(Cell));
    b->tail -= removed * sizeof(Cell);
  }
}

void rebuild_index(Node table, uint32_t count_estimate) {
  KeepTable t(table);
  double wanted = 1.5 * count_estimate;
  if (wanted > double(1u << 27)) fire(err::internal_no_memory);
  // An estimate of 100 cells gives 150, rounded up to 256 buckets.
  uint32_t n = hashing::next_power_of_2(static_cast<uint32_t>(wanted));
  uint32_t upper = static_cast<uint32_t>(load_factor * n);
  if (n < 4) n = 4;
  uint32_t cycles_at_start = collector::stats().cycles;
  // Both arrays are allocated before the record changes, so a collection set off here still finds
  // the old index whole.
  KeepNode flags(alloc_bytes_filled(n / 4, 0xAA));
  KeepNode keys(alloc_bytes(n * 8));
  Record& r = record(t.get());
  // Zeroed so that only values met in this rebuild can set it; a table that no longer holds
  // node-hashed values then stops being refreshed.
  r.stamp = 0;
  r.size = 0;
  r.occupied = 0;
  r.flags = flags.get();
  r.keys = keys.get();
  r.n = n;
  r.upper = upper;
  if (r.lists != no_node) memory::buffer_of(r.lists)->tail = 0;
  if (r.indexes) fill_bytes(node_from(r.indexes), 0xFF);
  rehash_block(t.get(), 0, 1);
  Record& after = record(t.get());
  // Dated from the start: if a collection finished during the rebuild, the stamp is already old
  // and the next refresh_if_moved hashes the table again.
  if (after.stamp) after.stamp = cycles_at_start + 1;
}

// Works only where each live key is a plain cell index, because a negative list key would be read
// as an index below. check_growth therefore sends hash! tables to rebuild_guarded instead.
void resize(Node table, uint32_t request) {
  KeepTable t(table);
  if (request > (1u << 27)) fire(err::internal_no_memory);
  uint32_t new_n = hashing::next_power_of_2(request);
  if (new_n < 4) new_n = 4;
  uint32_t new_upper = static_cast<uint32_t>(load_factor * new_n + 0.5);
  if (record(t.get()).size >= new_upper) return;
  uint32_t old_n = record(t.get()).n;
  KeepNode fresh(alloc_bytes_filled(new_n / 4, 0xAA));
  if (new_n > old_n) {
    Buffer* keys = memory::buffer_of(record(t.get()).keys);
    if (keys->size < new_n * 8) keys = memory::expand_series_copy(keys, static_cast<size_t>(new_n) * 8);
    // The old hashes lay right behind the old keys, where new keys now go, so that stretch is
    // cleared.
    std::memset(keys->head() + static_cast<size_t>(old_n) * 4, 0, static_cast<size_t>(new_n - old_n) * 4);
    keys->tail = new_n * 8;
  }
  // From here on nothing allocates: keys move in place, displacing the ones not yet moved. Their hashes are
  // computed again and written past the new key array, where no key lies.
  Record& r = record(t.get());
  uint32_t* old_flags = bucket::flags_of(r);
  auto* new_flags = reinterpret_cast<uint32_t*>(memory::buffer_of(fresh.get())->head());
  int32_t* keys = bucket::keys_of(r);
  uint32_t* new_hashes = bucket::keeps_hashes(r) ? reinterpret_cast<uint32_t*>(keys) + new_n : nullptr;
  for (uint32_t b = 0; b < old_n; ++b) {
    if (bucket::state(old_flags, b) != bucket::live) continue;
    int32_t k = keys[b];
    bucket::set_state(old_flags, b, bucket::deleted);
    // Carries one key at a time to its new bucket. If key 5 lands on bucket 2 while an unmoved key
    // 9 is there, they are swapped and the loop goes on with 9. It ends when a key reaches a
    // bucket that holds no unmoved key.
    for (;;) {
      uint32_t hash = hash_of_cell(r, static_cast<uint32_t>(k));
      int64_t j = first_empty(new_flags, new_n, hash);
      if (j < 0) fire(err::internal_no_memory);
      if (new_hashes) new_hashes[j] = hash;
      bucket::set_state(new_flags, static_cast<uint32_t>(j), bucket::live);
      // The old flags cover only old_n buckets, so the range test has to come first.
      if (j < old_n && bucket::state(old_flags, static_cast<uint32_t>(j)) == bucket::live) {
        std::swap(k, keys[j]);
        bucket::set_state(old_flags, static_cast<uint32_t>(j), bucket::deleted);
        continue;
      }
      keys[j] = k;
      break;
    }
  }
  r.flags = fresh.get();
  r.n = new_n;
  r.upper = new_upper;
  // A removed map! key lowers size but keeps its live bucket, and such buckets were moved too.
  // Setting occupied to size would undercount them and delay the next growth.
  if (r.kind != kind_map) r.occupied = r.size;
}

void rebuild_guarded(Node table, uint32_t request) {
  // No node may move while keys are re-hashed; the switch comes back on every path, throws included.
  struct Guard {
    uint32_t saved = collector::evacuation_q;
    ~Guard() { collector::evacuation_q = saved; }
  } guard;
  collector::evacuation_q = 0;
  if (record(table).kind == kind_hash)
    rebuild_index(table, request);
  else
    rebuild_entries(table, request);
}

void refresh_if_moved(Node table) {
  Record& r = record(table);
  // Nothing to do when no node ids were hashed or no collection has finished since the stamp.
  // While the collector itself runs, a rebuild must wait because it allocates.
  if (r.stamp == 0 || r.stamp == cycle_stamp() || collector::running_q()) return;
  if (r.kind == kind_hash)
    rebuild_guarded(table, block_count(r));
  else if (r.kind == kind_address || r.kind == kind_owner)
    rehash_entries(table);
}

// --- hash! and map! keys ------------------------------------------------------------------------------------

Cell* put_value(Node table, uint32_t index, int32_t& status) {
  KeepTable t(table);
  status = 0;
  check_growth(t.get(), status);
  if (status == 2) return cell_at(t.get(), index);
  Record* r = &record(t.get());
  if (index >= block_count(*r)) return nullptr;
  Cell value = block_head(*r)[index];
  // Set only from 0: advancing an older stamp would hide that earlier entries were hashed before a
  // collection.
  if (r->kind == kind_hash && r->stamp == 0 && hashing::address_hashed_q(value)) r->stamp = cycle_stamp();
  uint32_t hash = hashing::hash_value(value, false);
  int64_t insert_at;
  int64_t found;
  const uint32_t* hashes = bucket::hashes_of(*r);
  if (r->kind == kind_hash) {
    found = probe(*r, hash, [&](uint32_t b) {
      if (hashes[b] != hash) return false;
      int32_t rep = representative(*r, bucket::keys_of(*r)[b]);
      if (rep < 0 || static_cast<uint32_t>(rep) >= block_count(*r)) return false;
      Cell other = block_head(*r)[rep];
      // The type is tested whatever the equality hook accepts. An integer and a char with the same
      // data2 hash alike but must not share a duplicate list, for which one representative speaks.
      return type_of(other) == type_of(value) && the_hooks.equal(&other, &value, 0);
    }, insert_at);
    if (found >= 0) {
      join_bucket(t.get(), static_cast<uint32_t>(found), index);
      set_cell_bucket(t.get(), index, static_cast<int32_t>(found) + 1);
      return cell_at(t.get(), index);
    }
  } else {
    bool keeps = bucket::keeps_hashes(*r);
    found = probe(*r, hash, [&](uint32_t b) {
      // Kinds that keep no hashes have nothing to compare here and go straight to the cells.
      if (keeps && hashes[b] != hash) return false;
      int32_t k = bucket::keys_of(*r)[b];
      if (k < 0 || static_cast<uint32_t>(k) >= block_count(*r)) return false;
      Cell other = block_head(*r)[k];
      return the_hooks.equal(&other, &value, 2);
    }, insert_at);
    if (found >= 0) return cell_at(t.get(), index);
  }
  if (insert_at < 0) fire(err::internal_no_memory);
  take_bucket(t.get(), static_cast<uint32_t>(insert_at), static_cast<int32_t>(index), hash);
  // Last, because it may expand the per-cell array and so allocate; the bucket is complete by
  // then, and the record is fetched anew.
  if (record(t.get()).kind == kind_hash) set_cell_bucket(t.get(), index, static_cast<int32_t>(insert_at) + 1);
  return cell_at(t.get(), index);
}

Cell* put(Node table, uint32_t index) {
  int32_t status;
  return put_value(table, index, status);
}

// Uses what a failed get_map_key left in absent, which saves a second hash and comparison. The key
// must really be missing and the table unchanged since that lookup. No per-cell bucket or stamp is
// set, so this does not serve a hash!.
void put_absent(Node table, uint32_t index, const Absent& absent) {
  int64_t insert_at = absent.bucket;
  const Record& r = record(table);
  if (insert_at < 0 || r.occupied >= r.upper) {
    KeepTable t(table);
    int32_t status = 0;
    check_growth(t.get(), status);
    // Growth has moved the buckets, so the remembered one no longer counts. The test matches
    // nothing, which makes the probe look only for a place to insert.
    probe(record(t.get()), absent.hash, [](uint32_t) { return false; }, insert_at);
    if (insert_at < 0) fire(err::internal_no_memory);
    table = t.get();
  }
  take_bucket(table, static_cast<uint32_t>(insert_at), static_cast<int32_t>(index), absent.hash);
}

Cell* get_map_key(Node table, const Cell& key_in, int32_t code, Absent* absent) {
  // A map! hashes no node ids (its stamp stays 0) and nothing here allocates: the key needs no root, and the
  // arrays stay where they are.
  Cell key = key_in;
  uint32_t kt = type_of(key);
  // These three word types are looked up as a set-word, the type a stored key needs to pass the
  // type test below. Only the local copy changes.
  if (kt == TYPE_WORD || kt == TYPE_GET_WORD || kt == TYPE_LIT_WORD) cell::set_type(&key, TYPE_SET_WORD);
  // string! keys (most) straight to their hash, past hash_value's dispatch.
  uint32_t hash = kt == TYPE_STRING ? hashing::hash_string(key, false) : hashing::hash_value(key, false);
  if (absent) absent->hash = hash;
  const Record& r = record(table);
  const int32_t* keys = bucket::keys_of(r);
  const uint32_t* hashes = reinterpret_cast<const uint32_t*>(keys) + r.n;
  prefetch_first_bucket(r, hash, keys, hashes);
  Buffer* block = block_buffer(r);
  Cell* cells = block->head_cell();
  uint32_t count = block->used() / sizeof(Cell);
  int64_t insert_at;
  int64_t found = probe(r, hash, [&](uint32_t b) {
    if (hashes[b] != hash) return false;
    int32_t k = keys[b];
    if (k < 0 || static_cast<uint32_t>(k) >= count) return false;
    Cell* c = cells + k;
    return type_of(*c) == type_of(key) && the_hooks.equal(c, &key, code);
  }, insert_at);
  // The answer is the key's cell, with its value in the next one. A removed key is still found, so
  // callers have to check whether the value's header is 0.
  if (found >= 0) return cells + keys[found];
  if (absent) absent->bucket = insert_at;
  return nullptr;
}

// Finds an occurrence of a value in relation to position head: the first at or after it, with
// reverse the last at or after it, with last the nearest before it. Only indexes a multiple of
// skip away count. For maps the position arguments are ignored; absent is filled only for them.
Cell* get(Node table, const Cell& key_in, int32_t head, int32_t skip, int32_t code, bool reverse, bool last,
          Absent* absent) {
  if (record(table).kind == kind_map) return get_map_key(table, key_in, code, absent);
  // Rooted because the refresh below may allocate and move the node the key refers to.
  collector::Rooted key(key_in);
  KeepTable t(table);
  if (record(t.get()).stamp) refresh_if_moved(t.get());  // most tables hash no node ids: no call for them
  Record& r = record(t.get());
  if (last) reverse = true;
  if (skip <= 0) skip = 1;
  uint32_t hash = hashing::hash_value(*key, false);
  uint32_t count = block_count(r);
  int64_t insert_at;
  // Nothing below allocates: the arrays stay where they are.
  const int32_t* keys = bucket::keys_of(r);
  const uint32_t* hashes = bucket::hashes_of(r);
  prefetch_first_bucket(r, hash, keys, hashes);
  int64_t best = -1;
  auto consider = [&](int32_t x) {
    if (x < 0 || static_cast<uint32_t>(x) >= count) return;
    Cell* c = block_head(r) + x;
    if (!the_hooks.equal(c, key.get(), code)) return;
    // Going backwards, distance is counted from head - 1. With last, head 6 and skip 2, index 4 is
    // at distance 1 and is passed over, while indexes 3 and 1 are at 2 and 4; the greater, 3,
    // wins.
    int64_t d = reverse ? int64_t(head) - 1 - x : int64_t(x) - head;
    if (((d % skip) + skip) % skip != 0) return;
    if (last) {
      if (x < head && x > best) best = x;
    } else if (x >= head) {
      if (best < 0 || (reverse ? x > best : x < best)) best = x;
    }
  };
  probe(r, hash, [&](uint32_t b) {
    if (hashes[b] != hash) return false;
    int32_t key_b = keys[b];
    int32_t rep = representative(r, key_b);
    if (rep < 0 || static_cast<uint32_t>(rep) >= count) return false;
    Cell* rc = block_head(r) + rep;
    if (type_of(*rc) != type_of(*key) || !the_hooks.equal(rc, key.get(), 0)) return false;
    if (key_b >= 0) {
      consider(key_b);
    } else {
      Node l = list_of(r, key_b);
      for (uint32_t k = 0; k < array_length(l); ++k) consider(array_data(l)[k]);
    }
    // False when no index in the bucket fits the position or the stricter code, which sends the
    // probe on to later buckets.
    return best >= 0;
  }, insert_at);
  return best >= 0 ? block_head(r) + best : nullptr;
}

// Walks all entries equal to a key, one per call. Start with cursor -1 and pass cursor, end and
// step back unchanged until null is answered; the table must not change in between, as they
// describe a place on its probe path.
Cell* get_next(Node table, const Cell& key_in, int32_t& cursor, int32_t& end, int32_t& step) {
  Cell key = key_in;
  Record& r = record(table);
  uint32_t mask = r.n - 1;
  uint32_t count = block_count(r);
  uint32_t i;
  if (cursor == -1) {
    i = hashing::hash_value(key, false) & mask;
    end = static_cast<int32_t>(i);
    step = 0;
  } else {
    i = static_cast<uint32_t>(cursor) & mask;
    if (static_cast<uint32_t>(step) >= r.n) return nullptr;
  }
  const uint32_t* flags = bucket::flags_of(r);
  for (;;) {
    uint32_t s = bucket::state(flags, i);
    if (s == bucket::empty) return nullptr;
    Cell* found = nullptr;
    if (s == bucket::live) {
      int32_t k = bucket::keys_of(r)[i];
      if (k >= 0 && static_cast<uint32_t>(k) < count) {
        Cell* c = block_head(r) + k;
        if (type_of(*c) == type_of(key) && the_hooks.equal(c, &key, 0)) found = c;
      }
    }
    // The cursor moves on before a match is returned, so the next call starts behind it and does
    // not answer the same entry again.
    ++step;
    i = (i + static_cast<uint32_t>(step)) & mask;
    cursor = static_cast<int32_t>(i);
    if (found) return found;
    if (i == static_cast<uint32_t>(end) || static_cast<uint32_t>(step) >= r.n) return nullptr;
  }
}

void delete_(Node table, uint32_t index) {
  Record& r = record(table);
  if (!r.indexes || r.kind != kind_hash) {
    // map!: the entry stays in its bucket with its value marked removed.
    if (index + 1 >= block_count(r)) return;
    block_head(r)[index + 1].header = 0;
    if (r.size) --r.size;
    return;
  }
  // Only the index forgets the cell; it stays in the block, and renumbering the cells behind it is
  // the work of move_keys.
  unindex_cell(table, index);
}

void clear_range(Node table, uint32_t first, uint32_t count) {
  Record& r = record(table);
  uint32_t cells = block_count(r);
  if (count == 0 || first >= cells) return;
  // Cut to the cells present, in a form that cannot overflow as first + count could.
  if (count > cells - first) count = cells - first;
  if (first == 0 && count == cells) {
    r.size = 0;
    r.occupied = 0;
    fill_bytes(r.flags, 0xAA);
    if (r.indexes) fill_bytes(node_from(r.indexes), 0xFF);
    if (r.lists != no_node) memory::buffer_of(r.lists)->tail = 0;
    return;
  }
  for (uint32_t x = first; x < first + count; ++x) unindex_cell(table, x);
}

namespace {

// The private address table that records the duplicate lists already adjusted by move_keys; a map!
// cell in the root block keeps it alive.
Cell* adjusted_lists_cell = nullptr;

// Made on first use and then kept for the life of the root block, so that renumbering does not
// build a table each time.
Node adjusted_lists() {
  if (!adjusted_lists_cell) {
    Node t = init(1024 * 3 / 4, nullptr, kind_address, 0);
    adjusted_lists_cell = root::append(series::make_value(TYPE_MAP, no_node, 0, node_index(t)));
  }
  return node_from(adjusted_lists_cell->data3);
}

// Renumbers every list entry through `map`, visiting each list once.
template <typename Map>
void renumber_lists(Node table, uint32_t first, uint32_t count, Map&& map) {
  KeepTable t(table);
  Node seen = adjusted_lists();
  for (uint32_t x = first; x < first + count; ++x) {
    Record& r = record(t.get());
    int32_t number = cell_bucket(r, x);
    if (number <= 0 || static_cast<uint32_t>(number) > r.n) continue;
    uint32_t b = static_cast<uint32_t>(number) - 1;
    if (bucket::state(bucket::flags_of(r), b) != bucket::live) continue;
    int32_t key = bucket::keys_of(r)[b];
    if (key >= 0) {
      if (key == static_cast<int32_t>(x)) bucket::keys_of(r)[b] = map(key);
      continue;
    }
    Node l = list_of(r, key);
    // Each of a list's cells leads to the same list, so it must be changed only once. With a shift
    // of 1, the list 2, 5 becomes 3, 6; without this check the visit from cell 5 would make it 4,
    // 7.
    if (l == no_node || get_key(seen, node_index(l))) continue;
    int32_t* d = array_data(l);
    for (uint32_t k = 0; k < array_length(l); ++k) d[k] = map(d[k]);
    put_key(seen, node_index(l));
  }
  // Emptied for the next call, which would otherwise skip lists recorded in this one.
  clear(seen);
}

}  // namespace

// Shifts the indexes from first on by delta after cells were inserted or removed. Answer 1 means
// the run was over the limit and nothing was changed. With adjust false only the keys and lists
// are renumbered, not the per-cell array.
int32_t move_keys(Node table, int32_t delta, uint32_t first, uint32_t count, bool adjust) {
  if (count > move_keys_limit) return 1;
  KeepTable t(table);
  renumber_lists(t.get(), first, count, [&](int32_t v) { return v >= static_cast<int32_t>(first) ? v + delta : v; });
  if (!adjust) return 0;
  if (delta < 0) {
    uint32_t removed = static_cast<uint32_t>(-delta);
    uint32_t from = first >= removed ? first - removed : 0;
    // Has to come after the renumbering and before the per-cell array moves, since each removed
    // cell finds its bucket through its old entry. With first 3 and delta -1, a list 2, 3 has
    // become 2, 2; dropping cell 2 takes out one of them and leaves the survivor.
    for (uint32_t x = from; x < first; ++x) unindex_cell(t.get(), x);
  } else if (delta > 0) {
    uint64_t need = static_cast<uint64_t>(first) + count + static_cast<uint32_t>(delta);
    if (need > 0) ensure_cell_entry(t.get(), static_cast<uint32_t>(need - 1));
  }
  Record& r = record(t.get());
  if (!r.indexes || count == 0) return 0;
  int64_t to = int64_t(first) + delta;
  uint32_t length = array_length(node_from(r.indexes));
  if (to < 0 || first >= length) return 0;
  // The run is cut so that neither its source nor its destination passes the end of the per-cell
  // array.
  uint32_t n = std::min<uint32_t>(count, length - first);
  n = static_cast<uint32_t>(std::min<int64_t>(n, int64_t(length) - to));
  int32_t* d = array_data(node_from(r.indexes));
  std::memmove(d + to, d + first, static_cast<size_t>(n) * 4);
  return 0;
}

void move(Node table, uint32_t target, uint32_t first, uint32_t count) {
  if (count == 0 || (first <= target && target < first + count)) return;
  KeepTable t(table);
  int64_t d = int64_t(target) - first;
  // Moving forward, target is where the last cell of the run lands. With first 1, count 2 and
  // target 4, d becomes 2: cells 1 and 2 go to 3 and 4, and the old 3 and 4 drop to 1 and 2.
  if (d > 0) d -= count - 1;
  // The run lands at first + d; the cells it passes over shift the other way by count. Every index is
  // renumbered once through the whole permutation, so a list shared by both groups stays right.
  int64_t lo = std::min<int64_t>(first, first + d);
  int64_t hi = std::max<int64_t>(first + count, first + d + count);
  auto map = [&](int32_t v) -> int32_t {
    if (v < lo || v >= hi) return v;
    if (v >= int64_t(first) && v < int64_t(first) + count) return static_cast<int32_t>(v + d);
    return static_cast<int32_t>(d < 0 ? v + count : v - int64_t(count));
  };
  ensure_cell_entry(t.get(), static_cast<uint32_t>(hi - 1));
  // Before the rotation, because renumber_lists reaches the buckets through the cells' old
  // entries.
  renumber_lists(t.get(), static_cast<uint32_t>(lo), static_cast<uint32_t>(hi - lo), map);
  int32_t* cells = array_data(node_from(record(t.get()).indexes));
  if (d < 0)
    std::rotate(cells + lo, cells + first, cells + first + count);
  else
    std::rotate(cells + first, cells + first + count, cells + hi);
}

// --- collector support --------------------------------------------------------------------------------

void mark(Node& table) {
  // Stops at a table that is already marked, which also ends cycles through tables that hold each
  // other.
  if (table == no_node || !collector::mark_node(table)) return;
  Record& r = record(table);
  if (r.kind == kind_hash) {
    if (r.indexes) collector::mark_node_word(r.indexes);
    if (r.lists != no_node) {
      collector::mark_node(r.lists);
      int32_t* d = array_data(r.lists);
      for (uint32_t k = 0; k < array_length(r.lists); ++k) {
        if (!d[k]) continue;
        Node l = static_cast<Node>(d[k]);
        collector::mark_node(l);
        // Marking may have changed the reference, so it is written back to the list array.
        d[k] = static_cast<int32_t>(l);
      }
    }
  }
  if (r.flags != no_node) collector::mark_node(r.flags);
  if (r.keys != no_node) collector::mark_node(r.keys);
  // Here indexes is the entry size. Requiring at least one cell keeps the loop below moving
  // forward.
  if ((r.kind == kind_address || r.kind == kind_owner) && r.block != no_node && r.indexes >= sizeof(Cell)) {
    Buffer* b = block_buffer(r);
    for (uint32_t at = 0; at + r.indexes <= b->used(); at += r.indexes) {
      auto* entry = reinterpret_cast<Cell*>(b->head() + at);
      if (entry->header != TYPE_UNSET || !entry->data1) continue;
      // A node whose units are cell-sized is a block and is marked as one; other nodes hold no
      // cells to follow.
      if (memory::buffer_of(node_from(entry->data1))->unit() == sizeof(Cell))
        collector::mark_block_node_word(entry->data1);
      else
        collector::mark_node_word(entry->data1);
    }
  }
  if (r.block != no_node) collector::mark_block_node(r.block);
}

// Must run before a collection meets a map! cell: KeepTable relies on this hook to keep its table
// alive.
void install_collector_hooks() { collector::hooks().mark_hashtable = mark; }

}  // namespace kiv::hashtable
