#pragma once
// The garbage collector: stop-the-world mark and compact.
//
// A collection marks everything reachable from the roots (the root block, the stacks and frames, the global
// context, registered root slots and markers, `Rooted` values held by running C++ code), sweeps external
// resources and dead big series, slides the live buffers of every series frame together (filling the free
// end of the frame before when it has enough room), returns the nodes of dead buffers, and may first empty
// under-used node frames by moving their nodes (every reference the marking visits is rewritten).
//
// Rules: marking is iterative (deep data cannot exhaust the machine stack); a collection never allocates
// series; nothing is collected while `collector::active_q` is 0 except on explicit request.

#include <cstdint>
#include <string>
#include <vector>

#include "core/assert.h"
#include "core/cell.h"
#include "runtime/record.h"

namespace kiv::collector {

struct Stats {
  uint32_t cycles = 0;        // collections completed
  uint32_t nodes_cycles = 0;  // collections that emptied a node frame
};

extern Stats the_stats;
inline Stats& stats() { return the_stats; }
void init();

// Runs a collection when the collector is enabled.
void maybe_run();
// One full collection, whatever the switch says.
void do_cycle();
bool running_q();
// In torture mode (KIV_TORTURE=1) every allocation collects. torture_point is at every allocation: its test
// is in line, and only a mode set or not yet read from the environment (-1) goes on to torture_point_taken.
// KIV_TORTURE=after-start-up turns the mode on only when start_torture_after_start_up is called, once the
// library is loaded: start-up runs the same way for every script, so a suite of scripts need not repeat it.
extern int torture_mode;  // -1: not read from the environment yet; 0 off; 1 on
void torture_point_taken();
inline void torture_point() {
  if (torture_mode != 0) [[unlikely]] torture_point_taken();
}
bool torture_q();
void set_torture(bool on);
void start_torture_after_start_up();

// Marking operations for marker callbacks. A node reference is passed by reference: when node-frame
// evacuation moved the node, the reference is rewritten.
bool mark_node(Node& node);
void mark_block_node(Node& node);
void mark_context(Node& node);
// The same for a node id kept in a cell word or a table field: the word is rewritten when the node moved.
bool mark_node_word(uint32_t& word);
void mark_block_node_word(uint32_t& word);
void mark_context_word(uint32_t& word);
void mark_values(Cell* first, Cell* end);
void mark_cell(Cell& cell);
// Whether marking reached the node (between marking and the sweep: for tables that hold their keys weakly).
bool marked_q(Node node);

// Roots outside cells.
void set_root_node(uint32_t* root_word);
void set_global_context(Node* global);
void set_stack_nodes(Node data, Node frames);
void add_root_node(Node* slot);   // a node that C++ code keeps (marked as node and cells when a block)
void add_root_cells(Cell* first, uint32_t count);
using Marker = void (*)();
void add_marker(Marker fn);

// Hooks for structures that other modules own.
struct Hooks {
  void (*mark_hashtable)(Node& table) = nullptr;  // marks a hash table (default: its node)
  void (*sweep_owner_keys)() = nullptr;              // drops owner-table entries whose keys died
  void (*mark_image)(Node node) = nullptr;
  void (*release_spare)(uint32_t spare) = nullptr;  // a dead buffer's spare word names what its owner releases
};
Hooks& hooks();

// Node-frame evacuation may run (the hash-table index rebuild turns it off for its duration).
extern uint32_t evacuation_q;

class Rooted;
extern Rooted* rooted_top;  // the innermost live root; roots nest like the C++ scopes that hold them

// A cell that C++ code keeps across allocations: it is a root while it lives.
class Rooted {
 public:
  Rooted() : cell_{TYPE_NONE, 0, 0, 0}, previous_(rooted_top) { rooted_top = this; }
  explicit Rooted(const Cell& c) : cell_(c), previous_(rooted_top) { rooted_top = this; }
  ~Rooted() {
    KIV_ASSERT(rooted_top == this);  // roots end in the reverse order of their starts, as scopes do
    rooted_top = previous_;
  }
  Rooted(const Rooted&) = delete;
  Rooted& operator=(const Rooted&) = delete;
  Cell& operator*() { return cell_; }
  Cell* operator->() { return &cell_; }
  Cell* get() { return &cell_; }
  void set(const Cell& c) { cell_ = c; }
  Rooted* previous() const { return previous_; }

 private:
  Cell cell_;
  Rooted* previous_;
};

// Buffers on the system heap whose marks the sweeps never clear.
void add_fixed_node(Node node);

// The collection count, for code that holds a raw pointer into a series buffer: a pointer taken at epoch e
// is still good while `collected_since(e)` is false.
extern uint64_t epoch_counter;
inline uint64_t epoch() { return epoch_counter; }
inline bool collected_since(uint64_t e) { return e != epoch_counter; }

#if defined(KIV_DEBUG)
extern uint32_t no_collection_scopes;  // live NoCollectionScope objects
#endif

// Marks a stretch of code that holds raw cell or buffer pointers on purpose and calls nothing that
// allocates. Debug builds check the promise: an allocation or collection inside the scope fails at once,
// and the scope's end (or `check`) fails when a collection ran since it opened. Release builds keep nothing.
class NoCollectionScope {
 public:
#if defined(KIV_DEBUG)
  NoCollectionScope() : epoch_(epoch_counter) { ++no_collection_scopes; }
  ~NoCollectionScope() {
    check();
    --no_collection_scopes;
  }
  void check() const { KIV_ASSERT(!collected_since(epoch_)); }

 private:
  uint64_t epoch_;
#else
  // User-provided, so that a scope variable is not reported as unused where the checks are compiled away.
  NoCollectionScope() {}
  ~NoCollectionScope() {}
  void check() const {}
#endif
 public:
  NoCollectionScope(const NoCollectionScope&) = delete;
  NoCollectionScope& operator=(const NoCollectionScope&) = delete;
};

// True when series may be allocated here (no NoCollectionScope is open); always true in release builds.
inline bool allocation_allowed() {
#if defined(KIV_DEBUG)
  return no_collection_scopes == 0;
#else
  return true;
#endif
}

// ---- Heap verification ----------------------------------------------------------------------------------
//
// The invariants the memory manager and the collector keep between collections: every live node slot holds
// a buffer that names that node back, and every buffer in a frame, in the big list or on the system heap is
// named by its node (or by none once abandoned); head <= tail <= size in every buffer; no mark bit is set
// outside a collection; series frames and the two stacks lie within their bounds; node frames' free lists and
// counts agree. Debug builds run the check after every collection (without abandoned buffers then, since the
// sweep just removed them) and, while marking, check that every node id a reachable cell holds names a live
// slot.

// Answers one line per problem found (at most a few dozen), none when the heap is sound. Right after a
// collection (`just_collected`), an abandoned buffer left in a frame is a problem too.
std::vector<std::string> verify_heap(bool just_collected = false);
// Ends the process through the assertion path, listing the problems, when the heap is not sound.
void assert_heap_sound(bool just_collected);

}  // namespace kiv::collector

// Asserts that no collection ran since epoch `e` (debug builds).
#define KIV_NO_COLLECTION_SINCE(e) KIV_ASSERT(!::kiv::collector::collected_since(e))
