#pragma once
// The fixed order in which start-up initialises the runtime's modules, and the library stages that run
// after it. Both are tables in one place: a module that arrives fills its row.

#include <cstdint>

namespace kiv::boot {

struct InitStep {
  int32_t number;
  const char* name;
  void (*run)();  // null: the module does not exist yet
};

void init();

struct LibraryStage {
  const char* name;
  void (*run)();  // null: the stage does not exist yet
};

void run_library_stages();

}  // namespace kiv::boot
