#pragma once
// How many function!, routine! and object! values the program has made. Start-up notes the counts of each
// library stage, so that tests can hold every stage to the values it must make.

#include <cstdint>

namespace kiv::made {

struct Counts {
  uint32_t functions = 0;
  uint32_t routines = 0;
  uint32_t objects = 0;
};

inline Counts counts;

}  // namespace kiv::made
