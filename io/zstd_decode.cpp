/*
 * Decodes Zstandard input, which may hold several frames in a row, into a caller's buffer or,
 * without a buffer, only measures the decoded size. Control runs from decompress through the frame
 * loop to the blocks; a compressed block first yields its literals, which are then woven together
 * with matches copied from earlier output. DecoderContext carries the output position, repeat
 * offsets and entropy tables from block to block, so blocks must be decoded in order and that
 * state reset when a frame starts. A measuring pass takes the same path with write false, moving
 * the position but storing no output.
 */
#include "io/zstd_decode.h"

#include <bit>
#include <cstring>

#include "io/zstd_format.h"

namespace kiv::zstd {
namespace {

// The largest output the contract's signed 32-bit room can describe.
constexpr int64_t max_output = 0x7FFFFFFF;

// Built byte by byte, so the value is little-endian on any machine and the pointer needs no
// alignment.
uint32_t read16(const uint8_t* p) { return p[0] | (uint32_t(p[1]) << 8); }
uint32_t read24(const uint8_t* p) { return read16(p) | (uint32_t(p[2]) << 16); }
uint32_t read32(const uint8_t* p) { return read16(p) | (read16(p + 2) << 16); }
// Needs 8 readable bytes at p; the memcpy makes an unaligned address valid.
inline uint64_t read64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// A shift by 64 would be undefined, so a full-width mask is a case of its own.
uint64_t low_mask(int n) { return n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1; }

// Bits of a stream written backwards: the last byte holds a 1 marker above the final bits, and
// reading proceeds from the marker towards the first byte. Bits before the start read as zero,
// so a reader can peek past the start; consuming past it shows as overflowed().
class BackwardBits {
 public:
  // Sets pos_ to the number of payload bits below the marker. Two bytes ending in 0x05 (binary
  // 101) have the marker at bit 2, so pos_ is 8 + 2 = 10. A zero last byte has no marker and is
  // refused.
  bool init(const uint8_t* data, size_t size) {
    data_ = data;
    size_ = size;
    if (size == 0 || data[size - 1] == 0) return false;
    pos_ = int64_t(size - 1) * 8 + highbit32(data[size - 1]);
    refill();
    return true;
  }
  // n is at most 56.
  uint64_t peek(int n) {
    int64_t start = pos_ - n;
    // The cache is reloaded only when the wanted bits begin below it. A negative start is below
    // any cache start, so that case is always handled inside this branch.
    if (start < cache_start_) {
      refill();
      // Missing bits are zeros at the low end: with 3 bits left and n = 5, the three bits are
      // shifted up by 2.
      if (start < 0) return pos_ <= 0 ? 0 : (cache_ & low_mask(int(pos_))) << (-start);
    }
    return (cache_ >> (start - cache_start_)) & low_mask(n);
  }
  void skip(int n) { pos_ -= n; }
  uint64_t read(int n) {
    uint64_t v = peek(n);
    pos_ -= n;
    return v;
  }
  bool overflowed() const { return pos_ < 0; }
  bool finished() const { return pos_ == 0; }

 private:
  // Loads the 64 bits that end at or just above the read position (or the first 64 bits).
  void refill() {
    // Rounding down to a byte leaves 56 to 63 unread bits in the cache, which is why peek may ask
    // for 56. At pos_ 100 the byte is 5, so the cache holds bits 40 to 103 and covers 44 to 99.
    size_t byte = pos_ > 56 ? size_t((pos_ - 56) >> 3) : 0;
    cache_start_ = int64_t(byte) * 8;
    if (byte + 8 <= size_) {
      cache_ = read64(data_ + byte);
      return;
    }
    cache_ = 0;
    // Fewer than 8 bytes remain from here, so they are gathered singly to avoid reading past the
    // buffer.
    for (size_t i = byte; i < size_; i++) cache_ |= uint64_t(data_[i]) << (8 * (i - byte));
  }
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  int64_t pos_ = 0;
  uint64_t cache_ = 0;
  int64_t cache_start_ = 0;
};

// Bits read forward from the least significant end, for FSE table descriptions.
class ForwardBits {
 public:
  ForwardBits(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t peek(int n) const {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) {
      uint64_t bit = pos_ + i;
      // Bits past the end read as zero without touching memory; overran() tells the caller
      // afterwards.
      if ((bit >> 3) < size_ && (data_[bit >> 3] >> (bit & 7)) & 1) v |= 1u << i;
    }
    return v;
  }
  void skip(int n) { pos_ += n; }
  uint32_t read(int n) {
    uint32_t v = peek(n);
    pos_ += n;
    return v;
  }
  // Rounds up because what follows a description starts on a byte boundary: 9 bits read count as 2
  // bytes.
  size_t bytes_used() const { return size_t((pos_ + 7) >> 3); }
  bool overran() const { return bytes_used() > size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  uint64_t pos_ = 0;
};

// Reads a normalized distribution (RFC 8878 FSE table description). Returns the bytes used or
// 0 when the description is malformed.
size_t read_fse_counts(const uint8_t* src, size_t size, int max_symbol, int max_log, int16_t* norm,
                       int& symbols, int& log) {
  ForwardBits bits(src, size);
  log = int(bits.read(4)) + 5;
  if (log > max_log) return 0;
  // Kept one above the table cells still to be given out, so a complete distribution ends at
  // exactly 1.
  int remaining = (1 << log) + 1;
  int threshold = 1 << log;
  int nbits = log + 1;
  int symbol = 0;
  while (remaining > 1) {
    if (symbol > max_symbol) return 0;
    // Values run from 0 to remaining, and the smallest ones are stored one bit shorter. With log 5
    // at the start, remaining is 33 and max is 30: values 0 to 29 take 5 bits, the other four take
    // 6. Raw 6-bit values of 32 or more have max subtracted, so 62 becomes 32 and 63 becomes 33.
    int max = 2 * threshold - 1 - remaining;
    int value;
    uint32_t low = bits.peek(nbits - 1);
    if (int(low) < max) {
      value = int(low);
      bits.skip(nbits - 1);
    } else {
      value = int(bits.peek(nbits) & (2 * threshold - 1));
      if (value >= threshold) value -= max;
      bits.skip(nbits);
    }
    int count = value - 1;
    // A count of -1 marks a symbol rarer than one cell, yet it still occupies one, so it costs the
    // same as a count of 1.
    remaining -= count < 0 ? -count : count;
    if (remaining < 1) return 0;
    norm[symbol++] = int16_t(count);
    if (count == 0) {
      // After a zero count, 2-bit groups tell how many more zeros follow; a 3 means three zeros
      // and another group. Groups 3, 3, 1 add seven zeros.
      for (;;) {
        uint32_t repeat = bits.read(2);
        for (uint32_t i = 0; i < repeat; i++) {
          if (symbol > max_symbol) return 0;
          norm[symbol++] = 0;
        }
        if (repeat != 3) break;
        if (bits.overran()) return 0;
      }
    }
    // As fewer cells remain, smaller values suffice, so the field width shrinks with them. The
    // width must be updated before the next count is read.
    while (remaining < threshold) {
      nbits--;
      threshold >>= 1;
    }
    if (bits.overran()) return 0;
  }
  if (remaining != 1 || bits.overran()) return 0;
  symbols = symbol;
  return bits.bytes_used();
}

bool build_fse_table(const int16_t* norm, int symbols, int log, FseDecodeTable& table) {
  uint8_t cell_symbol[512];
  if (!spread_fse_symbols(norm, symbols, log, cell_symbol)) return false;
  uint32_t next[256];
  // A symbol with count c gets the state numbers c to 2c - 1 as its cells are visited in order; a
  // -1 symbol counts as one.
  for (int s = 0; s < symbols; s++) next[s] = norm[s] == -1 ? 1 : uint32_t(norm[s]);
  const int size = 1 << log;
  for (int u = 0; u < size; u++) {
    uint8_t s = cell_symbol[u];
    uint32_t state = next[s]++;
    // The bit counts and baselines of one symbol's cells together reach each next state once. With
    // log 5 and count 3, states 3, 4 and 5 give 4, 3 and 3 bits with baselines 16, 0 and 8,
    // covering 16-31, 0-7 and 8-15.
    int nb = log - highbit32(state);
    uint32_t baseline = (state << nb) - uint32_t(size);
    // Packed as baseline in the high half, bit count in the second byte and symbol in the lowest;
    // the decoding loops unpack it the same way.
    table.cell[u] = baseline << 16 | uint32_t(nb) << 8 | s;
  }
  table.log = log;
  return true;
}

// With log 0 the initial state is read from zero bits, and the only cell has baseline 0 and bit
// count 0, so the state stays at 0 and the symbol repeats at no cost.
void build_rle_table(uint8_t symbol, FseDecodeTable& table) {
  table.cell[0] = symbol;
  table.log = 0;
}

// Reads a Huffman tree description and builds the decoding table. Returns bytes used, 0 if bad.
size_t read_huffman_table(const uint8_t* src, size_t size, DecoderContext& ctx) {
  if (size < 1) return 0;
  uint8_t weights[256];
  int count = 0;
  size_t used;
  const uint8_t header = src[0];
  // Below 128 the byte is the length of FSE-compressed weights; from 128 on, it gives the number
  // of weights stored directly as 4-bit values, 128 meaning one.
  if (header < 128) {
    size_t csize = header;
    if (csize == 0 || csize + 1 > size) return 0;
    int16_t norm[13];
    int symbols, log;
    size_t d = read_fse_counts(src + 1, csize, 12, 6, norm, symbols, log);
    // At least one byte must follow the distribution, since the weights themselves are in the bit
    // stream behind it.
    if (d == 0 || d >= csize) return 0;
    FseDecodeTable table;
    if (!build_fse_table(norm, symbols, log, table)) return 0;
    BackwardBits bits;
    if (!bits.init(src + 1 + d, csize - d)) return 0;
    uint32_t state1 = uint32_t(bits.read(log));
    uint32_t state2 = uint32_t(bits.read(log));
    // Two states alternate until a read passes the start; the other state then gives one more.
    uint32_t* states[2] = {&state1, &state2};
    for (int turn = 0;; turn ^= 1) {
      // Stopping at 255 leaves room in the array for the last weight, which is derived below.
      if (count >= 255) return 0;
      uint32_t& state = *states[turn];
      uint32_t cell = table.cell[state];
      weights[count++] = uint8_t(cell);
      state = (cell >> 16) + uint32_t(bits.read(int((cell >> 8) & 0xFF)));
      if (bits.overflowed()) {
        if (count >= 255) return 0;
        weights[count++] = uint8_t(table.cell[*states[turn ^ 1]]);
        break;
      }
    }
    used = 1 + csize;
  } else {
    count = header - 127;
    size_t bytes = size_t(count + 1) / 2;
    if (bytes + 1 > size) return 0;
    for (int i = 0; i < count; i++) {
      uint8_t b = src[1 + i / 2];
      weights[i] = (i & 1) ? (b & 15) : (b >> 4);
    }
    used = 1 + bytes;
  }
  uint32_t total = 0;
  for (int i = 0; i < count; i++) {
    if (weights[i] > 12) return 0;
    // A weight w stands for 2^(w-1) table cells; weight 0 means the symbol does not occur.
    if (weights[i]) total += 1u << (weights[i] - 1);
  }
  if (total == 0) return 0;
  int max_bits = highbit32(total) + 1;
  if (max_bits > 12) return 0;
  // The last symbol's weight is not stored: it fills the table up to the next power of two, so the
  // gap must itself be a power of two. Weights 2 and 1 total 3, giving max_bits 2 and a gap of 1,
  // hence a third weight of 1.
  uint32_t rest = (1u << max_bits) - total;
  if (rest & (rest - 1)) return 0;
  weights[count++] = uint8_t(highbit32(rest) + 1);
  int index = 0;
  // Cells are filled from the lowest weight, thus the longest code, and by symbol order within a
  // weight. Weights 2, 1, 1 put symbol 1 in cell 0, symbol 2 in cell 1 and symbol 0 in cells 2 and
  // 3, with code lengths 2, 2 and 1.
  for (int w = 1; w <= max_bits; w++) {
    int span = 1 << (w - 1);
    uint8_t length = uint8_t(max_bits + 1 - w);
    for (int s = 0; s < count; s++) {
      if (weights[s] != w) continue;
      std::memset(ctx.huf_symbol + index, s, size_t(span));
      std::memset(ctx.huf_length + index, length, size_t(span));
      index += span;
    }
  }
  ctx.huf_log = max_bits;
  return used;
}

// Decodes exactly `count` symbols from one Huffman stream, which must be consumed exactly.
bool decode_huffman_stream(const uint8_t* src, size_t size, uint8_t* dst, size_t count,
                           const DecoderContext& ctx) {
  BackwardBits bits;
  if (!bits.init(src, size)) return false;
  const int log = ctx.huf_log;
  for (size_t i = 0; i < count; i++) {
    // A full table index is peeked but only the code's own length is skipped. Near the end the
    // peek runs past the start and gets zeros, which is harmless as long as finished() holds
    // afterwards.
    uint32_t index = uint32_t(bits.peek(log));
    dst[i] = ctx.huf_symbol[index];
    bits.skip(ctx.huf_length[index]);
  }
  return bits.finished();
}

struct Literals {
  const uint8_t* data = nullptr;  // null while only measuring
  size_t count = 0;
  bool in_output = false;  // placed at the end of the frame's room
  size_t section = 0;      // bytes of the block used by the literals section
};

int read_literals(const uint8_t* src, size_t size, int64_t frame_limit, int64_t block_limit,
                  bool write, DecoderContext& ctx, Literals& lit) {
  // Types are 0 raw, 1 one repeated byte, 2 Huffman with its own table, and 3 Huffman with the
  // table of an earlier block. Reading src[0] relies on decode_block having refused blocks under 2
  // bytes.
  const int type = src[0] & 3;
  const int format = (src[0] >> 2) & 3;
  if (type <= 1) {
    // When the low format bit is 0, the high one already belongs to the 5-bit size, so formats 0
    // and 2 share the one-byte header.
    size_t header = (format & 1) == 0 ? 1 : format == 1 ? 2 : 3;
    if (header > size) return status_corrupt;
    size_t regen = header == 1   ? src[0] >> 3
                   : header == 2 ? (src[0] >> 4) + (size_t(src[1]) << 4)
                                 : (src[0] >> 4) + (size_t(src[1]) << 4) + (size_t(src[2]) << 12);
    if (int64_t(regen) > block_limit) return status_corrupt;
    size_t data = type == 0 ? regen : 1;
    if (header + data > size) return status_corrupt;
    lit.count = regen;
    lit.section = header + data;
    if (!write) return status_ok;
    if (type == 0) {
      // Raw literals are used straight from the input, so they need no room in the output yet.
      lit.data = src + header;
      return status_ok;
    }
    if (frame_limit - int64_t(regen) < ctx.pos) return status_too_small;
    // Literals that must be produced go to the very end of the frame's room, while decoded output
    // grows towards them from ctx.pos. This needs no separate buffer.
    uint8_t* dst = ctx.out + (frame_limit - int64_t(regen));
    std::memset(dst, src[header], regen);
    lit.data = dst;
    lit.in_output = true;
    return status_ok;
  }
  // After 4 bits of type and format come two sizes of 10, 14 or 18 bits each, filling 3, 4 or 5
  // bytes.
  size_t header = format <= 1 ? 3 : format == 2 ? 4 : 5;
  int streams = format == 0 ? 1 : 4;
  if (header > size) return status_corrupt;
  size_t regen, csize;
  if (header == 3) {
    uint32_t h = read24(src);
    regen = (h >> 4) & 0x3FF;
    csize = (h >> 14) & 0x3FF;
  } else if (header == 4) {
    uint32_t h = read32(src);
    regen = (h >> 4) & 0x3FFF;
    csize = h >> 18;
  } else {
    uint32_t h = read32(src);
    regen = (h >> 4) & 0x3FFFF;
    csize = (h >> 22) | (size_t(src[4]) << 10);
  }
  if (int64_t(regen) > block_limit) return status_corrupt;
  // The first three streams each give a quarter rounded up. With 5 literals that would be 2 + 2 +
  // 2, more than the total, and the last count would wrap around; from 6 on it cannot.
  if (streams == 4 && regen < 6) return status_corrupt;
  if (header + csize > size) return status_corrupt;
  const uint8_t* p = src + header;
  size_t n = csize;
  // The table is read even while measuring, because a later type 3 block may depend on it.
  if (type == 2) {
    size_t d = read_huffman_table(p, n, ctx);
    if (d == 0) return status_corrupt;
    p += d;
    n -= d;
  } else if (ctx.huf_log < 0) {
    return status_corrupt;
  }
  size_t sizes[4] = {n, 0, 0, 0};
  if (streams == 4) {
    // Six bytes hold the first three stream sizes, and four streams need at least one byte each.
    if (n < 10) return status_corrupt;
    sizes[0] = read16(p);
    sizes[1] = read16(p + 2);
    sizes[2] = read16(p + 4);
    size_t first_three = sizes[0] + sizes[1] + sizes[2];
    if (first_three + 6 >= n) return status_corrupt;
    sizes[3] = n - 6 - first_three;
    p += 6;
  }
  lit.count = regen;
  lit.section = header + csize;
  if (!write) return status_ok;
  if (frame_limit - int64_t(regen) < ctx.pos) return status_too_small;
  uint8_t* dst = ctx.out + (frame_limit - int64_t(regen));
  // With 10 literals the streams give 3, 3, 3 and 1.
  size_t per_stream = streams == 1 ? regen : (regen + 3) / 4;
  size_t done = 0;
  for (int i = 0; i < streams; i++) {
    size_t count = i == streams - 1 ? regen - done : per_stream;
    if (!decode_huffman_stream(p, sizes[i], dst + done, count, ctx)) return status_corrupt;
    p += sizes[i];
    done += count;
  }
  lit.data = dst;
  lit.in_output = true;
  return status_ok;
}

// Chooses the table for one of the three sequence codes by its mode. Returns bytes used or -1.
int read_sequence_table(int mode, const uint8_t* src, size_t size, const int16_t* default_norm,
                        int default_symbols, int default_log, int max_symbol, int max_log,
                        FseDecodeTable& table) {
  switch (mode) {
    case 0:
      return build_fse_table(default_norm, default_symbols, default_log, table) ? 0 : -1;
    case 1:
      if (size < 1 || src[0] > max_symbol) return -1;
      build_rle_table(src[0], table);
      return 1;
    case 2: {
      int16_t norm[64];
      int symbols, log;
      size_t used = read_fse_counts(src, size, max_symbol, max_log, norm, symbols, log);
      if (used == 0 || !build_fse_table(norm, symbols, log, table)) return -1;
      return int(used);
    }
    default:
      // Repeat mode keeps the table as the last block with sequences left it, whichever mode built
      // it; a log of -1 means this frame has none yet.
      return table.log < 0 ? -1 : 0;
  }
}

// Copies a match whose source may overlap its destination. The 8-byte steps need an offset of at
// least 8, so that each reads only finished bytes, and must not pass safe_end, behind which unread
// literals may lie.
void copy_match(uint8_t* dst, size_t offset, size_t length, const uint8_t* safe_end) {
  const uint8_t* src = dst - offset;
  if (offset >= 8 && dst + length + 8 <= safe_end) {
    // Whole 8-byte steps may run past the match into scratch room that is written later.
    uint8_t* end = dst + length;
    while (dst < end) {
      std::memcpy(dst, src, 8);
      dst += 8;
      src += 8;
    }
  } else if (offset >= length) {
    std::memcpy(dst, src, length);
  } else {
    // The match reads bytes it has just written, so the order matters: offset 1 and length 5
    // repeat the previous byte five times.
    for (size_t i = 0; i < length; i++) dst[i] = src[i];
  }
}

int decode_sequences(const uint8_t* src, size_t size, const Literals& lit, int64_t frame_limit,
                     int64_t frame_start, int64_t block_limit, bool write, DecoderContext& ctx) {
  if (size < 1) return status_corrupt;
  size_t count;
  size_t used;
  if (src[0] < 128) {
    count = src[0];
    used = 1;
  } else if (src[0] < 255) {
    if (size < 2) return status_corrupt;
    // The bytes 0x81 0x02 give (1 << 8) + 2 = 258 sequences.
    count = (size_t(src[0] - 128) << 8) + src[1];
    used = 2;
  } else {
    if (size < 3) return status_corrupt;
    count = read16(src + 1) + 0x7F00;
    used = 3;
  }
  const uint8_t* lit_ptr = lit.data;
  size_t lits_left = lit.count;
  // All literals end up in the output, so they are counted at once and each match is added to test
  // the block's limit.
  int64_t block_out = int64_t(lit.count);
  if (count > 0) {
    if (used >= size) return status_corrupt;
    const uint8_t modes = src[used++];
    if (modes & 3) return status_corrupt;
    int n = read_sequence_table(modes >> 6, src + used, size - used, ll_default_norm, 36,
                                ll_default_log, ll_max_symbol, ll_max_log, ctx.ll);
    if (n < 0) return status_corrupt;
    used += size_t(n);
    n = read_sequence_table((modes >> 4) & 3, src + used, size - used, of_default_norm, 29,
                            of_default_log, of_max_symbol, of_max_log, ctx.of);
    if (n < 0) return status_corrupt;
    used += size_t(n);
    n = read_sequence_table((modes >> 2) & 3, src + used, size - used, ml_default_norm, 53,
                            ml_default_log, ml_max_symbol, ml_max_log, ctx.ml);
    if (n < 0) return status_corrupt;
    used += size_t(n);
    BackwardBits bits;
    if (used >= size || !bits.init(src + used, size - used)) return status_corrupt;
    // The order of reads is fixed by the format: states as literal length, offset, match length;
    // then per sequence the extra bits of offset, match, literal; then updates of literal, match,
    // offset states. Swapping any two misreads the rest.
    uint32_t ll_state = uint32_t(bits.read(ctx.ll.log));
    uint32_t of_state = uint32_t(bits.read(ctx.of.log));
    uint32_t ml_state = uint32_t(bits.read(ctx.ml.log));
    uint32_t* rep = ctx.rep;
    uint8_t* const out = ctx.out;
    for (size_t i = 0; i < count; i++) {
      const uint32_t ll_cell = ctx.ll.cell[ll_state];
      const uint32_t of_cell = ctx.of.cell[of_state];
      const uint32_t ml_cell = ctx.ml.cell[ml_state];
      const int of_code = int(of_cell & 0xFF);
      const int ml_code = int(ml_cell & 0xFF);
      const int ll_code = int(ll_cell & 0xFF);
      // Keeps the shift valid and the sum below 2^31.
      if (of_code > 30) return status_corrupt;
      uint32_t offset_value = (1u << of_code) + uint32_t(bits.read(of_code));
      size_t match = ml_base[ml_code] + size_t(bits.read(ml_bits[ml_code]));
      size_t literal = ll_base[ll_code] + size_t(bits.read(ll_bits[ll_code]));
      // No state bits are stored after the last sequence, so updating there would consume bits
      // that do not exist.
      if (i + 1 < count) {
        ll_state = (ll_cell >> 16) + uint32_t(bits.read(int((ll_cell >> 8) & 0xFF)));
        ml_state = (ml_cell >> 16) + uint32_t(bits.read(int((ml_cell >> 8) & 0xFF)));
        of_state = (of_cell >> 16) + uint32_t(bits.read(int((of_cell >> 8) & 0xFF)));
      }
      uint32_t offset;
      // Values 1 to 3 name recent offsets; larger ones are a new offset plus 3, which pushes the
      // older two down.
      if (offset_value > 3) {
        offset = offset_value - 3;
        rep[2] = rep[1];
        rep[1] = rep[0];
        rep[0] = offset;
      } else {
        // Without literals the choice moves on by one, as repeating the newest offset would merely
        // extend the previous match. With offsets 1, 4, 8 and value 1, index 1 selects 4 and the
        // list becomes 4, 1, 8.
        uint32_t index = offset_value - (literal == 0 ? 0 : 1);  // 0..3
        if (index == 0) {
          offset = rep[0];
        } else {
          // Index 3 arises only without literals and means the newest offset less one; that can be
          // 0, which is refused below.
          offset = index == 3 ? rep[0] - 1 : rep[index];
          if (index != 1) rep[2] = rep[1];
          rep[1] = rep[0];
          rep[0] = offset;
        }
      }
      if (literal > lits_left) return status_corrupt;
      block_out += int64_t(match);
      if (block_out > block_limit) return status_corrupt;
      const int64_t match_pos = ctx.pos + int64_t(literal);
      // A match may reach back only to the start of its own frame, not into the output of an
      // earlier one.
      if (offset == 0 || int64_t(offset) > match_pos - frame_start) return status_corrupt;
      if (ctx.window && int64_t(offset) > ctx.window) return status_corrupt;
      if (write) {
        // Counting the literals still unused keeps the match from overwriting those waiting at the
        // end of the room. It must be tested before anything is stored.
        if (match_pos + int64_t(match) + int64_t(lits_left - literal) > frame_limit)
          return status_too_small;
        // Source and destination can overlap when the literals sit in the output, so memcpy would
        // not do.
        std::memmove(out + ctx.pos, lit_ptr, literal);
        lit_ptr += literal;
        // lit_ptr has already moved past the literals just copied, so it marks the first byte that
        // must survive.
        const uint8_t* safe_end = lit.in_output ? lit_ptr : out + frame_limit;
        copy_match(out + match_pos, offset, match, safe_end);
      }
      lits_left -= literal;
      ctx.pos = match_pos + int64_t(match);
    }
    // Leftover or missing bits mean that the stream and the sequence count disagree.
    if (!bits.finished()) return status_corrupt;
  } else if (used != size) {
    return status_corrupt;
  }
  if (write) {
    if (ctx.pos + int64_t(lits_left) > frame_limit) return status_too_small;
    std::memmove(ctx.out + ctx.pos, lit_ptr, lits_left);
  }
  ctx.pos += int64_t(lits_left);
  return status_ok;
}

// r must be 1 to 63; with 0 the right shift would be by 64, which is undefined.
uint64_t rotl(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }

constexpr uint64_t prime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t prime2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t prime3 = 0x165667B19E3779F9ull;
constexpr uint64_t prime4 = 0x85EBCA77C2B2AE63ull;
constexpr uint64_t prime5 = 0x27D4EB2F165667C5ull;

// One XXH64 step: the input is mixed into a lane, with all arithmetic wrapping modulo 2^64.
uint64_t xxh_round(uint64_t acc, uint64_t input) { return rotl(acc + input * prime2, 31) * prime1; }
uint64_t xxh_merge(uint64_t h, uint64_t v) { return (h ^ xxh_round(0, v)) * prime1 + prime4; }

// Frame header fields (RFC 8878).
struct FrameHeader {
  size_t size = 0;  // bytes of magic and header
  bool single_segment = false;
  bool checksum = false;
  bool declared = false;  // the content size is given
  int64_t content_size = 0;
  int64_t window = 0;  // 0: unlimited
  int64_t block_limit = max_block_size;
};

int read_frame_header(const uint8_t* p, size_t avail, FrameHeader& h) {
  if (avail < 5) return status_corrupt;
  const uint8_t descriptor = p[4];
  if (descriptor & 8) return status_corrupt;
  h.single_segment = descriptor & 0x20;
  h.checksum = descriptor & 4;
  static constexpr size_t id_sizes[4] = {0, 1, 2, 4};
  const size_t id_size = id_sizes[descriptor & 3];
  const int size_code = descriptor >> 6;
  // Size codes 1, 2 and 3 mean 2, 4 and 8 bytes. Code 0 means no field, except in a single-segment
  // frame, where it is 1 byte; such a frame therefore always declares its size.
  const size_t fcs_size = size_code == 0 ? (h.single_segment ? 1 : 0) : size_t(1) << size_code;
  h.size = 5 + (h.single_segment ? 0 : 1) + id_size + fcs_size;
  if (h.size > avail) return status_corrupt;
  const uint8_t* q = p + 5;
  if (!h.single_segment) {
    const int exponent = *q >> 3;
    // The low three bits add eighths of the base: byte 0x0A has exponent 1 and 2 eighths, so 2048
    // + 2 * 256 = 2560. Exponent 21 is at least 2^31, beyond the largest output, so the window
    // stays 0, unlimited.
    if (exponent > 21) return status_corrupt;
    if (exponent < 21) {
      int64_t base = int64_t(1) << (10 + exponent);
      h.window = base + (base / 8) * (*q & 7);
      if (h.window < h.block_limit) h.block_limit = h.window;
    }
    q++;
  }
  uint32_t id = 0;
  for (size_t i = 0; i < id_size; i++) id |= uint32_t(q[i]) << (8 * i);
  // A nonzero id names a dictionary, which this decoder does not take; an id field holding 0 is
  // accepted.
  if (id != 0) return status_corrupt;
  q += id_size;
  if (fcs_size) {
    h.declared = true;
    switch (fcs_size) {
      case 1: h.content_size = q[0]; break;
      // The 2-byte form is stored less 256, since smaller sizes have other forms: stored 0 means
      // 256.
      case 2: h.content_size = int64_t(read16(q)) + 256; break;
      case 4: h.content_size = read32(q); break;
      default:
        if (read32(q + 4) != 0) return status_corrupt;
        h.content_size = read32(q);
    }
    if (h.content_size > max_output) return status_corrupt;
  }
  if (h.single_segment) {
    h.window = 0;
    if (h.content_size < h.block_limit) h.block_limit = h.content_size;
  }
  return status_ok;
}

struct BlockHeader {
  bool last;
  int type;
  int64_t size;
  size_t data;  // bytes of block content in the input
};

// Bit 0 marks the last block, two bits give the type and the rest the size. For a run block the
// size counts output, with only one input byte: 0x2B 0 0 is a last block that repeats its byte 5
// times.
int read_block_header(const uint8_t* p, size_t avail, int64_t block_limit, BlockHeader& b) {
  if (avail < 3) return status_corrupt;
  uint32_t h = read24(p);
  b.last = h & 1;
  b.type = int((h >> 1) & 3);
  b.size = h >> 3;
  if (b.type == 3 || b.size > block_limit) return status_corrupt;
  b.data = b.type == 1 ? 1 : size_t(b.size);
  if (b.data > avail - 3) return status_corrupt;
  return status_ok;
}

// Checks the blocks of a frame whose size is trusted from its header, without decoding them:
// they must be present and able to produce at least the declared size.
int check_skipped_frame(const uint8_t* in, size_t length, size_t& p, const FrameHeader& h) {
  int64_t counted = 0;
  for (;;) {
    BlockHeader b;
    if (read_block_header(in + p, length - p, h.block_limit, b)) return status_corrupt;
    p += 3 + b.data;
    // A compressed block's output is unknown without decoding, so the most it could give is
    // counted, making the total an upper bound.
    counted += b.type == 2 ? h.block_limit : b.size;
    if (b.last) break;
  }
  if (h.checksum) {
    if (length - p < 4) return status_corrupt;
    p += 4;
  }
  return counted >= h.content_size ? status_ok : status_corrupt;
}

int decode_frame_blocks(const uint8_t* in, size_t length, size_t& p, const FrameHeader& h,
                        int64_t frame_end, bool write, DecoderContext& ctx) {
  // Matches and the checksum are relative to this position, which is above 0 when earlier frames
  // produced output.
  const int64_t frame_start = ctx.pos;
  // Passing the end is only "too small" when the end is the output's, not the declared size.
  const int overflow = write && !h.declared ? status_too_small : status_corrupt;
  for (;;) {
    BlockHeader b;
    if (read_block_header(in + p, length - p, h.block_limit, b)) return status_corrupt;
    p += 3;
    if (b.type == 2) {
      int status = decode_block(in + p, b.data, frame_end, frame_start, h.block_limit, write, ctx);
      if (status == status_too_small) status = overflow;
      if (status) return status;
    } else {
      if (ctx.pos + b.size > frame_end) return overflow;
      if (write) {
        if (b.type == 0)
          std::memcpy(ctx.out + ctx.pos, in + p, size_t(b.size));
        else
          std::memset(ctx.out + ctx.pos, in[p], size_t(b.size));
      }
      ctx.pos += b.size;
    }
    p += b.data;
    if (b.last) break;
  }
  // While measuring there is no output to hash, so the checksum must be present but is only
  // stepped over.
  if (h.checksum) {
    if (length - p < 4) return status_corrupt;
    if (write && xxhash64(ctx.out + frame_start, size_t(ctx.pos - frame_start)) != read32(in + p))
      return status_corrupt;
    p += 4;
  }
  if (h.declared && ctx.pos != frame_end) return status_corrupt;
  return status_ok;
}

// A log of -1 marks a table as absent, so a frame cannot reuse tables left by the one before it.
void reset_frame_state(DecoderContext& ctx, int64_t window) {
  ctx.rep[0] = 1;
  ctx.rep[1] = 4;
  ctx.rep[2] = 8;
  ctx.window = window;
  ctx.ll.log = ctx.of.log = ctx.ml.log = -1;
  ctx.huf_log = -1;
}

}  // namespace

// Literals come first because the sequences consume them and start where their section ends.
int decode_block(const uint8_t* block, size_t size, int64_t frame_limit, int64_t frame_start,
                 int64_t block_limit, bool write, DecoderContext& ctx) {
  if (size < 2) return status_corrupt;
  Literals lit;
  int status = read_literals(block, size, frame_limit, block_limit, write, ctx, lit);
  if (status) return status;
  status = decode_sequences(block + lit.section, size - lit.section, lit, frame_limit,
                            frame_start, block_limit, write, ctx);
  // The measuring pass skips the room checks made before each store, so the limit is tested here.
  if (status == status_ok && ctx.pos > frame_limit) return status_too_small;
  return status;
}

int decode_frames(const uint8_t* in, size_t length, uint8_t* output, int64_t room,
                  int64_t& produced, DecoderContext& ctx, bool force) {
  if (length == 0) return status_corrupt;
  const bool write = output != nullptr;
  const int64_t out_end = write ? room : max_output;
  ctx.out = output;
  ctx.pos = 0;
  ctx.skipped = false;
  size_t p = 0;
  while (p < length) {
    if (length - p < 4) return status_corrupt;
    const uint32_t magic = read32(in + p);
    // Sixteen magic numbers, differing in the low 4 bits, mark skippable frames: an 8-byte header
    // with a length, then data that adds no output.
    if ((magic & 0xFFFFFFF0u) == skippable_magic_first) {
      if (length - p < 8) return status_corrupt;
      const uint32_t size = read32(in + p + 4);
      if (size > 0x7FFFFFFFu || size > length - p - 8) return status_corrupt;
      p += 8 + size;
      continue;
    }
    if (magic != frame_magic) return status_corrupt;
    FrameHeader h;
    if (read_frame_header(in + p, length - p, h)) return status_corrupt;
    p += h.size;
    reset_frame_state(ctx, h.window);
    int64_t frame_end = out_end;
    if (h.declared) {
      frame_end = ctx.pos + h.content_size;
      if (frame_end > out_end) return write ? status_too_small : status_corrupt;
      // While measuring, a declared size is taken over after a check of the block headers alone.
      // The skipped flag tells decompress that the total rests on such a claim; force decodes
      // everything instead.
      if (!write && !force) {
        if (check_skipped_frame(in, length, p, h)) return status_corrupt;
        ctx.pos = frame_end;
        ctx.skipped = true;
        continue;
      }
    }
    int status = decode_frame_blocks(in, length, p, h, frame_end, write, ctx);
    if (status) return status;
  }
  produced = ctx.pos;
  return status_ok;
}

// On success room becomes the bytes written. If the output is missing or too small, room becomes
// the size needed and status_too_small is returned, so a caller can allocate and call again. Empty
// content gives status_ok with room 0; on corrupt input room is unchanged.
int decompress(uint8_t* output, int32_t& room, const uint8_t* input, int32_t length) {
  if (length < 0) return status_corrupt;
  DecoderContext ctx;
  int64_t produced = 0;
  const int64_t given = room < 0 ? 0 : room;
  if (output) {
    int status = decode_frames(input, size_t(length), output, given, produced, ctx, false);
    if (status != status_too_small) {
      if (status == status_ok) room = int32_t(produced);
      return status;
    }
  }
  int status = decode_frames(input, size_t(length), nullptr, 0, produced, ctx, false);
  if (status) return status;
  // A claimed size above 16777215, or at least 32 times the input, is confirmed by really
  // decoding. For 1000 input bytes, a claim of 32000 is checked and 31999 is not.
  if (ctx.skipped && (produced > 16777215 || int64_t(length) <= (produced >> 5))) {
    status = decode_frames(input, size_t(length), nullptr, 0, produced, ctx, true);
    if (status) return status;
  }
  // Getting here with an output means the first pass ran out of room, so a measured size that
  // would have fitted contradicts it.
  if (output && given >= produced) return status_corrupt;
  room = int32_t(produced);
  return produced > 0 ? status_too_small : status_ok;
}

// XXH64 with seed 0. From 32 bytes up, four lanes each take 8 bytes of every 32 and are then
// merged; shorter input starts from prime5 instead.
uint64_t xxh64(const uint8_t* p, size_t length) {
  const uint8_t* const end = p + length;
  uint64_t h;
  if (length >= 32) {
    uint64_t v1 = prime1 + prime2, v2 = prime2, v3 = 0, v4 = 0 - prime1;
    for (; end - p >= 32; p += 32) {
      v1 = xxh_round(v1, read64(p));
      v2 = xxh_round(v2, read64(p + 8));
      v3 = xxh_round(v3, read64(p + 16));
      v4 = xxh_round(v4, read64(p + 24));
    }
    h = rotl(v1, 1) + rotl(v2, 7) + rotl(v3, 12) + rotl(v4, 18);
    h = xxh_merge(xxh_merge(xxh_merge(xxh_merge(h, v1), v2), v3), v4);
  } else {
    h = prime5;
  }
  h += length;
  // The tail of up to 31 bytes goes in as 8-byte words, then at most one 4-byte word, then single
  // bytes. For 15 bytes that is one word, one half word and three bytes.
  for (; end - p >= 8; p += 8) h = rotl(h ^ xxh_round(0, read64(p)), 27) * prime1 + prime4;
  if (end - p >= 4) {
    h = rotl(h ^ (uint64_t(read32(p)) * prime1), 23) * prime2 + prime3;
    p += 4;
  }
  for (; p < end; p++) h = rotl(h ^ (*p * prime5), 11) * prime1;
  // The final shifts and multiplications spread each input bit over the whole result.
  h ^= h >> 33;
  h *= prime2;
  h ^= h >> 29;
  h *= prime3;
  h ^= h >> 32;
  return h;
}

}  // namespace kiv::zstd
