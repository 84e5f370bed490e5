// sort on blocks: records of one or more cells, ordered by the values' own sort order, by one field, by all
// fields, or by a function written in Kiv.
//
// The engines sort an array of record numbers, not the cells themselves: a comparator function runs Kiv
// code that may allocate and so move the block's buffer (or even change the block), and a record number
// stays valid where a cell address would not. The block is rearranged once, after the engine is done.

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "core/error.h"
#include "core/logic.h"
#include "core/sorting.h"
#include "core/stack.h"
#include "datatypes/scalar/float.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/series/block.h"
#include "datatypes/series/block_internal.h"
#include "datatypes/series/seams.h"
#include "datatypes/series/series.h"

namespace kiv::block {

using seams::Report;
using namespace detail;

namespace {

enum : uint32_t { flag_reverse = 1, flag_all = 2, field_shift = 2 };

struct SortContext {
  Cell series;        // the block (its node and buffer are read afresh for every comparison)
  int64_t base;       // first cell of the sorted range
  int64_t size;       // cells per record
  int32_t op;         // comparison code, when no function compares
  Cell* function;     // the comparator function (on the data stack), or null
  Cell* scratch;      // two blocks of this sort's own for /all with a function, or null
  uint32_t flags;
};

// Compares records a and b (record numbers). A record that no longer lies inside the block (the comparator
// shortened it) compares equal to everything.
int compare_records(const void* pa, const void* pb, void* arg1, void*) {
  auto& ctx = *static_cast<SortContext*>(arg1);
  uint32_t a, b;
  std::memcpy(&a, pa, sizeof a);
  std::memcpy(&b, pb, sizeof b);
  int64_t first_a = ctx.base + static_cast<int64_t>(a) * ctx.size;
  int64_t first_b = ctx.base + static_cast<int64_t>(b) * ctx.size;
  int64_t whole = whole_of(ctx.series);
  if (first_a + ctx.size > whole || first_b + ctx.size > whole) return 0;
  StackMark mark;
  Cell* ra = stack::top;
  for (int64_t k = 0; k < ctx.size; ++k) stack::push(*cell_at(ctx.series, first_a + k));
  Cell* rb = stack::top;
  for (int64_t k = 0; k < ctx.size; ++k) stack::push(*cell_at(ctx.series, first_b + k));
  if (ctx.function) return sort_compare_call(ra, rb, *ctx.function, ctx.flags, ctx.scratch);
  return sort_compare(ra, rb, ctx.op, ctx.flags);
}

int32_t compare_pair(Cell* x, Cell* y, int32_t op) {
  int32_t r = seams::compare_direct(x, y, op);
  if (r == -2) return static_cast<int32_t>(type_of(*x)) - static_cast<int32_t>(type_of(*y));
  return r;
}

// Fills one of the scratch blocks with a record's cells.
void fill_scratch(Cell* scratch, const Cell* record, int64_t size) {
  truncate_at_head(*scratch);
  for (int64_t k = 0; k < size; ++k) append_value(scratch, record[k]);
}

int32_t answer_of(const Cell& result) {
  switch (type_of(result)) {
    case TYPE_LOGIC: return logic::value(result) ? 1 : -1;
    case TYPE_INTEGER: return integer::value(result);
    case TYPE_FLOAT: {
      double d = float_::value(result);
      return d > 0.0 ? 1 : d < 0.0 ? -1 : 0;
    }
    case TYPE_NONE: return -1;
    default: return 1;
  }
}

// Plain sorts of integers compare the cells in place: nothing can allocate or run Kiv code, so the cells
// stay where they are, and the engine sees the same comparison results as through the generic path.
struct IntegerRun {
  const Cell* cells;
  bool reverse;
};

int compare_integer_records(const void* pa, const void* pb, void* arg1, void*) {
  auto& run = *static_cast<IntegerRun*>(arg1);
  uint32_t a, b;
  std::memcpy(&a, pa, sizeof a);
  std::memcpy(&b, pb, sizeof b);
  if (run.reverse) std::swap(a, b);
  int32_t x = integer::value(run.cells[a]), y = integer::value(run.cells[b]);
  return (x > y) - (x < y);
}

bool all_integers(const Cell* cells, int64_t count) {
  for (int64_t i = 0; i < count; ++i)
    if (type_of(cells[i]) != TYPE_INTEGER) return false;
  return true;
}

// True when the cells are integers that differ in nothing but their values: equal values are then the same
// cell, so every sorting engine gives the same block and the values can be sorted directly.
bool uniform_integers(const Cell* cells, int64_t count) {
  const Cell& first = cells[0];
  if (type_of(first) != TYPE_INTEGER) return false;
  for (int64_t i = 1; i < count; ++i)
    if (cells[i].header != first.header || cells[i].data1 != first.data1 || cells[i].data3 != first.data3)
      return false;
  return true;
}

void sort_uniform_integers(Cell* cells, int64_t count, bool reverse) {
  std::vector<int32_t> values(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) values[static_cast<size_t>(i)] = integer::value(cells[i]);
  if (reverse)
    std::sort(values.begin(), values.end(), std::greater<int32_t>());
  else
    std::sort(values.begin(), values.end());
  for (int64_t i = 0; i < count; ++i) cells[i].data2 = static_cast<uint32_t>(values[static_cast<size_t>(i)]);
}

// Moves record order[r] to place r for every r, following the permutation's cycles (order is used up).
void permute_records(Cell* out, std::vector<uint32_t>& order, int64_t size) {
  const uint32_t done = UINT32_MAX;
  std::vector<Cell> held(static_cast<size_t>(size));
  size_t bytes = static_cast<size_t>(size) * sizeof(Cell);
  for (size_t start = 0; start < order.size(); ++start) {
    if (order[start] == done || order[start] == start) continue;
    std::memcpy(held.data(), out + static_cast<int64_t>(start) * size, bytes);
    size_t to = start;
    while (order[to] != start) {
      size_t from = order[to];
      std::memcpy(out + static_cast<int64_t>(to) * size, out + static_cast<int64_t>(from) * size, bytes);
      order[to] = done;
      to = from;
    }
    std::memcpy(out + static_cast<int64_t>(to) * size, held.data(), bytes);
    order[to] = done;
  }
}

[[noreturn]] void bad_refine(seams::Refinement r, const Cell& value) {
  fire(err::script_invalid_refine_arg, {seams::refinement(r), value});
}

}  // namespace

int32_t sort_compare(Cell* a, Cell* b, int32_t op, uint32_t flags) {
  if (flags & flag_reverse) std::swap(a, b);
  uint32_t field = flags >> field_shift;
  if (!(flags & flag_all)) return compare_pair(a + field, b + field, op);
  for (uint32_t k = 0; k < field; ++k)
    if (int32_t r = compare_pair(a + k, b + k, op)) return r;
  return 0;
}

int32_t sort_compare_call(Cell* a, Cell* b, const Cell& function, uint32_t flags, Cell* scratch) {
  StackMark mark;
  Cell* fn = stack::push(function);
  Cell first = *a, second = *b;
  if ((flags & flag_all) && scratch) {
    int64_t size = flags >> field_shift;
    fill_scratch(&scratch[0], a, size);
    fill_scratch(&scratch[1], b, size);
    first = scratch[0];
    second = scratch[1];
  }
  Cell result = (flags & flag_reverse) ? seams::call2(*fn, first, second) : seams::call2(*fn, second, first);
  return answer_of(result);
}

Cell* sort(Cell* series, const SortRefinements& how) {
  int64_t len = ks_length_q(*series);
  if (len <= 0) return series;
  int64_t head = series::head_of(*series);
  if (how.part) {
    int64_t count;
    if (type_of(*how.part) == TYPE_INTEGER)
      count = integer::value(*how.part);
    else if (series::same_series(*series, *how.part))
      count = static_cast<int64_t>(series::head_of(*how.part)) - head;
    else
      bad_refine(seams::Refinement::part, *how.part);
    if (count >= 0) {
      len = std::min(count, len);
    } else {
      len = std::min(-count, head);
      head -= len;
      series::set_head(*series, head);
    }
    if (len == 0) return series;
  }
  int64_t size = 1;
  if (how.skip) {
    if (type_of(*how.skip) != TYPE_INTEGER) bad_refine(seams::Refinement::skip, *how.skip);
    size = integer::value(*how.skip);
    if (size < 1 || size > len || len % size != 0) bad_refine(seams::Refinement::skip, *how.skip);
  } else if (how.all) {
    fire(err::script_bad_refines);
  }

  StackMark mark;
  SortContext ctx{*series, head, size, how.case_ ? seams::op_case_sort : seams::op_sort, nullptr, nullptr,
                  how.reverse ? uint32_t(flag_reverse) : 0u};
  if (how.comparator) {
    uint32_t ct = type_of(*how.comparator);
    if (ct == TYPE_FUNCTION) {
      ctx.function = stack::push(*how.comparator);
      if (how.all && how.skip) {
        ctx.flags |= flag_all | static_cast<uint32_t>(size) << field_shift;
        ctx.scratch = stack::top;
        make_at(stack::push(cell::unset()), static_cast<int32_t>(size));
        make_at(stack::push(cell::unset()), static_cast<int32_t>(size));
      }
    } else if (ct == TYPE_INTEGER) {
      if (!how.skip || how.all) fire(err::script_bad_refines);
      int64_t offset = integer::value(*how.comparator);
      if (offset < 1 || offset > size) fire(err::script_out_of_range, {*how.comparator});
      ctx.flags |= static_cast<uint32_t>(offset - 1) << field_shift;
    } else {
      bad_refine(seams::Refinement::compare, *how.comparator);
    }
  } else if (how.all) {
    ctx.flags |= flag_all | static_cast<uint32_t>(size) << field_shift;
  }

  seams::report(series, Report::sort, nullptr, static_cast<int32_t>(head), 0);
  ctx.series = *series;
  bool plain = !ctx.function && size == 1 && !(ctx.flags & flag_all);
  if (plain && uniform_integers(cell_at(*series, head), len)) {
    sort_uniform_integers(cell_at(*series, head), len, how.reverse);
    seams::report(series, Report::sorted, nullptr, static_cast<int32_t>(head), 0);
    return series;
  }
  size_t records = static_cast<size_t>(len / size);
  std::vector<uint32_t> order(records);
  for (size_t i = 0; i < records; ++i) order[i] = static_cast<uint32_t>(i);
  sorting::Compare compare = compare_records;
  void* compare_arg = &ctx;
  IntegerRun integers{cell_at(*series, head), how.reverse};
  if (plain && all_integers(integers.cells, len)) {
    compare = compare_integer_records;
    compare_arg = &integers;
  }
  if (how.stable)
    sorting::merge_sort(order.data(), records, sizeof(uint32_t), compare_arg, nullptr, compare);
  else
    sorting::quick_sort(order.data(), records, sizeof(uint32_t), compare_arg, nullptr, compare);

  // Rearranging allocates nothing, so the cells can be moved through raw addresses.
  if (head + len <= whole_of(*series)) permute_records(cell_at(*series, head), order, size);
  seams::report(series, Report::sorted, nullptr, static_cast<int32_t>(head), 0);
  return series;
}

}  // namespace kiv::block
