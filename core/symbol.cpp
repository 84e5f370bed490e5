/*
 * Interns word spellings and reads them back. A spelling is folded, hashed and probed for in the
 * table; a miss appends a record to the symbol block, allocates the name and only then claims a
 * bucket. Readers turn an id back into its record by position, and string caches are built on
 * first request. init_block has to run before init_table, which builds the table over block_cell,
 * and both before the first make. Allocations can move buffers, so records are looked up again by
 * id or index after each one.
 */
#include "core/symbol.h"

#include <cstring>
#include <string>

#include "core/collector.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/hashing.h"
#include "core/hashtable.h"
#include "core/memory.h"
#include "core/root.h"
#include "core/text_buffer.h"
#include "core/word.h"
#include "core/words.h"
#include "runtime/heap.h"

namespace kiv::symbol {

namespace {

Cell* block_cell = nullptr;  // in the root block, which never moves
Node table_node = no_node;

constexpr uint32_t scratch_size = 256;
uint8_t* scratch = nullptr;

void mark_table() { hashtable::mark(table_node); }

// Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61). Bytes from 0x80 on pass unchanged, so UTF-8
// sequences survive the folding.
constexpr uint8_t lower_ascii(uint8_t c) { return c >= 'A' && c <= 'Z' ? c | 0x20 : c; }

// Answers null for id 0 and for ids past the last record: with three records, id 3 is cell 2 and
// id 4 has none.
Cell* record_of(Symbol symbol) {
  memory::Buffer* b = memory::buffer_of(block());
  uint32_t id = symbol_index(symbol);
  if (id == 0 || id > b->used() / sizeof(Cell)) return nullptr;
  return b->head_cell() + (id - 1);
}

// Decodes the next code point of a UTF-8 name (a stray byte stands for itself).
uint32_t next_code_point(const uint8_t* s, uint32_t length, uint32_t& i) {
  uint8_t b = s[i];
  uint32_t extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
  // The sequence's last byte sits at i + extra, so a name cut off inside a sequence yields its
  // lead byte alone instead of reading past the end.
  if (extra == 0 || i + extra >= length) {
    ++i;
    return b;
  }
  // The mask drops the length bits of the lead byte. For C3 A9, extra is 1 and the mask 0x1F,
  // leaving 3; then 3 << 6 | 0x29 gives 0xE9.
  uint32_t cp = b & (0x3Fu >> extra);
  for (uint32_t k = 1; k <= extra; ++k) {
    uint8_t c = s[i + k];
    // Only the lead byte is consumed here, so the next call resumes at the byte that broke the
    // sequence.
    if ((c & 0xC0) != 0x80) {
      ++i;
      return b;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += extra + 1;
  return cp;
}

// Compares two UTF-8 names code point by code point.
int32_t compare_names(Node a, Node b, bool exact) {
  memory::Buffer* x = memory::buffer_of(a);
  memory::Buffer* y = memory::buffer_of(b);
  const uint8_t* p = x->head();
  const uint8_t* q = y->head();
  uint32_t lx = x->used(), ly = y->used();
  uint32_t i = 0, j = 0;
  while (i < lx && j < ly) {
    uint32_t c = next_code_point(p, lx, i);
    uint32_t d = next_code_point(q, ly, j);
    if (!exact) {
      c = hashing::fold_upper(c);
      d = hashing::fold_upper(d);
    }
    if (c != d) return c < d ? -1 : 1;
  }
  // One name is a prefix of the other at this point, and the longer one sorts last: "ab" against
  // "abc" gives -1.
  if (i < lx) return 1;
  if (j < ly) return -1;
  return 0;
}

bool strict_code(int32_t op) { return op == 2 || op == 8 || op == 9; }

}  // namespace

void ensure_scratch() {
  if (!scratch) scratch = static_cast<uint8_t*>(sys::allocate(scratch_size));
}

void init_block() { block_cell = root::make_block_in(4000); }

void init_table() {
  table_node = hashtable::init(4000, block_cell, hashtable::kind_symbol, 1);
  collector::add_marker(mark_table);
}

Node block() { return node_from(block_cell->data2); }
Node table() { return table_node; }
uint32_t count() { return memory::buffer_of(block())->used() / sizeof(Cell); }

// The answer is the shared scratch buffer, which the next call overwrites or frees. It has no
// terminator, so the length must travel with it.
const uint8_t* fold_case_key(const uint8_t* text, uint32_t length) {
  ensure_scratch();
  if (length > scratch_size) {
    // A longer name gets a buffer of its own length; the recorded size stays, so the next long name
    // allocates again.
    sys::free(scratch);
    scratch = static_cast<uint8_t*>(sys::allocate(length));
  }
  for (uint32_t i = 0; i < length; ++i) scratch[i] = lower_ascii(text[i]);
  return scratch;
}

// Both sides must hold at least length bytes; intern compares the lengths before it calls this.
int same_name_q(const uint8_t* name, const uint8_t* text, uint32_t length, bool exact) {
  if (exact) return std::memcmp(name, text, length);
  for (uint32_t i = 0; i < length; ++i) {
    int d = int(lower_ascii(name[i])) - int(lower_ascii(text[i]));
    if (d) return d;
  }
  return 0;
}

// Probes once for the wanted match and, when flag is 0 and that fails, a second time for a case
// variant to record as alias. Both probes use the same hash because the key is folded first.
Symbol intern(Node table, const uint8_t* text, uint32_t length, int flag) {
  {
    hashtable::Record& r = hashtable::record(table);
    if (r.occupied >= r.upper) {
      // With n at 1024, a size of 500 requests 1023 and a size of 600 requests 1025. The cap below
      // keeps 16 * request at 2^27 or less, well inside 32 bits.
      uint32_t request = 2 * r.size < r.n ? r.n - 1 : r.n + 1;
      if (request > (1u << 23)) fire(err::internal_no_memory);
      hashtable::resize(table, 16 * request);
    }
  }
  // Fetched anew, because the reference taken in the scope above may be stale after the resize.
  hashtable::Record& r = hashtable::record(table);
  uint32_t hash = hashing::murmur3(fold_case_key(text, length), length);
  memory::Buffer* symbols = memory::buffer_of(r.block);
  auto matches = [&](uint32_t b, bool exact) {
    // Bucket keys are zero-based record indexes, one less than the symbol id; a key outside the
    // block counts as no match.
    int32_t k = hashtable::bucket::keys_of(r)[b];
    if (k < 0 || static_cast<uint32_t>(k) >= symbols->used() / sizeof(Cell)) return false;
    memory::Buffer* name = memory::buffer_of(node_from(symbols->head_cell()[k].data3));
    return name->used() == length && same_name_q(name->head(), text, length, exact) == 0;
  };
  int64_t insert_at;
  int64_t found = hashtable::probe(r, hash, [&](uint32_t b) { return matches(b, flag == 0); }, insert_at);
  if (found >= 0) return symbol_from(static_cast<uint32_t>(hashtable::bucket::keys_of(r)[found]) + 1);
  int32_t alias = no_alias;
  if (flag == 0) {
    int64_t ignored;
    // If "Foo" has key 6 and "foo" is new, the exact probe misses and this one finds key 6, so the
    // alias becomes id 7.
    int64_t variant = hashtable::probe(r, hash, [&](uint32_t b) { return matches(b, false); }, ignored);
    if (variant >= 0) alias = hashtable::bucket::keys_of(r)[variant] + 1;
  }
  if (insert_at < 0) fire(err::internal_no_memory);
  // The text may lie in a buffer that moves: keep a copy across the allocations.
  std::string spelling(reinterpret_cast<const char*>(text), length);
  // The index is kept instead of the record's address, since allocating the name may move the
  // block.
  uint32_t index = memory::buffer_of(r.block)->used() / sizeof(Cell);
  // The record goes in before the name exists: appending it may collect, which would free a name not yet
  // referenced from anywhere.
  Cell* rec = memory::alloc_tail_cell(memory::buffer_of(hashtable::record(table).block));
  *rec = Cell{TYPE_SYMBOL, static_cast<uint32_t>(alias), 0, 0};
  // "abc" gets four bytes with the tail at 3, so the NUL is stored but not counted in the length.
  Node name = memory::alloc_bytes(length + 1);
  memory::Buffer* nb = memory::buffer_of(name);
  std::memcpy(nb->data(), spelling.data(), length);
  nb->data()[length] = 0;
  nb->tail = length;
  memory::buffer_of(hashtable::record(table).block)->head_cell()[index].data3 = node_index(name);
  // Claimed last, when the record already has its name, so no probe reaches a record whose name
  // node is still 0.
  hashtable::take_bucket(table, static_cast<uint32_t>(insert_at), static_cast<int32_t>(index));
  return symbol_from(index + 1);
}

Symbol make(const char* text) {
  return intern(table_node, reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(std::strlen(text)), 0);
}

Symbol make_alt(const char* text) {
  return intern(table_node, reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(std::strlen(text)), 1);
}

Symbol make_from_text(const char* text, uint32_t length) {
  return intern(table_node, reinterpret_cast<const uint8_t*>(text), length, 0);
}

Symbol make_from_string(const Cell& string) {
  std::string utf8 = text_buffer::to_utf8(string);
  return make_from_text(utf8.data(), static_cast<uint32_t>(utf8.size()));
}

// Answers an empty view for an unknown id and for a record without a name.
std::string_view name(Symbol id) {
  Cell* rec = record_of(id);
  if (!rec || !rec->data3) return {};
  memory::Buffer* b = memory::buffer_of(node_from(rec->data3));
  return std::string_view(reinterpret_cast<const char*>(b->head()), b->used());
}

void cache_string(Symbol id) {
  Cell* rec = record_of(id);
  if (!rec || rec->data2) return;
  std::string spelling(name(id));
  Cell s = text_buffer::make_from_utf8(spelling);
  // The record is looked up again because building the string may have moved the block and left
  // rec stale.
  record_of(id)->data2 = s.data2;
}

Cell* get(Symbol id) {
  cache_string(id);
  return record_of(id);
}

// Answers null for an unknown id. The tail stays where it is, so the string keeps its length, and
// the zero unit is written afresh on each call.
const void* c_text(Symbol id) {
  Cell* rec = get(id);
  if (!rec) return nullptr;
  memory::Buffer* b = memory::buffer_of(node_from(rec->data2));
  uint32_t unit = b->unit();
  // The terminator goes behind the tail, never into the spelling itself: the buffer grows when full.
  if (b->tail + unit > b->size) b = memory::expand_series_copy(b, b->size + 16);
  std::memset(b->tail_ptr(), 0, unit);
  return b->head();
}

Symbol resolve(Symbol id) {
  Cell* rec = record_of(id);
  if (!rec) return id;
  // Aliases are stored unsigned, so no_alias has to be read back as signed to fail the test for a
  // positive id.
  auto alias = static_cast<int32_t>(rec->data1);
  return alias > 0 ? symbol_from(static_cast<uint32_t>(alias)) : id;
}

int32_t alias_of(Symbol id) {
  Cell* rec = record_of(id);
  return rec ? static_cast<int32_t>(rec->data1) : no_alias;
}

// When either id has no record there is no text to compare, and the ids themselves decide the
// order.
int32_t compare_spellings(Symbol a, Symbol b, int32_t op) {
  Cell* x = record_of(a);
  Cell* y = record_of(b);
  if (!x || !y) return a < b ? -1 : a > b ? 1 : 0;
  return compare_names(node_from(x->data3), node_from(y->data3), strict_code(op));
}

// Answers -2, outside the -1 to 1 of a real comparison, when b is not a symbol or either record
// lacks a name.
int32_t compare(Cell* a, Cell* b, int32_t op) {
  if (type_of(*b) != TYPE_SYMBOL || !a->data3 || !b->data3) return -2;
  return compare_names(node_from(a->data3), node_from(b->data3), strict_code(op));
}

void init() {
  ActionRow row{};
  row.compare = compare;
  datatype::register_type(TYPE_SYMBOL, 0, "symbol!", row);
}

bool same_resolved_q(const Cell& word) { return resolve(word::symbol(word)) == resolve(words::symbols.any_type); }

}  // namespace kiv::symbol
