/*
 * Implements lists of cells and the block! actions that grow, shrink, copy, compare and print
 * them. Adding cells follows a fixed order: make room, fetch the source, open the gap, write, then
 * update a hash index, because making room may move the buffer and index upkeep may allocate. Cell
 * addresses are therefore fetched again after such calls. append and change report before and
 * after their work, and recompute head and length after the first report. Walks into nested lists,
 * such as clone, mold_cells and compare_cells, enter the list's node in cycles so that a list
 * inside itself can be noticed.
 */
#include "core/cell_access.h"
#include "core/word.h"
#include "datatypes/scalar/float.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/series/block.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "core/cycles.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/root.h"
#include "core/stack.h"
#include "datatypes/series/block_internal.h"
#include "datatypes/series/hash.h"
#include "datatypes/series/seams.h"
#include "datatypes/series/series.h"
#include "datatypes/series/string.h"

namespace kiv::block {

using memory::Buffer;
using seams::Report;
using namespace detail;

namespace detail {

// Only the capacity changes; the caller moves the tail. The answered buffer may be a new one, so
// addresses fetched earlier are stale.
Buffer* ensure_room(const Cell& block, uint64_t cells, bool exact, bool twice) {
  Buffer* b = buffer_of(block);
  // Sizes here are in bytes. With the tail at 160 and one cell to add, 176 are needed, and with
  // `twice` a full buffer grows to 352.
  uint64_t needed = static_cast<uint64_t>(b->tail) + cells * sizeof(Cell);
  if (needed <= b->size) return b;
  uint64_t grow_to = exact || !twice ? needed : needed * 2;
  // Doubling is given up when it would pass the size limit; the call fails only when the needed
  // size itself is too large.
  if (grow_to > 0xFFFFFFF0u) {
    if (needed > 0xFFFFFFF0u) fire(err::internal_no_memory);
    grow_to = needed;
  }
  return memory::expand_series_copy(b, static_cast<size_t>(grow_to));
}

// The first `run` cells must be written already, and `total` should be a multiple of `run`. A run
// of 2 in a total of 6 repeats a 32-byte pattern with a count of 3. The guard also keeps an empty
// run from being divided by.
void repeat_run(Cell* at, int64_t run, int64_t total) {
  if (run <= 0 || total <= run) return;
  memory::fill_pattern(reinterpret_cast<uint8_t*>(at), static_cast<int32_t>(run * 16), static_cast<int32_t>(total / run));
}

bool equal_at(const Cell& block, int64_t i, Cell* value, int32_t op) {
  // Two integers are equal under every test of equality (not under op 1, "not equal") exactly when their values
  // are: compared in place, without rooting a copy for the general compare, a search through a block of numbers
  // costs a few instructions a cell instead of a compare call.
  const Cell& cell = *cell_at(block, i);
  if (type_of(*value) == TYPE_INTEGER && type_of(cell) == TYPE_INTEGER &&
      (op == 0 || op == 2 || op == 9 || op == 10 || op == 11 || op == seams::op_find))
    return integer::value(*value) == integer::value(cell);
  StackMark mark;
  Cell* candidate = stack::push(cell);
  return seams::compare(value, candidate, op);
}

}  // namespace detail

namespace {

Cell new_block_value(uint32_t type, Node node) { return series::make_value(type, node); }

// make-at and make-fixed-at: a negative size counts as 1, and 0 leaves no room until the first append.
uint32_t room_for(int32_t size) { return size < 0 ? 1u : static_cast<uint32_t>(size); }

// form asks this of the text so far to decide whether a separating space is needed. Empty text
// answers false, and an ending space does not count as a break.
bool ends_with_break(const Cell& text) {
  uint32_t n = string::length(text);
  if (n == 0) return false;
  uint32_t c = string::char_at(text, n - 1);
  return c == '\n' || c == '\r' || c == '\t';
}

// The cells that append, insert and change write: one value, or a run of a block's cells. Made after the
// target has its room (no allocation may follow while it is in use). A run of the very block being changed
// is copied aside, since opening or closing the gap moves it.
class Source {
 public:
  // `limit` is an upper bound: if the value has become shorter since it was measured, size() is
  // smaller, and callers take their count from it again.
  Source(const Cell& target, const Cell& value, bool cells, int64_t limit) : single_(value) {
    // A single value keeps the defaults: one cell, read from single_.
    if (!cells) return;
    size_ = std::min(limit, length_from_head(value));
    if (size_ < 0) size_ = 0;
    const Cell* first = cell_at(value, clipped_head(value));
    // Compared by node, so a second reference to the target at another position is caught too. A
    // run of another block is read in place without a copy.
    if (series::node(value) == series::node(target)) {
      copy_.assign(first, first + size_);
      first = copy_.data();
    }
    cells_ = first;
  }
  const Cell* data() const { return cells_ ? cells_ : &single_; }
  int64_t size() const { return size_; }

 private:
  Cell single_;
  const Cell* cells_ = nullptr;
  int64_t size_ = 1;
  std::vector<Cell> copy_;
};

// Checks a count of cells to add and the buffer size it leads to.
uint64_t checked_total(int64_t part, int64_t dup, int64_t whole) {
  // Dividing back detects a product that wrapped around 64 bits. A `part` of 0 is left out because
  // it cannot be divided by.
  uint64_t total = static_cast<uint64_t>(part) * static_cast<uint64_t>(dup);
  if (part > 0 && total / static_cast<uint64_t>(part) != static_cast<uint64_t>(dup)) fire(err::internal_no_memory);
  // 2^27 cells are 2^31 bytes, so any smaller total keeps the int32_t byte sizes in repeat_run
  // from overflowing.
  if (total >= (1ull << 27)) fire(err::internal_no_memory);
  if ((static_cast<uint64_t>(whole) + total) * sizeof(Cell) > 0xFFFFFFF0u) fire(err::internal_no_memory);
  return total;
}

// Opens room for `count` cells at `at`, moving the cells behind up (the buffer has the room).
void open_cells(const Cell& block, int64_t at, int64_t count) {
  Buffer* b = buffer_of(block);
  Cell* p = first_cell(b) + at;
  // The ranges may overlap, hence memmove. Opening 2 cells at index 1 of [a b c] moves b and c to
  // 3 and 4; the gap keeps old contents until the caller writes it.
  std::memmove(p + count, p, static_cast<size_t>(whole_of(b) - at) * sizeof(Cell));
  b->tail += static_cast<uint32_t>(count * static_cast<int64_t>(sizeof(Cell)));
}

// The index side of inserting `count` cells at `at` once they are written: the `behind` cells after them
// shift, then each new cell is put (or the whole index is rebuilt when the shift is refused). Runs after
// the cells are in place because index upkeep may allocate.
void index_inserted(const Cell& h, int64_t at, int64_t count, int64_t behind) {
  if (!hash::indexed(h) || count <= 0) return;
  // `at` is the index the moved cells had before the insertion. Nothing needs shifting when the
  // cells went to the tail.
  if (behind > 0 && !hash::shift(h, static_cast<int32_t>(count), static_cast<uint32_t>(at), static_cast<uint32_t>(behind))) {
    hash::rebuild(h);
    return;
  }
  for (int64_t i = 0; i < count; ++i)
    if (hash::put(h, static_cast<uint32_t>(at + i))) return;
}

}  // namespace

// --- Cell arrays ---------------------------------------------------------------------------------------

int32_t ks_length_q(const Cell& block) { return static_cast<int32_t>(whole_of(block) - series::head_of(block)); }

// A head beyond the tail is pulled back in the cell itself, so later calls with this cell start
// from the corrected position.
Cell* ks_head(Cell* block) {
  int64_t whole = whole_of(*block);
  if (series::head_of(*block) > whole) series::set_head(*block, whole);
  return cell_at(*block, clipped_head(*block));
}

Cell* ks_tail(const Cell& block) { return buffer_of(block)->tail_cell(); }

bool ks_tail_q(const Cell& block) { return series::head_of(block) >= whole_of(block); }

Cell* ks_abs_at(const Cell& block, int32_t index) { return cell_at(block, index); }

// Drops the cells from the head on by moving the tail back; the capacity stays for later use.
void truncate_at_head(const Cell& block) {
  Buffer* b = buffer_of(block);
  b->tail = b->offset + static_cast<uint32_t>(clipped_head(block) * static_cast<int64_t>(sizeof(Cell)));
}

// The count is clamped to the capacity, so no room is made here. Raising the tail exposes the
// cells lying there, which the caller must have written.
void set_tail_index(const Cell& block, int32_t n) {
  Buffer* b = buffer_of(block);
  int64_t room = (b->size - b->offset) / sizeof(Cell);
  b->tail = b->offset + static_cast<uint32_t>(std::clamp<int64_t>(n, 0, room) * static_cast<int64_t>(sizeof(Cell)));
}

// Leaves the hash index alone; callers with an indexed list add the new key themselves. The
// answered slot lies in the block's buffer and goes stale when that buffer moves.
Cell* append_value(Cell* block, const Cell& value) {
  // The value may sit in the very buffer that ensure_room moves, so it is copied before anything
  // else.
  Cell v = value;
  Buffer* b = ensure_room(*block, 1, false, true);
  Cell* slot = b->tail_cell();
  b->tail += sizeof(Cell);
  return copy_cell(&v, slot);
}

Cell* append_all(Cell* destination, Cell* source) {
  int64_t n = length_from_head(*source);
  if (n <= 0) return destination;
  ensure_room(*destination, static_cast<uint64_t>(n), false, true);
  Buffer* b = buffer_of(*destination);
  // Both addresses are taken after the room is made, which lets a block be appended to itself: the
  // source cells end at the old tail, so the two ranges do not overlap.
  std::memcpy(b->tail_cell(), cell_at(*source, clipped_head(*source)), static_cast<size_t>(n) * sizeof(Cell));
  b->tail += static_cast<uint32_t>(n * static_cast<int64_t>(sizeof(Cell)));
  return destination;
}

// Looks at each cell in turn and not in pairs, so a value can match as a key: selecting b in [a b
// b c] answers the second b. A match in the last cell gives null, as a missing key does.
Cell* select_value(const Cell& block, Cell* key) {
  for (int64_t i = clipped_head(block); i < whole_of(block); ++i) {
    if (!equal_at(block, i, key, seams::op_find)) continue;
    return i + 1 < whole_of(block) ? cell_at(block, i + 1) : nullptr;
  }
  return nullptr;
}

// Removes the first match only. `from_start` searches the cells before the head as well.
bool remove_value(Cell* block, Cell* value, bool from_start) {
  int64_t head = clipped_head(*block);
  for (int64_t i = from_start ? 0 : head; i < whole_of(*block); ++i) {
    if (!equal_at(*block, i, value, seams::op_find)) continue;
    Buffer* b = buffer_of(*block);
    int64_t whole = whole_of(b);
    Cell* p = first_cell(b) + i;
    std::memmove(p, p + 1, static_cast<size_t>(whole - i - 1) * sizeof(Cell));
    b->tail -= sizeof(Cell);
    if (hash::indexed(*block)) {
      if (whole - i - 1 > 0) {
        // The cells behind have already moved down by one, and their old indexes are given to the
        // index. A refused shift leads to a full rebuild.
        if (!hash::shift(*block, -1, static_cast<uint32_t>(i + 1), static_cast<uint32_t>(whole - i - 1))) hash::rebuild(*block);
      } else {
        hash::clear_range(*block, static_cast<uint32_t>(i), 1);
      }
    }
    // True tells the caller that the removed cell lay at or before the head, so a position it
    // keeps may need adjusting. A removal further on answers false, just as no match does.
    return i <= series::head_of(*block);
  }
  return false;
}

// Leaves its result as one pushed cell, which callers copy and then drop. Cells before the
// source's head are not copied, and `all_blocks` widens a deep clone from blocks to parens and
// paths.
Cell* clone(Cell* block, bool deep, bool all_blocks) {
  Cell source = *block;
  int64_t head = clipped_head(source);
  int64_t n = whole_of(source) - head;
  // The slot is on the stack before the allocation and holds unset until the new node is ready.
  Cell* result = stack::push(cell::unset());
  // An empty source still gets room for one cell.
  Node node = memory::alloc_cells(static_cast<uint32_t>(std::max<int64_t>(n, 1)));
  Buffer* b = memory::buffer_of(node);
  std::memcpy(b->data(), cell_at(source, head), static_cast<size_t>(n) * sizeof(Cell));
  b->tail = static_cast<uint32_t>(n * static_cast<int64_t>(sizeof(Cell)));
  *result = new_block_value(TYPE_BLOCK, node);
  if (deep) {
    // A block met again below itself would be cloned without end.
    if (cycles::find(series::node(source))) {
      cycles::reset();
      fire(err::internal_no_cycle);
    }
    cycles::Scope guard(series::node(source));
    for (int64_t i = 0; i < n; ++i) {
      Cell nested = *cell_at(*result, i);
      uint32_t t = type_of(nested);
      if (t != TYPE_BLOCK && !(all_blocks && (t == TYPE_PAREN || seams::any_path(t)))) continue;
      Cell* from = stack::push(nested);
      Cell copied = *clone(from, true, all_blocks);
      // clone answers a header with the bare type, so the nested cell's own header is put back and
      // flags such as the new-line mark survive.
      copied.header = nested.header;
      *cell_at(*result, i) = copied;
      // Drops two cells, the pushed `from` and the result that the inner clone left above it; the
      // stack therefore does not grow with the number of nested lists.
      stack::pop(2);
    }
  }
  // The result is a plain block until its cells are done, then takes the source's type without its
  // other header flags.
  result->header = type_of(source);
  return result;
}

void copy_by_type(Cell* block, int32_t first, int32_t end, int32_t step, bool deep, Cell* types) {
  // A step of 0 or less would never reach the end. A step of 2 visits every other cell.
  if (step <= 0) step = 1;
  for (int64_t i = std::max(first, 0); i < end && i < whole_of(*block); i += step) {
    Cell item = *cell_at(*block, i);
    uint32_t t = type_of(item);
    // `types` is either a typeset! to look in or a single datatype! to match.
    bool wanted = type_of(*types) == TYPE_TYPESET ? seams::typeset_has(*types, t) : t == datatype::id_of(*types);
    bool copyable = seams::any_series(t) || t == TYPE_MAP || t == TYPE_BITSET || t == TYPE_OBJECT || t == TYPE_ERROR;
    if (!wanted || !copyable) continue;
    StackMark mark;
    Cell* value = stack::push(item);
    seams::copy_direct(value, value, {.deep = deep, .types = deep ? types : nullptr});
    // The copy brings its own header, so the new-line mark is taken from the original cell to keep
    // the layout.
    value->header = (value->header & ~header_new_line) | (item.header & header_new_line);
    // Tested again because copying may have shortened the block in the meantime.
    if (i < whole_of(*block)) *cell_at(*block, i) = *value;
  }
}

// Inserts at the head, or before the first cell with `at_first`. `advance` moves the head past one
// cell, so the block still points at the cell it pointed at before.
Cell* insert_value(Cell* block, const Cell& value, bool advance, bool at_first) {
  Cell v = value;
  ensure_room(*block, 1, false, true);
  int64_t at = at_first ? 0 : clipped_head(*block);
  int64_t behind = whole_of(*block) - at;
  open_cells(*block, at, 1);
  *cell_at(*block, at) = v;
  index_inserted(*block, at, 1, behind);
  if (advance) series::set_head(*block, series::head_of(*block) + 1);
  return block;
}

Cell* insert_all(Cell* destination, Cell* source) {
  int64_t n = length_from_head(*source);
  if (n <= 0) return destination;
  ensure_room(*destination, static_cast<uint64_t>(n), false, true);
  // Must follow ensure_room and precede open_cells: making room may move the source's buffer, and
  // opening the gap would shift the cells of a block inserted into itself.
  Source cells(*destination, *source, true, n);
  int64_t at = clipped_head(*destination);
  int64_t behind = whole_of(*destination) - at;
  open_cells(*destination, at, n);
  std::memcpy(cell_at(*destination, at), cells.data(), static_cast<size_t>(n) * sizeof(Cell));
  index_inserted(*destination, at, n, behind);
  // The head ends just after the new cells: 2 cells inserted at index 1 leave it at 3.
  series::set_head(*destination, at + n);
  return destination;
}

// Expects the value as the frame's argument 0 and the block in the slot just below it.
void insert_stack_top() {
  Cell* value = stack::arguments();
  insert_value(value - 1, *value, true, false);
}

// Takes the block as argument 0 and the value as argument 1, where append_stack_top finds the
// block one slot below the value.
Cell* append_argument() {
  Cell* args = stack::arguments();
  append_value(&args[0], args[1]);
  // append_value does not touch the index, so the new key is added here at the last position.
  if (hash::indexed(args[0])) hash::put(args[0], static_cast<uint32_t>(whole_of(args[0]) - 1));
  return &args[0];
}

void append_stack_top() {
  Cell* value = stack::arguments();
  Cell* block = value - 1;
  append_value(block, *value);
  if (hash::indexed(*block)) hash::put(*block, static_cast<uint32_t>(whole_of(*block) - 1));
}

// Compares symbols directly without calling the general compare. `strict` uses them as they stand;
// otherwise both sides go through canonical, and any word type can match. A word in the last cell
// answers null.
Cell* find_word(const Cell& block, const Cell& word, bool strict) {
  Symbol symbol = strict ? word::symbol(word) : seams::canonical(word::symbol(word));
  for (int64_t i = clipped_head(block); i < whole_of(block); ++i) {
    const Cell& c = *cell_at(block, i);
    if (!seams::any_word(type_of(c))) continue;
    if ((strict ? word::symbol(c) : seams::canonical(word::symbol(c))) != symbol) continue;
    return i + 1 < whole_of(block) ? cell_at(block, i + 1) : nullptr;
  }
  return nullptr;
}

Cell* make_at(Cell* cell, int32_t size) {
  // Allocation may run the collector, so the slot must not show an old value while the block is
  // being made.
  cell->header = TYPE_UNSET;
  Node node = memory::alloc_cells(room_for(size));
  *cell = new_block_value(TYPE_BLOCK, node);
  return cell;
}

Cell* make_fixed_at(Cell* cell, int32_t size, bool fixed) {
  cell->header = TYPE_UNSET;
  // A fixed block comes from the allocator for series that do not move; the other kind starts with
  // its cells unset.
  Node node = fixed ? memory::alloc_fixed_series(room_for(size), sizeof(Cell)) : memory::alloc_unset_cells(room_for(size));
  *cell = new_block_value(TYPE_BLOCK, node);
  return cell;
}

// Without a parent the new block goes to the root block, whose cell the root module keeps: writing over
// that cell would drop everything the root block holds.
Cell* make_fixed_in(Cell* parent, int32_t size) {
  if (!parent) {
    Cell* slot = root::append(cell::none());  // the root block never moves: its cell is filled in place
    return make_fixed_at(slot, size, true);
  }
  StackMark mark;
  // Built on the stack first and then appended, because a slot inside the parent could move when
  // the parent grows. The answer is the parent's own cell.
  Cell* made = make_fixed_at(stack::push(cell::unset()), size, true);
  return append_value(parent, *made);
}

Cell* make_in(Cell* parent, int32_t size) {
  if (!parent) return root::make_block_in(room_for(size));
  StackMark mark;
  Cell* made = make_at(stack::push(cell::unset()), size);
  return append_value(parent, *made);
}

Cell* push(const Cell& block) { return stack::push(block); }

// Unlike make_at, a size of 0 also gives room for one cell.
Cell* push_only(int32_t size) { return make_at(stack::push(cell::unset()), size <= 0 ? 1 : size); }

int32_t mold_cells(Cell* block, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent) {
  cycles::Scope guard(series::node(*block));
  Cell list = *block;
  bool broken = false;
  int64_t head = clipped_head(list);
  for (int64_t i = head; i < whole_of(list); ++i) {
    // Stops before the next cell once a partial mold has used up its limit, which also skips the
    // closing line below.
    if (part && limit <= 0) return limit;
    StackMark mark;
    Cell* item = stack::push(*cell_at(list, i));
    bool first = i == head;
    if (!flat && has_new_line(*item)) {
      // Only a mark on the first cell deepens the indentation and puts the closing bracket on its
      // own line; a mark on a later cell breaks the line at the current depth.
      if (first && !only) {
        broken = true;
        ++indent;
      }
      // Without brackets, a marked first cell opens no empty line at the top.
      if (!(first && only)) {
        string::append_ascii(buffer, "\n");
        --limit;
      }
      limit = kiv::mold::indent(buffer, indent, limit);
    } else if (!first) {
      string::append_ascii(buffer, " ");
      --limit;
    }
    // `only` applies to the outer list alone, so nested lists keep their brackets.
    limit = seams::mold_direct(item, buffer, false, all, flat, part, limit, indent);
  }
  if (broken) {
    --indent;
    string::append_ascii(buffer, "\n");
    limit = kiv::mold::indent(buffer, indent, limit - 1);
  }
  return limit;
}

int32_t compare_cells(Cell* block1, Cell* block2, int32_t op) {
  // The same array at the same position is equal under any op, and for op_same it is the only way
  // to be equal.
  if (series::node(*block1) == series::node(*block2) && series::head_index(*block1) == series::head_index(*block2)) return 0;
  if (op == seams::op_same) return -1;
  // The first block is already being compared further up. Going in again would not end, so the
  // pair counts as equal when the second block is under way too.
  if (cycles::find(series::node(*block1))) return cycles::find(series::node(*block2)) ? 0 : -1;
  Cell a = *block1, b = *block2;
  int64_t len1 = length_from_head(a), len2 = length_from_head(b);
  bool equality = op <= seams::op_strict_equal || op >= seams::op_equal_10;
  // For tests of equality a different length settles the answer before any cell is looked at;
  // ordering goes on to compare the common part.
  if (equality && len1 != len2) return 1;
  cycles::Scope guard1(series::node(a));
  cycles::Scope guard2(series::node(b));
  int64_t head1 = clipped_head(a), head2 = clipped_head(b);
  for (int64_t i = 0; i < std::min(len1, len2); ++i) {
    // The lengths were taken before the loop, and comparing cells may shorten a list, so the
    // bounds are tested again.
    if (head1 + i >= whole_of(a) || head2 + i >= whole_of(b)) break;
    StackMark mark;
    Cell* x = stack::push(*cell_at(a, head1 + i));
    Cell* y = stack::push(*cell_at(b, head2 + i));
    uint32_t t1 = type_of(*x), t2 = type_of(*y);
    int32_t r;
    // Words of different word types, and numbers of different number types, can still be equal.
    // Other mixed pairs are ordered by their type ids.
    if (t1 == t2 || (seams::any_word(t1) && seams::any_word(t2)) || (seams::any_number(t1) && seams::any_number(t2)))
      r = seams::compare_direct(x, y, op);
    else
      r = t1 < t2 ? -1 : 1;
    if (r != 0) return r;
  }
  // The common part is equal here, so the shorter list comes first: [1 2] is less than [1 2 3].
  return len1 < len2 ? -1 : len1 > len2 ? 1 : 0;
}

// --- make, to, form, mold, compare ----------------------------------------------------------------------

namespace {

// Shallow copy of an any-block! spec's cells into `result`, with the target type.
Cell* copy_cells_into(Cell* result, Cell* spec, uint32_t type) {
  // Drops both the pushed spec and the cell that clone leaves; the copy is taken into a local
  // before `result` is written.
  StackMark mark;
  Cell* from = stack::push(*spec);
  Cell copied = *clone(from, false, false);
  copied.header = type;
  *result = copied;
  return result;
}

int32_t size_of_number(Cell* spec) {
  if (type_of(*spec) == TYPE_INTEGER) return integer::value(*spec);
  double d = float_::value(*spec);
  // Written as a negated range test so that NaN fails it as well. The cast then cuts off the
  // fraction: 3.9 gives room for 3 cells.
  if (!(d >= -2147483648.0 && d < 2147483648.0)) fire(err::script_out_of_range, {*spec});
  return static_cast<int32_t>(d);
}

bool is_body_type(uint32_t t) { return t == TYPE_OBJECT || t == TYPE_MAP || t == TYPE_VECTOR; }

}  // namespace

Cell* make(Cell* result, Cell* spec, uint32_t type) {
  uint32_t t = type_of(*spec);
  if (t == TYPE_INTEGER || t == TYPE_FLOAT) {
    int32_t size = size_of_number(spec);
    // A number only reserves room: the new list is empty whatever the size, and 0 or less still
    // reserves one cell.
    make_at(result, size <= 0 ? 1 : size)->header = type;
    return result;
  }
  if (seams::any_block(t)) return copy_cells_into(result, spec, type);
  if (is_body_type(t)) {
    StackMark mark;
    Cell* from = stack::push(*spec);
    seams::body_block(from, result);
    return result;
  }
  fire(err::script_bad_make_arg, {datatype::make_value(type), *spec});
}

Cell* to(Cell* result, Cell* spec, uint32_t type) {
  uint32_t t = type_of(*spec);
  StackMark mark;
  // The spec is copied to the stack first, so writing `result` cannot disturb it even if both are
  // the same cell.
  Cell* from = stack::push(*spec);
  if (is_body_type(t)) {
    seams::body_block(from, result);
  } else if (t == TYPE_STRING) {
    seams::scan_text(from, result);
  } else if (t == TYPE_TYPESET) {
    seams::typeset_to_block(from, result);
  } else if (seams::any_block(t)) {
    copy_cells_into(result, from, type);
  } else {
    // A value that is no list and has no conversion above becomes the only cell of a new list, so
    // to block! 5 gives [5].
    make_at(result, 1);
    append_value(result, *from);
  }
  // Replaces just the type bits, since the helpers above may have built another type of list;
  // other header flags stay.
  result->header = (result->header & ~header_type_mask) | type;
  return result;
}

int32_t form(Cell* block, Cell* buffer, Cell* part, int32_t limit) {
  if (cycles::detect(block, buffer, limit, false)) return limit;
  cycles::Scope guard(series::node(*block));
  Cell list = *block;
  int64_t head = clipped_head(list);
  for (int64_t i = head; i < whole_of(list); ++i) {
    if (part && limit <= 0) break;
    // Cells are separated by one space, left out when the text already ends in a line break or
    // tab: "a^/" and "b" form without a space between them.
    if (i > head && !ends_with_break(*buffer)) {
      string::append_ascii(buffer, " ");
      --limit;
    }
    StackMark mark;
    Cell* item = stack::push(*cell_at(list, i));
    limit = seams::form_direct(item, buffer, part, limit);
  }
  return limit;
}

int32_t mold(Cell* block, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent) {
  // Checked before the opening bracket and before mold_cells, which enters the node in cycles
  // without looking for it first.
  if (cycles::detect(block, buffer, limit, true)) return limit;
  if (!only) {
    string::append_ascii(buffer, "[");
    --limit;
  }
  limit = mold_cells(block, buffer, only, all, flat, part, limit, indent);
  if (!only) {
    string::append_ascii(buffer, "]");
    --limit;
  }
  return limit;
}

int32_t compare(Cell* value1, Cell* value2, int32_t op) {
  uint32_t t1 = type_of(*value1), t2 = type_of(*value2);
  if (t1 != t2) {
    // path! and lit-path! may be compared with each other under these two equality tests only;
    // other mixed types answer -2.
    bool paths = (t1 == TYPE_PATH || t1 == TYPE_LIT_PATH) && (t2 == TYPE_PATH || t2 == TYPE_LIT_PATH);
    if (!(paths && (op == seams::op_equal_10 || op == seams::op_equal_11))) return -2;
  }
  return compare_cells(value1, value2, op);
}

// --- append, insert, change -----------------------------------------------------------------------------

Cell* append(Cell* series, Cell* value, const InsertRefinements& how, bool append_q) {
  // A list value is spliced in cell by cell; with `only`, or for other values, it goes in as one
  // cell.
  bool cells = seams::any_block(type_of(*value)) && !how.only;
  int64_t n = cells ? std::max<int64_t>(length_from_head(*value), 0) : 1;
  // With nothing to add, the call returns before any report is made and before the head is
  // touched.
  if (n == 0 || how.dup <= 0) return series;
  // A part of -1 means no limit, and a part longer than the value is cut to its length.
  int64_t used = how.part == -1 || how.part > n ? n : how.part;
  if (used <= 0) return series;
  int64_t whole = whole_of(*series);
  // Sizes that are too large fail here, before the report and before any cell moves.
  uint64_t total = checked_total(used, how.dup, whole);

  series::set_head(*series, clipped_head(*series));
  int64_t head = clipped_head(*series);
  bool at_tail = append_q || head == whole;
  seams::report(series, append_q ? Report::append : Report::insert, value,
                static_cast<int32_t>(append_q ? whole : head), static_cast<int32_t>(total));

  // Handling the report may have changed the series, so length, head and size check are done over.
  // Whether the cells go to the tail was settled before it.
  whole = whole_of(*series);
  head = clipped_head(*series);
  checked_total(used, how.dup, whole);
  int64_t at = at_tail ? whole : head;
  // For more than 4 repeats the room is exact; for fewer, a buffer that has to grow is doubled,
  // which spares later small appends.
  ensure_room(*series, total, how.dup > 4, true);
  Source source(*series, *value, cells, used);
  used = source.size();
  // Recomputed from the source's real size, which may be smaller but not larger than planned, so
  // the room made above is enough.
  total = static_cast<uint64_t>(used) * static_cast<uint64_t>(how.dup);
  open_cells(*series, at, static_cast<int64_t>(total));
  Cell* first = cell_at(*series, at);
  std::memcpy(first, source.data(), static_cast<size_t>(used) * sizeof(Cell));
  // One run is written and then repeated: [a b] with dup 3 writes 2 cells and repeats them to a
  // total of 6.
  repeat_run(first, used, static_cast<int64_t>(total));
  index_inserted(*series, at, static_cast<int64_t>(total), whole - at);

  seams::report(series, append_q ? Report::appended : Report::inserted, value,
                static_cast<int32_t>(append_q ? whole : head), static_cast<int32_t>(total));
  // append answers the series at its first cell, while insert leaves the head just after the new
  // cells.
  if (append_q) {
    series::set_head_index(*series, 0);
  } else {
    series::set_head(*series, std::min<int64_t>(at + static_cast<int64_t>(total), whole_of(*series)));
  }
  return series;
}

Cell* change(Cell* series, Cell* value, const InsertRefinements& how) {
  series::set_head(*series, clipped_head(*series));
  bool cells = seams::any_block(type_of(*value)) && !how.only;
  // An empty list gives 0 and is not refused here: together with a part it deletes the replaced
  // cells.
  int64_t n = cells ? std::max<int64_t>(length_from_head(*value), 0) : 1;
  if (how.dup <= 0) return series;
  int64_t head = clipped_head(*series);
  int64_t avail = whole_of(*series) - head;
  uint64_t total = checked_total(n, how.dup, whole_of(*series));
  // Without a part, as many cells are replaced as are written, up to the tail. At index 1 of 4
  // cells, writing 2 replaces 2, while a part of 1 replaces 1 and the block grows by one.
  int64_t replaced = std::min<int64_t>(how.part >= 0 ? how.part : static_cast<int64_t>(total), avail);
  seams::report(series, Report::change, nullptr, static_cast<int32_t>(head), static_cast<int32_t>(replaced));

  // The report may have changed the series, so the positions are worked out again.
  head = clipped_head(*series);
  avail = whole_of(*series) - head;
  replaced = std::min<int64_t>(how.part >= 0 ? how.part : static_cast<int64_t>(total), avail);
  int64_t whole = whole_of(*series);
  if (total > static_cast<uint64_t>(replaced)) {
    checked_total(n, how.dup, whole - replaced);
    // Only the growth is needed as room, because the replaced cells give up theirs.
    ensure_room(*series, total - static_cast<uint64_t>(replaced), true, false);
  }
  Source source(*series, *value, cells, n);
  n = source.size();
  total = static_cast<uint64_t>(n) * static_cast<uint64_t>(how.dup);

  Buffer* b = buffer_of(*series);
  Cell* at = first_cell(b) + head;
  int64_t behind = whole - head - replaced;
  // Moves the rest up or down to close on the new cells, before they are written over it. With 5
  // cells, head 1, 3 replaced and 1 written, the last cell moves from 4 to 2 and the length
  // becomes 3.
  std::memmove(at + total, at + replaced, static_cast<size_t>(behind) * sizeof(Cell));
  b->tail = b->offset + static_cast<uint32_t>((head + static_cast<int64_t>(total) + behind) * static_cast<int64_t>(sizeof(Cell)));
  if (n > 0) {
    std::memcpy(at, source.data(), static_cast<size_t>(n) * sizeof(Cell));
    repeat_run(at, n, static_cast<int64_t>(total));
  }
  // Keys were both overwritten and moved, so the index is built anew rather than shifted.
  if (hash::indexed(*series)) hash::rebuild(*series);

  seams::report(series, Report::changed, nullptr, static_cast<int32_t>(head), static_cast<int32_t>(total));
  series::set_head(*series, std::min<int64_t>(head + static_cast<int64_t>(total), whole_of(*series)));
  return series;
}

// --- take, swap, trim, copy -----------------------------------------------------------------------------

namespace {

// Replaces each series among the first `n` cells of a fresh block by a deep copy of it (copy/deep, take/deep),
// keeping the new-line marks.
void copy_nested_series(Cell* result, int64_t n) {
  for (int64_t i = 0; i < n && i < whole_of(*result); ++i) {
    Cell item = *cell_at(*result, i);
    // Cells outside the any-series group stay as they are and keep sharing what they refer to.
    if (!seams::any_series(type_of(item))) continue;
    StackMark mark;
    Cell* value = stack::push(item);
    seams::copy_direct(value, value, {.deep = true});
    value->header = (value->header & ~header_new_line) | (item.header & header_new_line);
    // The copy may have shortened the block, so the index is tested again before the write.
    if (i < whole_of(*result)) *cell_at(*result, i) = *value;
  }
}

}  // namespace

Cell* take(Cell* series, Cell* part, bool deep, bool last) {
  Cell* result = series::take(series, part, deep, last);
  // None means that nothing was taken, so there are no cells to copy or unwrap.
  if (type_of(*result) == TYPE_NONE) return result;
  if (deep) copy_nested_series(result, whole_of(*result));
  // Without a part the caller expects the value itself and not a block around it. This follows the
  // deep copy, so a nested series taken alone has been copied too.
  if (!part) *result = whole_of(*result) == 1 ? *cell_at(*result, 0) : cell::none();
  return result;
}

Cell* swap(Cell* series1, Cell* series2) {
  if (!seams::any_block(type_of(*series2))) fire(err::script_invalid_arg, {*series2});
  if (ks_tail_q(*series1) || ks_tail_q(*series2)) return series1;
  seams::report(series1, Report::swap, nullptr, series::head_of(*series1), 1);
  seams::report(series2, Report::swap, nullptr, series::head_of(*series2), 1);
  // Either report may have shortened a series, so both positions are tested again before any cell
  // is read.
  if (ks_tail_q(*series1) || ks_tail_q(*series2)) return series1;
  int64_t h1 = clipped_head(*series1), h2 = clipped_head(*series2);
  std::swap(*cell_at(*series1, h1), *cell_at(*series2, h2));
  for (Cell* s : {series1, series2}) {
    if (!hash::indexed(*s)) continue;
    uint32_t at = static_cast<uint32_t>(clipped_head(*s));
    // The cells are already exchanged, so each position's old key is dropped and the value now
    // there is put in its place.
    hash::remove_key(*s, at);
    hash::put(*s, at);
  }
  seams::report(series1, Report::swaped, nullptr, static_cast<int32_t>(h1), 1);
  seams::report(series2, Report::swaped, nullptr, static_cast<int32_t>(h2), 1);
  return series1;
}

Cell* trim(Cell* series, bool, bool, bool, bool, bool, Cell*) {
  seams::report(series, Report::trim, nullptr, static_cast<int32_t>(clipped_head(*series)), 0);
  int64_t head = clipped_head(*series);
  Buffer* b = buffer_of(*series);
  Cell* cells = first_cell(b);
  // Cells are packed in place: `kept` never runs ahead of `i`, so no unread cell is overwritten.
  // Cells before the head stay, and [a none b] becomes [a b] in the same order.
  int64_t kept = head;
  for (int64_t i = head; i < whole_of(b); ++i)
    if (type_of(cells[i]) != TYPE_NONE) cells[kept++] = cells[i];
  b->tail = b->offset + static_cast<uint32_t>(kept * static_cast<int64_t>(sizeof(Cell)));
  seams::report(series, Report::trimmed, nullptr, static_cast<int32_t>(head), 0);
  return series;
}

Cell* copy(Cell* series, Cell* result, const CopyRefinements& how) {
  // Saved first, since `result` may be the very cell that `series` points at, as in the
  // copy_direct calls above.
  Cell source = *series;
  series::copy(series, result, how);
  if (!how.deep && !how.types) return result;
  // A deep or typed copy of a hash becomes a block, as its cells are replaced below by direct
  // writes without index upkeep.
  if (type_of(*result) == TYPE_HASH) result->header = (result->header & ~header_type_mask) | TYPE_BLOCK;
  // A series met again while its own deep copy is under way would be copied without end, so this
  // raises an error.
  if (how.deep && cycles::find(series::node(source))) {
    cycles::reset();
    fire(err::internal_no_cycle);
  }
  // Held until the function returns, so nested copies can find this series. A copy that is not
  // deep does not enter the node.
  std::optional<cycles::Scope> guard;
  if (how.deep) guard.emplace(series::node(source));
  int64_t n = whole_of(*result);
  // With `types` only the chosen types are copied; otherwise each nested series is.
  if (how.types) {
    copy_by_type(result, 0, static_cast<int32_t>(n), 1, how.deep, how.types);
    return result;
  }
  copy_nested_series(result, n);
  return result;
}

// --- Registration ---------------------------------------------------------------------------------------

void init() {
  // Starts from the inheriting row, with series as the parent type, and replaces the actions that
  // need cell-wise work. insert and append share one function, which tells them apart by its last
  // argument.
  ActionRow row = datatype::inheriting_row();
  row.make = make;
  row.to = to;
  row.form = form;
  row.mold = mold;
  row.eval_path = eval_path;
  row.compare = compare;
  row.append = append;
  row.change = change;
  row.copy = copy;
  row.find = find;
  row.insert = append;
  row.put = put;
  row.select = select;
  row.sort = sort;
  row.swap = swap;
  row.take = take;
  row.trim = trim;
  datatype::register_type(TYPE_BLOCK, TYPE_SERIES, "block!", row);
}

}  // namespace kiv::block
