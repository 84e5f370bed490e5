#include "io/inflate.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "io/compression.h"

namespace kiv::inflate {

namespace {

// Copies `length` bytes from `distance` back to `to`; the caller leaves 8 bytes of room past the end, so whole
// words may be copied (each reads bytes already written).
inline void copy_back_reference(uint8_t* to, int64_t distance, int length) {
  const uint8_t* from = to - distance;
  if (distance >= 8) {
    for (int i = 0; i < length; i += 8) std::memcpy(to + i, from + i, 8);
  } else if (distance == 1) {
    std::memset(to, *from, size_t(length));
  } else {
    for (int i = 0; i < length; ++i) to[i] = from[i];
  }
}

namespace status = compression::status;

// A decoding table answers, for the next input bits, the symbol whose code they start with and its
// length. Codes are canonical (RFC 1951 section 3.2.2). A root table is indexed by the first `root`
// bits; codes longer than that go through a link to a subtable indexed by the following bits.
// Bit patterns that no code covers (an incomplete code, such as a single distance code) decode as
// the last code in canonical order, the answer a search for the greatest code not above the
// pattern gives. Oversubscribed codes are refused when the table is built.
//
// Slot layout: a symbol entry is (symbol << 8) | length (length 1..15); a link is
// (subtable offset << 8) | link_flag | subtable bits.
constexpr uint32_t link_flag = 0x80;
constexpr int max_code_length = 15;
constexpr int max_match = 258;

constexpr int literal_root = 10;
constexpr int distance_root = 8;
constexpr int code_length_root = 7;
// Each symbol longer than the root can need a subtable of its own of up to 2^(15 - root) slots.
constexpr int literal_slots = (1 << literal_root) + 288 * (1 << (max_code_length - literal_root));
constexpr int distance_slots = (1 << distance_root) + 32 * (1 << (max_code_length - distance_root));
constexpr int code_length_slots = 1 << code_length_root;

template <int Root, int Slots>
struct DecodeTable {
  static constexpr int root = Root;
  bool empty = true;  // no symbol has a code: decoding from it is refused
  uint32_t slots[Slots];
};
using LiteralTable = DecodeTable<literal_root, literal_slots>;
using DistanceTable = DecodeTable<distance_root, distance_slots>;
using CodeLengthTable = DecodeTable<code_length_root, code_length_slots>;

uint32_t reverse(uint32_t code, int length) {
  uint32_t r = 0;
  for (int i = 0; i < length; ++i, code >>= 1) r = (r << 1) | (code & 1);
  return r;
}

// Builds the table for `n` code lengths (0..15); false when the code is oversubscribed.
template <int Root, int Slots>
bool build_table(const uint8_t* lengths, int n, DecodeTable<Root, Slots>& table) {
  int count[max_code_length + 1] = {};
  for (int s = 0; s < n; ++s) ++count[lengths[s]];
  count[0] = 0;
  int left = 1;
  for (int len = 1; len <= max_code_length; ++len) {
    left = (left << 1) - count[len];
    if (left < 0) return false;
  }
  int offset[max_code_length + 2] = {};
  for (int len = 1; len <= max_code_length; ++len) offset[len + 1] = offset[len] + count[len];
  const int total = offset[max_code_length + 1];
  table.empty = total == 0;
  if (table.empty) return true;

  uint16_t order[320];  // symbols in canonical order: by length, then by symbol
  uint16_t code_of[320];
  for (int s = 0; s < n; ++s)
    if (lengths[s]) order[offset[lengths[s]]++] = uint16_t(s);
  uint32_t code = 0;
  int prev_len = lengths[order[0]];
  for (int i = 0; i < total; ++i) {
    const int len = lengths[order[i]];
    if (i > 0) code = (code + 1) << (len - prev_len);
    prev_len = len;
    code_of[i] = uint16_t(reverse(code, len));
  }

  constexpr int root_size = 1 << Root;
  constexpr uint32_t root_mask = root_size - 1;
  const uint32_t last = uint32_t(order[total - 1]) << 8 | lengths[order[total - 1]];
  std::fill_n(table.slots, root_size, last);
  uint8_t sub_length[root_size] = {};  // longest code under each root pattern, when past the root
  for (int i = 0; i < total; ++i)
    if (lengths[order[i]] > Root) sub_length[code_of[i] & root_mask] = lengths[order[i]];
  uint32_t next_offset = root_size;
  for (uint32_t prefix = 0; prefix < root_size; ++prefix) {
    if (!sub_length[prefix]) continue;
    const int bits = sub_length[prefix] - Root;
    table.slots[prefix] = next_offset << 8 | link_flag | uint32_t(bits);
    std::fill_n(table.slots + next_offset, 1 << bits, last);
    next_offset += 1u << bits;
  }
  for (int i = 0; i < total; ++i) {
    const int len = lengths[order[i]];
    const uint32_t entry = uint32_t(order[i]) << 8 | uint32_t(len);
    if (len <= Root) {
      for (uint32_t at = code_of[i]; at < root_size; at += 1u << len) table.slots[at] = entry;
    } else {
      const uint32_t link = table.slots[code_of[i] & root_mask];
      const uint32_t base = link >> 8, bits = link & 0xF;
      for (uint32_t at = code_of[i] >> Root; at < (1u << bits); at += 1u << (len - Root)) table.slots[base + at] = entry;
    }
  }
  return true;
}

struct FixedTables {
  LiteralTable literals;
  DistanceTable distances;
  FixedTables() {
    uint8_t lengths[288];
    for (int s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    build_table(lengths, 288, literals);
    std::fill_n(lengths, 32, uint8_t(5));
    build_table(lengths, 32, distances);
  }
};

const FixedTables& fixed_tables() {
  static const FixedTables tables;
  return tables;
}

uint64_t load_le64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

class Inflater {
 public:
  Inflater(uint8_t* output, int64_t room, const uint8_t* input, int64_t n)
      : pos_(input), end_(input + n), out_(output), room_(output ? std::max<int64_t>(room, 0) : 0) {}

  int run();
  int64_t produced() const { return produced_; }
  // Input bytes taken so far; the bits left of a partly read byte are the padding after a final block.
  int64_t consumed(const uint8_t* input) const { return (pos_ - input) - count_ / 8; }

 private:
  // Bit reader. Bits above count_ in bits_ are zero or copies of the bits of the next unread byte,
  // so or-ing that byte in again changes nothing.
  void refill() {
    if (end_ - pos_ >= 8) {
      bits_ |= load_le64(pos_) << count_;
      pos_ += (63 - count_) >> 3;
      count_ |= 56;
    } else {
      while (count_ <= 56 && pos_ < end_) {
        bits_ |= uint64_t(*pos_++) << count_;
        count_ += 8;
      }
    }
  }
  // Takes n bits (n <= 32); false when the input has fewer.
  bool get_bits(int n, uint32_t& value) {
    if (count_ < n) refill();
    if (count_ < n) return false;
    value = uint32_t(bits_ & ((uint64_t(1) << n) - 1));
    bits_ >>= n;
    count_ -= n;
    return true;
  }
  // Decodes one symbol; -1 when its code runs past the input.
  template <int Root, int Slots>
  int decode_symbol(const DecodeTable<Root, Slots>& table) {
    if (count_ < max_code_length) refill();
    uint32_t entry = table.slots[bits_ & ((1u << Root) - 1)];
    if (entry & link_flag) entry = table.slots[(entry >> 8) + ((bits_ >> Root) & ((1u << (entry & 0xF)) - 1))];
    const int len = int(entry & 0xF);
    if (len > count_) return -1;
    bits_ >>= len;
    count_ -= len;
    return int(entry >> 8);
  }

  int stored_block();
  int dynamic_tables(LiteralTable& literals, DistanceTable& distances);
  int data(const LiteralTable& literals, const DistanceTable& distances);
  template <bool Counting>
  int fast_data(const LiteralTable& literals, const DistanceTable& distances);
  void put_literal(uint8_t byte) {
    if (produced_ < room_) out_[produced_] = byte;
    ++produced_;
  }
  void copy_match(int64_t distance, int length);

  const uint8_t* pos_;
  const uint8_t* end_;
  uint64_t bits_ = 0;
  int count_ = 0;
  uint8_t* out_;
  int64_t room_;
  int64_t produced_ = 0;
};

int Inflater::run() {
  LiteralTable literals;
  DistanceTable distances;
  for (;;) {
    uint32_t header;
    if (!get_bits(3, header)) return status::truncated;
    int result = status::ok;
    switch (header >> 1) {
      case 0:
        result = stored_block();
        break;
      case 1:
        result = data(fixed_tables().literals, fixed_tables().distances);
        break;
      case 2:
        result = dynamic_tables(literals, distances);
        if (result == status::ok) result = data(literals, distances);
        break;
      default:
        return status::bad_block_type;
    }
    if (result != status::ok) return result;
    if (header & 1) return status::ok;
  }
}

int Inflater::stored_block() {
  bits_ >>= count_ & 7;
  count_ &= ~7;
  uint32_t len, nlen;
  if (!get_bits(16, len) || !get_bits(16, nlen)) return status::truncated;
  if (len == 0) return status::ok;
  const uint8_t* start = pos_ - count_ / 8;
  if (end_ - start < int64_t(len)) return status::stored_overrun;
  if (produced_ < room_) std::memcpy(out_ + produced_, start, size_t(std::min<int64_t>(len, room_ - produced_)));
  produced_ += len;
  if (produced_ > INT32_MAX) return status::too_large;
  pos_ = start + len;
  bits_ = 0;
  count_ = 0;
  return status::ok;
}

int Inflater::dynamic_tables(LiteralTable& literals, DistanceTable& distances) {
  uint32_t hlit, hdist, hclen;
  if (!get_bits(5, hlit) || !get_bits(5, hdist) || !get_bits(4, hclen)) return status::truncated;
  hlit += 257;
  hdist += 1;
  hclen += 4;
  uint8_t code_length_lengths[19] = {};
  for (uint32_t i = 0; i < hclen; ++i) {
    uint32_t len;
    if (!get_bits(3, len)) return status::truncated;
    code_length_lengths[code_length_order[i]] = uint8_t(len);
  }
  CodeLengthTable code_lengths;
  if (!build_table(code_length_lengths, 19, code_lengths) || code_lengths.empty) return status::bad_code;

  uint8_t lengths[320];
  const uint32_t total = hlit + hdist;
  for (uint32_t i = 0; i < total;) {
    const int symbol = decode_symbol(code_lengths);
    if (symbol < 0) return status::truncated;
    if (symbol < 16) {
      lengths[i++] = uint8_t(symbol);
      continue;
    }
    uint32_t extra;
    const int extra_bits = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
    if (!get_bits(extra_bits, extra)) return status::truncated;
    const uint32_t run = extra + (symbol == 18 ? 11 : 3);
    if (symbol == 16 && i == 0) return status::bad_code;  // nothing to repeat
    if (i + run > total) return status::bad_code;         // would run past the lengths
    const uint8_t value = symbol == 16 ? lengths[i - 1] : 0;
    std::fill_n(lengths + i, run, value);
    i += run;
  }
  if (!build_table(lengths, int(hlit), literals) || !build_table(lengths + hlit, int(hdist), distances))
    return status::bad_code;
  return status::ok;
}

// While at least 8 input bytes remain, every refill leaves 56 bits or more, enough for a whole
// match: no end-of-input checks. Writing, it also keeps a longest match of room in hand, so nothing
// passes the room or 2^31 - 1 bytes; counting (the room used up), it writes nothing and only checks
// the size. The state lives in locals, since stores through the output could alias the members.
// Returns -1 when those margins run out before the block ends.
template <bool Counting>
int Inflater::fast_data(const LiteralTable& literals, const DistanceTable& distances) {
  constexpr int64_t room_margin = max_match + 8;
  const uint8_t* pos = pos_;
  const uint8_t* const last_load = end_ - 8;
  uint64_t bits = bits_;
  int count = count_;
  uint8_t* const out = out_;
  int64_t produced = produced_;
  const int64_t room_limit = Counting ? INT32_MAX : room_ - room_margin;
  int result = -1;
  auto take = [&](int n) {
    const uint32_t v = uint32_t(bits & ((uint64_t(1) << n) - 1));
    bits >>= n;
    count -= n;
    return v;
  };
  auto decode = [&](const uint32_t* slots, int root) {
    uint32_t entry = slots[bits & ((1u << root) - 1)];
    if (entry & link_flag) entry = slots[(entry >> 8) + ((bits >> root) & ((1u << (entry & 0xF)) - 1))];
    bits >>= entry & 0xF;
    count -= int(entry & 0xF);
    return int(entry >> 8);
  };
  while (pos <= last_load && produced <= room_limit) {
    bits |= load_le64(pos) << count;
    pos += (63 - count) >> 3;
    count |= 56;
    const int symbol = decode(literals.slots, literal_root);
    if (symbol < 256) {
      if constexpr (!Counting) out[produced] = uint8_t(symbol);
      ++produced;
      continue;
    }
    if (symbol == 256) {
      result = status::ok;
      break;
    }
    const int lc = symbol - 257;
    if (lc >= 29 || distances.empty) {
      result = status::bad_code;
      break;
    }
    const int length = length_base[lc] + int(take(length_extra[lc]));
    const int dc = decode(distances.slots, distance_root);
    if (dc >= 30) {
      result = status::bad_code;
      break;
    }
    const int64_t distance = distance_base[dc] + int64_t(take(distance_extra[dc]));
    if (distance > produced) {
      result = status::distance_too_far;
      break;
    }
    if constexpr (!Counting) {
      copy_back_reference(out + produced, distance, length);
    }
    produced += length;
  }
  if (Counting && result < 0 && produced > INT32_MAX) result = status::too_large;
  pos_ = pos;
  bits_ = bits;
  count_ = count;
  produced_ = produced;
  return result;
}

int Inflater::data(const LiteralTable& literals, const DistanceTable& distances) {
  if (literals.empty) return status::bad_code;
  if (room_ - produced_ >= max_match + 8) {
    if (const int result = fast_data<false>(literals, distances); result >= 0) return result;
  }
  if (produced_ >= room_) {
    if (const int result = fast_data<true>(literals, distances); result >= 0) return result;
  }
  for (;;) {
    // One refill covers a whole match (at most 15 + 5 + 15 + 13 bits) away from the input's end.
    if (count_ < 48) refill();
    const int symbol = decode_symbol(literals);
    if (symbol < 256) {
      if (symbol < 0) return status::truncated;
      put_literal(uint8_t(symbol));
      if (produced_ > INT32_MAX) return status::too_large;
      continue;
    }
    if (symbol == 256) return status::ok;
    const int lc = symbol - 257;
    if (lc >= 29) return status::bad_code;  // 286 and 287 have no length
    uint32_t extra;
    if (!get_bits(length_extra[lc], extra)) return status::truncated;
    const int length = length_base[lc] + int(extra);
    if (distances.empty) return status::bad_code;
    const int dc = decode_symbol(distances);
    if (dc < 0) return status::truncated;
    if (dc >= 30) return status::bad_code;  // 30 and 31 have no distance
    if (!get_bits(distance_extra[dc], extra)) return status::truncated;
    const int64_t distance = distance_base[dc] + int64_t(extra);
    if (distance > produced_) return status::distance_too_far;
    copy_match(distance, length);
    if (produced_ > INT32_MAX) return status::too_large;
  }
}

void Inflater::copy_match(int64_t distance, int length) {
  const int64_t end = produced_ + length;
  if (end + 8 <= room_) {
    copy_back_reference(out_ + produced_, distance, length);
    produced_ = end;
    return;
  }
  for (; produced_ < room_ && produced_ < end; ++produced_) out_[produced_] = out_[produced_ - distance];
  produced_ = end;
}

}  // namespace

int decompress(uint8_t* output, int32_t& room, const uint8_t* input, int32_t input_length) {
  int32_t consumed = 0;
  return decompress_prefix(output, room, input, input_length, consumed);
}

int decompress_prefix(uint8_t* output, int32_t& room, const uint8_t* input, int32_t input_length, int32_t& consumed) {
  consumed = 0;
  if (input_length < 0 || (input == nullptr && input_length > 0)) {
    room = 0;
    return status::corrupt;
  }
  Inflater inflater(output, room, input, input_length);
  const int result = inflater.run();
  consumed = int32_t(std::clamp<int64_t>(inflater.consumed(input), 0, input_length));
  const int64_t produced = std::min<int64_t>(inflater.produced(), INT32_MAX);
  const bool fits = produced <= (output ? room : 0);
  room = int32_t(produced);
  if (result != status::ok) return result;
  return fits ? status::ok : status::too_small;
}

}  // namespace kiv::inflate
