#include "platform/lazy/lazy_loader.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kiv::lazy {
namespace {

// One lock for every group: opening a group runs its libraries' initialisers once, and two threads reaching
// the same group first must not both open it.
std::mutex loading;

// _Exit: exit handlers could call into the library that just failed to load.
[[noreturn]] void fail(const char* what, const char* library, const char* symbol, const char* reason) {
  std::fprintf(stderr, "kiv: %s %s (needed for %s): %s\n", what, library, symbol, reason ? reason : "unknown");
  std::_Exit(EXIT_FAILURE);
}

void open_libraries(Group& group, const char* symbol) {
  for (size_t i = 0; group.libraries[i]; ++i) {
    void* handle = dlopen(group.libraries[i], RTLD_LAZY | RTLD_LOCAL);
    if (!handle) fail("cannot load the library", group.libraries[i], symbol, dlerror());
    group.handles[i] = handle;
  }
  group.opened = true;
}

void* find_symbol(const Group& group, const char* symbol) {
  for (size_t i = 0; group.libraries[i]; ++i)
    if (void* found = dlsym(group.handles[i], symbol)) return found;
  fail("cannot find the symbol in", group.libraries[0], symbol, "not defined by the library or its dependencies");
}

}  // namespace
}  // namespace kiv::lazy

extern "C" void* kiv_lazy_resolve(kiv::lazy::Group* group, uint32_t index) {
  using namespace kiv::lazy;
  std::lock_guard<std::mutex> lock(loading);
  const char* symbol = group->symbols[index];
  if (!group->opened) open_libraries(*group, symbol);
  void* target = find_symbol(*group, symbol);
  __atomic_store_n(&group->slots[index], target, __ATOMIC_RELEASE);
  return target;
}
