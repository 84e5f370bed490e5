#pragma once
// KIVBIN images: Kiv values serialized to bytes and read back, in the compact form (varints, one-byte type
// headers, small values inline) or the standard form (32-bit little-endian words, floats 8-aligned).
//
// Invariants:
// - An image is "KIVBIN", a version byte, a flags byte (bit 0 compact, bit 1 LZ-packed rest, bit 2 symbol
//   table), then root count, records size, the optional symbol table and the records. Both forms share the
//   record readers and writers, the reference paths and every check.
// - A series met twice is written once; later occurrences are reference paths (positions from the root)
//   to the first, so sharing and self-containing blocks survive a round trip.
// - One nesting limit serves both sides: a deeper value fails to encode with internal too-deep, a deeper
//   image fails to decode with kb-invalid-record; neither side can overflow the machine stack.
// - Decoding never evaluates. Every count, length and index is checked in 64 bits against the bytes left
//   before anything is allocated; every structural fault raises script kb-invalid-record with the 1-based
//   offset of the checked byte.
// - routine!, triple!, handle!, port! and event! have no record: both sides raise access no-codec.
// - A context (of an object, a function, or the words bound to them) is written once, with its owner; words
//   and later occurrences find it again by path. Decoded objects have no class; decoded functions, natives,
//   ops and errors are checked as `make` checks them (a native's spec against its entry, a function's
//   context against its spec), so nothing decoded can make the evaluator read outside a frame.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/cell.h"

namespace kiv::kivbin {

// What decoding needs from the evaluator, installed by the layer above it before the first decode.
struct Hooks {
  // Checks a decoded function's spec and builds its argument cache; answers the spec's attribute flags.
  uint32_t (*finish_function)(const Cell& function) = nullptr;
  // The error of a catalogue code into `*result` (a cell that stays put); false when no such code exists.
  bool (*make_error)(Cell* result, uint32_t code) = nullptr;
  // An op! over a native!, action! or function!.
  Cell (*make_op)(const Cell& source) = nullptr;
  // Builds an object's change-hook record from its fields.
  void (*attach_hooks)(Cell* object) = nullptr;
};
Hooks& hooks();

// Containers (blocks, strings, ...) nested deeper than this are refused.
constexpr uint32_t max_depth = 512;

// The compact image of `value` (version 2, flags 1, or 5 with a symbol table).
std::vector<uint8_t> encode_compact(const Cell& value);
// The standard image of `value` (version 2, flags 0, or 4 with a symbol table).
std::vector<uint8_t> encode_standard(const Cell& value);
// The image of `value` in the compact or the standard form.
std::vector<uint8_t> encode(const Cell& value, bool compact);

// On: images from the codec, whose bound words carry their owner's record or a path to it and whose objects
// get no class. Off: the start-up image, whose 0xC4 assignments set words, whose bound words name a root
// position and whose objects keep their stored class ids. The encoders and the codec's decode routine set it
// on; decode_boot turns it off for its own decode only, so no script ever decodes in the start-up dialect.
extern bool codec_q;

// Decodes the image's root values into the block `*destination` (a cell that stays put: on the value stack
// or rooted) in the dialect `codec_q` names. `bytes` must not move during the decode (not a Kiv series
// buffer). A wrong magic raises script invalid-data.
void decode(const uint8_t* bytes, size_t size, Cell* destination);

// Decodes the start-up image into the root block with the collector off and answers the root position of
// its first literal. A wrong magic or a damaged LZ packing prints its line on standard error and ends the
// process with status 1: nothing can run without the environment.
uint32_t decode_boot(const uint8_t* bytes, size_t size);

// The start-up image of the values of the block `roots` (version 1): in it a set-word followed by a value is
// an assignment (0xC4 in the compact form) and takes no root position; every other value is a literal at
// the next position. Words bound to the context of an earlier literal name its position; any other bound
// word, and a series or context met twice, have no record in this dialect: access no-codec.
std::vector<uint8_t> encode_boot(const Cell& roots, bool compact = true);

}  // namespace kiv::kivbin
