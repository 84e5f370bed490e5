// binary!: the actions that change a binary (append and insert, change, trim, and~, or~, xor~,
// complement) and the insertion worker that turns a value into the bytes they insert.
//
// Each modifying action gathers the value's bytes first (raising every conversion error before the series
// changes), then grows the buffer once and writes. A value taken from the series being changed is read before
// the change, so it always contributes the bytes it held when the action started.

#include <algorithm>
#include <cstring>

#include "core/cell_access.h"
#include "core/collector.h"
#include "core/cycles.h"
#include "core/datatype.h"
#include "core/dispatch.h"
#include "core/error.h"
#include "core/stack.h"
#include "core/utf8.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/series/binary.h"
#include "datatypes/series/seams.h"
#include "datatypes/series/string.h"

namespace kiv::binary {

using memory::Buffer;

namespace {

constexpr uint64_t max_bytes = memory::max_series_bytes;

Buffer* buffer(const Cell& value) { return series::buffer(value); }

// Moves a head index that lies past the tail back to the tail; answers it.
uint32_t clip_head(Cell* series) {
  uint32_t used = buffer(*series)->used();
  if (series::head_index(*series) > used) series::set_head_index(*series, used);
  return series::head_index(*series);
}

// Appends bytes, at most `limit` of them when 0 < limit.
void put_limited(std::vector<uint8_t>& out, const uint8_t* bytes, size_t n, int32_t limit) {
  if (limit > 0 && n > static_cast<size_t>(limit)) n = static_cast<size_t>(limit);
  out.insert(out.end(), bytes, bytes + n);
}

// The UTF-8 encoding of a text from its head, stopping after `limit` bytes when 0 < limit.
void put_text(std::vector<uint8_t>& out, const Cell& text, int32_t limit) {
  uint32_t n = string::length(text);
  uint32_t head = std::min(series::head_index(text), string::total_length(text));
  size_t room = limit > 0 ? static_cast<size_t>(limit) : SIZE_MAX;
  size_t written = 0;
  uint8_t sequence[4];
  for (uint32_t i = 0; i < n && written < room; ++i) {
    int k = utf8::encode_char(string::char_at(text, head + i), sequence);
    size_t take = std::min<size_t>(static_cast<size_t>(k), room - written);
    out.insert(out.end(), sequence, sequence + take);
    written += take;
  }
}

// The number of cells of a block's buffer from its first cell.
uint32_t cells_in(Node node) { return memory::buffer_of(node)->used() / static_cast<uint32_t>(sizeof(Cell)); }

// Enters `node` on the cycle stack; a series met again inside itself is refused (it would recurse forever).
Node checked_entry(Node node) {
  if (cycles::find(node)) {
    cycles::reset();
    fire(err::internal_no_cycle);
  }
  return node;
}

void put_block(std::vector<uint8_t>& out, Cell* block, int32_t limit, bool only, WorkerMode mode) {
  Node node = series::node(*block);
  cycles::Scope guard(checked_entry(node));
  auto count_now = [node] { return cells_in(node); };
  uint32_t head = series::head_index(*block);
  uint32_t count = count_now() > head ? count_now() - head : 0;
  if (!only) {
    if (limit >= 0 && static_cast<uint32_t>(limit) < count) count = static_cast<uint32_t>(limit);
    // Elements are read again each time: forming one may allocate and move the block's buffer.
    for (uint32_t i = 0; i < count && head + i < count_now(); ++i) {
      collector::Rooted element(memory::buffer_of(node)->head_cell()[head + i]);
      insert_worker(out, element.get(), -1, only, mode);
    }
    return;
  }
  int64_t left = limit;  // bytes across the elements; negative means no limit
  for (uint32_t i = 0; i < count && head + i < count_now(); ++i) {
    collector::Rooted element(memory::buffer_of(node)->head_cell()[head + i]);
    uint32_t got = insert_worker(out, element.get(), left > 0 ? static_cast<int32_t>(left) : -1, only, mode);
    if (left > 0) {
      left -= got;
      if (left <= 0) break;
    }
  }
}

// Raises no-memory for sizes a buffer cannot describe.
uint64_t checked(uint64_t size) {
  if (size > max_bytes) fire(err::internal_no_memory);
  return size;
}

// Makes room for `new_size` bytes from the head of the data area; answers the buffer.
Buffer* ensure_room(Cell* series, uint64_t new_size, bool doubling) {
  Buffer* b = buffer(*series);
  uint64_t capacity = b->size - b->offset;
  if (new_size <= capacity) return b;
  uint64_t size = doubling ? std::max(new_size, 2 * capacity) : new_size;
  if (size > max_bytes) size = new_size;
  return memory::expand_series_copy(b, static_cast<size_t>(checked(size)));
}

// Writes the n bytes at `at` and then repeats them so that `dup` copies follow one another.
void write_copies(uint8_t* at, const std::vector<uint8_t>& bytes, uint32_t dup) {
  if (bytes.empty()) return;
  std::memcpy(at, bytes.data(), bytes.size());
  memory::fill_pattern(at, static_cast<int32_t>(bytes.size()), static_cast<int32_t>(dup));
}

// Removes zero bytes at the head and at the tail, moving the kept bytes down to the head index.
void trim_zeros(Cell* series, bool head, bool tail) {
  Buffer* b = buffer(*series);
  uint32_t start = clip_head(series);
  uint8_t* base = b->head() + start;
  uint32_t n = b->used() - start;
  uint32_t from = 0, to = n;
  if (head || !tail)
    while (from < to && base[from] == 0) ++from;
  if (tail || !head)
    while (to > from && base[to - 1] == 0) --to;
  std::memmove(base, base + from, to - from);
  b->tail = b->offset + start + (to - from);
}

enum BitOp { op_and, op_or, op_xor };

Cell* bitwise(BitOp op) {
  Cell* args = stack::arguments();
  if (type_of(args[1]) != TYPE_BINARY) fire(err::script_invalid_arg, {args[1]});
  uint32_t len1 = length(args[0]), len2 = length(args[1]);
  uint32_t shorter = std::min(len1, len2), longer = std::max(len1, len2);
  Node node = memory::alloc_bytes(longer);
  // Read after the allocation, which may have moved both inputs.
  const uint8_t* a = ks_head(args[0]);
  const uint8_t* b = ks_head(args[1]);
  uint8_t* out = memory::buffer_of(node)->data();
  for (uint32_t i = 0; i < shorter; ++i)
    out[i] = op == op_and ? a[i] & b[i] : op == op_or ? a[i] | b[i] : a[i] ^ b[i];
  const uint8_t* rest = len1 > len2 ? a : b;
  if (op == op_and)
    std::memset(out + shorter, 0, longer - shorter);
  else
    std::memcpy(out + shorter, rest + shorter, longer - shorter);
  memory::buffer_of(node)->tail = longer;
  args[0] = series::make_value(TYPE_BINARY, node);
  return args;
}

}  // namespace

uint32_t insert_worker(std::vector<uint8_t>& out, Cell* value, int32_t limit, bool only, WorkerMode mode) {
  size_t start = out.size();
  uint32_t kind = type_of(*value);
  if (string::any_string_q(kind)) {
    put_text(out, *value, limit);
    return static_cast<uint32_t>(out.size() - start);
  }
  switch (kind) {
    case TYPE_CHAR: {
      uint8_t sequence[4];
      int k = utf8::encode_char(character::code_point(*value), sequence);  // above 0x10FFFF: script invalid-char
      put_limited(out, sequence, static_cast<size_t>(k), limit);
      break;
    }
    case TYPE_INTEGER: {
      int32_t v = integer::value(*value);
      if (v < -128 || v > 255) fire(err::script_invalid_arg, {*value});
      out.push_back(static_cast<uint8_t>(v));
      break;
    }
    case TYPE_BINARY:
      put_limited(out, ks_head(*value), length(*value), limit);
      break;
    case TYPE_TUPLE: {
      uint32_t n = std::min<uint32_t>(tuple::length(*value), 12);
      uint8_t bytes[12];
      for (uint32_t i = 0; i < n; ++i) bytes[i] = tuple::byte(*value, i);
      put_limited(out, bytes, n, limit);
      break;
    }
    case TYPE_BLOCK: case TYPE_PAREN: case TYPE_HASH:
      put_block(out, value, limit, only, mode);
      break;
    default: {
      if (mode != convert_mode) fire(err::script_bad_to_arg, {datatype::make_value(TYPE_BINARY), *value});
      Cell* text = stack::push(string::make(16));
      actions::form_direct(value, text, false, 0x7FFFFFFF);
      put_text(out, *text, limit);
      stack::pop(1);
      break;
    }
  }
  return static_cast<uint32_t>(out.size() - start);
}

Cell* append(Cell* series, Cell* value, const InsertRefinements& how, bool append_flag) {
  clip_head(series);
  seams::report(series, seams::Report::append, value, static_cast<int32_t>(buffer(*series)->used()), how.part);
  std::vector<uint8_t> bytes;
  insert_worker(bytes, value, how.part, how.only, measure_mode);
  if (bytes.empty()) return series;
  // Read after the report: the owner's handler runs Kiv code.
  uint32_t head = clip_head(series);
  uint32_t size = buffer(*series)->used();
  bool at_tail = append_flag || head == size;
  uint32_t copies = how.dup < 1 ? 1 : static_cast<uint32_t>(how.dup);
  uint64_t total = checked(static_cast<uint64_t>(bytes.size()) * copies);
  uint64_t new_size = checked(size + total);
  Buffer* b = ensure_room(series, new_size, true);
  uint32_t at = at_tail ? size : head;
  std::memmove(b->head() + at + total, b->head() + at, size - at);
  write_copies(b->head() + at, bytes, copies);
  b->tail = b->offset + static_cast<uint32_t>(new_size);
  seams::report(series, seams::Report::appended, value, static_cast<int32_t>(size), how.part < 0 ? 1 : how.part);
  series::set_head_index(*series, append_flag ? 0 : static_cast<uint32_t>(head + total));
  return series;
}

Cell* change(Cell* series, Cell* value, const InsertRefinements& how) {
  clip_head(series);
  std::vector<uint8_t> bytes;
  insert_worker(bytes, value, -1, false, convert_mode);
  uint32_t copies = how.dup < 1 ? 1 : static_cast<uint32_t>(how.dup);
  uint64_t total = checked(static_cast<uint64_t>(bytes.size()) * copies);
  auto replaced_by = [&](uint32_t remaining) -> uint32_t {
    return how.part >= 0 ? std::min(static_cast<uint32_t>(how.part), remaining) : static_cast<uint32_t>(std::min<uint64_t>(total, remaining));
  };
  uint32_t index = series::head_index(*series);
  seams::report(series, seams::Report::change, nullptr, static_cast<int32_t>(index),
                static_cast<int32_t>(replaced_by(buffer(*series)->used() - index)));
  // Read after the report: the owner's handler runs Kiv code.
  index = clip_head(series);
  uint32_t size = buffer(*series)->used();
  uint32_t replaced = replaced_by(size - index);
  uint64_t new_size = checked(size + total - replaced);
  Buffer* b = ensure_room(series, new_size, false);
  uint8_t* at = b->head() + index;
  if (total != replaced) std::memmove(at + total, at + replaced, size - index - replaced);
  write_copies(at, bytes, copies);
  b->tail = b->offset + static_cast<uint32_t>(new_size);
  seams::report(series, seams::Report::changed, nullptr, static_cast<int32_t>(index), static_cast<int32_t>(std::min<uint64_t>(total, 0x7FFFFFFF)));
  series::set_head_index(*series, static_cast<uint32_t>(std::min<uint64_t>(index + total, new_size)));
  return series;
}

Cell* trim(Cell* series, bool head, bool tail, bool auto_, bool lines, bool all, Cell* with) {
  uint32_t index = clip_head(series);
  if (all && !with) {
    Cell zero{TYPE_INTEGER, 0, 0, 0};
    string::trim_chars(series, &zero);
  } else if (all || with) {
    string::trim_chars(series, with);
  } else if (auto_ || lines) {
    fire(err::internal_not_done);
  } else {
    trim_zeros(series, head, tail);
  }
  seams::report(series, seams::Report::trim, nullptr, static_cast<int32_t>(index), 0);
  return series;
}

Cell* and_() { return bitwise(op_and); }
Cell* or_() { return bitwise(op_or); }
Cell* xor_() { return bitwise(op_xor); }

Cell* complement(Cell* value) {
  uint8_t* p = ks_head(*value);
  uint32_t n = length(*value);
  for (uint32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(~p[i]);
  return value;
}

}  // namespace kiv::binary
