#pragma once

// The platform libraries kiv loads on first use. A generated trampoline stands for each function kiv imports from
// them: it jumps through its slot, which starts at a stub that asks kiv_lazy_resolve for the real function (the
// group's libraries are opened once, by their fixed sonames), stores it in the slot and jumps on with the
// caller's arguments untouched. See cmake/LazyLibraries.cmake.

#include <cstddef>
#include <cstdint>

namespace kiv::lazy {

struct Group {
  const char* name;
  const char* const* libraries;  // sonames, ending with nullptr
  const char* const* symbols;    // by slot index
  void** slots;
  void* handles[16] = {};        // open libraries, filled once under the loader's lock
  bool opened = false;
};

}  // namespace kiv::lazy

// The real address of group->symbols[index], stored in its slot; exits the program with a message naming the
// library or symbol when it cannot be loaded.
extern "C" void* kiv_lazy_resolve(kiv::lazy::Group* group, uint32_t index);
