#pragma once
// The memory manager: series buffers, nodes, frames.
//
// Values never hold a buffer's address: they hold a node id, an index into the node table whose slot holds
// the buffer's address, so the compacting collector can move a buffer and fix one slot. Buffers are bumped
// into series frames (1 MB of data for the first, 2 MB for later ones); a buffer whose footprint (data size +
// 24) reaches 2 MB gets pages of its own (a big series); fixed buffers live on the system heap and never move.
//
// Rules for C++ code (the collector runs inside any series allocation and moves buffers):
// - never keep a Buffer*, Cell* or byte pointer into a series across a call that may allocate; keep the node
//   and an index and read the buffer again through `buffer_of`;
// - a value that must survive an allocation lives on the value stack or in a `Rooted` (core/collector.h).
//
// Node ids: node frame k owns ids k*10000+1 .. k*10000+10000; id 0 is "no node". A free slot holds
// (next free id << 1) | 1, so that live slots (buffer addresses, even) and free ones never mix.

#include <cstddef>
#include <cstdint>

#include "core/assert.h"
#include "core/cell.h"

namespace kiv::memory {

// Flag bits of a buffer header.
enum : uint32_t {
  flag_unit_mask = 0x1F,
  // The series is code of the library, run as native code would be: tracers see none of its steps. Copies
  // keep it (a function's body is a copy of its source).
  flag_library_code = 0x00001000,
  // The series is code of the library whose calls are resolved once start-up is over (all of its code,
  // including what tracers see as interpreted). Copies keep it.
  flag_library_calls = 0x00002000,
  flag_owned = 0x00020000,
  flag_complement = 0x00080000,
  flag_fixed = 0x00100000,
  flag_big = 0x01000000,
  flag_mark = 0x08000000,
  flag_new_29 = 0x20000000,
  flag_live_31 = 0x80000000,
};

struct Buffer {
  uint32_t flags;
  Node node;        // 0 once expansion has abandoned this buffer
  uint32_t size;    // bytes of the data area, a multiple of 16
  uint32_t offset;  // byte offset of the head in the data area
  uint32_t tail;    // byte offset one past the last unit in use
  uint32_t spare;

  uint8_t* data() { return reinterpret_cast<uint8_t*>(this + 1); }
  uint8_t* head() { return data() + offset; }
  uint8_t* tail_ptr() { return data() + tail; }
  uint8_t* end() { return data() + size; }
  Cell* head_cell() { return reinterpret_cast<Cell*>(head()); }
  Cell* tail_cell() { return reinterpret_cast<Cell*>(tail_ptr()); }
  uint32_t unit() const { return flags & flag_unit_mask; }
  uint32_t used() const {
    KIV_ASSERT(offset <= tail);
    return tail - offset;
  }
};
static_assert(sizeof(Buffer) == 24);

constexpr uint32_t nodes_per_frame = 10000;
constexpr size_t first_frame_size = 1048576;
constexpr size_t max_frame_size = 2097152;
constexpr size_t min_frame_room = 52428;
constexpr size_t buffer_overhead = 24;  // footprint = size + 24
// The most bytes that the data of a text, binary or vector series may hold. Positions and lengths are
// 32-bit integers in the language, so such a series stays below 2^31 bytes (as a block stays below 2^27
// cells): a growth past it raises internal no-memory, checked before anything is allocated.
constexpr uint32_t max_series_bytes = 0x7FFFFFFF;

struct NodeFrame {
  int32_t next;       // frame numbers, -1 = none
  int32_t prev;
  uint32_t size;      // node slots
  Node free;          // first free node, 0 when full
  uint32_t used;
  uint32_t stamp;
  uint32_t last_used;
  uint32_t history;
  uint32_t evacuated;
  bool exists;
};

struct SeriesFrame {
  SeriesFrame* next;
  SeriesFrame* prev;
  size_t size;        // data bytes
  uint8_t* heap;      // first unused byte
  uint8_t* tail;      // one past the last byte
  size_t pad;
  uint8_t* data() { return reinterpret_cast<uint8_t*>(this + 1); }
};
static_assert(sizeof(SeriesFrame) % 16 == 0);

struct BigRecord {
  BigRecord* next;
  uint64_t footprint;  // header + data
  Buffer* buffer() { return reinterpret_cast<Buffer*>(this + 1); }
};
static_assert(sizeof(BigRecord) == 16);

struct MemoryRecord {
  uint64_t os_bytes;
  int32_t first_node_frame, last_node_frame, current_node_frame;
  SeriesFrame* first_frame;
  SeriesFrame* current_frame;
  SeriesFrame* last_frame;
  size_t initial_frame_size, next_frame_size, maximum_frame_size;
  BigRecord* big_list;
  uint64_t allocated_since;  // footprints allocated in frames since the last collection
  uint64_t live_after;       // bytes in use in frames when the last collection ended
};

MemoryRecord& record();
// Called at the end of every collection: the allocation budget until the next one is the live size.
void note_collection_done();

// The node table: slot n holds the address of node n's buffer.
extern uintptr_t* node_table;

// The buffer of a live node (a free slot or node 0 names none: reading one is a bug).
inline Buffer* buffer_of(Node n) {
  KIV_ASSERT(n != no_node && node_table[node_index(n)] != 0 && !(node_table[node_index(n)] & 1));
  return reinterpret_cast<Buffer*>(node_table[node_index(n)]);
}
// Node n's slot, for the node table's own upkeep (allocation, free lists, evacuation, the verifier).
inline uintptr_t& node_slot(Node n) { return node_table[node_index(n)]; }
// The node `i` slots after `first` (node frames own consecutive ids).
constexpr Node node_after(Node first, uint32_t i) { return node_from(node_index(first) + i); }
inline void set_node(Node n, Buffer* b) { node_table[node_index(n)] = reinterpret_cast<uintptr_t>(b); }
inline bool node_is_free(Node n) { return (node_table[node_index(n)] & 1) != 0; }

void init();
void* alloc_pages(size_t size);
// `reusable` false sends the pages back to the system at once instead of keeping them for a later request.
void free_pages(void* address, bool reusable = true);

int32_t alloc_node_frame(uint32_t slots = nodes_per_frame);
void free_node_frame(int32_t frame);
NodeFrame& node_frame(int32_t frame);
int32_t node_frame_count_limit();
// One past the highest node id that a node frame has ever owned: every id a value may name lies below it.
uint32_t node_id_limit();
inline int32_t frame_of_node(Node n) { return static_cast<int32_t>((node_index(n) - 1) / nodes_per_frame); }
inline Node first_node_of(int32_t frame) { return node_from(static_cast<uint32_t>(frame) * nodes_per_frame + 1); }

SeriesFrame* alloc_series_frame();
void free_series_frame(SeriesFrame* frame);
void shrink_node_frames();

Node alloc_node();
void free_node(Node node);
// free_node for each of `n` nodes in turn.
void free_nodes(const Node* nodes, uint32_t n);

// free_node for nodes one at a time, as the sweep finds dead buffers: the free list and count of the node frame
// at hand are kept here and written back when a node of another frame comes and at `finish` (nothing else may
// take or free a node in between). A dead buffer's node mostly lies in the frame of the one before it.
class NodeRelease {
 public:
  NodeRelease() = default;
  NodeRelease(const NodeRelease&) = delete;
  NodeRelease& operator=(const NodeRelease&) = delete;
  [[gnu::always_inline]] void put(Node n) {
    const uint32_t i = node_index(n);
    if (i - first_ >= nodes_per_frame) [[unlikely]] switch_to(n);
    node_table[i] = (static_cast<uintptr_t>(node_index(free_)) << 1) | 1;
    free_ = n;
    --used_;
  }
  void finish();

 private:
  [[gnu::noinline]] void switch_to(Node n);

  int32_t frame_ = -1;
  uint32_t first_ = 0x80000000u;  // far from any node id: the first put switches
  Node free_ = no_node;
  uint32_t used_ = 0;
};

// Sizes are counts of units. These may start a collection.
[[nodiscard]] Buffer* alloc_series_buffer(uint32_t count, uint32_t unit);
Node alloc_series(uint32_t count, uint32_t unit);
// n series at once, counts[i] units each, their nodes to `nodes`: one frame check for all, the buffers laid
// out one after another as n calls of alloc_series would lay them (for callers that make many small series
// in a row). A collection may start only before the first of them is made.
void alloc_series_run(const uint32_t* counts, uint32_t n, uint32_t unit, Node* nodes);
// One series of a run: `count` units of `unit` bytes.
struct SeriesShape {
  uint32_t count;
  uint32_t unit;
};
// A run of series of their own units (a block and the strings it is to hold), their buffers to `buffers` too.
void alloc_series_run(const SeriesShape* shapes, uint32_t n, Node* nodes, Buffer** buffers);
Node alloc_cells(uint32_t n);
// A block's buffer with room for `capacity` cells (at least 1) holding copies of the `n` cells at `from` (n <=
// capacity), its tail past them: the header is written once and the cells copied one by one (a copy of a few
// cells by memcpy costs a call). `from` must survive a collection in place (the value stack's cells do).
Node alloc_cells_copied(uint32_t capacity, const Cell* from, uint32_t n);
Node alloc_unset_cells(uint32_t n);
Node alloc_bytes(uint32_t n);
Node alloc_codepoints(uint32_t n, uint32_t unit);
Node alloc_bytes_filled(uint32_t n, uint8_t byte);
// Never collects: the buffer lies on the system heap and never moves.
Node alloc_fixed_series(uint32_t count, uint32_t unit);

void set_flag(Node node, uint32_t bits);

// New size in bytes; 0 doubles (an empty buffer gets 16 bytes). The head..tail part travels, at the start
// of the new buffer; a smaller new size keeps what fits. Answer the new buffer (the old one is abandoned:
// node 0, bit 31 clear), the only one to continue with.
[[nodiscard]] Buffer* expand_series(Buffer* buffer, size_t new_size);
[[nodiscard]] Buffer* expand_series_copy(Buffer* buffer, size_t new_size);
[[nodiscard]] Buffer* expand_series_filled(Buffer* buffer, size_t new_size, uint8_t byte);
Node copy_series(Buffer* buffer);

BigRecord* alloc_big_series(size_t footprint);
void free_big_series(Buffer* buffer, bool reusable = true);
// Gives back a series that nothing names any more (one just made and then replaced): its node now, a big
// one's pages to the system now too; a frame one's bytes wait for the next collection, as an abandoned buffer's do.
void release_series(Node node);

// Appends an unset! cell to a block buffer (doubling it when full) and answers it; `buffer` may be abandoned
// by then, so read the block's buffer again through its node.
[[nodiscard]] Cell* alloc_tail_cell(Buffer* buffer);
// Reserves n bytes at the tail; answers the old tail (the same caution about `buffer` holds).
[[nodiscard]] uint8_t* alloc_tail_bytes(Buffer* buffer, uint32_t n);

inline size_t align_up(size_t size, size_t alignment) { return (size + alignment - 1) & ~(alignment - 1); }

// Statistics for diagnosis and tests.
uint32_t series_frame_count();
uint32_t node_frame_count();

}  // namespace kiv::memory

namespace kiv::cell {
inline void set_type(Cell* c, uint32_t type) { c->header = (c->header & ~header_type_mask) | type; }
inline void clear_new_line(Cell* c) { c->header &= ~header_new_line; }
}  // namespace kiv::cell
