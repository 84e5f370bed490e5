/*
 * Implements the actions that series types share, from navigation and picking to moving, taking,
 * copying and shuffling. Positions are counted in units from the start of the buffer and scaled by
 * its unit size, so one body serves cells, vector items, bytes and text. An action that changes a
 * series typically works out its range, reports to the owner, works the range out again because
 * the owner's handler may have altered the series, edits the buffer, updates a hash index and
 * reports again. Buffer pointers must be fetched anew after anything that may allocate or run a
 * handler.
 */
#include "core/cell_access.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/series/series.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/datatype.h"
#include "core/error.h"
#include "core/random.h"
#include "core/stack.h"
#include "core/utf8.h"
#include "datatypes/series/hash.h"
#include "datatypes/series/seams.h"
#include "datatypes/series/string.h"
#include "datatypes/series/vector.h"

namespace kiv::series {

using memory::Buffer;
using seams::Report;

namespace {

// How the shared code reads and writes one unit of a series.
enum class Kind { cells, vector, binary, text, other };

// An image falls under other: reading an element of it answers none, and checking a value for it
// raises invalid-arg.
Kind kind_of(uint32_t type) {
  if (seams::any_block(type) || type == TYPE_MAP) return Kind::cells;
  if (type == TYPE_VECTOR) return Kind::vector;
  if (type == TYPE_BINARY) return Kind::binary;
  if (seams::any_string(type)) return Kind::text;
  return Kind::other;
}

// Used bytes are shifted down to units, so 12 bytes with a shift of 2 (4-byte characters) make 3.
// The length counts from the start of the buffer, not from the head.
int64_t whole_length(const Buffer* b) { return static_cast<int64_t>(b->used()) >> unit_shift(b); }

// The head clipped into 0 .. whole length, the range every modification works in.
int64_t clipped_head(const Cell& s) {
  // Each cell keeps its own head, so shortening the buffer through another cell can leave this one
  // past the tail: a head of 7 in a series cut to 4 units is read as 4.
  int64_t head = head_of(s);
  int64_t whole = whole_length(buffer(s));
  return head < 0 ? 0 : head > whole ? whole : head;
}

uint32_t read_unit(const uint8_t* p, uint32_t unit) { return unicode::read_unit(p, static_cast<int>(unit)); }

void write_unit(uint8_t* p, uint32_t unit, uint32_t v) { unicode::write_unit(p, static_cast<int>(unit), v); }

// Vector items are read and written by the vector's own item workers.
Cell vector_item(const uint8_t* p, uint32_t size, uint32_t item_type) { return vector::item_value(p, size, item_type); }
void set_vector_item(uint8_t* p, uint32_t size, const Cell& value) { vector::set_item(p, value, size); }

// The element at absolute position `pos` (within the buffer): the cell itself for cell series, else a
// new value pushed on the data stack.
Cell* read_element(const Cell& s, int64_t pos) {
  Buffer* b = buffer(s);
  uint8_t* p = unit_at(b, pos);
  switch (kind_of(type_of(s))) {
    // This pointer leads into the buffer itself and holds only until the buffer moves, while the
    // other kinds answer a separate copy. The position is not checked here; callers must do that
    // first.
    case Kind::cells: return reinterpret_cast<Cell*>(p);
    case Kind::vector: return stack::push(vector_item(p, unit_of(b), vector::item_type(s)));
    case Kind::binary: return stack::push(cell::integer(p[0]));
    case Kind::text: return stack::push(Cell{TYPE_CHAR, 0, read_unit(p, unit_of(b)), 0});
    default: return seams::none_cell();
  }
}

// Code point 0xE9 fits in 1 byte, 0x20AC needs 2 and 0x1F600 needs 4.
uint32_t text_unit_for(uint32_t cp) { return cp < 0x100 ? 1 : cp < 0x10000 ? 2 : 4; }

// Checks that `value` can be written into series `s`; raises script invalid-arg otherwise.
void check_element(const Cell& s, const Cell& value) {
  uint32_t vt = type_of(value);
  switch (kind_of(type_of(s))) {
    case Kind::vector:
      // The type must match the item type exactly; an integer is not converted for a vector of
      // floats.
      if (vt != vector::item_type(s)) fire(err::script_invalid_arg, {value});
      break;
    case Kind::binary:
      if (vt != TYPE_INTEGER && vt != TYPE_CHAR) fire(err::script_invalid_arg, {value});
      break;
    case Kind::text:
      if (vt != TYPE_CHAR) fire(err::script_invalid_arg, {value});
      break;
    case Kind::cells: break;
    default: fire(err::script_invalid_arg, {value});
  }
}

// Writes a checked value at absolute position `pos`; a text buffer is widened first when needed.
void write_element(Cell* s, int64_t pos, const Cell& value) {
  Buffer* b = buffer(*s);
  switch (kind_of(type_of(*s))) {
    case Kind::cells:
      // The old key is taken out while its cell is still in place, and the new one is put in only
      // after the write, so that the index follows the contents.
      if (hash::indexed(*s)) hash::remove_key(*s, static_cast<uint32_t>(pos));
      b = buffer(*s);
      copy_cell(&value, reinterpret_cast<Cell*>(unit_at(b, pos)));
      if (hash::indexed(*s)) hash::put(*s, static_cast<uint32_t>(pos));
      break;
    case Kind::vector: set_vector_item(unit_at(b, pos), unit_of(b), value); break;
    // Only the low 8 bits are kept: 300 is stored as 44 and -1 as 255.
    case Kind::binary: *unit_at(b, pos) = static_cast<uint8_t>(type_of(value) == TYPE_CHAR ? character::code_point(value) : static_cast<uint32_t>(integer::value(value))); break;
    case Kind::text: {
      uint32_t cp = character::code_point(value);
      // Widening may give a different buffer, so b is replaced by the one it returns. Writing
      // 0x20AC into a 1-byte string first turns every character into 2 bytes.
      if (unit_of(b) < text_unit_for(cp)) b = string::widen(b, text_unit_for(cp));
      write_unit(unit_at(b, pos), unit_of(b), cp);
      break;
    }
    default: break;
  }
}

// The two ranges must not overlap. Callers ensure this by swapping whole groups or units at
// different positions.
void swap_units(uint8_t* a, uint8_t* b, size_t bytes) { std::swap_ranges(a, a + bytes, b); }

[[noreturn]] void bad_part(const Cell& part) {
  fire(err::script_invalid_refine_arg, {seams::refinement(seams::Refinement::part), part});
}

// The fixed one-cell buffer that take without /part hands its unit over in.
Node take_scratch = no_node;

// The buffer is allocated once and then reused, so a unit handed over by one take is overwritten
// by the next take without /part. Each call sets the unit size afresh and empties the buffer.
Node scratch_for(uint32_t unit) {
  if (take_scratch == no_node) take_scratch = memory::alloc_fixed_series(1, sizeof(Cell));
  Buffer* b = memory::buffer_of(take_scratch);
  b->flags = (b->flags & ~memory::flag_unit_mask) | unit;
  b->offset = 0;
  b->tail = 0;
  return take_scratch;
}

// Flags of a buffer made from `from`: the same unit and kind bits, never the owned mark.
void copy_flags(const Buffer* from, Buffer* to) {
  // These bits stay as the new buffer's own allocation set them; the remaining bits come from the
  // source.
  uint32_t keep_own = memory::flag_big | memory::flag_fixed | memory::flag_mark;
  to->flags = (from->flags & ~(keep_own | memory::flag_owned)) | (to->flags & keep_own);
}

// Closes the gap of `count` units at `start` (or cuts the tail there when the run reaches it).
void close_gap(Buffer* b, int64_t start, int64_t count) {
  int64_t whole = whole_length(b);
  uint32_t shift = unit_shift(b);
  // With 10 units, removing 3 at position 8 just sets the tail to 8, so a run reaching past the
  // end does no harm to the bounds. Removing 3 at position 2 slides the 5 units from position 5
  // down to 2.
  if (start + count >= whole) {
    b->tail = b->offset + static_cast<uint32_t>(start << shift);
    return;
  }
  uint8_t* at = unit_at(b, start);
  std::memmove(at, at + (count << shift), static_cast<size_t>((whole - start - count) << shift));
  b->tail -= static_cast<uint32_t>(count << shift);
}

// The index side of removing `count` cells at `start`, `behind` cells having followed them.
void index_removed_run(const Cell& h, int64_t start, int64_t count, int64_t behind) {
  if (!hash::indexed(h) || count <= 0) return;
  // With no cells behind the run, its entries are simply dropped. Otherwise the positions of the
  // later cells have to move down by count, and a shift that answers false is followed by a full
  // rebuild.
  if (behind <= 0) {
    hash::clear_range(h, static_cast<uint32_t>(start), static_cast<uint32_t>(count));
    return;
  }
  if (!hash::shift(h, static_cast<int32_t>(-count), static_cast<uint32_t>(start + count), static_cast<uint32_t>(behind)))
    hash::rebuild(h);
}

bool is_target_type(uint32_t t) {
  return seams::any_block(t) || seams::any_string(t) || t == TYPE_BINARY || t == TYPE_VECTOR || t == TYPE_IMAGE;
}

}  // namespace

// --- Support operations -----------------------------------------------------------------------------

bool at_tail_q(const Cell& s) {
  Buffer* b = buffer(s);
  // The comparison is done in bytes, and a head beyond the tail counts as being at the tail too.
  return b->offset + static_cast<int64_t>(head_of(s)) * unit_of(b) >= static_cast<int64_t>(b->tail);
}

bool advance_head(Cell& s, int32_t n) {
  Buffer* b = buffer(s);
  int64_t moved = static_cast<int64_t>(head_of(s)) + n;
  int64_t at = b->offset + moved * unit_of(b);
  // The head may land exactly on the tail, but a step beyond it leaves the head where it was. The
  // answer is true in both cases, so it does not tell them apart.
  if (at <= static_cast<int64_t>(b->tail)) set_head(s, moved);
  return at >= static_cast<int64_t>(b->tail);
}

int32_t at_index_argument(int32_t base) {
  Cell* args = stack::arguments();
  if (type_of(args[1]) != TYPE_INTEGER) fire(err::script_invalid_arg, {args[1]});
  int64_t n = integer::value(args[1]);
  // Index 0 and 1 name the same place for at, because the base is dropped for n <= 0. With the
  // head at 2, at 1 and at 0 both give 2, and at -1 gives 1. With base 0, skip 1 gives 3.
  if (base == 1 && n <= 0) base = 0;
  int64_t index = head_of(args[0]) + n - base;
  int64_t whole = whole_length(buffer(args[0]));
  // An index outside the series is not an error; it ends at the start or at the tail.
  return static_cast<int32_t>(std::clamp<int64_t>(index, 0, whole));
}

int32_t remaining_length(Cell& s, bool from_start) {
  int64_t whole = whole_length(buffer(s));
  int64_t head = head_of(s);
  if (head > whole) {
    // Asking for the length also changes the caller's cell here: a head past the tail is pulled
    // back to it.
    set_head(s, whole);
    return 0;
  }
  if (from_start || head < 0) return static_cast<int32_t>(whole);
  return static_cast<int32_t>(whole - head);
}

int64_t part_count(const Cell& s, const Cell& part) {
  if (type_of(part) == TYPE_INTEGER) return integer::value(part);
  // A series given as the part counts from head to head, so the result can be negative: a series
  // at 5 with a part at 2 gives -3. Callers decide what a negative count means.
  if (same_series(s, part)) return static_cast<int64_t>(head_of(part)) - head_of(s);
  bad_part(part);
}

// --- Navigation ---------------------------------------------------------------------------------------

Cell* head_q() {
  // The series argument's own stack slot is overwritten with the answer, which is how the
  // navigation functions that read their arguments from the stack return a result.
  Cell* s = stack::arguments();
  *s = cell::logic(head_of(*s) == 0);
  return s;
}

Cell* tail_q() {
  Cell* s = stack::arguments();
  *s = cell::logic(at_tail_q(*s));
  return s;
}

Cell* index_q() {
  Cell* s = stack::arguments();
  *s = cell::integer(head_of(*s) + 1);
  return s;
}

int32_t length_q(Cell* series) { return remaining_length(*series, false); }

Cell* at() {
  Cell* s = stack::arguments();
  // Base 1 makes at count from 1, where skip passes 0 to use the number as a plain offset.
  set_head(*s, at_index_argument(1));
  return s;
}

Cell* skip() {
  Cell* s = stack::arguments();
  set_head(*s, at_index_argument(0));
  return s;
}

Cell* back() {
  Cell* s = stack::arguments();
  if (head_of(*s) >= 1) set_head(*s, head_of(*s) - 1);
  return s;
}

Cell* next() {
  Cell* s = stack::arguments();
  advance_head(*s, 1);
  return s;
}

Cell* head() {
  Cell* s = stack::arguments();
  series::set_head_index(*s, 0);
  return s;
}

Cell* tail() {
  Cell* s = stack::arguments();
  set_head(*s, whole_length(buffer(*s)));
  return s;
}

// --- pick and poke ------------------------------------------------------------------------------------

namespace {

// The absolute position that index `index` names from the head (1 is the head, -1 the unit before it).
int64_t position_of(const Cell& s, int32_t index) {
  // With the head at 2, index 1 gives position 2 and index -1 gives 1. Index 0 would give the head
  // as well, so callers refuse it themselves. The sum is made in 64 bits so that a large index
  // cannot overflow.
  return index > 0 ? static_cast<int64_t>(head_of(s)) + index - 1 : static_cast<int64_t>(head_of(s)) + index;
}

// Raises out-of-range for `index`. Out of line and cold, as the poke of any series but a plain block is.
[[noreturn, gnu::noinline, gnu::cold]] void out_of_range(int32_t index) {
  fire(err::script_out_of_range, {cell::integer(index)});
}

// poke's road for a series other than a block that no object owns: the value checked and the change reported.
[[gnu::noinline]] Cell* poke_reported(Cell* series, int32_t index, Cell* value) {
  int64_t pos = position_of(*series, index);
  if (index == 0 || pos < 0 || pos >= whole_length(buffer(*series))) out_of_range(index);
  // The value is checked before the first report, so a refused value never reaches the owner.
  check_element(*series, *value);
  seams::report(series, Report::poke, value, static_cast<int32_t>(pos), 1);
  // The handler may have shortened the series, so the position is tested again. If it is gone, the
  // write is dropped, but the closing report is still sent.
  if (pos < whole_length(buffer(*series))) write_element(series, pos, *value);
  seams::report(series, Report::poked, value, static_cast<int32_t>(pos), 1);
  return value;
}

}  // namespace

Cell* pick(Cell* series, int32_t index, Cell*) {
  int64_t pos = position_of(*series, index);
  // Where poke raises out-of-range, pick answers none.
  if (index == 0 || pos < 0 || pos >= whole_length(buffer(*series))) return seams::none_cell();
  return read_element(*series, pos);
}

Cell* poke(Cell* series, int32_t index, Cell* value, Cell*) {
  Buffer* b = buffer(*series);
  // A block that no object owns takes any value, and no index or owner hears of the change.
  if (type_of(*series) != TYPE_BLOCK || (b->flags & memory::flag_owned)) return poke_reported(series, index, value);
  int64_t pos = position_of(*series, index);
  if (index == 0 || pos < 0 || pos >= whole_length(b)) out_of_range(index);
  copy_cell(value, reinterpret_cast<Cell*>(unit_at(b, pos)));
  return value;
}

// --- clear, remove, reverse ---------------------------------------------------------------------------

Cell* clear(Cell* series) {
  int64_t head = clipped_head(*series);
  int64_t n = whole_length(buffer(*series)) - head;
  // With nothing behind the head, the owner hears nothing.
  if (n <= 0) return series;
  seams::report(series, Report::clear, nullptr, static_cast<int32_t>(head), static_cast<int32_t>(n));
  head = clipped_head(*series);
  n = whole_length(buffer(*series)) - head;
  // Index entries are dropped before the tail is cut, while their cells still belong to the
  // series.
  if (n > 0 && hash::indexed(*series)) hash::clear_range(*series, static_cast<uint32_t>(head), static_cast<uint32_t>(n));
  Buffer* b = buffer(*series);
  // Only the tail moves: units before the head stay, and the buffer keeps its size.
  b->tail = b->offset + static_cast<uint32_t>(head << unit_shift(b));
  seams::report(series, Report::cleared, nullptr, static_cast<int32_t>(head), 0);
  return series;
}

Cell* remove(Cell* series, Cell* part, Cell* key) {
  // Without a part, one unit is removed. A zero or negative count leaves the series untouched,
  // even when a key is given.
  int64_t count = part ? part_count(*series, *part) : 1;
  if (count <= 0) return series;
  Cell* result = series;
  int64_t start = head_of(*series);
  if (key) {
    Cell* saved_top = stack::top;
    // The result is copied by value because the stack top is put back right after the search. The
    // search respects case.
    Cell found = *seams::find_direct(series, key, {.case_ = true});
    stack::top = saved_top;
    if (type_of(found) == TYPE_NONE) {
      *series = found;
      return series;
    }
    start = head_of(found);
    // The key goes together with what follows it: with no part, 2 units are removed, the key and
    // the one after it.
    count += 1;
    *series = found;
  }
  if (start < 0 || start >= whole_length(buffer(*series))) return result;
  seams::report(series, Report::remove, nullptr, static_cast<int32_t>(start), static_cast<int32_t>(count));
  int64_t whole = whole_length(buffer(*series));
  if (start < whole) {
    // The count is cut to what is left only here, so the report above carries it uncut. Asking for
    // 9 units with 4 left removes 4.
    count = std::min(count, whole - start);
    close_gap(buffer(*series), start, count);
    index_removed_run(*series, start, count, whole - start - count);
  }
  seams::report(series, Report::removed, nullptr, static_cast<int32_t>(start), 0);
  return result;
}

Cell* reverse(Cell* series, Cell* part, Cell* skip) {
  int64_t head = head_of(*series);
  int64_t whole = whole_length(buffer(*series));
  if (whole == 0 || head >= whole) return series;
  // A negative head is taken as the start of the buffer.
  if (head < 0) head = 0;
  int64_t count = part ? part_count(*series, *part) : whole - head;
  if (count <= 0) return series;
  count = std::min(count, whole - head);
  int64_t size = 1;
  if (skip) {
    Cell skip_ref = seams::refinement(seams::Refinement::skip);
    if (type_of(*skip) != TYPE_INTEGER) fire(err::script_invalid_refine_arg, {skip_ref, *skip});
    size = integer::value(*skip);
    // A group as large as the whole range has no partner to swap with, so this returns before the
    // remaining size checks.
    if (size == count) return series;
    if (size <= 0) fire(err::script_out_of_range, {*skip});
    // The range must consist of whole groups: 6 units with a size of 2 are accepted, 5 units are
    // refused.
    if (size > count || count % size != 0) fire(err::script_invalid_refine_arg, {skip_ref, *skip});
  }
  seams::report(series, Report::reverse, nullptr, static_cast<int32_t>(head), static_cast<int32_t>(count));
  whole = whole_length(buffer(*series));
  // The handler may have shortened the series, so the count is cut again and rounded down to whole
  // groups: 5 units left with a size of 2 give 4.
  count = std::min(count, whole - head) / size * size;
  bool indexed = hash::indexed(*series);
  // Groups trade places from both ends inward and keep their inner order: a b c d e f with a size
  // of 2 becomes e f c d a b. A middle group stays where it is, as the loop ends when front meets
  // back.
  for (int64_t front = head, back = head + count - size; front < back; front += size, back -= size) {
    Buffer* b = buffer(*series);
    swap_units(unit_at(b, front), unit_at(b, back), static_cast<size_t>(size << unit_shift(b)));
    if (!indexed) continue;
    for (int64_t k = 0; k < size; ++k) {
      // All entries of both groups are taken out before any is put back, so no position is entered
      // twice.
      hash::remove_key(*series, static_cast<uint32_t>(front + k));
      hash::remove_key(*series, static_cast<uint32_t>(back + k));
    }
    // When put answers true, the index has been rebuilt with the cells already in their new
    // places, so the rest of this pair needs no adding.
    bool rebuilt = false;
    for (int64_t k = 0; k < size && !rebuilt; ++k) rebuilt = hash::put(*series, static_cast<uint32_t>(front + k));
    for (int64_t k = 0; k < size && !rebuilt; ++k) rebuilt = hash::put(*series, static_cast<uint32_t>(back + k));
  }
  seams::report(series, Report::reversed, nullptr, static_cast<int32_t>(head), static_cast<int32_t>(count));
  return series;
}

// --- move ---------------------------------------------------------------------------------------------

namespace {

// Moves `count` units from `from` to the target position inside one series; answers where the run's
// first unit landed, or -1 when nothing moved.
int64_t move_within(Cell* target, int64_t from, int64_t count, int64_t dest) {
  Buffer* b = buffer(*target);
  int64_t whole = whole_length(b);
  if (from + count > whole) count = whole - from;
  // A destination inside the run itself leaves nothing to do.
  if (count <= 0 || (dest >= from && dest < from + count)) return -1;
  uint32_t shift = unit_shift(b);
  // The run is saved first, because the slide below writes over the place it came from.
  std::vector<uint8_t> run(unit_at(b, from), unit_at(b, from + count));
  int64_t landed;
  if (dest > from) {
    // Moving 2 units from 0 to position 3 in a b c d e gives an end of 4: c d slide to the front
    // and the run lands at 2, making c d a b e. With the destination at the tail, the end is 5 and
    // the result is c d e a b.
    int64_t end = dest == whole ? whole : dest + 1;  // the run lands just after the unit at dest
    std::memmove(unit_at(b, from), unit_at(b, from + count), static_cast<size_t>((end - from - count) << shift));
    landed = end - count;
    if (hash::indexed(*target))
      hash::move_run(*target, static_cast<uint32_t>(end - 1), static_cast<uint32_t>(from), static_cast<uint32_t>(count));
  } else {
    // Moving backward, the run takes the destination's place and the units between shift up: d
    // moved from 3 to 1 in a b c d e gives a d b c e.
    std::memmove(unit_at(b, dest + count), unit_at(b, dest), static_cast<size_t>((from - dest) << shift));
    landed = dest;
    if (hash::indexed(*target))
      hash::move_run(*target, static_cast<uint32_t>(dest), static_cast<uint32_t>(from), static_cast<uint32_t>(count));
  }
  std::memcpy(unit_at(buffer(*target), landed), run.data(), run.size());
  return landed;
}

// Opens a gap of `count` units at `at` in the series, growing the buffer to twice the size needed.
Buffer* open_gap(Cell* s, int64_t at, int64_t count) {
  Buffer* b = buffer(*s);
  uint32_t shift = unit_shift(b);
  uint64_t needed = b->tail + (static_cast<uint64_t>(count) << shift);
  if (needed > b->size) {
    if (needed * 2 > 0xFFFFFFF0u) fire(err::internal_no_memory);
    // The expanded buffer takes the place of the old one, so callers must use the returned pointer
    // and fetch any others again.
    b = memory::expand_series_copy(b, needed * 2);
  }
  int64_t whole = whole_length(b);
  uint8_t* p = unit_at(b, at);
  // Source and destination may overlap, hence memmove. The gap still holds old bytes until the
  // caller fills it.
  std::memmove(p + (count << shift), p, static_cast<size_t>((whole - at) << shift));
  b->tail += static_cast<uint32_t>(count << shift);
  return b;
}

// Moves units between text series of different widths, one character at a time.
void move_characters(Cell* origin, int64_t from, int64_t count, Cell* target, int64_t at) {
  Buffer* ob = buffer(*origin);
  // The characters are read out before any buffer is changed, since widening or growing the target
  // may move things.
  std::vector<uint32_t> chars;
  for (int64_t i = 0; i < count; ++i) chars.push_back(read_unit(unit_at(ob, from + i), unit_of(ob)));
  uint32_t widest = 1;
  // The characters decide the width, not the origin's unit: plain ASCII from a 2-byte origin
  // leaves a 1-byte target as it is.
  for (uint32_t cp : chars) widest = std::max(widest, text_unit_for(cp));
  Buffer* tb = buffer(*target);
  if (unit_of(tb) < widest) (void)string::widen(tb, widest);
  tb = open_gap(target, at, count);
  for (int64_t i = 0; i < count; ++i) write_unit(unit_at(tb, at + i), unit_of(tb), chars[static_cast<size_t>(i)]);
  // The origin's buffer is fetched anew, as the earlier pointer may be out of date after the
  // target grew.
  close_gap(buffer(*origin), from, count);
}

}  // namespace

Cell* move(Cell* origin, Cell* target, Cell* part) {
  uint32_t ot = type_of(*origin), tt = type_of(*target);
  if (!is_target_type(tt))
    fire(err::script_expect_arg, {seams::word("move"), datatype::make_value(tt), seams::word("target")});
  if (at_tail_q(*origin)) return target;
  int64_t from = clipped_head(*origin);
  int64_t available = whole_length(buffer(*origin)) - from;
  int64_t count = 1;
  if (part) {
    if (type_of(*part) != TYPE_INTEGER) bad_part(*part);
    // A part larger than what is left is cut to it, while zero or a negative number moves nothing.
    count = std::min<int64_t>(integer::value(*part), available);
  }
  if (count <= 0) return target;

  // Two cells with the same node share one buffer, so the run is shifted in place instead of being
  // inserted and then removed.
  if (series::node(*origin) == series::node(*target)) {
    int64_t whole = whole_length(buffer(*target));
    int64_t dest = clipped_head(*target);
    if (dest == from) return target;
    if (dest > from && dest < whole && whole - dest < count) return origin;
    if (dest > from && dest < from + count) return target;  // the run would land on itself
    seams::report(target, Report::move, origin, static_cast<int32_t>(from), static_cast<int32_t>(count));
    // The target's head is read again, because the handler may have changed the series since the
    // checks above.
    int64_t landed = move_within(target, from, count, clipped_head(*target));
    if (landed >= 0) seams::report(target, Report::moved, nullptr, static_cast<int32_t>(landed), static_cast<int32_t>(count));
    return target;
  }

  bool origin_cells = kind_of(ot) == Kind::cells, target_cells = kind_of(tt) == Kind::cells;
  // Whole cells and raw units cannot be mixed, so a block and a string refuse to exchange
  // contents.
  if (origin_cells != target_cells) fire(err::script_move_bad, {datatype::make_value(ot), datatype::make_value(tt)});
  uint32_t ou = unit_of(buffer(*origin)), tu = unit_of(buffer(*target));
  // Differing unit sizes are accepted only between two strings, whose characters are then
  // rewritten one by one. With equal sizes the bytes are copied as they stand.
  bool by_character = ou != tu;
  if (by_character && (ot == TYPE_BINARY || ot == TYPE_VECTOR || tt == TYPE_BINARY || tt == TYPE_VECTOR ||
                       !seams::any_string(ot) || !seams::any_string(tt)))
    fire(err::script_move_bad, {datatype::make_value(ot), datatype::make_value(tt)});

  // Both series change, so both owners hear of it.
  seams::report(target, Report::move, origin, static_cast<int32_t>(from), static_cast<int32_t>(count));
  seams::report(origin, Report::move, origin, static_cast<int32_t>(from), static_cast<int32_t>(count));
  // Both handlers have run by now, so the start, the count and the insertion point are all worked
  // out again.
  from = clipped_head(*origin);
  count = std::min(count, whole_length(buffer(*origin)) - from);
  int64_t at = clipped_head(*target);
  if (count > 0) {
    if (by_character) {
      move_characters(origin, from, count, target, at);
    } else {
      Buffer* tb = open_gap(target, at, count);
      Buffer* ob = buffer(*origin);  // the growth may have moved it
      std::memcpy(unit_at(tb, at), unit_at(ob, from), static_cast<size_t>(count) * ou);
      close_gap(ob, from, count);
    }
    // The gap is already closed, so the cells behind the run are counted from the shortened
    // length.
    index_removed_run(*origin, from, count, whole_length(buffer(*origin)) - from);
    if (hash::indexed(*target)) {
      // Entries of the cells behind the gap are shifted up first, and only then are the new cells
      // added. A rebuild covers the new cells too, so the loop below is skipped after one.
      int64_t behind = whole_length(buffer(*target)) - at - count;
      bool rebuilt = false;
      if (behind > 0 && !hash::shift(*target, static_cast<int32_t>(count), static_cast<uint32_t>(at),
                                     static_cast<uint32_t>(behind))) {
        hash::rebuild(*target);
        rebuilt = true;
      }
      for (int64_t i = 0; i < count && !rebuilt; ++i) rebuilt = hash::put(*target, static_cast<uint32_t>(at + i));
    }
    seams::report(target, Report::moved, nullptr, static_cast<int32_t>(at), static_cast<int32_t>(count));
    seams::report(origin, Report::moved, nullptr, static_cast<int32_t>(from), static_cast<int32_t>(count));
  }
  return target;
}

// --- take ---------------------------------------------------------------------------------------------

Cell* take(Cell* series, Cell* part, bool, bool last) {
  // This call also pulls a head past the tail back into range. An empty rest turns the argument
  // into none without any report.
  if (remaining_length(*series, false) <= 0) {
    *series = cell::none();
    return series;
  }
  int64_t head = clipped_head(*series);
  int64_t remaining = whole_length(buffer(*series)) - head;
  int64_t count = 1;
  bool before_head = false;
  if (part) {
    if (type_of(*part) == TYPE_INTEGER) {
      count = integer::value(*part);
    } else if (same_series(*series, *part)) {
      int64_t distance = static_cast<int64_t>(head_of(*part)) - head;
      // In 10 units with the head at 2 and the part at 5, the distance is 3, so a plain take
      // removes positions 2 to 4. With last the count is 8 - 3 = 5, which removes positions 5 to
      // 9.
      count = distance < 0 ? 0 : last ? remaining - distance : distance;
    } else {
      bad_part(*part);
    }
  }
  // The owner is told the count as asked for, before it is fitted to the series.
  int64_t requested = count;
  if (count < 0) {
    // A negative count takes the units in front of the head: with the head at 5, -2 removes
    // positions 3 and 4. Together with last it counts as 1.
    if (last) {
      count = 1;
    } else {
      before_head = true;
      count = std::min(-count, head);
    }
  }
  if (!before_head) count = std::min(count, remaining);

  seams::report(series, Report::take, nullptr, static_cast<int32_t>(head), static_cast<int32_t>(requested));
  head = clipped_head(*series);
  int64_t whole = whole_length(buffer(*series));
  // The count is fitted again to the side it is taken from, since the handler may have removed
  // units.
  count = std::min(count, before_head ? head : whole - head);
  if (count < 0) count = 0;
  int64_t start = before_head ? head - count : last ? whole - count : head;

  uint32_t unit = unit_of(buffer(*series));
  // The result's buffer is allocated before either buffer pointer is fetched, as allocation may
  // move them. At least one unit is reserved, even for an empty result.
  Node node = part ? memory::alloc_series(static_cast<uint32_t>(std::max<int64_t>(count, 1)), unit) : scratch_for(unit);
  Buffer* from = buffer(*series);
  Buffer* to = memory::buffer_of(node);
  if (part) copy_flags(from, to);
  std::memcpy(to->data(), unit_at(from, start), static_cast<size_t>(count) * unit);
  to->tail = static_cast<uint32_t>(count) * unit;
  uint32_t extra = type_of(*series) == TYPE_VECTOR ? vector::item_type(*series) : 0;
  // A vector's result needs the item type passed along, because the unit size alone does not tell
  // it.
  Cell* result = stack::push(series::make_value(type_of(*series), node, 0, extra));

  if (count > 0) {
    close_gap(from, start, count);
    // The length from before the removal is used, so the removed units have to be subtracted to
    // get the cells behind.
    index_removed_run(*series, start, count, whole - start - count);
  }
  // Only a result made with /part gets an index of its own; the single unit in the shared scratch
  // buffer does not.
  if (part && type_of(*series) == TYPE_HASH) hash::index_new(result, static_cast<uint32_t>(count));
  seams::report(series, Report::taken, nullptr, static_cast<int32_t>(head), 0);
  return result;
}

// --- copy ---------------------------------------------------------------------------------------------

Cell* copy(Cell* series, Cell* result, const CopyRefinements& how) {
  Buffer* b = buffer(*series);
  int64_t whole = whole_length(b);
  int64_t head = clipped_head(*series);
  int64_t start = head, count = whole - head;
  if (how.part) {
    if (type_of(*how.part) == TYPE_PAIR) {
      // A pair names a first position and an end that is not included, both counted from the head.
      // With the head at 0, 2x4 gives 1 and 3 and copies the 2 units at positions 1 and 2.
      auto at = [head](int32_t v) { return v > 0 ? head + v - 1 : head + v; };
      int64_t first = at(pair::x(*how.part)), end = at(pair::y(*how.part));
      start = first;
      count = end < first ? 0 : end - first;
    } else {
      int64_t n = part_count(*series, *how.part);
      if (n < 0) {
        // A negative count copies the units before the head: a head of 5 with -3 starts at 2 and
        // copies 3 units, and the start never goes below 0.
        start = std::max<int64_t>(head + n, 0);
        count = head - start;
      } else {
        count = n;
      }
    }
  }
  start = std::clamp<int64_t>(start, 0, whole);
  // Asking for more than there is copies only what is there.
  count = std::clamp<int64_t>(count, 0, whole - start);

  // The source is kept in a local because result may be the same cell. A separate result is marked
  // unset first, so it holds no old value during the allocation.
  Cell source = *series;
  if (result != series) result->header = TYPE_UNSET;
  uint32_t unit = unit_of(b);
  Node node = memory::alloc_series(static_cast<uint32_t>(std::max<int64_t>(count, 1)), unit);
  // The source buffer is looked up again, as the allocation above may have moved it.
  Buffer* from = buffer(source);
  Buffer* to = memory::buffer_of(node);
  copy_flags(from, to);
  std::memcpy(to->data(), unit_at(from, start), static_cast<size_t>(count) * unit);
  to->tail = static_cast<uint32_t>(count) * unit;
  *result = series::make_value(source.header & (header_type_mask | header_new_line), node, 0,
                               type_of(source) == TYPE_VECTOR ? vector::item_type(source) : 0);
  return result;
}

// --- random -------------------------------------------------------------------------------------------

Cell* random(Cell* series, bool seed, bool secure, bool only) {
  if (seed) {
    Buffer* b = buffer(*series);
    int64_t head = clipped_head(*series);
    const uint8_t* first = unit_at(b, head);
    // The seed is a hash of the raw bytes from the head to the tail, so it depends on the unit
    // width as well as on the contents.
    random::seed(static_cast<int32_t>(seams::murmur3(first, static_cast<size_t>(b->tail_ptr() - first))));
    *series = cell::unset();
    return series;
  }
  int64_t head = head_of(*series);
  int64_t n = whole_length(buffer(*series)) - head;
  seams::report(series, Report::random, nullptr, static_cast<int32_t>(head), static_cast<int32_t>(n));
  if (only) {
    n = whole_length(buffer(*series)) - head;
    if (n <= 0 || head < 0) return seams::none_cell();
    int64_t i = random::int_(secure, static_cast<int32_t>(n));
    // The draw counts from 1, hence the subtraction.
    return read_element(*series, head + i - 1);
  }
  // The handler may have changed the series, so the range is worked out again before the shuffle.
  head = clipped_head(*series);
  n = whole_length(buffer(*series)) - head;
  for (int64_t pos = head; n > 0; ++pos, --n) {
    // Each position trades with a random one from itself to the tail, and the range shrinks by one
    // each time. With 4 units from 0, the first partner lies in 0 to 3 and the second in 1 to 3.
    int64_t other = pos + random::int_(secure, static_cast<int32_t>(n)) - 1;
    Buffer* b = buffer(*series);
    if (other != pos) swap_units(unit_at(b, pos), unit_at(b, other), unit_of(b));
  }
  seams::report(series, Report::randomized, nullptr, static_cast<int32_t>(head), 0);
  return series;
}

// --- reflect and modify -------------------------------------------------------------------------------

Cell* reflect(Cell* series, Symbol field_symbol) {
  // The owner is the one field a series can reflect; other fields raise not-done.
  if (!seams::is_owned_symbol(field_symbol)) fire(err::internal_not_done);
  *series = seams::owner_of(*series);
  return series;
}

Cell* modify(Cell* target, Cell* field, Cell* value, bool) {
  // Other fields change nothing, and the value is still answered.
  if (!seams::is_owned_word(*field)) return value;
  if (type_of(*value) == TYPE_NONE) {
    seams::unbind(target);
  } else if (type_of(*value) == TYPE_BLOCK) {
    Buffer* b = buffer(*value);
    int64_t head = clipped_head(*value);
    // An owner is set by a block starting with an object and a word. Blocks of another shape, like
    // values of other types, are passed over without an error.
    if (whole_length(b) - head >= 2) {
      Cell* cells = reinterpret_cast<Cell*>(unit_at(b, head));
      Cell owner = cells[0], word = cells[1];
      if (type_of(owner) == TYPE_OBJECT && seams::any_word(type_of(word))) {
        Cell* saved = stack::top;
        // Both cells are rooted on the stack for the call, since binding may allocate, and the top
        // is restored afterwards.
        Cell* o = stack::push(owner);
        Cell* w = stack::push(word);
        seams::bind_object(target, o, w);
        stack::top = saved;
      }
    }
  }
  return value;
}

// --- Registration -------------------------------------------------------------------------------------

void init() {
  // The row starts out zeroed, so actions not assigned below stay null for series!.
  ActionRow row{};
  row.random = random;
  row.reflect = reflect;
  row.at = at;
  row.back = back;
  row.clear = clear;
  row.copy = copy;
  row.head = head;
  row.head_q = head_q;
  row.index_q = index_q;
  row.length_q = length_q;
  row.move = move;
  row.next = next;
  row.pick = pick;
  row.poke = poke;
  row.remove = remove;
  row.reverse = reverse;
  row.skip = skip;
  row.tail = tail;
  row.tail_q = tail_q;
  row.take = take;
  row.modify = modify;
  datatype::register_type(TYPE_SERIES, 0, "series!", row);
}

}  // namespace kiv::series
