// union, intersect, difference, exclude and unique on blocks and hash! values: a new set without
// duplicates, keeping the first occurrence of each key in order of appearance.

#include <algorithm>

#include "core/cell_access.h"
#include "core/error.h"
#include "core/stack.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/series/block.h"
#include "datatypes/series/block_internal.h"
#include "datatypes/series/hash.h"
#include "datatypes/series/seams.h"
#include "datatypes/series/series.h"

namespace kiv::block {

using namespace detail;

namespace {

// Whether `set` holds `key` as the first cell of one of its records (records of `size` cells from `head`).
// An indexed set answers through its index; any other set is scanned.
bool holds_key(const Cell& set, int64_t head, Cell* key, int64_t size, int32_t op) {
  if (hash::indexed(set))
    return hash::lookup(set, key, static_cast<int32_t>(head), static_cast<int32_t>(size), op, false, false) >= 0;
  for (int64_t i = head; i < whole_of(set); i += size)
    if (equal_at(set, i, key, op)) return true;
  return false;
}

// Keys that are blocks themselves are matched as single values with find/only (its own equality).
bool holds_block(Cell* set, Cell* key) {
  StackMark mark;
  Cell* found = find(set, key, {.only = true});
  return type_of(*found) != TYPE_NONE;
}

bool contains(Cell* set, Cell* key, int64_t size, int32_t op) {
  if (seams::any_block(type_of(*key))) return holds_block(set, key);
  return holds_key(*set, clipped_head(*set), key, size, op);
}

}  // namespace

Cell* set_operation(bool case_, Cell* skip, int32_t op) {
  Cell* args = stack::arguments();
  int64_t size = 1;
  if (skip) {
    if (type_of(*skip) != TYPE_INTEGER || integer::value(*skip) < 1)
      fire(err::script_invalid_refine_arg, {seams::refinement(seams::Refinement::skip), *skip});
    size = integer::value(*skip);
  }
  bool two_sets = op != set_unique;
  for (int k = 0; k < (two_sets ? 2 : 1); ++k) series::set_head(args[k], clipped_head(args[k]));

  bool two_passes = op == set_union || op == set_difference;
  bool membership = op == set_intersect || op == set_exclude || op == set_difference;
  bool inverted = op == set_exclude || op == set_difference;
  int32_t key_op = case_ ? seams::op_strict_equal : seams::op_equal;
  bool hash_result = type_of(args[0]) == TYPE_HASH || (two_sets && type_of(args[1]) == TYPE_HASH);

  StackMark mark;
  int64_t room = length_from_head(args[0]) + (op == set_union ? length_from_head(args[1]) : 0);
  Cell* result = push_only(static_cast<int32_t>(std::max<int64_t>(room, 1)));
  hash::index_new(result, static_cast<uint32_t>(std::max<int64_t>(room, 1)));
  // The keys kept so far, one cell each: a short last record would shift the result's record boundaries,
  // so the result itself cannot answer which keys it holds.
  Cell* kept = push_only(static_cast<int32_t>(std::max<int64_t>(room, 1)));
  hash::index_new(kept, static_cast<uint32_t>(std::max<int64_t>(room, 1)));

  for (int pass = 0; pass < (two_passes ? 2 : 1); ++pass) {
    Cell* walked = &args[pass];
    Cell* other = two_sets ? &args[1 - pass] : nullptr;
    if (membership && !hash::indexed(*other)) {
      other = stack::push(*other);
      hash::index_new(other, static_cast<uint32_t>(std::max<int64_t>(length_from_head(*other), 1)));
    }
    for (int64_t record = clipped_head(*walked); record < whole_of(*walked); record += size) {
      StackMark per_record;
      Cell* key = stack::push(*cell_at(*walked, record));
      bool passes = !membership || contains(other, key, size, key_op) != inverted;
      if (!passes) continue;
      bool present = seams::any_block(type_of(*key)) ? holds_block(kept, key) : holds_key(*kept, 0, key, 1, key_op);
      if (present) continue;
      append_value(kept, *key);
      hash::put(*kept, static_cast<uint32_t>(whole_of(*kept) - 1));
      append_value(result, *key);
      hash::put(*result, static_cast<uint32_t>(whole_of(*result) - 1));
      for (int64_t k = 1; k < size && record + k < whole_of(*walked); ++k) {
        append_value(result, *cell_at(*walked, record + k));
        if (hash_result) hash::put(*result, static_cast<uint32_t>(whole_of(*result) - 1));
      }
    }
  }

  Cell made = *result;
  if (!hash_result) made = series::make_value(TYPE_BLOCK, series::node(made));
  args[0] = series::make_value(type_of(made), series::node(made), 0, series::extra(made));
  return &args[0];
}

}  // namespace kiv::block
