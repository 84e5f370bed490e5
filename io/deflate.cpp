/*
 * Turns a byte range into one raw DEFLATE stream, or measures that stream when the output has too
 * little room. compress allocates one Work block, and Compressor::run passes over the input once,
 * finding repeats through hash chains and holding each match back one position in case a longer
 * one follows. Symbols and their frequencies gather in Work until a block is full or the input
 * ends; write_block then prices the stored, fixed and dynamic forms and sends the cheapest to
 * BitWriter. Frequencies must be zero when a block starts, and code lengths must be final before
 * codes are derived from them.
 */
#include "io/deflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <memory>

#include "io/compression.h"
#include "io/inflate.h"

namespace kiv::deflate {

namespace {

struct LevelRow {
  int good;   // length past which the chain walk is quartered
  int lazy;   // no search for a better match once the previous one is this long
  int nice;   // length that ends a chain walk
  int chain;  // most candidates examined
};

// Indexed by level - 1. compress maps levels below 1 to index 5, the row of level 6, and levels
// above 9 to the last row.
constexpr LevelRow level_rows[9] = {
    {4, 4, 8, 4},     {4, 5, 16, 8},     {4, 6, 32, 32},      {4, 4, 16, 16},      {8, 16, 32, 32},
    {8, 16, 128, 128}, {8, 32, 128, 256}, {32, 128, 258, 1024}, {32, 258, 258, 4096},
};

// Combined symbol numbers: literal/length 0..287, distance codes 288..319, code-length symbols 320..338.
constexpr int distance_index = 288;
constexpr int code_length_index = 320;
constexpr int combined_symbols = 340;
constexpr int end_of_block = 256;

constexpr int window_size = 32768;
constexpr int link_mask = window_size - 1;
// One less than the window, because link is a ring of 32768 slots: by the time position p is
// searched, its own link has replaced that of p - 32768.
constexpr int max_distance = window_size - 1;
constexpr int max_match = 258;
constexpr int min_match = 3;
constexpr int far_short_match = 4096;  // a 3-byte match farther than this costs more than literals
constexpr int block_symbols = 16384;
constexpr int max_stored_chunk = 65535;

// Each byte with its bits mirrored, for reverse_bits: 0x06 becomes 0x60.
constexpr std::array<uint8_t, 256> byte_reversal = [] {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    for (int b = 0; b < 8; ++b)
      if (i & (1 << b)) r |= 0x80 >> b;
    table[i] = uint8_t(r);
  }
  return table;
}();

// Lengths and codes of the fixed Huffman code, literal/length symbols then distance codes at 288.
struct FixedCode {
  uint8_t lengths[combined_symbols] = {};
  uint16_t codes[combined_symbols] = {};
  FixedCode() {
    for (int s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    for (int d = 0; d < 32; ++d) lengths[distance_index + d] = 5;
    // All 288 lengths take part although symbols 286 and 287 are not emitted, because the 9-bit
    // codes start after the 8-bit ones: (48 + 152) << 1 = 400. Leaving the two out would shift
    // those codes to 396.
    codes_from_lengths(lengths, codes, 288);
    codes_from_lengths(lengths + distance_index, codes + distance_index, 32);
  }
};

uint16_t load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// Length of the common prefix of a and b, known to be at least `from`, up to `limit`.
int common_length(const uint8_t* a, const uint8_t* b, int from, int limit) {
  int length = from;
  for (; length + 8 <= limit; length += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + length, 8);
    std::memcpy(&y, b + length, 8);
    if (x != y) {
      // The lowest differing bit lies in the first differing byte only on a little-endian machine:
      // a difference of 0x50000 has 16 trailing zeros, so 2 more bytes agree. Other machines leave
      // the loop and let the byte loop find the spot.
      if constexpr (std::endian::native == std::endian::little) return length + std::countr_zero(x ^ y) / 8;
      break;
    }
  }
  while (length < limit && a[length] == b[length]) ++length;
  return length;
}

const FixedCode& fixed_code() {
  static const FixedCode code;
  return code;
}

// Least-significant-first bit writer that counts every byte, also those past the room, so that the
// final position is the exact size of the stream.
class BitWriter {
 public:
  BitWriter(uint8_t* output, int64_t room) : out_(output), room_(output ? std::max<int64_t>(room, 0) : 0) {}

  // Appends the low `n` bits of `value` (n <= 32).
  void put_bits(uint32_t value, int n) {
    // At most 31 bits wait here between calls, so 32 more still fit in 64. The value is not
    // masked: bits above `n` must be zero or they would corrupt what is appended next.
    acc_ |= uint64_t(value) << count_;
    count_ += n;
    if (count_ >= 32) flush_word();
  }

  // Bits pending in the last, incomplete byte.
  int pending_bits() const { return count_ & 7; }

  // Pads with zero bits to a byte boundary and stores every whole byte.
  void align() {
    // Rounds the count up, so 11 waiting bits become 16 and give two bytes. The padding is zero
    // because nothing above count_ has been set in acc_.
    count_ = (count_ + 7) & ~7;
    while (count_ > 0) {
      store(pos_, uint8_t(acc_));
      ++pos_;
      acc_ >>= 8;
      count_ -= 8;
    }
    acc_ = 0;
  }

  // Copies bytes at a byte boundary, as far as they fit.
  void copy(const uint8_t* bytes, int64_t n) {
    // The bytes go straight to pos_, past the accumulator, so align must have emptied it first.
    // The guard also keeps a null output, whose room is 0, from being touched.
    if (pos_ < room_) std::memcpy(out_ + pos_, bytes, size_t(std::min(n, room_ - pos_)));
    pos_ += n;
  }

  int64_t position() const { return pos_; }

 private:
  void store(int64_t at, uint8_t byte) {
    if (at < room_) out_[at] = byte;
  }

  void flush_word() {
    uint32_t word = uint32_t(acc_);
    if (pos_ + 4 <= room_) {
      out_[pos_] = uint8_t(word);
      out_[pos_ + 1] = uint8_t(word >> 8);
      out_[pos_ + 2] = uint8_t(word >> 16);
      out_[pos_ + 3] = uint8_t(word >> 24);
    } else {
      // The word may straddle the end of the room, so each byte is checked alone and those that
      // fit are still written.
      for (int i = 0; i < 4; ++i) store(pos_ + i, uint8_t(word >> (8 * i)));
    }
    pos_ += 4;
    acc_ >>= 32;
    count_ -= 32;
  }

  uint8_t* out_;
  int64_t room_;
  int64_t pos_ = 0;
  uint64_t acc_ = 0;
  int count_ = 0;
};

// One code-length symbol of the run-length coded lengths, with its extra-bits value.
struct LengthToken {
  uint8_t symbol;
  uint8_t extra;
};

constexpr int extra_bits_of_code_length_symbol(int symbol) { return symbol == 16 ? 2 : symbol == 17 ? 3 : symbol == 18 ? 7 : 0; }

// Run-length codes `n` code lengths into tokens; returns the token count.
int run_length_code(const uint8_t* lengths, int n, LengthToken* tokens) {
  // A new nonzero length is sent plainly once and then repeated 3 to 6 times by symbol 16, hence
  // runs of 4 to 7; when the run goes on, the length is already sent and the limits drop to 3 and
  // 6. Nine lengths of 8 become 8, symbol 16 with extra 3 (six repeats), 8, 8. Zeros need no plain
  // copy first: 3 to 10 use symbol 17 and 11 to 138 use symbol 18.
  int count = 0;
  int sent = -1;  // the length last sent as a plain length
  int next = lengths[0];
  int max_run = 7, min_run = 4;
  if (next == 0) max_run = 138, min_run = 3;
  int run = 0;
  for (int i = 0; i < n; ++i) {
    int current = next;
    // No length equals -1, so the last run is always closed.
    next = i + 1 < n ? lengths[i + 1] : -1;
    if (++run < max_run && current == next) continue;
    if (run < min_run) {
      for (int k = 0; k < run; ++k) tokens[count++] = {uint8_t(current), 0};
    } else if (current != 0) {
      if (current != sent) {
        tokens[count++] = {uint8_t(current), 0};
        --run;
      }
      tokens[count++] = {16, uint8_t(run - 3)};
    } else if (run <= 10) {
      tokens[count++] = {17, uint8_t(run - 3)};
    } else {
      tokens[count++] = {18, uint8_t(run - 11)};
    }
    run = 0;
    sent = current;
    if (next == 0) {
      max_run = 138, min_run = 3;
    } else if (current == next) {
      max_run = 6, min_run = 3;
    } else {
      max_run = 7, min_run = 4;
    }
  }
  return count;
}

// Scratch memory for one call, allocated without initialization. run clears the part of head that
// its mask can reach and all frequencies; a link slot is written when its position is hashed,
// before a chain can lead to it.
struct Work {
  int32_t head[window_size];  // 1-based positions; 0 is none
  // Distance from each position back to the previous one with the same hash; 0 is none, and
  // anything past the window ends a chain anyway, so 16 bits keep the table small in the cache.
  uint16_t link[window_size];
  uint32_t symbols[block_symbols];  // a literal, or (distance << 8) | (length - 3)
  uint32_t frequencies[combined_symbols];
  uint8_t lengths[combined_symbols];
  uint16_t codes[combined_symbols];
  // build_huffman needs two words per symbol, and 576 covers an alphabet of 288.
  uint32_t huffman_work[576];
  LengthToken length_tokens[288 + 32];
};

class Compressor {
 public:
  Compressor(const uint8_t* input, int32_t n, const LevelRow& row, Work& work, BitWriter& writer)
      : in_(input), n_(n), row_(row), w_(work), out_(writer) {}

  void run();

 private:
  int longest_match(int32_t p, int32_t candidate, int beat, int limit, int& distance) const;
  void emit_literal(uint8_t byte) {
    w_.symbols[symbol_count_++] = byte;
    ++w_.frequencies[byte];
  }
  // Distance 5 with length 10 is stored as 5 << 8 | 7 = 1287 and counted under symbols 264 and
  // 292. The extra bits are not stored; write_symbols works them out again.
  void emit_match(int distance, int length) {
    w_.symbols[symbol_count_++] = uint32_t(distance) << 8 | uint32_t(length - min_match);
    ++w_.frequencies[257 + length_code(length - min_match)];
    ++w_.frequencies[distance_index + distance_code(distance - 1)];
  }
  void write_block(bool final);
  void write_stored(bool final);
  void write_symbols(const uint8_t* lengths, const uint16_t* codes);
  void write_dynamic_header(int hlit, int hdist, int hclen, const LengthToken* tokens, int token_count);

  const uint8_t* in_;
  int32_t n_;
  const LevelRow& row_;
  Work& w_;
  BitWriter& out_;
  int symbol_count_ = 0;
  // 1-based positions of the bytes the pending block covers; 64-bit, as the end of an input of
  // 2^31 - 1 bytes is one past the 32-bit range.
  int64_t block_start_ = 1;
  int64_t block_end_ = 1;
};

void Compressor::run() {
  // Small inputs get a smaller hash, so less of head has to be cleared: 1000 bytes use 10 bits, or
  // 1024 entries.
  int hash_bits = 8;
  while (hash_bits < 15 && (int64_t(1) << hash_bits) < n_) ++hash_bits;
  const uint32_t mask = (uint32_t(1) << hash_bits) - 1;
  std::fill_n(w_.head, mask + 1, 0);
  std::fill_n(w_.frequencies, combined_symbols, 0);

  // Primed with the first two bytes; the loop adds the third. With 15 hash bits a byte is shifted
  // out after three steps, so the hash covers exactly three bytes. Smaller masks forget sooner,
  // and longest_match compares the real bytes in any case.
  uint32_t hash = n_ > 2 ? uint32_t(in_[0]) << 5 ^ in_[1] : 0;
  int prev_length = 2, prev_distance = 0, skip = 0;
  bool literal_pending = false;
  for (int64_t p = 1; p <= n_; ++p) {
    int32_t candidate = 0;
    // A hash needs three bytes, so the last two positions are neither entered nor searched.
    // Positions inside an emitted match are still entered, before the skip test, so that later
    // matches can refer to them.
    if (p <= n_ - 2) {
      hash = ((hash << 5) ^ in_[p + 1]) & mask;
      candidate = w_.head[hash];
      w_.head[hash] = int32_t(p);
      w_.link[p & link_mask] = candidate ? uint16_t(std::min<int64_t>(p - candidate, 0xFFFF)) : 0;
    }
    if (skip > 0) {
      --skip;
      continue;
    }
    int length = 2, distance = 0;
    // prev_length is passed as the length to beat, so a result is longer than the held match or
    // equal to it. Once the held match reaches row_.lazy the search is left out, and length 2 lets
    // that match win below.
    if (candidate != 0 && p - candidate <= max_distance && prev_length < row_.lazy) {
      length = longest_match(int32_t(p), candidate, prev_length, int(std::min<int64_t>(max_match, n_ - p + 1)),
                             distance);
      if (length == min_match && distance > far_short_match) length = 2;
    }
    // The held match is at least as good as the one found here, so it is emitted. With length 5 it
    // covers p - 1 to p + 3: block_end_ becomes p + 4, and the 3 positions after p are skipped.
    if (prev_length >= min_match && length <= prev_length) {
      emit_match(prev_distance, prev_length);  // it began at p - 1
      block_end_ = p + prev_length - 1;
      skip = prev_length - 2;
      prev_length = 2;
      literal_pending = false;
    } else {
      // Either nothing matched at p - 1 or a longer match starts at p, so the byte at p - 1 goes
      // out as a literal and the decision about p waits for the next step.
      if (literal_pending) {
        emit_literal(in_[p - 2]);
        block_end_ = p;
      }
      literal_pending = true;
      prev_length = length;
      prev_distance = distance;
    }
    // A step emits at most one symbol, so the count meets the limit exactly. A byte still held
    // back lies at block_end_ and belongs to the next block.
    if (symbol_count_ == block_symbols) {
      write_block(false);
      block_start_ = block_end_;
    }
  }
  // No match can still be held here: the last two positions find none, so a match held before them
  // has been emitted. At most the final byte remains.
  if (literal_pending) emit_literal(in_[n_ - 1]);
  block_end_ = int64_t(n_) + 1;
  // Written even when no symbols are left, since the stream needs a final block. Empty input gives
  // a fixed block with just the end code: 10 bits, padded to the bytes 03 00.
  write_block(true);
  out_.align();
}

// Returns the longest match beyond `beat`, or `beat` itself with `distance` untouched when no
// candidate is longer.
int Compressor::longest_match(int32_t p, int32_t candidate, int beat, int limit, int& distance) const {
  // Keeps best below limit, so the two-byte load at best - 1 stays inside the input. The loop
  // keeps this true, because nice is at most limit and a match of full length ends the walk.
  if (beat >= limit) return beat;
  const int nice = std::min(row_.nice, limit);
  int chain = beat >= row_.good ? row_.chain >> 2 : row_.chain;
  const uint8_t* here = in_ + p - 1;
  const int32_t too_old = p - window_size;
  int best = beat;
  for (; chain > 0 && candidate > too_old && candidate > 0; --chain) {
    const uint8_t* there = in_ + candidate - 1;
    // Only a candidate that agrees where the best match ends, and at its start, can beat it.
    if (load16(there + best - 1) == load16(here + best - 1) && load16(there) == load16(here)) {
      const int length = common_length(there, here, 2, limit);
      if (length > best) {
        best = length;
        distance = p - candidate;
        if (length >= nice) break;
      }
    }
    // A clamped link of 0xFFFF leads past the window or below 1, and the loop condition stops on
    // both.
    const int back = w_.link[candidate & link_mask];
    candidate = back ? candidate - back : 0;
  }
  return best;
}

void Compressor::write_block(bool final) {
  uint32_t* freq = w_.frequencies;
  uint8_t* lengths = w_.lengths;
  // The end symbol is not in the symbol list, but it needs a code of its own in each block.
  freq[end_of_block] = 1;
  std::fill_n(lengths, combined_symbols, 0);
  build_huffman(freq, lengths, 286, 15, w_.huffman_work);
  build_huffman(freq + distance_index, lengths + distance_index, 30, 15, w_.huffman_work);
  // Unused symbols at the end of each alphabet are not sent, down to the minimums of 257 and 1
  // that the header fields can express.
  int hlit = 286;
  while (hlit > 257 && lengths[hlit - 1] == 0) --hlit;
  int hdist = 30;
  while (hdist > 1 && lengths[distance_index + hdist - 1] == 0) --hdist;

  LengthToken* tokens = w_.length_tokens;
  int token_count = run_length_code(lengths, hlit, tokens);
  token_count += run_length_code(lengths + distance_index, hdist, tokens + token_count);
  // The code-length code depends on the finished tokens, so its frequencies can only be counted
  // now. They lie in the same array and are cleared with the rest at the end of the block.
  for (int i = 0; i < token_count; ++i) ++freq[code_length_index + tokens[i].symbol];
  build_huffman(freq + code_length_index, lengths + code_length_index, 19, 7, w_.huffman_work);
  int hclen = 19;
  while (hclen > 4 && lengths[code_length_index + inflate::code_length_order[hclen - 1]] == 0) --hclen;

  const FixedCode& fixed = fixed_code();
  // The 17 bits are 3 for the block header and 5 + 5 + 4 for the three counts; each code-length
  // length then takes 3 more.
  uint64_t dynamic_cost = 17 + 3 * uint64_t(hclen), fixed_cost = 3;
  for (int s = 0; s < 19; ++s)
    dynamic_cost += uint64_t(freq[code_length_index + s]) *
                    (lengths[code_length_index + s] + extra_bits_of_code_length_symbol(s));
  for (int s = 0; s < 286; ++s) {
    if (freq[s] == 0) continue;
    int extra = s > 256 ? inflate::length_extra[s - 257] : 0;
    dynamic_cost += uint64_t(freq[s]) * (lengths[s] + extra);
    fixed_cost += uint64_t(freq[s]) * (fixed.lengths[s] + extra);
  }
  for (int d = 0; d < 30; ++d) {
    uint64_t f = freq[distance_index + d];
    dynamic_cost += f * (lengths[distance_index + d] + inflate::distance_extra[d]);
    fixed_cost += f * (5 + inflate::distance_extra[d]);
  }
  const int64_t n = block_end_ - block_start_;
  const int64_t chunks = std::max<int64_t>(1, (n + max_stored_chunk - 1) / max_stored_chunk);
  const int c = out_.pending_bits();
  // The first chunk pays for its 3 header bits, the padding from the current bit position and 32
  // bits of length fields; each later one starts on a byte boundary and costs 40. With 6 bits
  // pending and 100 bytes, that is 10 + 32 + 800 = 842 bits.
  const uint64_t stored_cost = uint64_t(40 * chunks + ((c + 10) & ~7) - c + 32 + 8 * n - 40);

  // Stored wins when it ties with the cheaper of the two others, and fixed wins a tie with
  // dynamic.
  if (fixed_cost >= stored_cost && dynamic_cost >= stored_cost) {
    write_stored(final);
  } else if (dynamic_cost < fixed_cost) {
    codes_from_lengths(lengths, w_.codes, 286);
    codes_from_lengths(lengths + distance_index, w_.codes + distance_index, 30);
    codes_from_lengths(lengths + code_length_index, w_.codes + code_length_index, 19);
    // Bit 0 is the final flag and the two bits above it are the block type: 2 << 1 = 4 for
    // dynamic, 1 << 1 = 2 for fixed.
    out_.put_bits(uint32_t(final) | 4, 3);
    write_dynamic_header(hlit, hdist, hclen, tokens, token_count);
    write_symbols(lengths, w_.codes);
  } else {
    out_.put_bits(uint32_t(final) | 2, 3);
    write_symbols(fixed.lengths, fixed.codes);
  }
  std::fill_n(freq, combined_symbols, 0);
  symbol_count_ = 0;
}

void Compressor::write_stored(bool final) {
  const uint8_t* bytes = in_ + block_start_ - 1;
  int64_t left = block_end_ - block_start_;
  // One stored block holds at most 65535 bytes, so longer data is split and only the last piece
  // may carry the final flag. The body runs at least once, so an empty range would still give a
  // block.
  do {
    const int chunk = int(std::min<int64_t>(left, max_stored_chunk));
    left -= chunk;
    out_.put_bits(final && left == 0 ? 1 : 0, 3);
    out_.align();
    out_.put_bits(uint32_t(chunk), 16);
    out_.put_bits(uint32_t(~chunk) & 0xFFFF, 16);
    out_.align();
    out_.copy(bytes, chunk);
    bytes += chunk;
  } while (left > 0);
}

void Compressor::write_dynamic_header(int hlit, int hdist, int hclen, const LengthToken* tokens, int token_count) {
  out_.put_bits(uint32_t(hlit - 257), 5);
  out_.put_bits(uint32_t(hdist - 1), 5);
  out_.put_bits(uint32_t(hclen - 4), 4);
  // These lengths go out in the order of inflate::code_length_order, which puts rarely used ones
  // last so that hclen can cut them off.
  for (int i = 0; i < hclen; ++i) out_.put_bits(w_.lengths[code_length_index + inflate::code_length_order[i]], 3);
  for (int i = 0; i < token_count; ++i) {
    const int s = code_length_index + tokens[i].symbol;
    out_.put_bits(w_.codes[s], w_.lengths[s]);
    if (int extra = extra_bits_of_code_length_symbol(tokens[i].symbol)) out_.put_bits(tokens[i].extra, extra);
  }
}

void Compressor::write_symbols(const uint8_t* lengths, const uint16_t* codes) {
  for (int i = 0; i < symbol_count_; ++i) {
    const uint32_t entry = w_.symbols[i];
    // A distance is at least 1, so a match entry is 256 or more and cannot be taken for a literal.
    if (entry < 256) {
      out_.put_bits(codes[entry], lengths[entry]);
      continue;
    }
    const int length_minus_3 = int(entry & 0xFF), distance = int(entry >> 8);
    const int lc = length_code(length_minus_3), ls = 257 + lc;
    const uint32_t length_extra = uint32_t(length_minus_3 + min_match - inflate::length_base[lc]);
    // Code and extra bits go out in one call, code lowest: at most 15 + 5 bits here and 15 + 13
    // for a distance, within the 32 that put_bits accepts. Length 14 has code 9 with base 13, so
    // its one extra bit is 1.
    out_.put_bits(codes[ls] | length_extra << lengths[ls], lengths[ls] + inflate::length_extra[lc]);
    const int dc = distance_code(distance - 1), ds = distance_index + dc;
    const uint32_t distance_extra = uint32_t(distance - inflate::distance_base[dc]);
    out_.put_bits(codes[ds] | distance_extra << lengths[ds], lengths[ds] + inflate::distance_extra[dc]);
  }
  out_.put_bits(codes[end_of_block], lengths[end_of_block]);
}

// Moffat and Katajainen's in-place computation of optimal code lengths: `a` holds n >= 2 weights in
// ascending order and receives the depth of each leaf. Ties between a leaf and an internal node take
// the leaf.
void minimum_redundancy_lengths(uint32_t* a, int n) {
  // First pass: joins the two lightest nodes repeatedly, leaving in each used internal slot the
  // index of its parent. Weights 1, 1, 2, 4 end as depths 3, 3, 2, 1.
  a[0] += a[1];
  int root = 0, leaf = 2;
  for (int next = 1; next < n - 1; ++next) {
    if (leaf >= n || a[root] < a[leaf]) {
      a[next] = a[root];
      a[root++] = uint32_t(next);
    } else {
      a[next] = a[leaf++];
    }
    if (leaf >= n || (root < next && a[root] < a[leaf])) {
      a[next] += a[root];
      a[root++] = uint32_t(next);
    } else {
      a[next] += a[leaf++];
    }
  }
  a[n - 2] = 0;
  // Second pass: from the root at n - 2 downwards, each parent index becomes a depth, one more
  // than the parent's.
  for (int next = n - 3; next >= 0; --next) a[next] = a[a[next]] + 1;
  int available = 1, used = 0, depth = 0;
  root = n - 2;
  int next = n - 1;
  // Third pass: at each depth, the slots not taken by internal nodes are leaves. They are filled
  // in from the end, so the heaviest weights get the smallest depths.
  while (available > 0) {
    while (root >= 0 && a[root] == uint32_t(depth)) {
      ++used;
      --root;
    }
    while (available > used) {
      a[next--] = uint32_t(depth);
      --available;
    }
    available = 2 * used;
    ++depth;
    used = 0;
  }
}

}  // namespace

// Huffman codes are sent from their top bit while BitWriter sends the low bit first, so codes are
// stored mirrored: 110 with length 3 becomes 011. `length` must be 1 to 16.
uint16_t reverse_bits(uint32_t code, int length) {
  const uint32_t reversed16 = uint32_t(byte_reversal[code & 0xFF]) << 8 | byte_reversal[(code >> 8) & 0xFF];
  return uint16_t(reversed16 >> (16 - length));
}

// Takes the length minus 3 and gives the offset from symbol 257. For 20 (length 23), b is 2 and
// the code 5 + 8 = 13. Length 258 has its own code, where the formula would give 27.
int length_code(int v) {
  if (v < 8) return v;
  if (v == 255) return 28;
  const int b = std::bit_width(unsigned(v)) - 3;
  return (v >> b) + 4 * b;
}

// Takes the distance minus 1. From 4 on, each power of two is split into two codes: for 100, b is
// 5 and the code 3 + 10 = 13.
int distance_code(int v) {
  if (v < 4) return v;
  const int b = std::bit_width(unsigned(v)) - 2;
  return (v >> b) + 2 * b;
}

// Codes of one length are consecutive in symbol order, and each length starts after the shorter
// ones. Lengths 2, 1, 3, 3 give 10, 0, 110, 111 before mirroring. Lengths must be below 16.
void codes_from_lengths(const uint8_t* lengths, uint16_t* codes, int32_t symbol_count) {
  int count[16] = {};
  for (int s = 0; s < symbol_count; ++s) ++count[lengths[s]];
  // Unused symbols must not take up code space.
  count[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int len = 1; len < 16; ++len) {
    code = (code + uint32_t(count[len - 1])) << 1;
    next[len] = code;
  }
  for (int s = 0; s < symbol_count; ++s) {
    const int len = lengths[s];
    codes[s] = len ? reverse_bits(next[len]++, len) : 0;
  }
}

// `work` must hold twice symbol_count words, and symbol_count must be at least 2.
void build_huffman(const uint32_t* frequencies, uint8_t* lengths, int32_t symbol_count, int32_t max_length,
                   uint32_t* work) {
  std::fill_n(lengths, symbol_count, 0);
  uint32_t* sorted = work;  // used symbols, ascending frequency, ties in ascending symbol order
  uint32_t* weights = work + symbol_count;
  int used = 0;
  for (int s = 0; s < symbol_count; ++s) {
    const uint32_t f = frequencies[s];
    if (f == 0) continue;
    int j = used++;
    while (j > 0 && frequencies[sorted[j - 1]] > f) {
      sorted[j] = sorted[j - 1];
      --j;
    }
    sorted[j] = uint32_t(s);
  }
  // Gives two one-bit codes even when one symbol or none is used. If only symbol 7 is used,
  // symbols 0 and 7 get length 1.
  if (used < 2) {
    lengths[0] = lengths[1] = 1;
    if (used == 1 && sorted[0] > 1) {
      lengths[1] = 0;
      lengths[sorted[0]] = 1;
    }
    return;
  }
  for (int i = 0; i < used; ++i) weights[i] = frequencies[sorted[i]];
  minimum_redundancy_lengths(weights, used);

  uint32_t count[33] = {};
  max_length = std::clamp(max_length, 1, 32);
  // Depths past the limit are cut to it, which can claim more code space than exists. The sum
  // below measures that in units of one code of max_length bits.
  for (int i = 0; i < used; ++i) ++count[std::min<uint32_t>(weights[i], uint32_t(max_length))];
  uint64_t kraft = 0;
  for (int len = 1; len <= max_length; ++len) kraft += uint64_t(count[len]) << (max_length - len);
  while (kraft > (uint64_t(1) << max_length)) {
    int shorter = max_length - 1;
    while (shorter > 0 && count[shorter] == 0) --shorter;
    if (shorter == 0) break;  // more symbols than codes of max_length bits: cannot be met
    // Lengthening one shorter code by a bit makes room for a second beside it, which takes in one
    // of the longest codes, so the sum falls by exactly 1. With limit 3, counts 1, 1, 3 sum to 9;
    // one step gives 1, 0, 4 and a sum of 8.
    --count[max_length];
    --count[shorter];
    count[shorter + 1] += 2;
    --kraft;
  }
  // Only the counts per length matter now: the most frequent symbols, at the end of `sorted`,
  // receive the shortest lengths.
  int i = used - 1;
  for (int len = 1; len <= max_length; ++len)
    for (uint32_t k = 0; k < count[len] && i >= 0; ++k) lengths[sorted[i--]] = uint8_t(len);
}

int compress(uint8_t* output, int32_t& room, const uint8_t* input, int32_t input_length, int32_t level) {
  if (input_length < 0 || (input == nullptr && input_length > 0)) {
    room = 0;
    return compression::status::corrupt;
  }
  const int row = level < 1 ? 5 : std::min(level, 9) - 1;
  auto work = std::make_unique_for_overwrite<Work>();
  BitWriter writer(output, room);
  Compressor(input, input_length, level_rows[row], *work, writer).run();
  // Includes bytes that did not fit, so it is the exact room a second call needs.
  const int64_t size = writer.position();
  if (size > INT32_MAX) {
    room = INT32_MAX;
    return compression::status::too_large;
  }
  // Compared before `room` is replaced by the size.
  const bool fits = output != nullptr && size <= room;
  room = int32_t(size);
  return fits ? compression::status::ok : compression::status::too_small;
}

}  // namespace kiv::deflate
