#pragma once
// Symbols: every distinct spelling of a word, interned once.
//
// Invariants:
// - Symbol id k is cell k - 1 of the symbol block, a symbol! record {13, alias, string cache node, name
//   node}; records are only appended, ids never change and are never reused.
// - The name is a byte series of UTF-8 followed by a NUL (its tail at the NUL).
// - A spelling that differs from an earlier one only in ASCII letter case records that one as its alias
//   (its canonical id, `resolve`); the first spelling of a word never has one (alias -1). Non-ASCII case
//   variants are unrelated symbols.
// - The symbol table (kind 2, core/hashtable.h) hashes a name folded to ASCII lower case, so every case
//   variant of a spelling lies on one probe chain.

#include <cstdint>
#include <string_view>

#include "core/assert.h"
#include "core/cell.h"

namespace kiv::symbol {

// Start-up: the symbol block inside the root block, then the symbol table over it.
void init_block();
void init_table();
Node block();
Node table();
uint32_t count();

// Finds or adds a spelling; flag 1 answers any existing case variant as it is.
Symbol intern(Node table, const uint8_t* text, uint32_t length, int flag);
Symbol make(const char* text);
Symbol make_alt(const char* text);
Symbol make_from_text(const char* text, uint32_t length);
Symbol make_from_string(const Cell& string);

// The record of an id, its string cache built (valid until the next allocation).
Cell* get(Symbol id);
// The words of a record: its string cache node (0 until built) and its UTF-8 name node.
inline Node string_cache(const Cell& record) {
  KIV_ASSERT(type_of(record) == TYPE_SYMBOL);
  return node_from(record.data2);
}
inline Node name_node(const Cell& record) {
  KIV_ASSERT(type_of(record) == TYPE_SYMBOL);
  return node_from(record.data3);
}
void cache_string(Symbol id);
// The cached string's code units followed by one zero unit.
const void* c_text(Symbol id);
// The UTF-8 spelling (valid until the next allocation).
std::string_view name(Symbol id);

inline constexpr int32_t no_alias = -1;
Symbol resolve(Symbol id);
int32_t alias_of(Symbol id);

// 0 when equal: bytes compared exactly, or ASCII letters without case.
int same_name_q(const uint8_t* name, const uint8_t* text, uint32_t length, bool exact);
// Copies text into the scratch key buffer with ASCII letters lower-cased; answers the buffer.
const uint8_t* fold_case_key(const uint8_t* text, uint32_t length);
void ensure_scratch();

// Compares two spellings as text: -1, 0 or 1; case matters only for strict codes (2, 8, 9).
int32_t compare_spellings(Symbol a, Symbol b, int32_t op);
// symbol! compare action.
int32_t compare(Cell* a, Cell* b, int32_t op);
// Registers symbol!.
void init();

// True when the word's canonical symbol is that of any-type!.
bool same_resolved_q(const Cell& word);

}  // namespace kiv::symbol
