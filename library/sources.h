#pragma once
// The library's Kiv sources, embedded into the program at build time (tools/embed_sources.py).
// Names are relative to library/: boot/*.kiv hold the values the boot payload brings (natives, actions),
// stages/NN-*.kiv the top-level code of library stage NN.

#include <cstddef>

namespace kiv::library {

struct Source {
  const char* name;
  const char* text;
  size_t size;
};

const Source* sources(size_t& count);

}  // namespace kiv::library
