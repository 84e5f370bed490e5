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

#include "core/assert.h"
#include "core/cell.h"
#include "runtime/record.h"

namespace kiv::collector {

struct Stats {
  uint32_t cycles = 0;        // collections completed
  uint32_t nodes_cycles = 0;  // collections that emptied a node frame
};

Stats& stats();
void init();

// Runs a collection when the collector is enabled.
void maybe_run();
// One full collection, whatever the switch says.
void do_cycle();
bool running_q();
// In torture mode (KIV_TORTURE=1) every allocation collects.
void torture_point();
bool torture_q();
void set_torture(bool on);

// Marking operations for marker callbacks. A node reference is passed by reference: when node-frame
// evacuation moved the node, the reference is rewritten.
bool mark_node(Node& node);
void mark_block_node(Node& node);
void mark_context(Node& node);
void mark_values(Cell* first, Cell* end);
void mark_cell(Cell& cell);
void unmark(Node node);

// Roots outside cells.
void set_root_node(Node* root_block);
void set_global_context(Node* global);
void set_stack_nodes(Node data, Node frames);
void add_root_node(Node* slot);   // a node that C++ code keeps (marked as node and cells when a block)
void add_root_cells(Cell* first, uint32_t count);
void remove_root_cells(Cell* first);
using Marker = void (*)();
void add_marker(Marker fn);
void remove_marker(Marker fn);

// Hooks for structures that other modules own.
struct Hooks {
  void (*mark_hashtable)(uint32_t& table) = nullptr;  // marks a hash table (default: its node)
  void (*sweep_owner_keys)() = nullptr;              // drops owner-table entries whose keys died
  void (*mark_image)(Node node) = nullptr;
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
  ~Rooted() { rooted_top = previous_; }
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

// Debug aid: a counter that every collection raises; code that holds a raw pointer can assert that it
// did not change (see KIV_NO_COLLECTION_SINCE).
inline uint64_t epoch();
extern uint64_t epoch_counter;
inline uint64_t epoch() { return epoch_counter; }

}  // namespace kiv::collector

#define KIV_NO_COLLECTION_SINCE(e) KIV_ASSERT((e) == ::kiv::collector::epoch())
