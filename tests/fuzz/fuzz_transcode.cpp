// Fuzzes the lexer: arbitrary bytes through every scan mode, as binary and as string input, with and without
// a trace callback that refuses events. Bad input must give a syntax error or error!, never a crash, a hang or
// a leak of lexer state.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/collector.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/stack.h"
#include "datatypes/series/string.h"
#include "io/lexer.h"
#include "boot/init.h"
#include "runtime/record.h"
#include "runtime/throw.h"
#include "tests/fuzz/guarded.h"

namespace {

using namespace kiv;
using fuzz::guarded;

// Errors are made and dropped: the fuzzer raises far too many to keep records of them.
Cell light_error(err::Id, const Cell*, int) { return Cell{TYPE_ERROR, 0, 0, 0}; }

bool refuse_events = false;

bool callback(const Cell&, Cell*) { return !refuse_events; }

bool init() {
  boot::init();
  collector::active_q = 1;
  runtime::keep_in_root = 0;
  error::hooks().create = light_error;
  // A light error has no fields to record a call's place in.
  error::hooks().record_where = [](Cell&) {};
  error::hooks().record_stack_position = [](Cell&, uint32_t) {};
  lexer::callback_hooks().call = callback;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = init();
  (void)ready;
  if (size > 1 << 16) return 0;
  const bool modes[][3] = {{false, true, true}, {true, true, true}, {false, true, false}, {true, true, false},
                           {false, false, false}};
  Cell* result = stack::push(Cell{TYPE_UNSET, 0, 0, 0});
  Cell* input = stack::push(Cell{TYPE_NONE, 0, 0, 0});
  Cell function{TYPE_FUNCTION, 0, 0, 0};
  for (const auto& m : modes) {
    for (int tracing = 0; tracing < 3; ++tracing) {
      refuse_events = tracing == 2;
      const Cell* trace = tracing ? &function : nullptr;
      guarded([&] { lexer::scan(result, data, static_cast<uint32_t>(size), m[0], m[1], m[2], nullptr, trace, nullptr, nullptr); });
    }
  }
  // The value builders of datatypes that land later.
  lexer::allow_unregistered_literals(true);
  guarded([&] { lexer::scan(result, data, static_cast<uint32_t>(size), false, true, true, nullptr, nullptr, nullptr, nullptr); });
  lexer::allow_unregistered_literals(false);
  // The same bytes as string input (invalid UTF-8 has become U+FFFD there).
  guarded([&] {
    *input = string::make_from_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
    lexer::scan_string_input(result, *input, -1, false, true, true, nullptr, nullptr, nullptr);
  });
  stack::pop(2);
  return 0;
}
