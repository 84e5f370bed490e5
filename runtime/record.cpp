/*
 * Holds the one runtime record, built on first use, and both switches, initially off.
 */
#include "runtime/record.h"

namespace kiv {

RuntimeRecord& runtime_record() {
  static RuntimeRecord record;
  return record;
}

namespace runtime {
uint32_t keep_in_root = 0;
}

namespace collector {
uint32_t active_q = 0;
}

}  // namespace kiv
