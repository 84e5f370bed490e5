#include "core/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "core/collector.h"
#include "core/error.h"
#include "runtime/heap.h"
#include "runtime/record.h"
#include "runtime/os.h"
#include "runtime/throw.h"

namespace kiv::memory {

uintptr_t* node_table = nullptr;

namespace {

MemoryRecord the_record{};

// Node frames are ranges of one reserved table; frame records live beside it.
constexpr int32_t max_node_frames = 13000;  // 130 million nodes
NodeFrame* frames = nullptr;
int32_t frames_reached = 0;  // one past the highest node frame number ever taken (the table is never reset)
size_t page_size = 4096;

constexpr uint64_t free_link(Node next) { return (static_cast<uint64_t>(node_index(next)) << 1) | 1; }
constexpr Node free_next(uintptr_t slot) { return node_from(static_cast<uint32_t>(slot >> 1)); }

void reserve_node_table() {
  size_t bytes = (static_cast<size_t>(max_node_frames) * nodes_per_frame + 1) * sizeof(uintptr_t);
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) fire(err::internal_no_memory);
  madvise(p, bytes, MADV_HUGEPAGE);  // node ids are handed out in order: a fault per 512 nodes costs more than 2 MB steps
  node_table = static_cast<uintptr_t*>(p);
  frames = sys::allocate_array<NodeFrame>(max_node_frames);
}

// Raises internal no-memory (or wrong-mem) when the operating system refuses pages.
template <typename Fn>
auto with_page_errors(Fn&& fn) {
  try {
    return fn();
  } catch (const sys::SystemThrow& t) {
    if (t.code <= 0x7FFFFFF5 || t.code > sys::level_pages) throw;
    sys::set_thrown_code(0);
    fire(t.code == sys::code_page_release ? err::internal_wrong_mem : err::internal_no_memory);
  }
}

uint32_t round16(uint64_t bytes) {
  uint64_t size = (bytes + 15) & ~uint64_t(15);
  if (size > 0xFFFFFFF0u) fire(err::internal_no_memory);
  return static_cast<uint32_t>(size);
}

void init_header(Buffer* b, uint32_t unit, uint32_t size, bool big) {
  b->flags = unit | flag_new_29 | flag_live_31 | (big ? uint32_t(flag_big) : 0u);
  b->node = no_node;
  b->size = size;
  b->offset = 0;
  b->tail = 0;
  b->spare = 0;
}

size_t room_of(const SeriesFrame* f) { return static_cast<size_t>(f->tail - f->heap); }

// A buffer fits only with at least one byte to spare (the frame's heap never reaches its tail).
bool fits(const SeriesFrame* f, size_t footprint) { return footprint < room_of(f); }

SeriesFrame* new_frame_for(size_t footprint) {
  if (footprint >= the_record.next_frame_size) the_record.next_frame_size = the_record.maximum_frame_size;
  return alloc_series_frame();
}

SeriesFrame* frame_with_room(size_t footprint) {
  for (SeriesFrame* f = the_record.first_frame; f; f = f->next)
    if (fits(f, footprint)) return f;
  return nullptr;
}

// The frame for a buffer that the current frame cannot hold. A collection runs only when no frame has
// room and the program has allocated at least as much as was live after the last collection (otherwise a
// large live set would be marked again every few megabytes); when the frame a collection frees up is
// nearly full anyway, a new frame is cheaper than collecting again at the next request.
[[gnu::noinline]] SeriesFrame* frame_for(size_t footprint) {
  SeriesFrame* f = frame_with_room(footprint);
  if (f) return f;
  if (the_record.allocated_since < the_record.live_after) return new_frame_for(footprint);
  collector::maybe_run();
  f = frame_with_room(footprint);
  if (f && room_of(f) >= min_frame_room) return f;
  return new_frame_for(footprint);
}

}  // namespace

MemoryRecord& record() { return the_record; }

void note_collection_done() {
  uint64_t live = 0;
  for (SeriesFrame* f = the_record.first_frame; f; f = f->next) live += static_cast<uint64_t>(f->heap - f->data());
  the_record.live_after = live;
  the_record.allocated_since = 0;
}

void init() {
  page_size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  the_record = MemoryRecord{};
  the_record.first_node_frame = the_record.last_node_frame = the_record.current_node_frame = -1;
  the_record.initial_frame_size = the_record.next_frame_size = first_frame_size;
  the_record.maximum_frame_size = max_frame_size;
  if (!node_table) reserve_node_table();
}

void* alloc_pages(size_t size) {
  size_t rounded = align_up(size + 16, page_size);
  auto* p = static_cast<uint8_t*>(with_page_errors([&] { return os::alloc_pages(rounded); }));
  the_record.os_bytes += rounded;
  *reinterpret_cast<uint64_t*>(p) = rounded;
  return p + 16;
}

void free_pages(void* address, bool reusable) {
  uint8_t* p = static_cast<uint8_t*>(address) - 16;
  uint64_t rounded = *reinterpret_cast<uint64_t*>(p);
  the_record.os_bytes -= rounded;
  with_page_errors([&] {
    if (reusable)
      os::free_pages(p, rounded);
    else if (munmap(p, rounded) != 0)
      sys::throw_(sys::code_page_release);
    return 0;
  });
}

NodeFrame& node_frame(int32_t frame) { return frames[frame]; }
int32_t node_frame_count_limit() { return max_node_frames; }
uint32_t node_id_limit() { return static_cast<uint32_t>(frames_reached) * nodes_per_frame + 1; }

int32_t alloc_node_frame(uint32_t slots) {
  if (!node_table) reserve_node_table();
  int32_t k = 0;
  while (k < max_node_frames && frames[k].exists) ++k;
  if (k == max_node_frames) fire(err::internal_no_memory);
  if (slots > nodes_per_frame) slots = nodes_per_frame;
  if (k >= frames_reached) frames_reached = k + 1;
  NodeFrame& f = frames[k];
  f = NodeFrame{-1, the_record.last_node_frame, slots, first_node_of(k), 0, collector::stats().cycles, 0, 0, 0, true};
  Node first = first_node_of(k);
  // Each slot links to the next, the last to none. Written through a local pointer, as a progression: a store
  // through node_table itself makes the compiler load the table's address again at every slot.
  uintptr_t* slot = &node_slot(first);
  const uint64_t link = free_link(node_after(first, 1));
  for (uint32_t i = 0; i + 1 < slots; ++i) slot[i] = link + 2 * static_cast<uint64_t>(i);
  if (slots) slot[slots - 1] = free_link(no_node);
  if (the_record.last_node_frame != -1)
    frames[the_record.last_node_frame].next = k;
  else
    the_record.first_node_frame = the_record.current_node_frame = k;
  the_record.last_node_frame = k;
  the_record.os_bytes += nodes_per_frame * sizeof(uintptr_t);
  return k;
}

void free_node_frame(int32_t k) {
  NodeFrame& f = frames[k];
  if (f.prev != -1)
    frames[f.prev].next = f.next;
  else
    the_record.first_node_frame = f.next;
  if (f.next != -1)
    frames[f.next].prev = f.prev;
  else
    the_record.last_node_frame = f.prev;
  if (the_record.current_node_frame == k) the_record.current_node_frame = the_record.last_node_frame;
  // The slots' pages stay mapped: a later frame of the same number reuses them without faulting them in.
  f.exists = false;
  the_record.os_bytes -= nodes_per_frame * sizeof(uintptr_t);
}

SeriesFrame* alloc_series_frame() {
  size_t data = the_record.next_frame_size;
  auto* f = static_cast<SeriesFrame*>(alloc_pages(sizeof(SeriesFrame) + data));
  f->size = data;
  f->heap = f->data();
  f->tail = f->data() + data;
  f->pad = 0;
  if (the_record.next_frame_size < the_record.maximum_frame_size) the_record.next_frame_size *= 2;
  if (the_record.next_frame_size > the_record.maximum_frame_size) the_record.next_frame_size = the_record.maximum_frame_size;
  // Keep the list in address order.
  SeriesFrame* after = nullptr;
  SeriesFrame* before = the_record.first_frame;
  while (before && before < f) {
    after = before;
    before = before->next;
  }
  f->prev = after;
  f->next = before;
  if (after) after->next = f; else the_record.first_frame = f;
  if (before) before->prev = f; else the_record.last_frame = f;
  if (!the_record.current_frame) the_record.current_frame = f;
  return f;
}

void free_series_frame(SeriesFrame* f) {
  if (f->prev) f->prev->next = f->next; else the_record.first_frame = f->next;
  if (f->next) f->next->prev = f->prev; else the_record.last_frame = f->prev;
  if (the_record.current_frame == f) the_record.current_frame = the_record.last_frame;
  free_pages(f);
}

void shrink_node_frames() {
  bool current_set = false;
  for (int32_t k = the_record.first_node_frame; k != -1;) {
    NodeFrame& f = frames[k];
    int32_t next = f.next;
    if (f.used == 0 || f.evacuated) {
      free_node_frame(k);
    } else {
      if (!current_set && f.used < f.size) {
        the_record.current_node_frame = k;
        current_set = true;
      }
      f.history = (f.history << 1) | (f.last_used == f.used ? 1 : 0);
      f.last_used = f.used;
    }
    k = next;
  }
}

namespace {

Node take_free_node(NodeFrame& f) {
  Node n = f.free;
  f.free = free_next(node_slot(n));
  node_slot(n) = 0;
  ++f.used;
  return n;
}

}  // namespace

namespace {

// A node from the first frame with a free one that is not being evacuated, or from a new frame; it becomes
// the current frame.
[[gnu::noinline]] Node alloc_node_from_other_frame() {
  int32_t k = -1;
  for (int32_t i = the_record.first_node_frame; i != -1; i = frames[i].next) {
    if (frames[i].free != no_node && !frames[i].evacuated) {
      k = i;
      break;
    }
  }
  if (k == -1) k = alloc_node_frame(nodes_per_frame);
  the_record.current_node_frame = k;
  return take_free_node(frames[k]);
}

// alloc_node, in line for the series allocations of this file: the current frame's free list is the common case.
[[gnu::always_inline]] inline Node take_node() {
  int32_t k = the_record.current_node_frame;
  if (k == -1 || frames[k].free == no_node) [[unlikely]]
    return alloc_node_from_other_frame();
  return take_free_node(frames[k]);
}

}  // namespace

Node alloc_node() { return take_node(); }

namespace {

[[gnu::always_inline]] inline void put_free_node(Node n) {
  NodeFrame& f = frames[frame_of_node(n)];
  node_slot(n) = free_link(f.free);
  f.free = n;
  --f.used;
}

}  // namespace

void free_node(Node n) { put_free_node(n); }

void free_nodes(const Node* nodes, uint32_t n) {
  NodeRelease release;
  for (uint32_t i = 0; i < n; ++i) release.put(nodes[i]);
  release.finish();
}

void NodeRelease::switch_to(Node n) {
  finish();
  frame_ = frame_of_node(n);
  first_ = node_index(first_node_of(frame_));
  free_ = frames[frame_].free;
  used_ = frames[frame_].used;
}

void NodeRelease::finish() {
  if (frame_ == -1) return;
  frames[frame_].free = free_;
  frames[frame_].used = used_;
}

BigRecord* alloc_big_series(size_t footprint) {
  auto* r = static_cast<BigRecord*>(alloc_pages(sizeof(BigRecord) + footprint));
  r->next = nullptr;
  r->footprint = footprint;
  BigRecord** link = &the_record.big_list;
  while (*link) link = &(*link)->next;
  *link = r;
  return r;
}

void free_big_series(Buffer* buffer, bool reusable) {
  BigRecord* r = reinterpret_cast<BigRecord*>(buffer) - 1;
  for (BigRecord** link = &the_record.big_list; *link; link = &(*link)->next) {
    if (*link == r) {
      *link = r->next;
      break;
    }
  }
  free_pages(r, reusable);
}

void release_series(Node node) {
  Buffer* b = buffer_of(node);
  KIV_ASSERT(b->node == node && !(b->flags & (flag_fixed | flag_mark)) && b->spare == 0);
  b->node = no_node;
  b->flags &= ~flag_live_31;
  free_node(node);
  if (b->flags & flag_big) free_big_series(b, false);  // a kept block would still count in the footprint
}

namespace {

// `footprint` bytes at the heap of a frame with room for them (a frame footprint, below the big size). In line
// for the allocations of this file: the frame at hand has room but for one allocation in many thousands.
[[gnu::always_inline]] inline uint8_t* bump(size_t footprint) {
  collector::torture_point();
  the_record.allocated_since += footprint;
  SeriesFrame* f = the_record.current_frame;
  if (!f || !fits(f, footprint)) [[unlikely]] {
    f = frame_for(footprint);
    the_record.current_frame = f;
  }
  uint8_t* at = f->heap;
  f->heap += footprint;
  return at;
}

[[gnu::noinline]] Buffer* alloc_big_buffer(uint32_t size, uint32_t unit) {
  collector::maybe_run();
  Buffer* b = alloc_big_series(size + buffer_overhead)->buffer();
  init_header(b, unit, size, true);
  return b;
}

// alloc_series_buffer, in line for alloc_series.
[[gnu::always_inline]] inline Buffer* new_series_buffer(uint32_t count, uint32_t unit) {
  KIV_ASSERT(collector::allocation_allowed());
  uint32_t size = round16(static_cast<uint64_t>(count) * unit);
  size_t footprint = size + buffer_overhead;
  if (footprint >= the_record.maximum_frame_size) [[unlikely]]
    return alloc_big_buffer(size, unit);
  auto* b = reinterpret_cast<Buffer*>(bump(footprint));
  init_header(b, unit, size, false);
  return b;
}

// alloc_series, in line for alloc_cells (a block's buffer: the commonest allocation).
[[gnu::always_inline]] inline Node new_series(uint32_t count, uint32_t unit) {
  Buffer* b = new_series_buffer(count, unit);
  Node n = take_node();
  set_node(n, b);
  b->node = n;
  return n;
}

// A buffer of `footprint` bytes (its size `footprint` - buffer_overhead, of `unit`-byte units, its tail at
// `tail`) and its node from the current frames, when they have room for it and a free node (all but one
// allocation in many thousands): nothing is called, so its callers save no registers. The header and the node's
// slot are written once, whole. False, having changed nothing, in any other state (torture mode, a big buffer,
// a new frame or node frame, which may collect): the caller takes the whole road. No frame is larger than the
// big size, so a buffer that fits the current frame is never a big one.
[[gnu::always_inline]] inline bool quick_series(size_t footprint, uint32_t unit, uint32_t tail, Buffer*& b, Node& node) {
  SeriesFrame* f = the_record.current_frame;
  const int32_t k = the_record.current_node_frame;
  if (collector::torture_mode != 0 || !f || !fits(f, footprint) || k == -1 || frames[k].free == no_node) [[unlikely]]
    return false;
  KIV_ASSERT(collector::allocation_allowed());
  the_record.allocated_since += footprint;
  b = reinterpret_cast<Buffer*>(f->heap);
  f->heap += footprint;
  NodeFrame& nodes = frames[k];
  node = nodes.free;
  uintptr_t* const slot = &node_slot(node);  // the table's address read once: the stores below cannot move it
  nodes.free = free_next(*slot);
  ++nodes.used;
  *slot = reinterpret_cast<uintptr_t>(b);
  b->flags = unit | flag_new_29 | flag_live_31;
  b->node = node;
  b->size = static_cast<uint32_t>(footprint - buffer_overhead);
  b->offset = 0;
  b->tail = tail;
  b->spare = 0;
  return true;
}

[[gnu::noinline]] Node alloc_series_anyhow(uint32_t count, uint32_t unit) { return new_series(count, unit); }

// alloc_series, quick_series's road first.
[[gnu::always_inline]] inline Node quick_or_new_series(uint32_t count, uint32_t unit) {
  Buffer* b;
  Node node;
  if (!quick_series(round16(static_cast<uint64_t>(count) * unit) + buffer_overhead, unit, 0, b, node)) [[unlikely]]
    return alloc_series_anyhow(count, unit);
  return node;
}

}  // namespace

Buffer* alloc_series_buffer(uint32_t count, uint32_t unit) { return new_series_buffer(count, unit); }

Node alloc_series(uint32_t count, uint32_t unit) { return quick_or_new_series(count, unit); }

namespace {

// The nodes of a run: popped from the current node frame's free list, which is read once and written back
// by finish, then from alloc_node when the frame runs out. No destructor: one would make the compiler keep
// the list in memory for the unwinding road, and nothing that throws comes between a load and its store.
class RunNodes {
 public:
  RunNodes() { load(); }
  void finish() { store(); }
  RunNodes(const RunNodes&) = delete;
  RunNodes& operator=(const RunNodes&) = delete;

  Node take_for(Buffer* b) {
    Node n = free_;
    if (n == no_node) {
      store();
      n = alloc_node();  // may take a new current frame
      load();
    } else {
      free_ = free_next(node_slot(n));
      ++taken_;
    }
    set_node(n, b);
    return n;
  }

 private:
  void load() {
    frame_ = the_record.current_node_frame;
    free_ = frame_ != -1 ? frames[frame_].free : no_node;
    taken_ = 0;
  }
  void store() {
    if (frame_ == -1) return;
    frames[frame_].free = free_;
    frames[frame_].used += taken_;
  }

  int32_t frame_ = -1;
  Node free_ = no_node;
  uint32_t taken_ = 0;
};

// The series of a run laid out one after another from one bump; shape_of(i) gives series i. `buffers` may
// be null.
template <class ShapeOf>
void make_series_run(uint32_t n, ShapeOf shape_of, Node* nodes, Buffer** buffers) {
  KIV_ASSERT(collector::allocation_allowed());
  // Sizes unchecked by round16 here: the run's total of them answers for all.
  auto size_of = [](SeriesShape s) { return (static_cast<uint64_t>(s.count) * s.unit + 15) & ~uint64_t(15); };
  uint64_t total = 0;
  for (uint32_t i = 0; i < n; ++i) total += size_of(shape_of(i)) + buffer_overhead;
  if (total >= the_record.maximum_frame_size) {
    // Series by series; those made are rooted nowhere yet, so only the first may start a collection.
    if (n > 0) nodes[0] = alloc_series(shape_of(0).count, shape_of(0).unit);
    collector::CollectionsOff off;
    for (uint32_t i = 1; i < n; ++i) nodes[i] = alloc_series(shape_of(i).count, shape_of(i).unit);
    for (uint32_t i = 0; buffers && i < n; ++i) buffers[i] = buffer_of(nodes[i]);
    return;
  }
  uint8_t* at = bump(total);
  RunNodes run_nodes;
  for (uint32_t i = 0; i < n; ++i) {
    auto* b = reinterpret_cast<Buffer*>(at);
    SeriesShape shape = shape_of(i);
    auto size = static_cast<uint32_t>(size_of(shape));  // below the frame size, as the total is
    init_header(b, shape.unit, size, false);
    Node node = run_nodes.take_for(b);
    b->node = node;
    nodes[i] = node;
    if (buffers) buffers[i] = b;
    at += size + buffer_overhead;
  }
  run_nodes.finish();
}

}  // namespace

void alloc_series_run(const uint32_t* counts, uint32_t n, uint32_t unit, Node* nodes) {
  make_series_run(n, [counts, unit](uint32_t i) { return SeriesShape{counts[i], unit}; }, nodes, nullptr);
}

void alloc_series_run(const SeriesShape* shapes, uint32_t n, Node* nodes, Buffer** buffers) {
  make_series_run(n, [shapes](uint32_t i) { return shapes[i]; }, nodes, buffers);
}

Node alloc_cells(uint32_t n) { return quick_or_new_series(n, sizeof(Cell)); }

namespace {

// Copies `n` cells from `from` into a new block's buffer (its offset is 0).
[[gnu::always_inline]] inline void copy_cells(Buffer* b, const Cell* from, uint32_t n) {
  Cell* to = reinterpret_cast<Cell*>(b->data());
  for (uint32_t i = 0; i < n; ++i) to[i] = from[i];
}

// alloc_cells_copied for any state of the heap: torture mode, a big buffer, a new frame or node frame (which
// may collect).
[[gnu::noinline]] Node alloc_cells_copied_anyhow(uint32_t capacity, const Cell* from, uint32_t n) {
  // The copy follows the allocation: a collection inside it may renumber the nodes the cells at `from` hold.
  Buffer* b = new_series_buffer(capacity, sizeof(Cell));
  const Node node = take_node();
  set_node(node, b);
  b->node = node;
  b->tail = n * static_cast<uint32_t>(sizeof(Cell));
  copy_cells(b, from, n);
  return node;
}

}  // namespace

Node alloc_cells_copied(uint32_t capacity, const Cell* from, uint32_t n) {
  KIV_ASSERT(capacity >= 1 && n <= capacity);
  Buffer* b;
  Node node;
  // Cells are 16 bytes: the size needs no rounding, and a count too large for any buffer fits no frame (the
  // whole road raises the error).
  static_assert(sizeof(Cell) == 16);
  const size_t footprint = static_cast<uint64_t>(capacity) * sizeof(Cell) + buffer_overhead;
  if (!quick_series(footprint, sizeof(Cell), n * static_cast<uint32_t>(sizeof(Cell)), b, node)) [[unlikely]]
    return alloc_cells_copied_anyhow(capacity, from, n);
  if (n == 2) {
    // A pair (`reduce [a b]`) in two stores, without the loop's count.
    Cell* to = reinterpret_cast<Cell*>(b->data());
    to[0] = from[0];
    to[1] = from[1];
  } else {
    copy_cells(b, from, n);
  }
  return node;
}

Node alloc_unset_cells(uint32_t n) {
  Node node = alloc_cells(n);
  Buffer* b = buffer_of(node);
  auto* c = reinterpret_cast<Cell*>(b->data());
  for (uint32_t i = 0; i < b->size / sizeof(Cell); ++i) c[i] = cell::unset();
  return node;
}

Node alloc_bytes(uint32_t n) { return alloc_series(n == 0 ? 16 : n, 1); }

Node alloc_codepoints(uint32_t n, uint32_t unit) {
  if (unit == 0) unit = 1;
  return alloc_series(n == 0 ? 16 / unit : n, unit);
}

Node alloc_bytes_filled(uint32_t n, uint8_t byte) {
  Node node = alloc_bytes(n);
  Buffer* b = buffer_of(node);
  std::memset(b->data(), byte, b->size);
  return node;
}

Node alloc_fixed_series(uint32_t count, uint32_t unit) {
  uint32_t size = round16(static_cast<uint64_t>(count) * unit);
  auto* b = static_cast<Buffer*>(sys::allocate(sizeof(Buffer) + size));
  init_header(b, unit, size, false);
  b->flags |= flag_fixed;
  Node n = alloc_node();
  set_node(n, b);
  b->node = n;
  collector::add_fixed_node(n);  // the sweeps never visit it, so its mark is cleared apart
  return n;
}

void set_flag(Node node, uint32_t bits) { buffer_of(node)->flags |= bits; }

namespace {

// Moves the series into a new buffer (without copying data) and answers it; `old_out` receives the
// abandoned buffer, valid until the next collection.
Buffer* move_to_new_buffer(Buffer* buffer, size_t new_size, Buffer** old_out) {
  Node node = buffer->node;
  KIV_ASSERT(node != no_node && buffer_of(node) == buffer);  // an abandoned buffer is not expanded again
  // Doubling an empty buffer must still give room for one unit, or an empty series could never grow.
  if (new_size == 0) new_size = buffer->size ? static_cast<size_t>(buffer->size) * 2 : 16;
  if (new_size > 0xFFFFFFF0u) fire(err::internal_no_memory);
  uint32_t unit = buffer->unit() ? buffer->unit() : 1;
  // Whole units, rounded up: a size below one unit still holds one.
  Buffer* fresh = alloc_series_buffer(static_cast<uint32_t>((new_size + unit - 1) / unit), unit);
  Buffer* old = buffer_of(node);  // a collection may have moved it
  // The new buffer is big or not by its own size, and lies in no system-heap block.
  fresh->flags = (old->flags & ~(flag_big | flag_fixed | flag_mark)) | (fresh->flags & flag_big);
  fresh->node = node;
  fresh->offset = 0;
  // A smaller buffer keeps what fits; the tail never passes the end of the data area.
  fresh->tail = old->used() < fresh->size ? old->used() : fresh->size;
  set_node(node, fresh);
  old->node = no_node;
  old->flags &= ~flag_live_31;
  *old_out = old;
  return fresh;
}

}  // namespace

Buffer* expand_series(Buffer* buffer, size_t new_size) {
  Buffer* old;
  return move_to_new_buffer(buffer, new_size, &old);
}

Buffer* expand_series_copy(Buffer* buffer, size_t new_size) {
  Buffer* old;
  Buffer* fresh = move_to_new_buffer(buffer, new_size, &old);
  uint32_t n = old->size - old->offset < fresh->size ? old->size - old->offset : fresh->size;
  std::memcpy(fresh->data(), old->head(), n);
  return fresh;
}

Buffer* expand_series_filled(Buffer* buffer, size_t new_size, uint8_t byte) {
  Buffer* old;
  Buffer* fresh = move_to_new_buffer(buffer, new_size, &old);
  uint32_t n = old->size - old->offset < fresh->size ? old->size - old->offset : fresh->size;
  std::memcpy(fresh->data(), old->head(), n);
  std::memset(fresh->data() + n, byte, fresh->size - n);
  return fresh;
}

Node copy_series(Buffer* buffer) {
  Node source = buffer->node;
  uint32_t size = buffer->size;
  Node n = alloc_bytes(size);
  Buffer* from = buffer_of(source);
  Buffer* to = buffer_of(n);
  to->flags = (from->flags & ~(flag_big | flag_fixed | flag_mark | flag_owned)) | (to->flags & flag_big);
  to->tail = from->used();
  // The data from the head to the end of the old data area: a head past the start leaves fewer than
  // `size` bytes there.
  uint32_t available = from->size - from->offset;
  if (available) std::memcpy(to->data(), from->head(), available);
  return n;
}

Cell* alloc_tail_cell(Buffer* buffer) {
  if (buffer->tail + sizeof(Cell) > buffer->size) buffer = expand_series_copy(buffer, 0);
  Cell* c = buffer->tail_cell();
  c->header = TYPE_UNSET;
  buffer->tail += sizeof(Cell);
  return c;
}

uint8_t* alloc_tail_bytes(Buffer* buffer, uint32_t n) {
  if (static_cast<uint64_t>(buffer->tail) + n > buffer->size)
    buffer = expand_series_copy(buffer, n > buffer->size ? static_cast<size_t>(n) * 2 : static_cast<size_t>(buffer->size) * 2);
  uint8_t* at = buffer->tail_ptr();
  buffer->tail += n;
  return at;
}

uint32_t series_frame_count() {
  uint32_t n = 0;
  for (SeriesFrame* f = the_record.first_frame; f; f = f->next) ++n;
  return n;
}

uint32_t node_frame_count() {
  uint32_t n = 0;
  for (int32_t k = the_record.first_node_frame; k != -1; k = frames[k].next) ++n;
  return n;
}

}  // namespace kiv::memory
