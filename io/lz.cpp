#include "io/lz.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kiv::lz {

namespace {

constexpr int header_size = 8;
constexpr uint32_t max_block = 0x100000;
constexpr int32_t window = 0x40000;
constexpr int min_match = 3;
constexpr int max_match = 566;
constexpr int chain_steps = 256;
constexpr int32_t far_short_match = 0x10000;  // a 3-byte match farther than this is not worth it
constexpr int spare_bytes = 8;                // zeroed bytes after the unpacked data

constexpr uint32_t hash3_entries = 0x80000;
constexpr uint32_t hash4_entries = 0x100000;
constexpr uint32_t chain_mask = window - 1;
constexpr size_t block_buffer_size = max_block + max_match;

// The best match costs 22 bits (flag 1, length prefix 5 and value 9, distance 4 + 3) for 566 bytes,
// so no stream unpacks to more than this many bytes per packed byte.
constexpr int64_t max_unpack_ratio = (int64_t(max_match) * 8 + 21) / 22;

uint32_t read_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void write_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

uint32_t hash3(uint32_t h, uint8_t byte) { return ((h << 7) + byte) & (hash3_entries - 1); }
uint32_t hash4(uint32_t h, uint8_t byte) { return ((h << 5) + byte) & (hash4_entries - 1); }

// Number of 3-bit right shifts that bring `offset` to at most `best`: the extra length a farther
// match must bring to be worth its longer distance code.
int offset_cost(int32_t offset, int32_t best) {
  int cost = 0;
  for (; offset > best; offset >>= 3) ++cost;
  return cost;
}

// Reads the bits of one block, least significant first, fetching a byte only when its bits are
// needed, so that the next block starts right after the last byte used.
class BitReader {
 public:
  BitReader(const uint8_t* at, const uint8_t* end) : at_(at), end_(end) {}
  bool read_bits(int n, uint32_t& value) {
    while (count_ < n) {
      if (at_ == end_) return false;
      bits_ |= uint64_t(*at_++) << count_;
      count_ += 8;
    }
    value = uint32_t(bits_ & ((uint64_t(1) << n) - 1));
    bits_ >>= n;
    count_ -= n;
    return true;
  }
  const uint8_t* position() const { return at_; }

 private:
  const uint8_t* at_;
  const uint8_t* end_;
  uint64_t bits_ = 0;
  int count_ = 0;
};

// Length value L of a match of L + 3 bytes: prefix zeros, a one (or a sixth zero), then the value.
bool read_length(BitReader& in, uint32_t& value) {
  static constexpr int widths[6] = {2, 2, 2, 3, 5, 9};
  static constexpr uint32_t bases[6] = {0, 4, 8, 12, 20, 52};
  int zeros = 0;
  for (; zeros < 5; ++zeros) {
    uint32_t bit;
    if (!in.read_bits(1, bit)) return false;
    if (bit) break;
  }
  if (!in.read_bits(widths[zeros], value)) return false;
  value += bases[zeros];
  return true;
}

bool read_distance(BitReader& in, uint32_t& distance_minus_1) {
  uint32_t k, v;
  if (!in.read_bits(4, k)) return false;
  const int b = int(k) + 2;
  if (b == 2) return in.read_bits(3, distance_minus_1);
  if (!in.read_bits(b, v)) return false;
  distance_minus_1 = (uint32_t(1) << b) + v;
  return true;
}

// Unpacks one block of `n` bytes at `out`; false on any fault.
bool unpack_block(BitReader& in, uint8_t* out, uint32_t n) {
  uint32_t done = 0;
  while (done < n) {
    uint32_t flag, value;
    if (!in.read_bits(1, flag)) return false;
    if (!flag) {
      if (!in.read_bits(8, value)) return false;
      out[done++] = uint8_t(value);
      continue;
    }
    uint32_t length_value, distance_minus_1;
    if (!read_length(in, length_value) || !read_distance(in, distance_minus_1)) return false;
    const uint32_t length = length_value + min_match;
    if (distance_minus_1 + 1 > done || length > n - done) return false;
    const uint8_t* from = out + done - distance_minus_1 - 1;
    for (uint32_t i = 0; i < length; ++i) out[done + i] = from[i];
    done += length;
  }
  return true;
}

// Output of the packer: a fixed capacity; a write that does not fit sets the overflow switch.
class BitWriter {
 public:
  BitWriter(uint8_t* out, int64_t capacity) : out_(out), capacity_(capacity) {}
  uint8_t* reserve(int64_t n) {
    if (n < 0 || n > capacity_ - pos_) {
      overflow_ = true;
      return nullptr;
    }
    uint8_t* at = out_ + pos_;
    pos_ += n;
    return at;
  }
  void write_bits(int n, uint32_t value) {
    bits_ |= uint64_t(value) << count_;
    count_ += n;
    while (count_ >= 8) {
      if (uint8_t* at = reserve(1)) *at = uint8_t(bits_);
      bits_ >>= 8;
      count_ -= 8;
    }
  }
  // Ends a block: its last byte is completed with zero bits; the rest of the padding is dropped.
  void end_block() {
    write_bits(7, 0);
    bits_ = 0;
    count_ = 0;
  }
  bool overflow() const { return overflow_; }
  int64_t size() const { return pos_; }

 private:
  uint8_t* out_;
  int64_t capacity_;
  int64_t pos_ = 0;
  uint64_t bits_ = 0;
  int count_ = 0;
  bool overflow_ = false;
};

void write_length(BitWriter& out, uint32_t value) {
  if (value < 4) {
    out.write_bits(1, 1), out.write_bits(2, value);
  } else if (value < 8) {
    out.write_bits(2, 2), out.write_bits(2, value - 4);
  } else if (value < 12) {
    out.write_bits(3, 4), out.write_bits(2, value - 8);
  } else if (value < 20) {
    out.write_bits(4, 8), out.write_bits(3, value - 12);
  } else if (value < 52) {
    out.write_bits(5, 16), out.write_bits(5, value - 20);
  } else {
    out.write_bits(5, 0), out.write_bits(9, value - 52);
  }
}

void write_distance(BitWriter& out, uint32_t distance_minus_1) {
  int b = 2;
  while (distance_minus_1 >= (uint32_t(1) << (b + 1))) ++b;
  out.write_bits(4, uint32_t(b - 2));
  if (b == 2) {
    out.write_bits(3, distance_minus_1);
  } else {
    out.write_bits(b, distance_minus_1 - (uint32_t(1) << b));
  }
}

struct PackTables {
  int32_t heads[hash3_entries + hash4_entries];  // 3-byte heads, then 4-byte heads; -1 is none
  int32_t chain[window];
  uint8_t block[block_buffer_size];
};

class Packer {
 public:
  Packer(PackTables& t, BitWriter& out) : t_(t), out_(out) {}
  void pack_block(const uint8_t* source, int32_t n);

 private:
  int extend(int32_t from, int32_t at, int longest) const {
    int len = 0;
    while (len < longest && t_.block[from + len] == t_.block[at + len]) ++len;
    return len;
  }

  PackTables& t_;
  BitWriter& out_;
};

void Packer::pack_block(const uint8_t* source, int32_t n) {
  uint8_t* b = t_.block;
  std::memcpy(b, source, size_t(n));
  // Hashes look up to 4 bytes ahead: past the block they see zeros.
  std::memset(b + n, 0, 8);
  if (uint8_t* at = out_.reserve(4)) write_le32(at, uint32_t(n));
  int32_t* head3 = t_.heads;
  int32_t* head4 = t_.heads + hash3_entries;
  std::fill_n(t_.heads, hash3_entries + hash4_entries, -1);
  uint32_t h3 = 0, h4 = 0;
  for (int i = 0; i < 3; ++i) h3 = hash3(h3, b[i]);
  for (int i = 0; i < 4; ++i) h4 = hash4(h4, b[i]);

  for (int32_t p = 0; p < n;) {
    int best = 2;
    int32_t best_distance = window;
    const int longest = std::min<int32_t>(max_match, n - p);
    const int32_t oldest = std::max<int32_t>(0, p - window);
    const int32_t near = head3[h3];
    if (near >= oldest && b[near] == b[p]) {
      const int len = extend(near, p, longest);
      if (len > best) best = len, best_distance = p - near;
    }
    if (best < max_match && best < longest) {
      int32_t candidate = head4[h4];
      for (int steps = chain_steps; steps > 0 && candidate >= oldest; --steps, candidate = t_.chain[candidate & chain_mask]) {
        if (b[candidate + best] != b[p + best] || b[candidate] != b[p]) continue;
        const int len = extend(candidate, p, longest);
        const int cost = offset_cost((p - candidate) / 16, best_distance);
        if (best + cost < len) best = len, best_distance = p - candidate;
        if (best >= longest) break;
      }
    }
    if (best == min_match && best_distance > far_short_match) best = 2;

    int covered = 1;
    if (best < min_match) {
      out_.write_bits(1, 0);
      out_.write_bits(8, b[p]);
    } else {
      out_.write_bits(1, 1);
      write_length(out_, uint32_t(best - min_match));
      write_distance(out_, uint32_t(best_distance - 1));
      covered = best;
    }
    for (int32_t q = p; q < p + covered; ++q) {
      head3[h3] = q;
      t_.chain[q & chain_mask] = head4[h4];
      head4[h4] = q;
      h3 = hash3(h3, b[q + 3]);
      h4 = hash4(h4, b[q + 4]);
    }
    p += covered;
  }
  out_.end_block();
}

}  // namespace

uint8_t* decompress(const uint8_t* packed, size_t available, int32_t* unpacked_size) {
  if (packed == nullptr || available < size_t(header_size)) return nullptr;
  const uint32_t packed_size = read_le32(packed);
  const uint32_t unpacked = read_le32(packed + 4);
  if (packed_size > available - header_size) return nullptr;
  // The header's size is checked against what the packed bytes could hold before it is allocated.
  if (unpacked > uint32_t(INT32_MAX - spare_bytes) || int64_t(unpacked) > max_unpack_ratio * packed_size)
    return nullptr;
  auto* out = static_cast<uint8_t*>(std::malloc(size_t(unpacked) + spare_bytes));
  if (out == nullptr) return nullptr;
  std::memset(out + unpacked, 0, spare_bytes);

  const uint8_t* at = packed + header_size;
  const uint8_t* end = at + packed_size;
  uint32_t produced = 0;
  bool fault = false;
  while (at < end && !fault) {
    if (end - at < 4) {
      fault = true;
      break;
    }
    const uint32_t n = read_le32(at);
    at += 4;
    if (n < 1 || n > max_block || n > unpacked - produced) {
      fault = true;
      break;
    }
    BitReader in(at, end);
    fault = !unpack_block(in, out + produced, n);
    produced += n;
    at = in.position();
  }
  // Fewer bytes than the header states means blocks went missing: refuse rather than lose them.
  if (fault || produced != unpacked) {
    std::free(out);
    return nullptr;
  }
  if (unpacked_size) *unpacked_size = int32_t(produced);
  return out;
}

void free_buffer(uint8_t* buffer) { std::free(buffer); }

int32_t compress(const uint8_t* source, int32_t length, uint8_t* destination) {
  if (source == nullptr || destination == nullptr || length <= 127) return -1;
  auto tables = std::make_unique_for_overwrite<PackTables>();
  BitWriter out(destination + header_size, int64_t(length) - header_size);
  Packer packer(*tables, out);
  for (int64_t offset = 0; offset < length && !out.overflow(); offset += max_block)
    packer.pack_block(source + offset, int32_t(std::min<int64_t>(max_block, length - offset)));
  if (out.overflow()) return -1;
  write_le32(destination, uint32_t(out.size()));
  write_le32(destination + 4, uint32_t(length));
  return int32_t(out.size() + header_size);
}

}  // namespace kiv::lz
