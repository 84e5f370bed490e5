/*
 * Keeps a block and a hash table over its cells in step, so that searches can go through the
 * table. The upkeep operations pass a change in the cells on to the table and skip a value that
 * has no index. The actions let the block code work on the cells first, then copy the table, build
 * a new one or index the cells from the head on again. The table knows cells by position, so that
 * second step must follow a change of order.
 */
#include "core/cell_access.h"
#include "datatypes/scalar/float.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/series/hash.h"

#include <cstring>

#include "core/datatype.h"
#include "core/error.h"
#include "core/hashtable.h"
#include "core/stack.h"
#include "datatypes/series/block.h"
#include "datatypes/series/block_internal.h"
#include "datatypes/series/seams.h"
#include "datatypes/series/string.h"

namespace kiv::hash {

using namespace block::detail;

// --- Index upkeep ----------------------------------------------------------------------------------------

bool put(const Cell& h, uint32_t index) {
  if (!indexed(h)) return false;
  int32_t status = 0;
  hashtable::put_value(index_node(h), index, status);
  return status == 2;
}

void remove_key(const Cell& h, uint32_t index) {
  if (indexed(h)) hashtable::delete_(index_node(h), index);
}

void clear_range(const Cell& h, uint32_t first, uint32_t count) {
  if (indexed(h)) hashtable::clear_range(index_node(h), first, count);
}

bool shift(const Cell& h, int32_t delta, uint32_t first, uint32_t count) {
  return !indexed(h) || hashtable::move_keys(index_node(h), delta, first, count, true) == 0;
}

void rebuild(const Cell& h) {
  if (indexed(h)) hashtable::rebuild_index(index_node(h), static_cast<uint32_t>(whole_of(h)));
}

void move_run(const Cell& h, uint32_t target, uint32_t first, uint32_t count) {
  if (indexed(h)) hashtable::move(index_node(h), target, first, count);
}

void reindex_from(const Cell& h, uint32_t first) {
  if (indexed(h)) hashtable::rehash_block(index_node(h), first, 1);
}

void index_new(Cell* value, uint32_t size) {
  // The type is set first because set_index_node asserts hash!. The extra word is then cleared, so
  // that no leftover value passes for an index while the table is built.
  value->header = (value->header & ~header_type_mask) | TYPE_HASH;
  set_index_node(*value, no_node);
  Node table = hashtable::init(size, value, hashtable::kind_hash, 0);
  set_index_node(*value, table);
}

int64_t lookup(const Cell& h, Cell* key, int32_t head, int32_t skip, int32_t op, bool reverse, bool last) {
  // The table's flags: `reverse` looks among the cells from the head on for the farthest one (find/last),
  // `last` among the cells before the head for the nearest one (find/reverse).
  Cell* found = hashtable::get(index_node(h), *key, head, skip, op, last || reverse, reverse);
  if (!found) return -1;
  // The buffer is read after the search; the distance from its first cell is the position,
  // wherever the head is.
  return found - first_cell(buffer_of(h));
}

namespace {

Node copy_index(const Cell& from, Node block) { return hashtable::copy(index_node(from), block); }

int32_t size_of_number(const Cell& spec) {
  if (type_of(spec) == TYPE_INTEGER) return integer::value(spec);
  double d = float_::value(spec);
  // Written as a negated range test so that NaN, which fails both comparisons, is refused as well.
  if (!(d >= -2147483648.0 && d < 2147483648.0)) fire(err::script_out_of_range, {spec});
  return static_cast<int32_t>(d);
}

// Clears the index entries of the cells from the head on (`old_count` of them before the change) and
// indexes the cells there now again.
void reindex(Cell* h, int64_t old_count) {
  if (!indexed(*h)) return;
  int64_t head = clipped_head(*h);
  // The old count matters when cells have gone: with the head at 2 and 5 cells cut to 3, entries 2
  // to 6 are cleared and cells 2 to 4 indexed.
  if (old_count > 0) clear_range(*h, static_cast<uint32_t>(head), static_cast<uint32_t>(old_count));
  reindex_from(*h, static_cast<uint32_t>(head));
}

}  // namespace

// --- Actions ---------------------------------------------------------------------------------------------

Cell* make(Cell* result, Cell* spec, uint32_t type) {
  uint32_t t = type_of(*spec);
  int64_t size;
  if (t == TYPE_INTEGER || t == TYPE_FLOAT) {
    size = size_of_number(*spec);
    block::make_at(result, size <= 0 ? 1 : static_cast<int32_t>(size));
  } else if (t == TYPE_BLOCK) {
    block::copy(spec, result, {});
    size = length_from_head(*result);
  } else if (t == TYPE_HASH) {
    return copy(spec, result, {});
  } else {
    return to(result, spec, type);
  }
  // The table is sized for at least one cell, also for an empty block or a number below 1.
  index_new(result, static_cast<uint32_t>(size < 1 ? 1 : size));
  return result;
}

Cell* to(Cell* result, Cell* spec, uint32_t) {
  if (type_of(*spec) == TYPE_HASH) return copy(spec, result, {});
  block::to(result, spec, TYPE_BLOCK);
  int64_t size = length_from_head(*result);
  index_new(result, static_cast<uint32_t>(size < 1 ? 1 : size));
  return result;
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent) {
  if (!only) {
    string::append_ascii(buffer, "make hash! ");
    limit -= 11;
  }
  return block::mold(value, buffer, only, all, flat, part, limit, indent);
}

Cell* copy(Cell* value, Cell* result, const CopyRefinements& how) {
  // Kept by value, so that the source's head and index can still be read if `result` is the same
  // cell.
  Cell source = *value;
  // Only a shallow copy of everything from the first cell leaves each value at its old position,
  // which is what lets the source's table be copied instead of built anew.
  bool whole = series::head_index(source) == 0 && !how.part && !how.deep && !how.types;
  block::copy(value, result, how);
  if (whole && indexed(source)) {
    result->header = (result->header & ~header_type_mask) | TYPE_HASH;
    set_index_node(*result, copy_index(source, series::node(*result)));
    return result;
  }
  int64_t size = length_from_head(*result);
  index_new(result, static_cast<uint32_t>(size < 1 ? 1 : size));
  return result;
}

Cell* sort(Cell* series, const SortRefinements& how) {
  block::sort(series, how);
  if (block::ks_length_q(*series) >= 0) reindex(series, length_from_head(*series));
  return series;
}

Cell* trim(Cell* series, bool head, bool tail, bool auto_, bool lines, bool all, Cell* with) {
  // Taken before the trim, which may drop cells whose entries must still be cleared.
  int64_t before = length_from_head(*series);
  block::trim(series, head, tail, auto_, lines, all, with);
  reindex(series, before);
  return series;
}

void init() {
  ActionRow row;
  std::memset(static_cast<void*>(&row), 0xFF, sizeof row);  // every entry: take block!'s
  row.make = make;
  row.to = to;
  row.mold = mold;
  row.copy = copy;
  row.sort = sort;
  row.trim = trim;
  // Null means unsupported, so block!'s action is not inherited here.
  row.random = nullptr;
  datatype::register_type(TYPE_HASH, TYPE_BLOCK, "hash!", row);
}

}  // namespace kiv::hash
