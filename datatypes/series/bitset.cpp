/*
 * Stores sets of bit numbers as byte arrays and turns specs into bit changes or membership tests.
 * process_spec dispatches on the spec's type and process_block calls it back for nested items, so
 * one walk serves measuring, setting, testing and clearing. Building a set from a spec walks it
 * twice: a measure pass sizes the array, then a set or clear pass writes into it. Spec changes end
 * in write_bits, which checks no bounds, so its callers grow the array or clip the range first.
 * The complement flag and the fill bytes past the array must agree, since answers for values
 * beyond it rest on them.
 */
#include "core/cell_access.h"
#include "core/cells.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/series/bitset.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/collector.h"
#include "core/compiled.h"
#include "core/cycles.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/logic.h"
#include "core/ownership.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/word.h"
#include "core/words.h"
#include "datatypes/scalar/float.h"
#include "datatypes/series/string.h"

namespace kiv::bitset {

using memory::Buffer;

namespace {

// The array is counted in whole bytes, and its length in bits must still be an integer!: the highest bit
// that can be stored is the last one of the byte that ends before 2^31 bits.
constexpr uint32_t highest_bit = 0x7FFFFFF7;

Cell datatype_value(uint32_t type) { return datatype::make_value(type); }
Cell bitset_datatype() { return datatype_value(TYPE_BITSET); }

// The type is tested first, so the symbol is read from a plain word! cell only; other word types
// do not match.
bool word_named(const Cell& c, Symbol symbol) {
  return type_of(c) == TYPE_WORD && cells::same_symbol(word::symbol(c), symbol);
}

// --- bits in place ------------------------------------------------------------------------------------

constexpr uint8_t mask_of(uint32_t bit) { return static_cast<uint8_t>(0x80u >> (bit & 7)); }
// The bits of one byte from position `from` (0 = most significant) up to `to`, inclusive.
constexpr uint8_t span_mask(uint32_t from, uint32_t to) {
  // Needs from <= to <= 7, or the second shift count wraps. For from 2 and to 5 the halves are
  // 0x3F and 0xFC, which leave 0x3C.
  return static_cast<uint8_t>((0xFFu >> from) & (0xFFu << (7 - to)));
}

// Needs low <= high and an array that already holds the byte of `high`. Bits 5 to 18 touch bytes 0
// to 2: byte 0 under 0x07, byte 1 whole, byte 2 under 0xE0.
void write_bits(uint8_t* bytes, uint32_t low, uint32_t high, bool on) {
  uint32_t first = low >> 3, last = high >> 3;
  auto apply = [&](uint32_t at, uint8_t mask) {
    bytes[at] = on ? static_cast<uint8_t>(bytes[at] | mask) : static_cast<uint8_t>(bytes[at] & ~mask);
  };
  // A range inside one byte needs a single mask; the two edge masks below would reach past both of
  // its ends.
  if (first == last) {
    apply(first, span_mask(low & 7, high & 7));
    return;
  }
  apply(first, span_mask(low & 7, 7));
  if (last > first + 1) std::memset(bytes + first + 1, on ? 0xFF : 0, last - first - 1);
  apply(last, span_mask(0, high & 7));
}

// Splits the range as write_bits does, with the same demands on low, high and the array. The two
// edge bytes are tested before the whole bytes between them, so a gap at an edge ends the test
// early.
bool all_bits_on(const uint8_t* bytes, uint32_t low, uint32_t high) {
  uint32_t first = low >> 3, last = high >> 3;
  auto full = [&](uint32_t at, uint8_t mask) { return (bytes[at] & mask) == mask; };
  if (first == last) return full(first, span_mask(low & 7, high & 7));
  if (!full(first, span_mask(low & 7, 7)) || !full(last, span_mask(0, high & 7))) return false;
  for (uint32_t at = first + 1; at < last; ++at)
    if (bytes[at] != 0xFF) return false;
  return true;
}

// Widened before the multiplication, because 2^29 bytes or more would overflow a 32-bit count of
// bits.
uint64_t bit_count(const Cell& bitset) { return static_cast<uint64_t>(byte_count(bitset)) * 8; }

// --- change reports -----------------------------------------------------------------------------------

void report(Cell* bitset, ownership::Report action, const Cell* value) {
  // Bitsets whose buffer is not marked as owned skip the check. Callers report in pairs, once
  // before the change and once after it.
  if (!(buffer(*bitset)->flags & memory::flag_owned)) return;
  ownership::check(*bitset, action, value, 0, 1);
}

// --- values named by specs ------------------------------------------------------------------------------

// A char!, integer! or float! spec item as a bit number; false when no bit can hold it (negative, beyond
// 32 bits or NaN).
bool bit_of(const Cell& item, int64_t& value) {
  // `value` is written even when the answer is false, and process_range compares and clips these
  // values, so it must be meaningful for integers out of range too.
  if (type_of(item) != TYPE_FLOAT) {
    value = type_of(item) == TYPE_CHAR ? static_cast<int64_t>(character::code_point(item)) : integer::value(item);
  } else {
    double d = float_::get(&item);
    // The limits are tested before the cast, as converting NaN or a number outside the target's
    // range is undefined. -0.5 passes and truncates to bit 0, while -1.0 is refused.
    if (std::isnan(d) || d >= 2147483648.0 || d <= -1.0) {
      value = -1;
      return false;
    }
    value = static_cast<int64_t>(std::trunc(d));
  }
  // The highest bit lies in byte 0x0FFFFFFE, so the longest array has 0x7FFFFFF8 bits, which still
  // fits an int32_t.
  return value >= 0 && value <= highest_bit;
}

// make and to name the target datatype along with the spec; the other actions report the spec
// alone as an invalid argument.
[[noreturn]] void raise_spec_type(const Cell& spec, int32_t context) {
  if (context == context_make) fire(err::script_bad_make_arg, {bitset_datatype(), spec});
  if (context == context_to) fire(err::script_bad_to_arg, {bitset_datatype(), spec});
  fire(err::script_invalid_arg, {spec});
}

// One value: measure answers it, set and clear change its bit and answer it, test answers 0 or 1.
int64_t process_value(const Cell& item, Cell* bitset, int32_t op) {
  // During a measure `bitset` may be null (make_from_spec passes null), so it is read only for the
  // other operations.
  int64_t v;
  bool valid = bit_of(item, v);
  if (op == op_test) {
    // A value that no array can hold counts as lying beyond the array, so the flag alone decides.
    if (!valid) return complemented_q(*bitset) ? 1 : 0;
    return member_q(*bitset, v) ? 1 : 0;
  }
  // The measure pass raises this as well, so a bad value in a spec stops make before the result is
  // allocated.
  if (!valid) fire(err::script_out_of_range, {item});
  if (op != op_measure) apply_bit(bitset, static_cast<uint32_t>(v), static_cast<uint32_t>(v), op);
  return v;
}

// A range item: `first` - `second` in the block at `index` (the first value's position).
int64_t process_range(const Cell& first, const Cell& second, Cell* bitset, int32_t op) {
  if (type_of(second) != type_of(first)) fire(err::script_invalid_arg, {second});
  int64_t low, high;
  bool low_ok = bit_of(first, low), high_ok = bit_of(second, high);
  // Tested before the limits of either end, so a reversed range such as 9 - 3 raises this error
  // for a membership test too.
  if (low > high) fire(err::script_past_end);
  if (op == op_test) {
    if (!low_ok || !high_ok) {
      // Values that no array byte holds are members exactly when the flag is set.
      if (!complemented_q(*bitset)) return 0;
      if (!high_ok && high < 0) return 1;
      // Negative values are members of a flagged set already, so only the rest needs testing: -5 -
      // 20 is tested as 0 to 20.
      low = std::max<int64_t>(low, 0);
      high = std::min<int64_t>(high, highest_bit);
    }
    return apply_bit(bitset, static_cast<uint32_t>(low), static_cast<uint32_t>(high), op) ? 1 : 0;
  }
  if (!low_ok) fire(err::script_out_of_range, {first});
  if (!high_ok) fire(err::script_out_of_range, {second});
  if (op != op_measure) apply_bit(bitset, static_cast<uint32_t>(low), static_cast<uint32_t>(high), op);
  return high;
}


// The items of a block spec in turn; ranges are `value - value` of char! or of integer!.
int64_t process_block(Cell* spec, Cell* bitset, int32_t op, int32_t context) {
  // A block nested in itself ends with internal too-deep instead of exhausting the machine stack.
  cycles::Scope nesting(series::node(*spec));
  uint32_t count = cells::tail_of(*spec);
  // A head left beyond the tail is pulled back to it, and the block then counts as empty.
  uint32_t i = std::min(series::head_index(*spec), count);
  if (op == op_test && i == count) return 0;
  // An empty block measures as 0, which process_spec turns into 0 / 8 + 1 = 1 byte.
  int64_t highest = 0;
  // process_spec needs a cell that stays put, and setting bits may allocate while the item is in
  // use.
  collector::Rooted item;
  while (i < count) {
    item.set(cells::get(*spec, i));
    uint32_t t = type_of(*item);
    // Only a char! or integer! can start a range. After any other item the minus word is taken as
    // an item of its own, and process_spec raises an error for it.
    bool range = (t == TYPE_CHAR || t == TYPE_INTEGER) && i + 1 < count && word_named(cells::get(*spec, i + 1), words::symbols.minus);
    int64_t answer;
    if (range) {
      if (i + 2 >= count) fire(err::script_past_end);
      Cell second = cells::get(*spec, i + 2);
      answer = process_range(*item, second, bitset, op);
      i += 3;
    } else {
      // Marked as nested, so a measure or a set answers the highest bit itself and not a byte
      // count; the maximum below would otherwise mix the two units.
      answer = process_spec(item.get(), bitset, op, true, context);
      i += 1;
    }
    if (op == op_test) {
      // A test of a block asks whether all items are members, so the first failing item settles
      // it.
      if (answer <= 0) return 0;
    } else {
      highest = std::max(highest, answer);
    }
    // The tail is read again after each item, so the loop ends by the block's current length.
    count = cells::tail_of(*spec);
  }
  return op == op_test ? 1 : highest;
}

// The bytes of a binary! from its head to its tail.
std::string binary_bytes(const Cell& binary) {
  // The bytes are copied out, which leaves the caller free to allocate the new bitset without
  // holding an address into the binary's buffer.
  Buffer* b = series::buffer(binary);
  uint32_t used = b->used();
  uint32_t head = std::min(series::head_index(binary), used);
  return std::string(reinterpret_cast<const char*>(b->head() + head), used - head);
}

Cell* push_copy_of(const Cell& bitset) {
  Node n = memory::copy_series(buffer(bitset));
  return stack::push(series::make_value(TYPE_BITSET, n));
}

// With `complemented` the binary names the values left out, so each byte is stored inverted: not
// #{0F} is held as F0. form inverts again when it writes a flagged set, which gives back the same
// digits.
Cell* push_from_binary(const Cell& binary, bool complemented) {
  std::string bytes = binary_bytes(binary);
  Cell* result = push_new(static_cast<uint32_t>(bytes.size()), complemented);
  uint8_t* head = bits_head(*result);
  for (size_t k = 0; k < bytes.size(); ++k)
    head[k] = complemented ? static_cast<uint8_t>(~bytes[k]) : static_cast<uint8_t>(bytes[k]);
  return result;
}

// Bits state membership directly, so the flag and the bytes have to flip together. invert_bytes
// covers the whole capacity and so also turns the spare bytes past the tail into the fill of the
// new flag.
Cell* push_complement(const Cell& bitset) {
  Cell* result = push_copy_of(bitset);
  Buffer* b = buffer(*result);
  b->flags ^= memory::flag_complement;
  invert_bytes(b);
  return result;
}

// One byte of an operand: inside its array the stored byte, beyond it its fill.
uint8_t operand_byte(const uint8_t* bytes, uint32_t length, uint32_t at, uint8_t fill) {
  return at < length ? bytes[at] : fill;
}

// Works on eight members at once. The codes pair up: 5 and 9, 6 and 10, 7 and 12 give the same
// bits, and any code not listed excludes b from a.
uint8_t combine(int32_t code, uint8_t a, uint8_t b) {
  switch (code) {
    case 5: case 9: return static_cast<uint8_t>(a | b);
    case 6: case 10: return static_cast<uint8_t>(a & b);
    case 7: case 12: return static_cast<uint8_t>(a ^ b);
    default: return static_cast<uint8_t>(a & ~b);  // 11 exclude
  }
}

// A flag stands for all values past the array, so it combines by the same rule as the bits.
// Excluding an unflagged set from a flagged one gives 1 & ~0 = 1, a flagged result.
bool combine_flags(int32_t code, bool a, bool b) { return combine(code, a ? 1 : 0, b ? 1 : 0) != 0; }

// The value of a path element or pick index used as a spec: char! or integer! only.
void check_element(const Cell& element) {
  // Narrower than pick and poke, which walk any spec that process_spec accepts, such as a string
  // or a block.
  uint32_t t = type_of(element);
  if (t != TYPE_CHAR && t != TYPE_INTEGER) fire(err::script_invalid_type, {datatype_value(t)});
}

// Decides what poke does with its value: none, false and a zero number clear the bits; other
// values set them, so poking 2 sets as poking true does.
bool clears_q(const Cell& value) {
  switch (type_of(value)) {
    case TYPE_NONE: return true;
    case TYPE_LOGIC: return !logic::value(value);
    case TYPE_INTEGER: return integer::value(value) == 0;
    case TYPE_FLOAT: return float_::get(&value) == 0.0;
    default: return false;
  }
}

}  // namespace

// --- the array --------------------------------------------------------------------------------------

uint8_t* bits_head(const Cell& bitset) { return buffer(bitset)->head(); }

// Bit 20 needs 20 / 8 + 1 = 3 bytes. Addresses taken from the bitset before this call may be stale
// afterwards, so callers fetch the head again or use the answer.
uint8_t* grow_to(Cell* bitset, uint32_t bit) {
  Buffer* b = buffer(*bitset);
  uint32_t need = (bit >> 3) + 1;
  uint64_t capacity_bits = static_cast<uint64_t>(b->size - b->offset) * 8;
  // Capacity is compared instead of length: when spare bytes reach far enough they already hold
  // the fill, and moving the tail is all that is needed.
  if (capacity_bits <= bit) b = memory::expand_series_filled(b, need, fill_of(*bitset));
  // The tail only moves forward here, so asking for a low bit never shortens the array.
  if (b->used() < need) b->tail = b->offset + need;
  return b->head();
}

// Runs to the end of the capacity and not just to the tail. Spare bytes with the old fill would
// become wrong members once grow_to moved the tail over them.
void invert_bytes(Buffer* b) {
  uint8_t* p = b->data();
  for (uint32_t k = 0; k < b->size; ++k) p[k] = static_cast<uint8_t>(~p[k]);
}

// The range test must come first, as it keeps the read inside the array. Value 10 reads byte 1
// under the mask 0x20.
bool member_q(const Cell& bitset, int64_t value) {
  if (value < 0 || (value >> 3) >= byte_count(bitset)) return complemented_q(bitset);
  return (bits_head(bitset)[value >> 3] & mask_of(static_cast<uint32_t>(value))) != 0;
}

// The fill and the flag are set from the same argument, which starts the bitset with the two in
// agreement. All the bytes asked for count as used at once, so the array has its full length
// without a call to grow_to.
Cell* push_new(uint32_t bytes, bool complemented) {
  Node n = memory::alloc_bytes_filled(bytes, complemented ? 0xFF : 0);
  Buffer* b = memory::buffer_of(n);
  b->tail = bytes;
  if (complemented) b->flags |= memory::flag_complement;
  return stack::push(series::make_value(TYPE_BITSET, n));
}

Cell* push(const Cell& bitset) { return stack::push(bitset); }

// --- spec walking -----------------------------------------------------------------------------------

int32_t form_bytes(const Cell& bitset, Cell* buffer, bool part, int32_t limit, bool invert) {
  // The text is made first: appending may move the bitset's buffer.
  std::string text;
  const uint8_t* head = bits_head(bitset);
  for (uint32_t k = 0, n = byte_count(bitset); k < n; ++k) {
    text += string::byte_to_hex(invert ? static_cast<uint8_t>(255 - head[k]) : head[k]);
    // Each byte costs two characters and is written whole, so a limit of 1 still yields one pair
    // and is answered as -1.
    limit -= 2;
    if (part && limit <= 0) break;
  }
  string::append_ascii(buffer, text);
  return limit;
}

// Walks the string twice when it changes bits: the first pass finds the highest code point, so the
// array grows at most once and the write pass can keep one address for its bytes.
int32_t from_string(const Cell& string_in, Cell* bitset, int32_t op) {
  collector::Rooted s(string_in);
  auto code_points = [&](auto&& visit) {
    // Fetched at the start of each pass, since grow_to may allocate between the two.
    Buffer* b = string::buffer(*s);
    uint32_t unit = b->unit();
    uint32_t count = b->used() / unit;
    for (uint32_t i = std::min(series::head_index(*s), count); i < count; ++i)
      if (!visit(string::get_char(b->head() + static_cast<size_t>(i) * unit, unit))) return false;
    return true;
  };
  uint32_t highest = 0;
  bool any = false;
  code_points([&](uint32_t cp) {
    highest = std::max(highest, cp);
    any = true;
    return true;
  });
  // Must return before the bitset is read, because a measure may come with a null bitset.
  if (op == op_measure) return static_cast<int32_t>(highest);
  if (op == op_test) {
    if (!any) return 0;
    return code_points([&](uint32_t cp) { return member_q(*bitset, cp); }) ? 1 : 0;
  }
  if (!any) return 0;
  bool complemented = complemented_q(*bitset);
  // Values beyond the array already hold what a set (flag on) or a clear (flag off) would give them.
  if ((op == op_set) != complemented) grow_to(bitset, highest);
  // Taken after the possible growth. Without growth some code points may lie beyond the array, and
  // the write pass skips them: clearing "a" (97) in an unflagged one-byte set changes nothing.
  uint32_t bits = bit_count(*bitset);
  uint8_t* bytes = bits_head(*bitset);
  code_points([&](uint32_t cp) {
    if (cp < bits) write_bits(bytes, cp, cp, op == op_set);
    return true;
  });
  return static_cast<int32_t>(highest);
}

bool apply_bit(Cell* bitset, uint32_t low, uint32_t high, int32_t op) {
  // An empty range is a change that succeeds without doing anything, but a test that fails.
  if (low > high) return op != op_test;
  bool complemented = complemented_q(*bitset);
  uint32_t bits = bit_count(*bitset);
  if (op == op_test) {
    if (high >= bits && !complemented) return false;
    // Reached with low beyond the array only for a flagged set, where such values are members. It
    // also covers an array of zero bytes, for which bits - 1 below would wrap.
    if (low >= bits) return true;
    return all_bits_on(bits_head(*bitset), low, std::min(high, bits - 1));
  }
  bool on = op == op_set;
  if (on == complemented) {
    // Beyond the array the values already are what this change makes them.
    if (low >= bits) return true;
    // Clearing 4 - 30 in an unflagged one-byte set clears bits 4 to 7 and leaves the length alone.
    high = std::min(high, bits - 1);
  } else {
    // Must precede the bits_head call below, as growth may move the array.
    grow_to(bitset, high);
  }
  write_bits(bits_head(*bitset), low, high, on);
  return true;
}

// Calls back and forth with process_block for nested blocks. A test answers above 0 for members at
// any level.
int32_t process_spec(Cell* spec, Cell* bitset, int32_t op, bool nested, int32_t context) {
  int64_t answer;
  switch (type_of(*spec)) {
    case TYPE_CHAR: case TYPE_INTEGER: case TYPE_FLOAT:
      answer = process_value(*spec, bitset, op);
      break;
    case TYPE_STRING:
      answer = from_string(*spec, bitset, op);
      break;
    case TYPE_BLOCK:
      answer = process_block(spec, bitset, op, context);
      break;
    case TYPE_BINARY:
      fire(err::internal_not_done);
    default:
      raise_spec_type(*spec, context);
  }
  // Turns the highest bit into a length: 97 gives 97 / 8 + 1 = 13 bytes. Inner levels keep the bit
  // number so that process_block can compare items.
  if (!nested && (op == op_measure || op == op_set)) return static_cast<int32_t>(answer / 8 + 1);
  return static_cast<int32_t>(answer);
}

Cell* make_from_spec(Cell*, Cell* spec_in, int32_t context) {
  collector::Rooted spec(*spec_in);
  bool complemented = false;
  // A leading `not` asks for the complement. The head is compared with the tail first, so an empty
  // block is never read.
  if (type_of(*spec) == TYPE_BLOCK && series::head_index(*spec) < cells::tail_of(*spec) && word_named(cells::get(*spec, series::head_index(*spec)), words::symbols.not_)) {
    complemented = true;
    series::set_head_index(*spec, series::head_index(*spec) + 1);
    // When a binary! follows `not` directly it becomes the whole spec, and later items of the
    // block are not looked at.
    if (series::head_index(*spec) < cells::tail_of(*spec) && type_of(cells::get(*spec, series::head_index(*spec))) == TYPE_BINARY)
      spec.set(cells::get(*spec, series::head_index(*spec)));
  }
  switch (type_of(*spec)) {
    case TYPE_BITSET:
      return push_copy_of(*spec);
    case TYPE_INTEGER: case TYPE_FLOAT: {
      // make takes a bare number as a size in bits, rounded up to whole bytes (10 gives 2, 0 gives
      // none). `to` refuses it, and a number inside a block names a bit instead.
      if (context == context_to) fire(err::script_bad_to_arg, {bitset_datatype(), *spec});
      int32_t n = float_::to_integer_checked(*spec);
      if (n < 0) fire(err::script_out_of_range, {*spec});
      return push_new(static_cast<uint32_t>((static_cast<uint64_t>(n) + 7) / 8), false);
    }
    case TYPE_BINARY:
      return push_from_binary(*spec, complemented);
    default: {
      // The measure pass gets no bitset; it supplies the length, so the second pass finds its bits
      // inside the array.
      int32_t bytes = process_spec(spec.get(), nullptr, op_measure, false, context);
      Cell* result = push_new(static_cast<uint32_t>(bytes), complemented);
      // A flagged result starts with all bits on, and the named ones are cleared. For [not #"a"]
      // the array has 13 bytes of FF, and bit 97 turns byte 12 into BF.
      process_spec(spec.get(), result, complemented ? op_clear : op_set, false, context);
      return result;
    }
  }
}

Cell* bitwise(int32_t code) {
  Cell* args = stack::arguments();
  // A bitset cannot hold a value twice, so unique answers its argument unchanged, before argument
  // 1 is looked at.
  if (code == 8) return args;
  if (type_of(args[1]) != TYPE_BITSET) fire(err::script_invalid_type, {datatype_value(type_of(args[1]))});
  uint32_t length1 = byte_count(args[0]), length2 = byte_count(args[1]);
  bool flag1 = complemented_q(args[0]), flag2 = complemented_q(args[1]);
  bool flag = combine_flags(code, flag1, flag2);
  uint32_t shorter = std::min(length1, length2), longer = std::max(length1, length2);
  // Past the shorter array and~ keeps nothing when that operand has no flag: the result stops there.
  bool shorter_flagged = length1 < length2 ? flag1 : length2 < length1 ? flag2 : false;
  // Only code 6 shortens. A 2-byte unflagged set and~ a 5-byte one gives 2 bytes, while intersect
  // (10) keeps 5 with zeros at the end; compare tells these two apart by length.
  uint32_t length = code == 6 && !shorter_flagged ? shorter : longer;
  // Allocates, so it has to come before the operands' addresses are taken below.
  Cell* result = push_new(length, flag);
  const uint8_t* a = bits_head(args[0]);
  const uint8_t* b = bits_head(args[1]);
  uint8_t* out = bits_head(*result);
  uint8_t fill1 = flag1 ? 0xFF : 0, fill2 = flag2 ? 0xFF : 0;
  for (uint32_t k = 0; k < length; ++k)
    out[k] = combine(code, operand_byte(a, length1, k, fill1), operand_byte(b, length2, k, fill2));
  return stack::set_last(*result);
}

// --- actions ------------------------------------------------------------------------------------------

Cell* make(Cell* proto, Cell* spec, uint32_t) { return make_from_spec(proto, spec, context_make); }
Cell* to(Cell* proto, Cell* spec, uint32_t) { return make_from_spec(proto, spec, context_to); }

// Answers the owner found for the bitset's node, or none; the only field accepted is `owned`.
Cell* reflect(Cell* bitset, Symbol field_symbol) {
  if (!cells::same_symbol(field_symbol, words::symbols.owned)) fire(err::internal_not_done);
  Cell* owner = ownership::owner_q(series::node(*bitset));
  return stack::push(owner ? *owner : none_value);
}

int32_t form(Cell* bitset, Cell* buffer, Cell* part, int32_t limit) {
  bool complemented = complemented_q(*bitset);
  string::append_ascii(buffer, complemented ? "make bitset! [not #{" : "make bitset! #{");
  // These are the lengths of the two opening texts above, so text and number must change together.
  limit -= complemented ? 20 : 15;
  // A flagged set is written inverted, as the values it leaves out, to match the `not` in the
  // text.
  limit = form_bytes(*bitset, buffer, part != nullptr, limit, complemented);
  // Once a partial form has used up its limit, the closing characters are left off.
  if (part && limit <= 0) return limit;
  string::append_ascii(buffer, complemented ? "}]" : "}");
  return limit - (complemented ? 2 : 1);
}

int32_t mold(Cell* bitset, Cell* buffer, bool, bool, bool, Cell* part, int32_t limit, int32_t) {
  return form(bitset, buffer, part, limit);
}

// Without a value the path reads through pick, which pushes a logic!; with one it writes through
// poke, which answers the value.
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell*, Cell*, Cell*, int32_t, bool, bool, bool, bool) {
  check_element(*element);
  if (!value) return pick(parent, 0, element);
  return poke(parent, 0, value, element);
}

// Orders arrays, not memberships: length first, then the flag, then bytes. Two sets with the same
// members but different lengths are therefore unequal. -2 means the types cannot be compared, and
// op 9 asks only whether both share a node.
int32_t compare(Cell* value1, Cell* value2, int32_t op) {
  if (type_of(*value2) != TYPE_BITSET) return -2;
  if (op == 9) return series::node(*value1) == series::node(*value2) ? 0 : 1;
  uint32_t length1 = byte_count(*value1), length2 = byte_count(*value2);
  if (length1 != length2) return length1 < length2 ? -1 : 1;
  bool flag1 = complemented_q(*value1), flag2 = complemented_q(*value2);
  if (flag1 != flag2) return flag1 ? 1 : -1;
  const uint8_t* a = bits_head(*value1);
  const uint8_t* b = bits_head(*value2);
  // Runs from the last byte down, so the highest values weigh most: #{0001} is greater than
  // #{FF00}.
  for (uint32_t k = length1; k-- > 0;)
    if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
  return 0;
}

// Points the given cell at a new inverted array; complement leaves its argument's cell alone and
// answers the pushed one.
Cell* negate(Cell* bitset) {
  *bitset = *push_complement(*bitset);
  return bitset;
}

Cell* complement(Cell* bitset) { return push_complement(*bitset); }

Cell* and_() { return bitwise(6); }
Cell* or_() { return bitwise(5); }
Cell* xor_() { return bitwise(7); }

// Serves as insert too, since a bitset has no position to insert at.
Cell* append(Cell* bitset, Cell* value, const InsertRefinements&, bool) {
  report(bitset, ownership::Report::insert, value);
  process_spec(value, bitset, op_set, false, context_other);
  report(bitset, ownership::Report::inserted, value);
  return bitset;
}

// Keeps the length and the flag and writes the fill back. An unflagged set ends up empty, but a
// flagged one then holds every value.
Cell* clear(Cell* bitset) {
  report(bitset, ownership::Report::clear, nullptr);
  std::memset(bits_head(*bitset), fill_of(*bitset), byte_count(*bitset));
  report(bitset, ownership::Report::cleared, nullptr);
  return bitset;
}

Cell* copy(Cell* bitset, Cell* result, const CopyRefinements& how) {
  *result = *push_copy_of(*bitset);
  return result;
}

// Answers true or none, where pick gives true or false for the same test.
Cell* find(Cell* bitset, Cell* value, const FindRefinements&) {
  bool found = process_spec(value, bitset, op_test, false, context_other) > 0;
  return stack::push(found ? true_value : none_value);
}

// Counts the bits of the array and not its members, so a 2-byte set answers 16 even when empty.
int32_t length_q(Cell* bitset) {
  uint64_t bits = bit_count(*bitset);
  if (bits > static_cast<uint64_t>(INT32_MAX)) fire(err::script_too_long);
  return static_cast<int32_t>(bits);
}

Cell* pick(Cell* bitset, int32_t, Cell* index_cell) {
  bool found = process_spec(index_cell, bitset, op_test, false, context_other) > 0;
  return stack::push(logic::make_value(found));
}

// The index cell is the spec of the bits to change; the value only chooses between setting and
// clearing.
Cell* poke(Cell* bitset, int32_t, Cell* value, Cell* index_cell) {
  report(bitset, ownership::Report::poke, value);
  process_spec(index_cell, bitset, clears_q(*value) ? op_clear : op_set, false, context_other);
  report(bitset, ownership::Report::poked, value);
  return value;
}

// Takes what to remove from `key` alone, so a call without one raises an error before anything is
// reported.
Cell* remove(Cell* bitset, Cell*, Cell* key) {
  if (!key) fire(err::script_missing_arg);
  report(bitset, ownership::Report::remove, key);
  process_spec(key, bitset, op_clear, false, context_other);
  report(bitset, ownership::Report::removed, key);
  return bitset;
}

Cell* modify(Cell* bitset, Cell* field, Cell* value, bool) {
  uint32_t ft = type_of(*field);
  // The range test relies on the word types having consecutive ids. Fields other than `owned`
  // change nothing, and the value is still answered.
  if (ft < TYPE_WORD || ft > TYPE_GET_WORD || !cells::same_symbol(word::symbol(*field), words::symbols.owned)) return value;
  if (type_of(*value) == TYPE_NONE) {
    ownership::unbind(bitset);
  } else if (type_of(*value) == TYPE_BLOCK && cells::tail_of(*value) >= series::head_index(*value) + 2) {
    // A binding needs an object! followed by a word; any other pair is passed over without an
    // error.
    Cell owner = cells::get(*value, series::head_index(*value));
    Cell word = cells::get(*value, series::head_index(*value) + 1);
    if (type_of(owner) == TYPE_OBJECT && word::any_word_type_q(type_of(word))) ownership::bind(bitset, owner, word);
  }
  return value;
}

// Insert shares append's function. The row starts value-initialized, so actions not assigned below
// keep that initial entry.
void init() {
  ActionRow r{};
  r.make = make;
  r.reflect = reflect;
  r.to = to;
  r.form = form;
  r.mold = mold;
  r.eval_path = eval_path;
  r.compare = compare;
  r.negate = negate;
  r.and_ = and_;
  r.complement = complement;
  r.or_ = or_;
  r.xor_ = xor_;
  r.append = append;
  r.clear = clear;
  r.copy = copy;
  r.find = find;
  r.insert = append;
  r.length_q = length_q;
  r.pick = pick;
  r.poke = poke;
  r.remove = remove;
  r.modify = modify;
  datatype::register_type(TYPE_BITSET, 0, "bitset!", r);
}

}  // namespace kiv::bitset
