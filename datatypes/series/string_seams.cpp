// The string modules' seams to modules that are written beside them (see string_internal.h). Each function
// here stands in for one call into another module and goes away when that module lands.

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/datatype.h"
#include "core/error.h"
#include "datatypes/series/string_internal.h"

namespace kiv::string::detail {

// Seam: case_folding::change_char(cp, true). Until the case tables land, the upper-case mappings of Basic
// Latin, Latin-1, basic Greek and Cyrillic and the Deseret letters.
uint32_t fold_upper(uint32_t cp) {
  if (cp >= 'a' && cp <= 'z') return cp - 0x20;
  if (cp < 0xB5) return cp;
  if (cp == 0xB5) return 0x39C;
  if (cp == 0xDF) return 'S';
  if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) return cp - 0x20;
  if (cp == 0xFF) return 0x178;
  if (cp >= 0x3B1 && cp <= 0x3C9 && cp != 0x3C2) return cp - 0x20;
  if (cp == 0x3C2) return 0x3A3;
  if (cp >= 0x430 && cp <= 0x44F) return cp - 0x20;
  if (cp >= 0x450 && cp <= 0x45F) return cp - 0x50;
  if (cp >= 0x10428 && cp <= 0x1044F) return cp - 0x28;
  return cp;
}

// Seam: ownership::check. No owner table exists yet, so no series has an owner to tell.
bool report(const Cell& series, const char*, const Cell*, int32_t, int32_t) {
  if (!owned_q(series)) return false;
  return false;
}

// Seam: a word! of the spelling (core/word).
Cell name_word(const char* spelling) { return make_from_utf8(std::string_view(spelling)); }

// Seam: symbol::cache_string. A symbol record is {13, alias, string cache node, UTF-8 name node}.
Cell symbol_string(const Cell& symbol) {
  if (symbol.data2) return Cell{TYPE_STRING, 0, symbol.data2, 0};
  memory::Buffer* name = memory::buffer_of(symbol.data3);
  return make_from_utf8(std::string_view(reinterpret_cast<const char*>(name->head()), name->used()));
}

// Seam: a word's spelling through the symbol table (core/symbol); not reachable before words exist.
Cell word_string(const Cell&) { fire_internal("not-done"); }

namespace {
Cell present_part{TYPE_INTEGER, 0, 0, 0};  // a part argument that form implementations see as given
}

int32_t form_direct(Cell* value, Cell* buffer, bool part, int32_t limit) {
  auto fn = datatype::row(type_of(*value)).form;
  if (!fn) fire_internal("not-done");
  return fn(value, buffer, part ? &present_part : nullptr, limit);
}

int32_t mold_direct(Cell* value, Cell* buffer, bool only, bool all, bool flat, bool part, int32_t limit,
                    int32_t indent) {
  auto fn = datatype::row(type_of(*value)).mold;
  if (!fn) fire_internal("not-done");
  return fn(value, buffer, only, all, flat, part ? &present_part : nullptr, limit, indent);
}

namespace {

// A bottom-up merge sort of record indexes that stays in bounds whatever the comparison answers (user
// comparators need not be consistent), then one permutation of the records.
void sort_records(uint8_t* base, uint32_t count, uint32_t size, intptr_t arg1, uint32_t arg2, RecordCompare compare) {
  if (count < 2) return;
  std::vector<uint8_t> copy(base, base + static_cast<size_t>(count) * size);
  auto after = [&](uint32_t x, uint32_t y) {
    return compare(copy.data() + static_cast<size_t>(x) * size, copy.data() + static_cast<size_t>(y) * size, arg1, arg2) > 0;
  };
  std::vector<uint32_t> order(count), merged(count);
  for (uint32_t i = 0; i < count; ++i) order[i] = i;
  for (uint64_t width = 1; width < count; width *= 2) {
    for (uint64_t lo = 0; lo < count; lo += 2 * width) {
      uint64_t mid = std::min<uint64_t>(lo + width, count), hi = std::min<uint64_t>(lo + 2 * width, count);
      uint64_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) merged[k++] = after(order[i], order[j]) ? order[j++] : order[i++];
      while (i < mid) merged[k++] = order[i++];
      while (j < hi) merged[k++] = order[j++];
    }
    order.swap(merged);
  }
  for (uint32_t i = 0; i < count; ++i)
    std::memcpy(base + static_cast<size_t>(i) * size, copy.data() + static_cast<size_t>(order[i]) * size, size);
}

}  // namespace

// Seam: sorting::merge_sort.
void merge_sort(uint8_t* base, uint32_t count, uint32_t size, intptr_t arg1, uint32_t arg2, RecordCompare compare) {
  sort_records(base, count, size, arg1, arg2, compare);
}

// Seam: sorting::quick_sort. A stable order is one of the orders an unstable sort may give.
void quick_sort(uint8_t* base, uint32_t count, uint32_t size, intptr_t arg1, uint32_t arg2, RecordCompare compare) {
  sort_records(base, count, size, arg1, arg2, compare);
}

// Seam: the interpreter's function call; not reachable before functions exist.
CallFunction2 call_function2 = nullptr;

}  // namespace kiv::string::detail
