/*
 * Keeps key/value pairs as neighbouring cells in a block and finds them through a hash table whose
 * entries are cell indexes into that block. Reads go through find_key and must then test for
 * removed pairs; path writes, put and extend all end in store, which fills an old pair or appends
 * a new one. Building hands a whole block to the table builder, which calls back through a hook to
 * check and normalise each key, using the shared `building` pointer to find the block. Allocation
 * may move the block, so addresses into it are taken again after each step that can allocate.
 */
#include "core/cell_access.h"
#include "datatypes/series/map.h"

#include <algorithm>
#include <cstring>

#include "core/collector.h"
#include "core/compiled.h"
#include "core/cycles.h"
#include "core/datatype.h"
#include "core/dispatch.h"
#include "core/error.h"
#include "core/hashtable.h"
#include "core/logic.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/word.h"
#include "core/words.h"
#include "datatypes/series/block.h"
#include "datatypes/series/string.h"

namespace kiv::map {

using memory::Buffer;

namespace {

// Sizes are computed in 64 bits and held against this bound before they are narrowed, since one
// just below 2^32 still fits a 32-bit byte count.
constexpr uint64_t max_bytes = 0xFFFFFFF0u;

Cell datatype_value(uint32_t type) { return datatype::make_value(type); }

// A range test: it holds only while the type ids from TYPE_WORD to TYPE_GET_WORD stay contiguous
// and contain nothing but word kinds.
bool word_kind_q(uint32_t t) { return t >= TYPE_WORD && t <= TYPE_GET_WORD; }
// These values can be changed in place after being used as keys. The map keeps a copy, or a later
// change would leave the key under a stale hash.
bool copied_key_q(uint32_t t) {
  return string::any_string_q(t) || t == TYPE_BINARY;
}

// --- the entry block ----------------------------------------------------------------------------------

Buffer* entries(const Cell& m) { return series::buffer(m); }
// Counts the cells of removed pairs too, so it bounds walks over the block; count gives the number
// of live entries.
uint32_t cell_count(const Cell& m) { return entries(m)->used() / sizeof(Cell); }
Cell* entry_cells(const Cell& m) { return entries(m)->head_cell(); }
hashtable::Record& table_of(const Cell& m) { return hashtable::record(table_node(m)); }

uint32_t values_of(const Cell& block) {
  uint32_t n = series::buffer(block)->used() / sizeof(Cell);
  // A head at or past the tail gives 0 instead of wrapping round in the unsigned subtraction.
  return series::head_index(block) < n ? n - series::head_index(block) : 0;
}
// The index is relative to the head and is not checked, so callers first compare it with
// values_of. The reference dies when the block moves.
const Cell& block_cell(const Cell& block, uint32_t index) {
  return series::buffer(block)->head_cell()[series::head_index(block) + index];
}


// A copy of a series value from its head to its tail, in a buffer of its own.
void copy_series_in_place(Cell* value) {
  Buffer* b = series::buffer(*value);
  uint32_t unit = b->unit() ? b->unit() : 1;
  // Head and tail are compared in bytes. With 4-byte units, head 2 and 20 used bytes, the offset
  // is 8 and 12 bytes, or 3 units, are copied.
  uint64_t head = static_cast<uint64_t>(series::head_index(*value)) * unit;
  uint32_t bytes = head < b->used() ? static_cast<uint32_t>(b->used() - head) : 0;
  // At least one unit is allocated even for an empty value. The source buffer is fetched again
  // afterwards because this allocation may move it.
  Node n = memory::alloc_series(bytes ? bytes / unit : 1, unit);
  Buffer* from = series::buffer(*value);
  Buffer* to = memory::buffer_of(n);
  if (bytes) std::memcpy(to->data(), from->head() + head, bytes);
  to->tail = bytes;
  series::set_head_index(*value, 0);
  series::set_node(*value, n);
  series::set_extra(*value, 0);
}

// The cells of a block from its head in a new block (`deep`: nested blocks, parens and paths copied too), on
// the value stack.
Cell* clone_cells(const Cell& block, bool deep) {
  Cell* from = stack::push(block);
  // Retyping the stacked copy lets parens and hashes be cloned as plain blocks while the caller's
  // cell keeps its type.
  cell::set_type(from, TYPE_BLOCK);
  Cell* copy = block::clone(from, deep, true);
  *from = *copy;
  // The clone has been moved down into the first slot, so the stack grows by exactly one cell
  // whatever block::clone pushed.
  stack::top = from + 1;
  return from;
}

// --- building ------------------------------------------------------------------------------------------

// The map cell being built over a block, for the key check that the table builder calls with addresses
// inside that block.
Cell* building = nullptr;

void check_key_in_block(Cell* key) {
  if (!building) {
    // Not built here: refuse what cannot be a key, without allocating.
    if (!valid_key_q(type_of(*key))) fire(err::script_invalid_path, {*key, datatype_value(type_of(*key))});
    // Words are brought to one type here as well, so a key given as a plain word is stored like
    // one given as a set-word.
    if (word_kind_q(type_of(*key))) cell::set_type(key, TYPE_SET_WORD);
    return;
  }
  // The position is kept as an index because copying a string key allocates and may move the
  // block, leaving `key` dangling. The checked key is written back through a fresh address, and
  // the unchanged original serves as error context.
  uint32_t index = static_cast<uint32_t>(key - entry_cells(*building));
  collector::Rooted k(*key);
  Cell original = *key;
  check_key(k.get(), original);
  entry_cells(*building)[index] = *k;
}

// Stores `value` under `key`: an existing (or removed) entry takes the value, else a new pair is appended.
Cell* store(Cell* m, Cell* key, Cell* value, bool case_, const Cell& context) {
  hashtable::Absent absent;
  // On a miss the lookup leaves in `absent` what put_absent needs further down, so the key is
  // neither hashed nor searched for twice.
  Cell* found = hashtable::get_map_key(table_node(*m), *key, case_ ? lookup_strict : lookup_equal, &absent);
  Cell v = *value;
  set_new_line(v, false);
  if (found) {
    // A removed pair had been taken off the live count, so refilling it counts it again. This test
    // must come before the value is overwritten, since the value's header is what marks the
    // removal.
    if (removed_q(found)) ++table_of(*m).size;
    found[1] = v;
    return value;
  }
  // The key is normalised in a stack slot, where the collector can see it while its text is
  // copied. The caller's key is left as it was.
  Cell* k = stack::push(*key);
  check_key(k, context);
  set_new_line(*k, false);
  Buffer* b = entries(*m);
  if (b->tail + 2 * sizeof(Cell) > b->size) {
    // Doubling keeps repeated additions cheap; the second term covers a buffer so small that twice
    // its size still has no room for two cells.
    uint64_t wanted = std::max<uint64_t>(static_cast<uint64_t>(b->size) * 2, b->tail + 2 * sizeof(Cell));
    if (wanted > max_bytes) fire(err::internal_no_memory);
    b = memory::expand_series_copy(b, wanted);
  }
  uint32_t index = b->used() / sizeof(Cell);
  Cell* cells = b->head_cell();
  cells[index] = *k;
  // An unset value holds the place while put_absent, which may allocate, records the key. The real
  // value goes in afterwards through a newly read address.
  cells[index + 1] = cell::unset();
  b->tail += 2 * sizeof(Cell);
  // The copy of a valid key hashes as the key did: no valid key type hashes by node.
  hashtable::put_absent(table_node(*m), index, absent);
  entry_cells(*m)[index + 1] = v;
  stack::pop(1);
  return value;
}

// A new block on the value stack of `room` cells (at least 1).
Cell* push_block(uint32_t room) {
  // The slot is claimed as unset before the allocation, so a collection at that point finds a
  // valid cell there.
  Cell* slot = stack::push(cell::unset());
  Node n = memory::alloc_cells(room ? room : 1);
  *slot = series::make_value(TYPE_BLOCK, n);
  return slot;
}

// Does not grow the block: the caller must have reserved the room, as reflect does from the live
// count.
void append_cell(Cell* block, const Cell& value) {
  Buffer* b = series::buffer(*block);
  b->head_cell()[b->used() / sizeof(Cell)] = value;
  b->tail += sizeof(Cell);
}

Cell* make_from(Cell* spec, bool to) {
  uint32_t t = type_of(*spec);
  uint64_t size;
  Cell* result = stack::push(cell::unset());
  switch (t) {
    case TYPE_INTEGER: case TYPE_FLOAT: {
      // A number is a capacity, which make accepts and to refuses, as it has no entries to
      // convert.
      if (to) fire(err::script_bad_to_arg, {datatype_value(TYPE_MAP), *spec});
      int32_t n = float_::to_integer_checked(*spec);
      if (n < 0) fire(err::script_out_of_range, {*spec});
      // The size is in cells, two for each entry, so make with 10 asks for 20. Widening first
      // keeps the doubling from overflowing.
      size = 2 * static_cast<uint64_t>(n);
      break;
    }
    case TYPE_BLOCK: case TYPE_PAREN: case TYPE_HASH:
      size = values_of(*spec);
      // A block with an odd number of values leaves a key without a value and is refused before
      // anything is copied.
      if (size % 2) fire(err::script_invalid_arg, {*spec});
      break;
    case TYPE_MAP:
      return copy(spec, result, {});
    default:
      fire(err::script_bad_to_arg, {datatype_value(TYPE_MAP), *spec});
  }
  if (size == 0) size = 2;
  if (size * sizeof(Cell) > max_bytes) fire(err::internal_no_memory);
  if (t == TYPE_INTEGER || t == TYPE_FLOAT) return make_at(result, nullptr, static_cast<uint32_t>(size));
  *result = *clone_cells(*spec, false);
  Buffer* b = entries(*result);
  // Line breaks noted in the source block are dropped, because molding a map lays out its pairs
  // itself.
  for (uint32_t i = 0, n = b->used() / sizeof(Cell); i < n; ++i) set_new_line(b->head_cell()[i], false);
  return make_at(result, result, static_cast<uint32_t>(size));
}

int32_t sign(int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// The tables' comparison of two keys, which a probe calls only for keys of equal hashes: mostly equal strings,
// told apart (or not) from their units before the generic comparison's road through string!'s compare.
bool key_equal(Cell* a, Cell* b, int32_t code) {
  // Only the equal and strict codes may be settled by comparing units. A test for sameness asks
  // about identity, not text, so it goes to the generic comparison, as does a pair the quick check
  // is unsure of.
  if (type_of(*a) == TYPE_STRING && type_of(*b) == TYPE_STRING && (code == lookup_equal || code == lookup_strict)) {
    string::UnitsEqual told = string::equal_by_units(*a, *b, code == lookup_equal);
    if (told != string::UnitsEqual::unsure) return told == string::UnitsEqual::yes;
  }
  return hashtable::default_equal(a, b, code);
}

}  // namespace

// --- workers ----------------------------------------------------------------------------------------------

Cell* make_at(Cell* cell, const Cell* block, uint32_t size) {
  if (block && type_of(*block) != TYPE_NONE) {
    // `block` may be the very cell being filled, as in make_from, so it is copied before the cell
    // is overwritten.
    Cell b = *block;
    *cell = series::make_value(TYPE_BLOCK, series::node(b), series::head_index(b));
    // Entries start at the buffer's first cell: a block seen from a later position gives up its cells from there.
    if (series::head_index(b)) *cell = *clone_cells(*cell, false);
  } else {
    // Marks the cell as unset before allocating, so that a collection does not read leftover
    // contents as a series.
    cell->header = TYPE_UNSET;
    Node n = memory::alloc_cells(size ? size : 2);
    *cell = series::make_value(TYPE_BLOCK, n);
  }
  // The table builder checks each key it adds through the hook, with addresses inside this block.
  struct Building {
    // The previous pointer is saved and put back at the end of the scope, so a build nested in
    // another leaves the outer one pointing at its own block.
    Cell* saved = building;
    ~Building() { building = saved; }
  } scope;
  building = cell;
  // The size is in cells and the table wants entries, so it is halved; the floor of 1 covers a
  // size of 0 or 1.
  Node table = hashtable::init(std::max<uint32_t>(size / 2, 1), cell, hashtable::kind_map, 0);
  series::set_extra(*cell, node_index(table));  // still a block! until the next line
  // The type changes last, once the extra word names a real table, because code that sees a map!
  // follows that word.
  cell::set_type(cell, TYPE_MAP);
  return cell;
}

// Types not listed, such as block! or map!, are refused. One added here must not hash by its node:
// store relies on a copied key hashing like the original.
bool valid_key_q(uint32_t type) {
  switch (type) {
    case TYPE_WORD: case TYPE_SET_WORD: case TYPE_LIT_WORD: case TYPE_GET_WORD: case TYPE_REFINEMENT: case TYPE_ISSUE:
    case TYPE_STRING: case TYPE_FILE: case TYPE_URL: case TYPE_BINARY: case TYPE_TAG: case TYPE_EMAIL: case TYPE_REF:
    case TYPE_CHAR: case TYPE_INTEGER: case TYPE_FLOAT: case TYPE_PAIR: case TYPE_PERCENT: case TYPE_TUPLE:
    case TYPE_TIME: case TYPE_DATE: case TYPE_MONEY: case TYPE_POINT2D: case TYPE_POINT3D:
      return true;
    default:
      return false;
  }
}

void check_key(Cell* key, const Cell& context) {
  uint32_t t = type_of(*key);
  // The type is tested before anything is changed, so a refused key is left untouched.
  if (!valid_key_q(t)) fire(err::script_invalid_path, {context, datatype_value(t)});
  if (word_kind_q(t)) cell::set_type(key, TYPE_SET_WORD);
  // The copy starts at the head, so a string key seen from a later position is stored as just the
  // text from there on.
  if (copied_key_q(t)) copy_series_in_place(key);
}

uint32_t count(const Cell& m) { return table_of(m).size; }

// The key's value follows at [1]. A removed pair can be answered too, so callers test removed_q
// before using that value.
Cell* find_key(const Cell& m, const Cell& key, int32_t code) {
  return hashtable::get_map_key(table_node(m), key, code);
}

Cell* extend(Cell* m, Cell* block, bool case_) {
  uint32_t n = values_of(*block);
  if (n % 2) fire(err::script_invalid_arg, {*block});
  Buffer* b = entries(*m);
  // Reserves for the case where every key is new, so the block grows at most once here rather than
  // repeatedly inside store.
  uint64_t wanted = static_cast<uint64_t>(b->tail) + static_cast<uint64_t>(n) * sizeof(Cell);
  if (wanted > max_bytes) fire(err::internal_no_memory);
  if (wanted > b->size) (void)memory::expand_series_copy(b, wanted);
  // Each pair is copied to two stack cells before storing, so the pointers given to store do not
  // point into a block.
  Cell* pair = stack::push(cell::none());
  stack::push(cell::none());
  // The source length is read again on each turn, so the walk never passes the current tail. A key
  // refused midway ends the call with the earlier pairs already stored.
  for (uint32_t i = 0; i + 1 < n && i + 1 < values_of(*block); i += 2) {
    pair[0] = block_cell(*block, i);
    pair[1] = block_cell(*block, i + 1);
    store(m, &pair[0], &pair[1], case_, none_value);
  }
  stack::pop(2);
  return m;
}

bool assign_words(Cell* words, Cell* cursor, uint32_t word_count) {
  bool any = false;
  // `at` moves over the cells handed out, while the cursor's head moves only over removed pairs.
  // If the pair at 2 is removed and the cursor stands there, both go to 4 and the words take cells
  // 4 and 5.
  uint32_t at = series::head_index(*cursor);
  for (uint32_t w = 0; w < word_count && w < values_of(*words); ++w) {
    Cell word = block_cell(*words, w);
    uint32_t wt = type_of(word);
    if (!word_kind_q(wt)) fire(err::script_invalid_arg, {word});
    uint32_t cells = series::buffer(*cursor)->used() / sizeof(Cell);
    const Cell* first = series::buffer(*cursor)->head_cell();
    // The removal test applies at even positions, where a pair begins; at an odd one the key has
    // already been handed out and its value must follow.
    while (at % 2 == 0 && at + 1 < cells && first[at + 1].header == 0) {
      at += 2;
      series::set_head_index(*cursor, series::head_index(*cursor) + 2);
    }
    // Words left over after the last entry are set to none. The answer is still true if an earlier
    // word received a cell.
    Cell value = none_value;
    if (at < cells) {
      value = first[at++];
      // Keys are stored as set-words, so the loop variable is given a plain word instead.
      if (type_of(value) == TYPE_SET_WORD) cell::set_type(&value, TYPE_WORD);
      any = true;
    }
    word::set(&word, value);
  }
  return any;
}

int32_t serialize_pairs(Cell* m, Cell* buffer, bool, bool all, bool flat, Cell* part, int32_t limit,
                        bool indent_pairs, int32_t indent, bool) {
  // An empty map writes nothing at all, not even the opening line break, so mold gives #[] on one
  // line.
  if (count(*m) == 0) return limit;
  const char* separator = flat ? " " : "\n";
  if (indent_pairs) {
    string::append_ascii(buffer, "\n");
    limit -= 1;
  }
  cycles::Scope scope;
  scope.push(series::node(*m));
  // Keys and values are molded from stack cells, since nested molding can run other code and
  // allocate while an address into the entry block would not survive that.
  Cell* key = stack::push(none_value);
  Cell* value = stack::push(none_value);
  for (uint32_t i = 0; i + 1 < cell_count(*m); i += 2) {
    if (entry_cells(*m)[i + 1].header == 0) continue;
    *key = entry_cells(*m)[i];
    *value = entry_cells(*m)[i + 1];
    if (indent_pairs) limit = mold::indent(buffer, indent + 1, limit);
    // Nested values keep their own brackets: /only concerns the map's brackets alone.
    limit = actions::mold_direct(key, buffer, false, all, flat, part != nullptr, limit, indent + 1);
    string::append_ascii(buffer, " ");
    limit -= 1;
    // Values are molded even when the map is being formed, because both callers share this walk.
    limit = actions::mold_direct(value, buffer, false, all, flat, part != nullptr, limit, indent + 1);
    if (indent_pairs || i + 2 < cell_count(*m)) {
      string::append_ascii(buffer, separator);
      limit -= 1;
    }
    // The limit stops the walk only when a part was asked for; otherwise it is merely counted
    // down.
    if (part && limit <= 0) break;
  }
  stack::pop(2);
  return limit;
}

int32_t compare_entries(Cell* m1, Cell* m2, int32_t op) {
  bool identical = series::node(*m1) == series::node(*m2) && series::head_index(*m1) == series::head_index(*m2);
  // Sameness is decided by identity alone; two maps with equal contents are still different here.
  if (op == lookup_same) return identical ? 0 : -1;
  if (identical) return 0;
  // Meeting a map already under comparison means the structure is cyclic. It counts as equal only
  // if the other side is under comparison too, which also ends the recursion.
  if (cycles::find(series::node(*m1))) return cycles::find(series::node(*m2)) ? 0 : -1;
  uint32_t n = count(*m1);
  if (n != count(*m2)) return 1;
  if (n == 0) return 0;
  cycles::Scope scope;
  scope.push(series::node(*m1));
  scope.push(series::node(*m2));
  Cell* key = stack::push(none_value);
  Cell* value = stack::push(none_value);
  Cell* other = stack::push(none_value);
  int32_t answer = 0;
  uint32_t taken = 0;
  // The walk stops after the n live entries, so removed pairs at the end are not visited.
  for (uint32_t i = 0; answer == 0 && taken < n && i + 1 < cell_count(*m1); i += 2) {
    if (entry_cells(*m1)[i + 1].header == 0) continue;
    ++taken;
    *key = entry_cells(*m1)[i];
    *value = entry_cells(*m1)[i + 1];
    if (op == lookup_strict) {
      // Strict keys need one lookup: a missing or removed partner settles the answer at once.
      Cell* found = find_key(*m2, *key, lookup_strict);
      if (!found || removed_q(found)) {
        answer = 1;
        break;
      }
      *other = found[1];
      answer = actions::compare_direct(value, other, lookup_strict) == 0 ? 0 : 1;
      continue;
    }
    // Every equal key of the other map is tried in probe order until one holds an equal value.
    int32_t cursor = -1, end = 0, step = 0;
    answer = 1;
    // Case-folded lookup can match several keys. If one map holds "a" 1 and "A" 2 and the other
    // the same in reverse order, "a" may first meet the value 2, and the search must go on to
    // reach 1.
    while (Cell* found = hashtable::get_next(table_node(*m2), *key, cursor, end, step)) {
      if (removed_q(found)) continue;
      *other = found[1];
      if (actions::compare_direct(value, other, lookup_equal) == 0) {
        answer = 0;
        break;
      }
    }
  }
  stack::pop(3);
  return answer;
}

Cell* push(const Cell& m) { return stack::push(m); }

// --- actions ------------------------------------------------------------------------------------------

Cell* make(Cell*, Cell* spec, uint32_t) { return make_from(spec, false); }
Cell* to(Cell*, Cell* spec, uint32_t) { return make_from(spec, true); }

Cell* reflect(Cell* m, Symbol field_symbol) {
  // The name is resolved so that aliases of words, values and body are accepted as well.
  Symbol field = symbol::resolve(field_symbol);
  bool keys = field == symbol::resolve(words::symbols.words);
  bool values = field == symbol::resolve(words::symbols.values);
  bool body = field == symbol::resolve(words::symbols.body);
  if (!keys && !values && !body) fire(err::internal_not_done);
  uint32_t n = count(*m);
  // Room is reserved for the live entries, two cells each for body, so append_cell never grows the
  // block and `pair` stays valid through the loop.
  Cell* result = push_block((body ? 2 : 1) * std::max<uint32_t>(n, 1));
  uint32_t taken = 0;
  for (uint32_t i = 0; taken < n && i + 1 < cell_count(*m); i += 2) {
    const Cell* pair = entry_cells(*m) + i;
    if (pair[1].header == 0) continue;
    ++taken;
    Cell key = pair[0];
    if (keys) {
      if (type_of(key) == TYPE_SET_WORD) cell::set_type(&key, TYPE_WORD);
      append_cell(result, key);
    } else if (values) {
      append_cell(result, pair[1]);
    } else {
      // The line-break flag on each key makes the body block show one pair per line.
      set_new_line(key, true);
      append_cell(result, key);
      append_cell(result, pair[1]);
    }
  }
  return result;
}

int32_t form(Cell* m, Cell* buffer, Cell* part, int32_t limit) {
  // A map that is already being written is dealt with by the cycle check, so a map containing
  // itself does not recurse without end.
  if (cycles::detect(m, buffer, limit, false)) return limit;
  // With flat and indentation both off, pairs are separated by line breaks and written without
  // brackets.
  return serialize_pairs(m, buffer, false, false, false, part, limit, false, 0, false);
}

int32_t mold(Cell* m, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent) {
  if (cycles::detect(m, buffer, limit, true)) return limit;
  if (!only) {
    string::append_ascii(buffer, "#[");
    limit -= 2;
  }
  bool indent_pairs = !flat && !only;
  limit = serialize_pairs(m, buffer, only, all, flat, part, limit, indent_pairs, indent, true);
  if (only) return limit;
  // The closing bracket goes back to the map's own depth, one level less than its pairs. An empty
  // map has no line to indent.
  if (indent_pairs && count(*m) > 0 && indent > 0) limit = mold::indent(buffer, indent, limit);
  string::append_ascii(buffer, "]");
  return limit - 1;
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, int32_t, bool case_, bool, bool,
                bool) {
  if (value) return store(parent, element, value, case_, path ? *path : none_value);
  Cell* found = find_key(*parent, *element, case_ ? lookup_strict : lookup_equal);
  // A missing or removed key reads as none, not as an error. The value is copied to the stack, so
  // the answer does not depend on the block staying put.
  return stack::push(found && !removed_q(found) ? found[1] : none_value);
}

int32_t compare(Cell* value1, Cell* value2, int32_t op) {
  if (type_of(*value2) != TYPE_MAP) return -2;
  switch (op) {
    case 0: case 1: case 2: case 9: case 12:
      // Codes 1 and 12 are compared as plain equality; 0, 2 and 9 pass through and select the
      // folded, strict and identity rules.
      return compare_entries(value1, value2, op == 1 || op == 12 ? 0 : op);
    case 7: case 8:
      // These two codes order maps by node number, not by contents. The 64-bit difference cannot
      // wrap, so its sign is right for any two nodes.
      return sign(static_cast<int64_t>(series::node(*value1)) - static_cast<int64_t>(series::node(*value2)));
    default:
      return -2;
  }
}

Cell* clear(Cell* m) {
  hashtable::clear(table_node(*m));
  return m;
}

Cell* copy(Cell* m, Cell* result, const CopyRefinements& how) {
  collector::Rooted source(*m);
  cycles::Scope scope;
  // Only a deep copy by type walks nested values through copy_by_type, so only that case marks
  // this map and refuses one already being copied.
  if (how.deep && how.types) {
    if (cycles::find(series::node(*source))) {
      cycles::reset();
      fire(err::internal_no_cycle);
    }
    scope.push(series::node(*source));
  }
  Cell whole = *source;
  // The table holds indexes from the first cell, so the whole block is cloned. Removed pairs are
  // copied along, which keeps the positions valid for the copied table.
  series::set_head_index(whole, 0);
  *result = *clone_cells(whole, how.deep && !how.types);
  Node table = hashtable::copy(table_node(*source), series::node(*result));
  *result = series::make_value(TYPE_MAP, series::node(*result), 0, node_index(table));
  if (how.types) {
    Cell* entries = stack::push(series::make_value(TYPE_BLOCK, series::node(*result)));
    // Starting at cell 1 in steps of 2 reaches the values and leaves the keys alone.
    block::copy_by_type(entries, 1, static_cast<int32_t>(cell_count(*entries)), 2, how.deep, how.types);
  }
  return result;
}

Cell* find(Cell* m, Cell* key, const FindRefinements& how) {
  Cell* found = find_key(*m, *key, how.same ? lookup_same : how.case_ ? lookup_strict : lookup_equal);
  if (!found || removed_q(found)) return stack::push(none_value);
  // Find answers the stored key, not its value, with a set-word turned back into a plain word.
  // Select below answers the value.
  Cell answer = *found;
  if (type_of(answer) == TYPE_SET_WORD) cell::set_type(&answer, TYPE_WORD);
  return stack::push(answer);
}

int32_t length_q(Cell* m) { return static_cast<int32_t>(count(*m)); }

Cell* put(Cell* m, Cell* key, Cell* value, bool case_) {
  // Goes through the path write, so both have the same rules for keys; the error context for an
  // invalid key is none.
  return eval_path(m, key, value, &none_value, nullptr, nullptr, 0, case_, false, false, false);
}

Cell* remove(Cell* m, Cell*, Cell* key) {
  if (!key) fire(err::script_missing_arg);
  // The lookup is strict, so removing "A" leaves an entry under "a" in place. A key that is
  // missing or already removed changes nothing.
  Cell* found = find_key(*m, *key, lookup_strict);
  if (found && !removed_q(found)) hashtable::delete_(table_node(*m), static_cast<uint32_t>(found - entry_cells(*m)));
  return m;
}

Cell* select(Cell* m, Cell* key, const FindRefinements& how) {
  Cell* found = find_key(*m, *key, how.same ? lookup_same : how.case_ ? lookup_strict : lookup_equal);
  return stack::push(found && !removed_q(found) ? found[1] : none_value);
}

void init() {
  // The hooks must be in place before the first map is built, or its keys would go into the table
  // unchecked and uncopied.
  hashtable::hooks().map_check_key = check_key_in_block;
  hashtable::hooks().equal = key_equal;
  // The row starts out empty rather than inheriting, since map! is registered without a parent; an
  // action not set here is not supplied by another type.
  ActionRow r{};
  r.make = make;
  r.reflect = reflect;
  r.to = to;
  r.form = form;
  r.mold = mold;
  r.eval_path = eval_path;
  r.compare = compare;
  r.clear = clear;
  r.copy = copy;
  r.find = find;
  r.length_q = length_q;
  r.put = put;
  r.remove = remove;
  r.select = select;
  datatype::register_type(TYPE_MAP, 0, "map!", r);
}

}  // namespace kiv::map
