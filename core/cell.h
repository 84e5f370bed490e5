#pragma once
// The value cell: every value lives in 16 bytes, four 32-bit words.
//
// header bits 0-7 hold the datatype id, bit 30 marks a new line before the value in a block. The other
// words depend on the type; a series value is {header, head index, node id, type-specific word}.
// Nodes are 32-bit ids (0 = none) into the node table, never addresses (see core/memory.h).

#include <cstdint>
#include <cstring>

namespace kiv {

struct Cell {
  uint32_t header;
  uint32_t data1;
  uint32_t data2;
  uint32_t data3;
};
static_assert(sizeof(Cell) == 16);

// A node id: the number of a slot in the node table (core/memory.h), 0 for none. A distinct type, as symbol
// ids are: a cell word becomes one only through an accessor (core/cell_access.h, core/word.h) or the node table.
enum class Node : uint32_t {};
constexpr Node no_node{};
constexpr uint32_t node_index(Node n) { return static_cast<uint32_t>(n); }
constexpr Node node_from(uint32_t i) { return static_cast<Node>(i); }

// A symbol id: the number of an interned spelling (core/symbol.h), 0 for none. A distinct type, so that a
// symbol id cannot be passed where a node id, index or count is expected, or the other way round; a cell
// word becomes one only through an accessor (core/word.h) or the symbol table.
enum class Symbol : uint32_t {};
constexpr Symbol no_symbol{};
constexpr uint32_t symbol_index(Symbol s) { return static_cast<uint32_t>(s); }
constexpr Symbol symbol_from(uint32_t i) { return static_cast<Symbol>(i); }

// Datatype ids: the low byte of every header.
enum TypeId : uint32_t {
  TYPE_UNSET_ALL = 0,  // "no type": an empty slot
  TYPE_DATATYPE = 1,
  TYPE_UNSET = 2,
  TYPE_NONE = 3,
  TYPE_LOGIC = 4,
  TYPE_BLOCK = 5,
  TYPE_PAREN = 6,
  TYPE_STRING = 7,
  TYPE_FILE = 8,
  TYPE_URL = 9,
  TYPE_CHAR = 10,
  TYPE_INTEGER = 11,
  TYPE_FLOAT = 12,
  TYPE_SYMBOL = 13,
  TYPE_CONTEXT = 14,
  TYPE_WORD = 15,
  TYPE_SET_WORD = 16,
  TYPE_LIT_WORD = 17,
  TYPE_GET_WORD = 18,
  TYPE_REFINEMENT = 19,
  TYPE_ISSUE = 20,
  TYPE_NATIVE = 21,
  TYPE_ACTION = 22,
  TYPE_OP = 23,
  TYPE_FUNCTION = 24,
  TYPE_PATH = 25,
  TYPE_LIT_PATH = 26,
  TYPE_SET_PATH = 27,
  TYPE_GET_PATH = 28,
  TYPE_ROUTINE = 29,
  TYPE_BITSET = 30,
  TYPE_TRIPLE = 31,
  TYPE_OBJECT = 32,
  TYPE_TYPESET = 33,
  TYPE_ERROR = 34,
  TYPE_VECTOR = 35,
  TYPE_HASH = 36,
  TYPE_PAIR = 37,
  TYPE_PERCENT = 38,
  TYPE_TUPLE = 39,
  TYPE_MAP = 40,
  TYPE_BINARY = 41,
  TYPE_SERIES = 42,
  TYPE_TIME = 43,
  TYPE_TAG = 44,
  TYPE_EMAIL = 45,
  TYPE_HANDLE = 46,
  TYPE_DATE = 47,
  TYPE_PORT = 48,
  TYPE_MONEY = 49,
  TYPE_REF = 50,
  TYPE_POINT2D = 51,
  TYPE_POINT3D = 52,
  TYPE_IMAGE = 53,
  TYPE_EVENT = 54,
  TYPE_TOTAL = 57,  // rows of the type tables (ids 0..56)
};

// Datatype families (the typesets any-string!, any-list!, any-path!, any-block! and the five word kinds).
constexpr bool any_string_type(uint32_t t) {
  return t == TYPE_STRING || t == TYPE_FILE || t == TYPE_URL || t == TYPE_TAG || t == TYPE_EMAIL || t == TYPE_REF;
}
constexpr bool any_list_type(uint32_t t) { return t == TYPE_BLOCK || t == TYPE_PAREN || t == TYPE_HASH; }
constexpr bool any_path_type(uint32_t t) { return t >= TYPE_PATH && t <= TYPE_GET_PATH; }
constexpr bool any_block_type(uint32_t t) { return any_list_type(t) || any_path_type(t); }
constexpr bool word_kind_type(uint32_t t) { return t >= TYPE_WORD && t <= TYPE_REFINEMENT; }

constexpr uint32_t header_type_mask = 0xFF;
constexpr uint32_t header_new_line = 1u << 30;

inline uint32_t type_of(const Cell& c) { return c.header & header_type_mask; }
inline bool has_new_line(const Cell& c) { return (c.header & header_new_line) != 0; }
inline void set_new_line(Cell& c, bool on) {
  c.header = on ? (c.header | header_new_line) : (c.header & ~header_new_line);
}

// The one home for building the plain constant cells (the new-line mark clear).
namespace cell {
constexpr Cell none() { return Cell{TYPE_NONE, 0, 0, 0}; }
constexpr Cell unset() { return Cell{TYPE_UNSET, 0, 0, 0}; }
constexpr Cell logic(bool b) { return Cell{TYPE_LOGIC, b ? 1u : 0u, 0, 0}; }
constexpr Cell integer(int32_t v) { return Cell{TYPE_INTEGER, 0, static_cast<uint32_t>(v), 0}; }
}  // namespace cell

// Copies a whole cell (the new-line mark travels with it).
inline Cell* copy_cell(const Cell* from, Cell* to) {
  std::memcpy(to, from, sizeof(Cell));
  return to;
}

}  // namespace kiv
