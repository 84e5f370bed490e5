#pragma once
// The runtime's process-wide record and the two start-up switches.
//
// `keep_in_root`: while on, new global words (and issues) are copied into the root block so that slots
// that keep their address stay valid for the life of the process. `collector_active`: while off, no
// allocation starts a collection; start-up turns it on once the environment's fixed slots are filled.

#include <cstdint>

namespace kiv {

struct HeapBlock;

struct RuntimeRecord {
  uint32_t thrown_code = 0;            // code of the throw in progress, 0 when none
  const uint8_t* boot_payload = nullptr;
  uint32_t boot_payload_size = 0;
  HeapBlock* heap_head = nullptr;      // the system heap's block list, in allocation order
  HeapBlock* heap_tail = nullptr;
};

RuntimeRecord& runtime_record();

namespace runtime {
extern uint32_t keep_in_root;
}

namespace collector {
extern uint32_t active_q;

// Forbids collections for a scope and restores the switch as it was, also when the scope is left by a throw.
class CollectionsOff {
 public:
  CollectionsOff() : saved_(active_q) { active_q = 0; }
  ~CollectionsOff() { active_q = saved_; }
  CollectionsOff(const CollectionsOff&) = delete;
  CollectionsOff& operator=(const CollectionsOff&) = delete;

 private:
  uint32_t saved_;
};
}  // namespace collector

}  // namespace kiv
