/*
 * Defines the one shared table of 1024 direct-mapped expression entries.
 */
#include "eval/code_cache.h"

namespace kiv::interp::code_cache {

Entry table[1u << table_bits];

}  // namespace kiv::interp::code_cache
