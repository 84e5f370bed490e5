// sort of strings, binaries and vectors, and the set operations on strings.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "core/cell_access.h"
#include "core/collector.h"
#include "core/error.h"
#include "core/logic.h"
#include "core/sorting.h"
#include "core/stack.h"
#include "core/words.h"
#include "datatypes/scalar/float.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/series/series.h"
#include "datatypes/series/string.h"
#include "datatypes/series/string_internal.h"
#include "datatypes/series/vector.h"

namespace kiv::string {

namespace {


// Record flags passed to every comparison.
constexpr uint32_t flag_reverse = 1;
// Bits 0 and 1 are switches; the bits above carry a number. For the unit and float comparators
// that number starts at bit 2: the record's length in items with this flag set, else the offset of
// the one item to compare. Calls of a user function use another layout, see sort_compare_call.
constexpr uint32_t flag_whole = 2;
// Case arguments of the unit comparators: fold, compare as stored (char! vector items are unsigned), compare as
// signed items (integer vectors).
constexpr intptr_t case_fold = 0;
constexpr intptr_t case_exact = 2;
// With one-byte items 0xFF counts as -1 here but as 255 under case_exact, so it sorts before 0
// here and after 0x7F there.
constexpr intptr_t case_signed = 3;

// Reduces a 64-bit difference to -1, 0 or 1; a plain cast to int could lose the sign of a
// difference between 32-bit units.
int32_t sign(int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// The 64-bit result holds both unsigned and signed 32-bit items, so the caller can subtract two of
// them without overflow.
int64_t unit_value(const uint8_t* p, uint32_t unit, intptr_t case_arg) {
  uint32_t v = get_char(p, unit);
  if (case_arg == case_signed)
    return unit == 1 ? static_cast<int8_t>(v) : unit == 2 ? static_cast<int16_t>(v) : static_cast<int32_t>(v);
  if (case_arg != case_fold) return v;
  // Folding goes to lower case: 'B' (0x42) becomes 0x62, so '_' (0x5F) sorts before both 'b' and
  // 'B'. Bytes above 0x7F keep their value.
  if (unit == 1) return v >= 'A' && v <= 'Z' ? v + 0x20 : v;  // one-byte text folds A-Z only
  return detail::fold_upper(v);
}

// The sort routines pass the flags through as a pointer-sized value; it is the number itself and
// is never dereferenced.
uint32_t flags_of(void* flags) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(flags)); }
intptr_t case_of(void* case_arg) { return reinterpret_cast<intptr_t>(case_arg); }

// The first unequal unit decides; records without one compare as 0. Without flag_whole just one
// unit is looked at: flags 8 with unit 2 gives offset 2, so both pointers skip 4 bytes and the
// third unit is compared.
int compare_units(const uint8_t* a, const uint8_t* b, uint32_t unit, intptr_t case_arg, uint32_t flags) {
  uint32_t count = 1;
  if (flags & flag_whole) {
    count = flags >> 2;
  } else {
    size_t offset = static_cast<size_t>(flags >> 2) * unit;
    a += offset;
    b += offset;
  }
  for (uint32_t i = 0; i < count; ++i, a += unit, b += unit) {
    int32_t d = sign(unit_value(a, unit, case_arg) - unit_value(b, unit, case_arg));
    // Reversal negates the result instead of swapping the records, so equal records stay equal and
    // a stable sort keeps their order in both directions.
    if (d) return flags & flag_reverse ? -d : d;
  }
  return 0;
}

// Same record walk as compare_units, for vector items stored as floats. Values are copied out by
// memcpy, since the records arrive as plain bytes.
template <typename Float>
int compare_floats(const uint8_t* a, const uint8_t* b, uint32_t flags) {
  uint32_t count = 1;
  if (flags & flag_whole) {
    count = flags >> 2;
  } else {
    a += static_cast<size_t>(flags >> 2) * sizeof(Float);
    b += static_cast<size_t>(flags >> 2) * sizeof(Float);
  }
  for (uint32_t i = 0; i < count; ++i, a += sizeof(Float), b += sizeof(Float)) {
    Float x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    int32_t d = x < y ? -1 : x > y ? 1 : 0;  // NaN compares equal to everything
    if (d) return flags & flag_reverse ? -d : d;
  }
  return 0;
}

// What the user comparator needs beyond the record flags: the function, and how to read a record's items
// (vector! items are handed over as values of their item type, whatever their width).
struct CompareCall {
  // The struct lives in sort's frame and reaches sort_compare_call through the sort's first
  // argument, so it must outlive the whole run.
  Cell* function;
  uint32_t unit;
  uint32_t series_type;
  uint32_t item_type;
};

// Items of anything but a vector, bytes of a binary included, reach the function as char! values.
Cell* push_item(const uint8_t* p, const CompareCall& call) {
  if (call.series_type != TYPE_VECTOR) return stack::push(detail::char_cell(get_char(p, call.unit)));
  return vector::push_item(p, call.unit, call.item_type);
}

// A stable value holding a copy of a record, of the sorted series' own type: the comparator's function may
// allocate, so it never sees a view into a buffer that a collection could move.
Cell* push_record(const uint8_t* record, const CompareCall& call, uint32_t size) {
  // The record lies in the copy that sort_records made outside the series heap, so this allocation
  // cannot move it before it is read.
  Node node = memory::alloc_series(size, call.unit);
  Buffer* b = memory::buffer_of(node);
  std::memcpy(b->data(), record, static_cast<size_t>(size) * call.unit);
  b->tail = size * call.unit;
  // A series type not listed here is handed over as a string!; a vector also needs its item type
  // in the value built below.
  uint32_t type = any_string_q(call.series_type) || call.series_type == TYPE_BINARY || call.series_type == TYPE_VECTOR
                      ? call.series_type
                      : TYPE_STRING;
  return stack::push(series::make_value(type, node, 0, call.series_type == TYPE_VECTOR ? call.item_type : 0));
}

bool callable_q(uint32_t type) {
  return type == TYPE_FUNCTION || type == TYPE_NATIVE || type == TYPE_ACTION || type == TYPE_OP || type == TYPE_ROUTINE;
}

// Sorts `count` records of `size` units from unit index `start`: in place with a unit comparator, on a copy
// outside the series heap with a user function (which may allocate or change the series meanwhile).
void sort_records(Cell* series, uint32_t start, uint32_t count, uint32_t size, bool stable, void* arg1,
                  uint32_t flags, sorting::Compare compare, bool user) {
  auto run = stable ? sorting::merge_sort : sorting::quick_sort;
  void* arg2 = reinterpret_cast<void*>(static_cast<uintptr_t>(flags));
  Buffer* b = buffer(*series);
  uint32_t unit = b->unit();
  uint32_t shift = unit_shift(unit);
  // Sizes given to the sort routines are in bytes, while start, count and size count units or
  // records.
  size_t record_bytes = static_cast<size_t>(size) * unit;
  if (!user) {
    run(b->head() + (static_cast<size_t>(start) << shift), count, record_bytes, arg1, arg2, compare);
    return;
  }
  size_t bytes = static_cast<size_t>(count) * record_bytes;
  std::vector<uint8_t> copy(b->head() + (static_cast<size_t>(start) << shift),
                            b->head() + (static_cast<size_t>(start) << shift) + bytes);
  run(copy.data(), count, record_bytes, arg1, arg2, compare);
  // The buffer is looked up again because the user function may have moved or replaced it. With
  // start 2, four one-unit records and unit 1, the copy goes back only if at least 6 bytes are
  // still in use.
  b = buffer(*series);
  // A function that changed the series under the sort decided its content; the sorted copy is dropped then.
  if (b->unit() == unit && static_cast<uint64_t>(start) * unit + bytes <= b->used())
    std::memcpy(b->head() + (static_cast<size_t>(start) << shift), copy.data(), bytes);
}

}  // namespace

int sort_compare_unit1(const void* a, const void* b, void* case_arg, void* flags) {
  return compare_units(static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(b), 1, case_of(case_arg), flags_of(flags));
}

int sort_compare_unit2(const void* a, const void* b, void* case_arg, void* flags) {
  return compare_units(static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(b), 2, case_of(case_arg), flags_of(flags));
}

int sort_compare_unit4(const void* a, const void* b, void* case_arg, void* flags) {
  return compare_units(static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(b), 4, case_of(case_arg), flags_of(flags));
}

int sort_compare_float32(const void* a, const void* b, void*, void* flags) {
  return compare_floats<float>(static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(b), flags_of(flags));
}

int sort_compare_float64(const void* a, const void* b, void*, void* flags) {
  return compare_floats<double>(static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(b), flags_of(flags));
}

// Calls the function with b's record first and a's second, so an answer meaning "the first goes
// first" must yield 1 (a after b). Reversal swaps the two arguments and leaves the reading of the
// answer alone.
int sort_compare_call(const void* a_record, const void* b_record, void* function, void* flag_word) {
  const auto& call = *static_cast<const CompareCall*>(function);
  uint32_t flags = flags_of(flag_word);
  auto* a = static_cast<const uint8_t*>(a_record);
  auto* b = static_cast<const uint8_t*>(b_record);
  // In this layout bits 2 to 4 hold the unit and the record size starts at bit 5. The unit is
  // taken from the call struct, as a unit of 8 does not fit in three bits.
  uint32_t size = flags >> 5;
  bool reverse = flags & flag_reverse;
  const uint8_t* first = reverse ? a : b;
  const uint8_t* second = reverse ? b : a;
  Cell* x;
  Cell* y;
  // Without flag_whole the function sees just the first item of each record, also when /skip makes
  // records longer.
  if ((flags & flag_whole) && size > 0) {
    x = push_record(first, call, size);
    y = push_record(second, call, size);
  } else {
    x = push_item(first, call);
    y = push_item(second, call);
  }
  if (!detail::call_function2) fire(err::internal_not_done);
  Cell answer = detail::call_function2(call.function, x, y);
  // The answer is held by value, so the two arguments can be dropped before it is read.
  stack::pop(2);
  switch (type_of(answer)) {
    // A logic answer cannot say "equal": false yields -1. For numbers the sign is turned round, so
    // a negative answer puts the first argument first and zero means equal. None counts as false,
    // any other type as true.
    case TYPE_LOGIC: return logic::value(answer) ? 1 : -1;
    case TYPE_INTEGER: return -sign(integer::value(answer));
    case TYPE_FLOAT: {
      double v = float_::value(answer);
      return v > 0 ? -1 : v < 0 ? 1 : 0;
    }
    case TYPE_NONE: return -1;
    default: return 1;
  }
}

namespace detail {

CallFunction2 call_function2 = nullptr;

}  // namespace detail

// Settles the range first, then the record size, then the comparator with its flag layout, and
// only then tells the owner and sorts, so a refused refinement leaves the content untouched.
Cell* sort(Cell* series, const SortRefinements& how) {
  uint32_t len = length(*series);
  uint32_t start = detail::head_index(*series);
  uint32_t count = len;
  if (how.part) {
    int64_t n = detail::part_count(*series, *how.part);
    if (n >= 0) {
      count = static_cast<uint32_t>(std::min<int64_t>(n, len));
    } else {
      // A negative part reaches back from the current position: at index 5 a part of -3 sorts
      // units 2 to 4 and leaves the series at index 2. Reaching back past the head sorts nothing
      // and returns the series at its head.
      if (-n > start) {
        series::set_head_index(*series, 0);
        return series;
      }
      start -= static_cast<uint32_t>(-n);
      count = static_cast<uint32_t>(-n);
      series::set_head_index(*series, start);
    }
  }
  // An empty range returns before the refinements below are checked and before an owner is told.
  if (count == 0) return series;
  uint32_t size = 1;
  if (how.skip) {
    int32_t s = detail::integer_argument(*how.skip, "skip");
    // Records must fill the range exactly: 6 units accept a skip of 1, 2, 3 or 6 and refuse 4.
    if (s < 1 || static_cast<uint32_t>(s) > count || count % static_cast<uint32_t>(s) != 0)
      fire(err::script_invalid_refine_arg, {detail::name_word("skip"), *how.skip});
    size = static_cast<uint32_t>(s);
  } else if (how.all) {
    fire(err::script_bad_refines);
  }
  uint32_t records = count / size;
  bool vector = type_of(*series) == TYPE_VECTOR;
  uint32_t unit = buffer(*series)->unit();
  uint32_t flags = how.reverse ? flag_reverse : 0;
  bool signed_items = vector && !detail::vector_float_items(*series) && vector::item_type(*series) != TYPE_CHAR;
  // Vectors ignore /case: their integers compare signed, their chars unsigned. Everything else, a
  // binary included, folds case unless /case is given.
  intptr_t case_arg = vector ? (signed_items ? case_signed : case_exact) : how.case_ ? case_exact : case_fold;
  void* arg1 = reinterpret_cast<void*>(case_arg);
  sorting::Compare compare = unit == 1 ? sort_compare_unit1 : unit == 2 ? sort_compare_unit2 : sort_compare_unit4;
  // Float vectors override the choice by unit, as their bits cannot be compared as integers; the
  // case argument is then ignored.
  if (detail::vector_float_items(*series)) compare = unit == 8 ? sort_compare_float64 : sort_compare_float32;
  bool user = false;
  CompareCall call{how.comparator, unit, type_of(*series), vector ? vector::item_type(*series) : 0};
  if (how.comparator && callable_q(type_of(*how.comparator))) {
    user = true;
    compare = sort_compare_call;
    arg1 = &call;
    flags |= (unit & 7) << 2;
    // A three-unit record of unit 2 gives 2 + (2 << 2) + (3 << 5) = 106, from which
    // sort_compare_call reads 106 >> 5 = 3.
    if (how.all && how.skip) flags |= flag_whole | (size << 5);
  } else if (how.comparator && type_of(*how.comparator) == TYPE_INTEGER) {
    if (!how.skip || how.all) fire(err::script_bad_refines);
    int32_t field = integer::value(*how.comparator);
    if (field < 1 || static_cast<uint32_t>(field) > size) fire(err::script_out_of_range, {*how.comparator});
    // The field counts from 1 for the caller and from 0 in the flags: field 2 becomes offset 1,
    // stored as 4.
    flags |= static_cast<uint32_t>(field - 1) << 2;
  } else if (how.comparator) {
    fire(err::script_invalid_refine_arg, {detail::name_word("compare"), *how.comparator});
  } else if (how.all && how.skip) {
    flags |= flag_whole | (size << 2);
  }
  detail::report(*series, ownership::Report::sort, nullptr, series::head_of(*series), 0);
  // A stable sort is what /stable asks for, with or without /case.
  sort_records(series, start, records, size, how.stable, arg1, flags, compare, user);
  if (detail::owned_q(*series)) detail::report(*series, ownership::Report::sorted, nullptr, series::head_of(*series), 0);
  return series;
}

// Builds the result in a new series and then points a at it, so the buffer a had is not written
// to. For set_unique b is not read at all.
Cell* set_operation_on(Cell* a, Cell* b, bool case_, Cell* skip, int32_t op) {
  uint32_t size = 1;
  if (skip) {
    int32_t s = detail::integer_argument(*skip, "skip");
    if (s < 1) fire(err::script_invalid_refine_arg, {detail::name_word("skip"), *skip});
    size = static_cast<uint32_t>(s);
  }
  series::set_head_index(*a, detail::head_index(*a));
  if (op != set_unique) series::set_head_index(*b, detail::head_index(*b));
  // An upper bound in units, since each source unit is copied at most once; the sum is 64-bit so
  // that two long series cannot wrap it.
  uint64_t room = length(*a);
  if (op == set_union || op == set_difference) room += length(*b);
  // The result sits in a stack cell while characters are appended, and is popped only after a has
  // taken over its node.
  Cell* result = stack::push(make(static_cast<uint32_t>(std::min<uint64_t>(room, 0x7FFFFFF0u)), 1, type_of(*a)));
  // Membership goes by the first unit of each record, upper-cased unless /case: sets of those keys give the
  // answers of scanning the records, in one pass.
  auto key = [case_](uint32_t cp) { return case_ ? cp : detail::fold_upper(cp); };
  auto first_units = [&](const Cell& s) {
    std::unordered_set<uint32_t> keys;
    for (uint32_t i = 0, n = length(s); i < n; i += size) keys.insert(key(char_at(s, series::head_index(s) + i)));
    return keys;
  };
  // Shared by both walks, so a union drops from b what a already gave: "ab" and "bc" yield "abc",
  // while their difference yields "ac".
  std::unordered_set<uint32_t> in_result;
  auto walk = [&](Cell* from, Cell* other) {
    std::unordered_set<uint32_t> in_other;
    if (op == set_intersect || op == set_exclude || op == set_difference) in_other = first_units(*other);
    for (uint32_t i = 0, n = length(*from); i < n; i += size) {
      uint32_t k = key(char_at(*from, series::head_index(*from) + i));
      if (op == set_intersect && !in_other.count(k)) continue;
      if ((op == set_exclude || op == set_difference) && in_other.count(k)) continue;
      // The first record with a key wins even when its other units differ: unique of "abac" with a
      // skip of 2 gives "ab".
      if (!in_result.insert(k).second) continue;
      // The second bound lets a short last record through: "abcde" with a skip of 2 ends in the
      // single unit "e".
      for (uint32_t j = 0; j < size && i + j < n; ++j) append_char(result, char_at(*from, series::head_index(*from) + i + j));
    }
  };
  walk(a, b);
  if (op == set_union || op == set_difference) walk(b, a);
  series::set_node(*a, series::node(*result));
  series::set_head_index(*a, 0);
  series::set_extra(*a, 0);
  stack::pop(1);
  return a;
}

Cell* set_operation(bool case_, Cell* skip, int32_t op) {
  Cell* a = stack::arguments();
  set_operation_on(a, a + 1, case_, skip, op);
  // Drops the second argument and leaves a on top as the result; done last, so both arguments stay
  // on the stack during the operation.
  stack::top = a + 1;
  return a;
}

}  // namespace kiv::string
