#include "core/collector.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/context.h"
#include "core/cycles.h"
#include "core/error.h"
#include "core/intmap.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/word.h"
#include "runtime/external.h"

namespace kiv::collector {

uint32_t evacuation_q = 0;
Rooted* rooted_top = nullptr;
uint64_t epoch_counter = 0;
#if defined(KIV_DEBUG)
uint32_t no_collection_scopes = 0;
#endif
Stats the_stats;

namespace {

using memory::Buffer;

Hooks the_hooks;
bool collecting = false;
uint32_t torture_count = 0;

uint32_t* root_block = nullptr;  // the root block cell's node word
Node* global_context = nullptr;
Node data_stack_node = no_node;
Node frame_stack_node = no_node;
std::vector<Node*> root_nodes;
struct CellRange {
  Cell* first;
  uint32_t count;
};
std::vector<CellRange> root_ranges;
std::vector<Marker> markers;
std::vector<Node> fixed_nodes;

// Relocation of evacuated nodes: old id -> new id, for the current collection only.
intmap::Map* relocation = nullptr;

// Work list of iterative marking: nodes whose cells (or context record) still need marking, a word each (a
// context's with its top bit set: node ids stay far below it). Pushed in line by the marking loop.
constexpr uint32_t work_context = 0x80000000u;
std::vector<uint32_t> work_store;
uint32_t* work_top = nullptr;
uint32_t* work_end = nullptr;

[[gnu::noinline]] void grow_work() {
  const size_t used = work_store.empty() ? 0 : static_cast<size_t>(work_top - work_store.data());
  work_store.resize(work_store.empty() ? 4096 : work_store.size() * 2);
  work_top = work_store.data() + used;
  work_end = work_store.data() + work_store.size();
}

[[gnu::always_inline]] inline void push_work(uint32_t item) {
  if (work_top == work_end) [[unlikely]] grow_work();
  *work_top++ = item;
}

constexpr uint32_t history_depth = 5;

void relocate(Node& n) {
  if (!relocation) return;
  if (uint32_t* moved = intmap::get(relocation, node_index(n))) n = node_from(*moved);
}

// A node id kept in a cell word or a table field, after marking moved its node: written only when it changed,
// so that marking leaves the lines of the live heap clean.
inline void store_node_word(uint32_t& word, Node n) {
  if (word != node_index(n)) word = node_index(n);
}

// The marks: a bit per node id, beside the buffers. Marking reads no buffer but a block's (to scan its cells)
// and writes none, and the sweep leaves live buffers as they are; the bits are cleared when a collection starts.
std::vector<uint64_t> mark_words;
uint64_t* mark_bits = nullptr;

void clear_marks() {
  mark_words.assign(memory::node_id_limit() / 64 + 1, 0);
  mark_bits = mark_words.data();
}

inline bool marked(Node n) { return (mark_bits[node_index(n) >> 6] >> (node_index(n) & 63)) & 1; }

// Marks node n; answers whether it was unmarked.
inline bool set_mark(Node n) {
  uint64_t& w = mark_bits[node_index(n) >> 6];
  const uint64_t bit = uint64_t(1) << (node_index(n) & 63);
  if (w & bit) return false;
  w |= bit;
  return true;
}

// A buffer that the marking reached (an abandoned one names no node).
inline bool live_buffer(const Buffer* b) { return b->node != no_node && marked(b->node); }

// Marks the hash table whose node a cell word holds (the word follows the node if it moves).
void mark_hashtable(uint32_t& word) {
  if (!word) return;
  Node table = node_from(word);
  if (the_hooks.mark_hashtable)
    the_hooks.mark_hashtable(table);
  else
    mark_node(table);
  store_node_word(word, table);
}

void scan_context(Node ctx) {
  Cell* c = context::cell_of(ctx);
  mark_hashtable(c->data1);
  c = context::cell_of(ctx);
  if (!(c->header & context::flag_on_stack) && c->data2) mark_block_node_word(c->data2);
  Buffer* b = memory::buffer_of(ctx);
  if (b->used() >= 2 * sizeof(Cell)) mark_cell(b->head_cell()[1]);
}

#if defined(KIV_DEBUG)
bool live_slot(Node n);
[[noreturn]] void dangling_node(Node n);
#endif

// mark_node_word in line, for the marking loop: answers whether the node was unmarked. `moving`: node-frame
// evacuation moved nodes this collection, so the word may need its node's new id; in most collections none
// moved and the marking loop runs without the look-up and the compare.
template <bool moving = true>
[[gnu::always_inline]] inline bool mark_word(uint32_t& word) {
  Node node = node_from(word);
  if constexpr (moving) relocate(node);
#if defined(KIV_DEBUG)
  if (!live_slot(node)) dangling_node(node);
#endif
  const bool fresh = set_mark(node);
  if constexpr (moving) store_node_word(word, node);
  return fresh;
}

// The symbol `self`, read when a collection starts: a word of it in an object's code is bound to the object's block.
Symbol self_symbol = no_symbol;

// A word's binding: its context, or for `self` the block it names.
template <bool moving = true>
[[gnu::always_inline]] inline void mark_binding(Cell& c) {
  if (!c.data1) return;
  if (word::symbol(c) == self_symbol && self_symbol != no_symbol) {
    if (mark_word<moving>(c.data1)) push_work(c.data1);
  } else if (mark_word<moving>(c.data1)) {
    push_work(c.data1 | work_context);
  }
}

// A block's cells: a block, paren or path (a tree's branch, code), a word (code), a string (a map's keys: its
// buffers hold no values) and values that hold no node are handled here, in line; mark_cell takes the others.
template <bool moving>
void scan_block(Node n) {
  Buffer* b = memory::buffer_of(n);
  auto* first = reinterpret_cast<Cell*>(b->head());
  auto* end = reinterpret_cast<Cell*>(b->tail_ptr());
  for (Cell* c = first; c < end; ++c) {
    const uint32_t t = type_of(*c);
    if (t == TYPE_BLOCK || t == TYPE_PAREN || any_path_type(t)) {
      // As mark_block_node: a block cell naming no buffer holds nothing. The word names the node's new id
      // after mark_word.
      if (c->data2 != 0 && mark_word<moving>(c->data2)) push_work(c->data2);
    } else if (t == TYPE_NONE || t == TYPE_INTEGER || t == TYPE_UNSET || t == TYPE_LOGIC) {
      continue;
    } else if (word_kind_type(t)) {
      mark_binding<moving>(*c);
    } else if (any_string_type(t)) {
      if (c->data2) mark_word<moving>(c->data2);
      if (c->data3) mark_word<moving>(c->data3);
    } else {
      mark_cell(*c);
    }
  }
}

template <bool moving>
void drain_work() {
  while (work_top != work_store.data()) {
    const uint32_t w = *--work_top;
    if (w & work_context)
      scan_context(node_from(w & ~work_context));
    else
      scan_block<moving>(node_from(w));
  }
}

// Evacuation runs before marking, so whether nodes move is known for the whole marking.
void drain() {
  if (relocation)
    drain_work<true>();
  else
    drain_work<false>();
}

// In line: the sweep frees a node for every dead buffer, most of the buffers it walks in a tree-making loop
// (an abandoned buffer names none).
[[gnu::always_inline]] inline void free_node_of(memory::NodeRelease& released, const Buffer* b) {
  if (b->node != no_node) released.put(b->node);
}

// --- node-frame evacuation -------------------------------------------------------------------

Node take_free_node(int32_t& target, int32_t emptied) {
  auto usable = [&](int32_t k) {
    const memory::NodeFrame& f = memory::node_frame(k);
    return f.free != no_node && !f.evacuated && k != emptied;
  };
  if (target == -1 || !usable(target)) {
    int32_t start = target == -1 ? memory::record().first_node_frame : target;
    int32_t k = start;
    target = -1;
    do {
      if (k != -1 && usable(k)) {
        target = k;
        break;
      }
      k = k == -1 ? memory::record().first_node_frame : memory::node_frame(k).next;
      if (k == -1) k = memory::record().first_node_frame;
    } while (k != start && k != -1);
    if (target == -1) return no_node;
    memory::record().current_node_frame = target;
  }
  memory::NodeFrame& f = memory::node_frame(target);
  Node n = f.free;
  f.free = node_from(static_cast<uint32_t>(memory::node_slot(n) >> 1));
  ++f.used;
  return n;
}

void move_nodes(int32_t k) {
  memory::NodeFrame& frame = memory::node_frame(k);
  int32_t target = memory::record().current_node_frame;
  Node first = memory::first_node_of(k);
  for (uint32_t i = 0; i < frame.size; ++i) {
    Node old = memory::node_after(first, i);
    uintptr_t content = memory::node_slot(old);
    if (content == 0 || (content & 1)) continue;
    Node fresh = take_free_node(target, k);
    if (fresh == no_node) return;
    memory::node_slot(fresh) = content;
    intmap::put(relocation, node_index(old), node_index(fresh));
    reinterpret_cast<Buffer*>(content)->node = fresh;
    --frame.used;
  }
}

void evacuate_node_frames() {
  const uint32_t mask = (1u << (history_depth + 1)) - 1;
  auto& rec = memory::record();
  int32_t current = -1;
  for (int32_t k = rec.first_node_frame; k != -1; k = memory::node_frame(k).next)
    if (memory::node_frame(k).free != no_node) {
      current = k;
      break;
    }
  if (current == -1) return;
  rec.current_node_frame = current;
  int64_t free = 0;
  for (int32_t k = rec.first_node_frame; k != -1; k = memory::node_frame(k).next) {
    const memory::NodeFrame& f = memory::node_frame(k);
    if (f.free != no_node && !f.evacuated) free += memory::nodes_per_frame - f.used;
  }
  bool emptied = false;
  for (int32_t k = rec.last_node_frame; k != -1; k = memory::node_frame(k).prev) {
    memory::NodeFrame& f = memory::node_frame(k);
    if ((f.history & mask) == mask && f.used < 5000 && free > 10000 && k != current) {
      if (!relocation) relocation = intmap::create(20000);
      free -= memory::nodes_per_frame;
      move_nodes(k);
      f.evacuated = 1;
      emptied = true;
    }
  }
  if (emptied) ++the_stats.nodes_cycles;
}

// --- roots ------------------------------------------------------------------------------------

void mark_roots() {
  for (Node& n : fixed_nodes) relocate(n);
  if (root_block && *root_block) mark_block_node_word(*root_block);
  if (data_stack_node != no_node) mark_node(data_stack_node);
  if (frame_stack_node != no_node) mark_node(frame_stack_node);
  if (stack::bottom) mark_values(stack::bottom, stack::top);
  drain();
  if (stack::frame_bottom) stack::mark_frames();
  if (global_context && *global_context != no_node) mark_context(*global_context);
  for (Node* slot : root_nodes)
    if (*slot != no_node) mark_block_node(*slot);
  for (const CellRange& r : root_ranges) mark_values(r.first, r.first + r.count);
  for (Rooted* r = rooted_top; r; r = r->previous()) mark_cell(**r);
  error::mark_records();
  cycles::mark();
  for (Marker m : markers)
    if (m) m();
  drain();
}

// --- sweep and compaction -----------------------------------------------------------------------

Buffer* next_buffer(Buffer* b) { return reinterpret_cast<Buffer*>(reinterpret_cast<uint8_t*>(b) + memory::buffer_overhead + b->size); }

// Moves a run of buffers [from, from + len) to `to` and points their nodes at the new places.
void move_run(uint8_t* from, size_t len, uint8_t* to) {
  if (from == to || len == 0) return;
  std::memmove(to, from, len);
  for (uint8_t* p = to; p < to + len;) {
    auto* b = reinterpret_cast<Buffer*>(p);
    if (b->node != no_node) memory::set_node(b->node, b);
    p += memory::buffer_overhead + b->size;
  }
}

// The sweep reads each buffer's header once, in address order: the line a kilobyte on is asked for ahead,
// since the hardware's own stream prefetch falls behind a walk of small buffers.
inline void prefetch_ahead(const Buffer* b) { __builtin_prefetch(reinterpret_cast<const uint8_t*>(b) + 1024); }

void sweep_frame(memory::SeriesFrame* f, memory::NodeRelease& released) {
  uint8_t* start = f->data();
  if (f->heap == start) return;
  memory::SeriesFrame* p = f->prev;
  size_t room = 0;
  if (p && static_cast<size_t>(p->tail - p->heap) > memory::min_frame_room) room = static_cast<size_t>(p->tail - p->heap);
  bool filling = room != 0;
  uint8_t* fill = p ? p->heap : nullptr;
  uint8_t* hole = nullptr;
  auto* b = reinterpret_cast<Buffer*>(start);
  auto* end = reinterpret_cast<Buffer*>(f->heap);
  while (b < end) {
    prefetch_ahead(b);
    if (!live_buffer(b)) {
      if (!hole) hole = reinterpret_cast<uint8_t*>(b);
      if (b->spare && the_hooks.release_spare) the_hooks.release_spare(b->spare);
      free_node_of(released, b);
      b = next_buffer(b);
      continue;
    }
    if (!filling && !hole) {
      // Live buffers before the first dead one, with no room before the frame to fill: none of them moves.
      while (b < end && live_buffer(b)) {
        prefetch_ahead(b);
        b = next_buffer(b);
      }
      continue;
    }
    // A run of live buffers.
    uint8_t* s = reinterpret_cast<uint8_t*>(b);
    size_t len = 0, prev_len = 0;
    while (b < end && live_buffer(b)) {
      prefetch_ahead(b);
      size_t fp = memory::buffer_overhead + b->size;
      if (filling && len + fp > room && len > 0) break;
      prev_len = len;
      len += fp;
      b = next_buffer(b);
      if (filling && len >= room) break;
    }
    if (filling && (len <= room || (prev_len > 0 && prev_len <= room))) {
      if (len > room) {
        // Leave the last buffer for the next round.
        b = reinterpret_cast<Buffer*>(s + prev_len);
        len = prev_len;
      }
      if (!hole) hole = s;
      move_run(s, len, fill);
      fill += len;
      room -= len;
      if (room <= memory::min_frame_room) filling = false;
    } else if (hole) {
      move_run(s, len, hole);
      hole += len;
    } else {
      filling = false;
    }
  }
  if (p && fill) p->heap = fill;
  if (hole) f->heap = hole;
#if defined(KIV_DEBUG)
  std::memset(f->heap, 0xDB, static_cast<size_t>(f->tail - f->heap));
#endif
}

void sweep_frames(memory::NodeRelease& released) {
  auto& rec = memory::record();
  for (memory::SeriesFrame* f = rec.first_frame; f;) {
    memory::SeriesFrame* next = f->next;
    sweep_frame(f, released);
    if (f->heap == f->data() && f != rec.first_frame && f != rec.last_frame) memory::free_series_frame(f);
    f = next;
  }
}

void sweep_big_series(memory::NodeRelease& released) {
  auto& rec = memory::record();
  for (memory::BigRecord* r = rec.big_list; r;) {
    memory::BigRecord* next = r->next;
    Buffer* b = r->buffer();
    if (!live_buffer(b)) {
      if (b->spare && the_hooks.release_spare) the_hooks.release_spare(b->spare);
      free_node_of(released, b);
      memory::free_big_series(b);
    }
    r = next;
  }
}

// Torture: moves every live buffer of the frames into fresh frames, so that a raw pointer kept across an
// allocation points at poisoned memory.
void relocate_everything() {
  auto& rec = memory::record();
  std::vector<memory::SeriesFrame*> old;
  for (memory::SeriesFrame* f = rec.first_frame; f; f = f->next) old.push_back(f);
  if (old.empty()) return;
  size_t live = 0;
  for (memory::SeriesFrame* f : old) live += static_cast<size_t>(f->heap - f->data());
  rec.first_frame = rec.last_frame = rec.current_frame = nullptr;
  size_t saved_next = rec.next_frame_size;
  rec.next_frame_size = live + memory::min_frame_room * 2 > memory::max_frame_size ? memory::max_frame_size : memory::max_frame_size;
  memory::SeriesFrame* to = memory::alloc_series_frame();
  for (memory::SeriesFrame* f : old) {
    for (auto* b = reinterpret_cast<Buffer*>(f->data()); reinterpret_cast<uint8_t*>(b) < f->heap; b = next_buffer(b)) {
      size_t fp = memory::buffer_overhead + b->size;
      if (!(to->heap + fp < to->tail)) to = memory::alloc_series_frame();
      std::memcpy(to->heap, b, fp);
      auto* nb = reinterpret_cast<Buffer*>(to->heap);
      if (nb->node != no_node) memory::set_node(nb->node, nb);
      to->heap += fp;
    }
  }
  // Only the used part can be pointed into: the rest was never handed out.
  for (memory::SeriesFrame* f : old) {
    std::memset(f->data(), 0xDB, static_cast<size_t>(f->heap - f->data()));
    memory::free_pages(f);
  }
  rec.next_frame_size = saved_next;
}


// --- heap verification ------------------------------------------------------------------------------

constexpr size_t max_problems = 40;

class Findings {
 public:
  explicit Findings(std::vector<std::string>& out) : out_(out) {}
  [[gnu::format(printf, 2, 3)]] void add(const char* format, ...) {
    if (out_.size() >= max_problems) return;
    char text[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    out_.emplace_back(text);
  }
  bool full() const { return out_.size() >= max_problems; }

 private:
  std::vector<std::string>& out_;
};

// The node ids that node frames own today (a node frame may hold fewer slots than its range).
bool node_in_existing_frame(Node n) {
  if (n == no_node) return false;
  int32_t k = memory::frame_of_node(n);
  if (k >= memory::node_frame_count_limit() || !memory::node_frame(k).exists) return false;
  return node_index(n) - node_index(memory::first_node_of(k)) < memory::node_frame(k).size;
}

bool live_slot(Node n) {
  if (!node_in_existing_frame(n)) return false;
  uintptr_t slot = memory::node_slot(n);
  return slot != 0 && !(slot & 1);
}

// Checks one buffer's own words; answers whether it is named by its node (abandoned ones are not).
bool check_buffer(Findings& findings, Buffer* b, const char* where) {
  if (b->flags & memory::flag_mark) findings.add("%s buffer %p (node %u) is still marked", where, static_cast<void*>(b), node_index(b->node));
  if (!(b->offset <= b->tail && b->tail <= b->size))
    findings.add("%s buffer %p (node %u): head %u, tail %u, size %u out of order", where, static_cast<void*>(b), node_index(b->node), b->offset,
                 b->tail, b->size);
  if (b->node == no_node) return false;
  if (!live_slot(b->node) || memory::buffer_of(b->node) != b)
    findings.add("%s buffer %p names node %u, whose slot does not hold it", where, static_cast<void*>(b), node_index(b->node));
  return true;
}

// Answers the number of buffers in frames that their node names.
size_t check_series_frames(Findings& findings, bool just_collected) {
  size_t named = 0;
  for (memory::SeriesFrame* f = memory::record().first_frame; f && !findings.full(); f = f->next) {
    if (f->next && f->next->prev != f) findings.add("series frame %p: the next frame does not link back", static_cast<void*>(f));
    // Allocation leaves a byte to spare, but the sweep may fill a frame up to its tail.
    if (f->tail != f->data() + f->size || f->heap < f->data() || f->heap > f->tail) {
      findings.add("series frame %p: heap %p outside its data", static_cast<void*>(f), static_cast<void*>(f->heap));
      continue;
    }
    for (auto* b = reinterpret_cast<Buffer*>(f->data()); reinterpret_cast<uint8_t*>(b) < f->heap; b = next_buffer(b)) {
      if (b->size % 16 != 0 || reinterpret_cast<uint8_t*>(b) + memory::buffer_overhead + b->size > f->heap) {
        findings.add("series frame %p: buffer %p of size %u runs past the heap", static_cast<void*>(f), static_cast<void*>(b), b->size);
        break;
      }
      if (check_buffer(findings, b, "frame"))
        ++named;
      else if (just_collected)
        findings.add("frame buffer %p is abandoned after a sweep", static_cast<void*>(b));
    }
  }
  return named;
}

size_t check_big_series(Findings& findings) {
  size_t named = 0;
  for (memory::BigRecord* r = memory::record().big_list; r && !findings.full(); r = r->next) {
    Buffer* b = r->buffer();
    if (!(b->flags & memory::flag_big) || r->footprint != memory::buffer_overhead + b->size)
      findings.add("big buffer %p: flags %08x and footprint %llu disagree", static_cast<void*>(b), b->flags,
                   static_cast<unsigned long long>(r->footprint));
    if (check_buffer(findings, b, "big")) ++named;
  }
  return named;
}

// Answers the number of live node slots; checks fixed buffers on the way (no walk reaches them otherwise).
size_t check_node_frames(Findings& findings, size_t& fixed) {
  size_t live = 0;
  int32_t previous = -1;
  for (int32_t k = memory::record().first_node_frame; k != -1 && !findings.full(); k = memory::node_frame(k).next) {
    const memory::NodeFrame& frame = memory::node_frame(k);
    if (!frame.exists || frame.prev != previous) findings.add("node frame %d: missing or badly linked", k);
    previous = k;
    Node first = memory::first_node_of(k);
    uint32_t free_slots = 0;
    for (uint32_t i = 0; i < frame.size; ++i) {
      Node n = memory::node_after(first, i);
      uintptr_t slot = memory::node_slot(n);
      if (slot & 1) {
        ++free_slots;
        continue;
      }
      if (slot == 0) {
        findings.add("node %u is taken but holds no buffer", node_index(n));
        continue;
      }
      ++live;
      auto* b = reinterpret_cast<Buffer*>(slot);
      if (b->node != n) findings.add("node %u: its buffer %p names node %u", node_index(n), static_cast<void*>(b), node_index(b->node));
      if (b->flags & memory::flag_fixed) {
        ++fixed;
        check_buffer(findings, b, "fixed");
      }
    }
    if (frame.used + free_slots != frame.size) findings.add("node frame %d: %u used and %u free of %u slots", k, frame.used, free_slots, frame.size);
    uint32_t listed = 0;
    for (Node n = frame.free; n != no_node && listed <= frame.size; n = node_from(static_cast<uint32_t>(memory::node_slot(n) >> 1)), ++listed) {
      if (n < first || n >= memory::node_after(first, frame.size) || !(memory::node_slot(n) & 1)) {
        findings.add("node frame %d: its free list reaches node %u", k, node_index(n));
        break;
      }
    }
    if (listed != free_slots) findings.add("node frame %d: %u free slots, %u on its free list", k, free_slots, listed);
  }
  return live;
}

void check_node_reference(Findings& findings, Node n, const char* what) {
  if (n != no_node && !live_slot(n)) findings.add("%s names node %u, which is not live", what, node_index(n));
}

// Frames nest: each records its caller's base, so the saved bases climb and stay at or below the current
// arguments base. The top may lie below that base by the cells stack::overflow drops while it raises.
constexpr std::ptrdiff_t overflow_drop = 5;

void check_stacks(Findings& findings) {
  if (!stack::bottom) return;
  if (!(stack::bottom <= stack::top && stack::top < stack::data_end && stack::bottom <= stack::arguments_ &&
        stack::arguments_ <= stack::top + overflow_drop))
    findings.add("value stack out of order: arguments at %td, top at %td of %td cells", stack::arguments_ - stack::bottom,
                 stack::top - stack::bottom, stack::data_end - stack::bottom);
  if (!stack::frame_bottom) return;
  if (!(stack::frame_bottom <= stack::frame_top && stack::frame_top <= stack::frame_end)) {
    findings.add("frame stack out of order: top at %td of %td frames", stack::frame_top - stack::frame_bottom,
                 stack::frame_end - stack::frame_bottom);
    return;
  }
  uint32_t previous = 0;
  for (const stack::CallFrame* f = stack::frame_bottom; f < stack::frame_top; ++f) {
    if (f->saved_base < previous) findings.add("call frame %td: saved base %u below its caller's %u", f - stack::frame_bottom, f->saved_base, previous);
    previous = f->saved_base;
    check_node_reference(findings, f->word_context, "a call frame's word context");
    check_node_reference(findings, f->function_context, "a call frame's function context");
  }
  if (previous > stack::position(stack::arguments_))
    findings.add("the innermost frame's saved base %u lies above the arguments base %u", previous, stack::position(stack::arguments_));
}

#if defined(KIV_DEBUG)
[[noreturn]] void dangling_node(Node n) {
  std::fprintf(stderr, "*** a reachable value names node %u, which is not live\n", n);
  debug::assertion_failed("live_slot(node)", __FILE__, __LINE__);
}
#endif

}  // namespace

std::vector<std::string> verify_heap(bool just_collected) {
  std::vector<std::string> problems;
  Findings findings(problems);
  size_t fixed = 0;
  size_t named = check_series_frames(findings, just_collected) + check_big_series(findings);
  size_t live = check_node_frames(findings, fixed);
  if (!findings.full() && live != named + fixed)
    findings.add("%zu live nodes, but %zu buffers in frames and big pages and %zu fixed ones name them", live, named, fixed);
  check_stacks(findings);
  return problems;
}

void assert_heap_sound(bool just_collected) {
  std::vector<std::string> problems = verify_heap(just_collected);
  if (problems.empty()) return;
  for (const std::string& p : problems) std::fprintf(stderr, "*** heap: %s\n", p.c_str());
  debug::assertion_failed("heap sound", __FILE__, __LINE__);
}

Hooks& hooks() { return the_hooks; }

void init() {
  the_stats = Stats{};
}

bool running_q() { return collecting; }

int torture_mode = -1;

namespace {

bool torture_after_start_up = false;

void read_torture_setting() {
  const char* v = std::getenv("KIV_TORTURE");
  torture_after_start_up = v && std::strcmp(v, "after-start-up") == 0;
  torture_mode = v && *v && *v != '0' && !torture_after_start_up ? 1 : 0;
}

}  // namespace

bool torture_q() {
  if (torture_mode == -1) read_torture_setting();
  return torture_mode == 1;
}

void start_torture_after_start_up() {
  if (torture_mode == -1) read_torture_setting();
  if (torture_after_start_up) torture_mode = 1;
}

void set_torture(bool on) { torture_mode = on ? 1 : 0; }

void torture_point_taken() {
  if (torture_q() && active_q && !collecting) do_cycle();
}

void maybe_run() {
  if (active_q && !collecting) do_cycle();
}

bool mark_node(Node& node) {
  relocate(node);
#if defined(KIV_DEBUG)
  if (!live_slot(node)) dangling_node(node);
#endif
  return set_mark(node);
}

void mark_block_node(Node& node) {
  if (node != no_node && mark_node(node)) push_work(node_index(node));
}

void mark_context(Node& node) {
  if (node != no_node && mark_node(node)) push_work(node_index(node) | work_context);
}

bool mark_node_word(uint32_t& word) { return mark_word(word); }

void mark_block_node_word(uint32_t& word) {
  Node n = node_from(word);
  mark_block_node(n);
  store_node_word(word, n);
}

void mark_context_word(uint32_t& word) {
  Node n = node_from(word);
  mark_context(n);
  store_node_word(word, n);
}

void mark_values(Cell* first, Cell* end) {
  for (Cell* c = first; c < end; ++c) mark_cell(*c);
}

void mark_cell(Cell& c) {
  switch (type_of(c)) {
    case TYPE_BLOCK: case TYPE_PAREN: case TYPE_PATH: case TYPE_LIT_PATH: case TYPE_SET_PATH: case TYPE_GET_PATH:
      mark_block_node_word(c.data2);
      break;
    case TYPE_STRING: case TYPE_FILE: case TYPE_URL: case TYPE_TAG: case TYPE_EMAIL: case TYPE_REF:
      if (c.data2) mark_node_word(c.data2);
      if (c.data3) mark_node_word(c.data3);
      break;
    case TYPE_SYMBOL:
      if (c.data3) mark_node_word(c.data3);
      if (c.data2) mark_node_word(c.data2);
      break;
    case TYPE_CONTEXT:
      mark_hashtable(c.data1);
      if (!(c.header & context::flag_on_stack)) mark_block_node_word(c.data2);
      break;
    case TYPE_WORD: case TYPE_SET_WORD: case TYPE_LIT_WORD: case TYPE_GET_WORD: case TYPE_REFINEMENT:
      mark_binding(c);
      break;
    case TYPE_NATIVE: case TYPE_ACTION: case TYPE_OP: {
      mark_block_node_word(c.data2);
      mark_block_node_word(c.data3);
      uint32_t wrapped = (c.header >> 16) & 0xFF;
      if (type_of(c) == TYPE_OP && (wrapped == TYPE_FUNCTION || wrapped == TYPE_ROUTINE)) mark_context_word(c.data1);
      break;
    }
    case TYPE_FUNCTION: case TYPE_ROUTINE:
      mark_context_word(c.data1);
      mark_block_node_word(c.data2);
      mark_block_node_word(c.data3);
      break;
    case TYPE_BITSET: case TYPE_VECTOR: case TYPE_BINARY:
      if (c.data2) mark_node_word(c.data2);
      break;
    case TYPE_OBJECT: case TYPE_ERROR: case TYPE_PORT:
      mark_context_word(c.data1);
      if (c.data3) mark_node_word(c.data3);
      break;
    case TYPE_HASH: case TYPE_MAP:
      mark_block_node_word(c.data2);
      mark_hashtable(c.data3);
      break;
    case TYPE_HANDLE:
      if (static_cast<int32_t>(c.data3) >= 0) external::mark(static_cast<int32_t>(c.data3), 0);
      break;
    case TYPE_IMAGE:
      if (c.data2) {
        mark_node_word(c.data2);
        if (the_hooks.mark_image) the_hooks.mark_image(node_from(c.data2));
      }
      break;
    case TYPE_EVENT:
      if ((c.header & (1u << 12)) && c.data2) mark_block_node_word(c.data2);
      break;
    default:
      break;
  }
}

bool marked_q(Node node) {
  relocate(node);
  return marked(node);
}

void set_root_node(uint32_t* root) { root_block = root; }
void set_global_context(Node* global) { global_context = global; }

void set_stack_nodes(Node data, Node frames) {
  data_stack_node = data;
  frame_stack_node = frames;
  add_fixed_node(data);
  add_fixed_node(frames);
}

void add_root_node(Node* slot) { root_nodes.push_back(slot); }

void add_root_cells(Cell* first, uint32_t count) { root_ranges.push_back(CellRange{first, count}); }

void add_marker(Marker fn) { markers.push_back(fn); }

void add_fixed_node(Node node) { fixed_nodes.push_back(node); }

void do_cycle() {
  if (collecting) return;
  KIV_ASSERT(allocation_allowed());
  collecting = true;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (evacuation_q) evacuate_node_frames();
  clear_marks();
  self_symbol = stack::symbols().self;
  mark_roots();
  external::sweep();
  if (the_hooks.sweep_owner_keys) the_hooks.sweep_owner_keys();
  memory::NodeRelease released;
  sweep_frames(released);
  sweep_big_series(released);
  released.finish();
  memory::shrink_node_frames();
  intmap::destroy(relocation);
  relocation = nullptr;
  if (torture_q() && (++torture_count & 1)) relocate_everything();
  memory::note_collection_done();
  ++the_stats.cycles;
  ++epoch_counter;
#if defined(KIV_DEBUG)
  assert_heap_sound(true);
#endif
  collecting = false;
  std::atomic_thread_fence(std::memory_order_seq_cst);
}


}  // namespace kiv::collector
