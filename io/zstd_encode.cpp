/*
 * Turns an input buffer into one Zstandard frame. compress writes the header, cuts the input into
 * pieces of max_block_size and hands them in order to FrameWriter, whose match finder fills a
 * SequenceStore that is coded as one block or as several split ones. A compressed block is a
 * literals section followed by a sequences section; a writer that lacks room or finds no gain
 * returns 0, and its caller falls back to a simpler form. Repeat offsets tie the blocks together:
 * trial encodings change copies, and the copy belonging to the form that goes out becomes the new
 * state.
 */
#include "io/zstd_encode.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "io/deflate.h"
#include "io/zstd_format.h"
#include "io/zstd_match.h"


namespace kiv::zstd {
namespace {

void put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put24(uint8_t* p, uint32_t v) {
  put16(p, v);
  p[2] = uint8_t(v >> 16);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

// Bits appended least significant first; the reader of a backward stream takes them in reverse.
// Running out of room is remembered, never written through.
class BitWriter {
 public:
  BitWriter(uint8_t* out, size_t room) : start_(out), pos_(out), end_(out + room) {}
  // Fewer than 32 bits are pending between calls, so up to 32 more fit the 64-bit accumulator. The
  // mask lets callers pass values with higher bits still set, as FseEncoder::encode does with its
  // whole state.
  void add(uint64_t value, int n) {  // n <= 32
    acc_ |= (value & ((uint64_t(1) << n) - 1)) << count_;
    count_ += n;
    if (count_ >= 32) flush();
  }
  // Closes a backward stream with its 1 marker; returns its size, or 0 when it did not fit.
  size_t close_with_marker() {
    // The reader starts at the last byte and looks for its highest set bit; without the marker it
    // could not tell the zero padding from data.
    add(1, 1);
    return finish();
  }
  size_t finish() {
    // At most 7 bits remain after the flush, and they go out in one byte padded with zeros at the
    // top.
    flush();
    if (count_ > 0) put(uint8_t(acc_));
    return overflow_ ? 0 : size_t(pos_ - start_);
  }

 private:
  void flush() {
    while (count_ >= 8) {
      put(uint8_t(acc_));
      acc_ >>= 8;
      count_ -= 8;
    }
  }
  void put(uint8_t b) {
    if (pos_ < end_)
      *pos_++ = b;
    else
      overflow_ = true;
  }
  uint8_t* start_;
  uint8_t* pos_;
  uint8_t* end_;
  uint64_t acc_ = 0;
  int count_ = 0;
  bool overflow_ = false;
};

// FSE encoding over the decoder's own cell layout: a state is a decoder cell index.
class FseEncoder {
 public:
  // log 0 is the single-symbol (RLE) table, which costs no bits.
  void init(const int16_t* norm, int symbols, int log) {
    log_ = log;
    if (log == 0) return;
    uint8_t cell_symbol[512];
    spread_fse_symbols(norm, symbols, log, cell_symbol);
    // cells_ groups the decoder cells by symbol: those of s begin at start_[s] and rise in cell
    // order because u runs upwards. The decoder numbers the occurrences of a symbol in the same
    // order, which encode relies on.
    int next = 0;
    for (int s = 0; s < symbols; s++) {
      // A count of -1 still owns one cell.
      count_[s] = norm[s] == -1 ? 1 : norm[s];
      start_[s] = uint16_t(next);
      next += count_[s];
    }
    int fill[64];
    for (int s = 0; s < symbols; s++) fill[s] = start_[s];
    for (int u = 0; u < (1 << log); u++) cells_[fill[cell_symbol[u]]++] = uint16_t(u);
  }
  // The symbol encoded first is the last one decoded, so its starting state costs nothing beyond
  // the state itself and may be any of its cells.
  uint32_t first_state(int symbol) const { return log_ ? cells_[start_[symbol]] : 0; }
  // Picks nb so that v >> nb lands in [c, 2c), emits the low nb bits and moves to that cell of the
  // symbol. With log 5, state 10 and count 3, v is 42; nb starts at 4, but 42 >> 4 = 2 is below 3,
  // so nb becomes 3. The low bits 010 go out and 42 >> 3 = 5 selects cell number 2 of the symbol.
  void encode(uint32_t& state, int symbol, BitWriter& bits) const {
    if (log_ == 0) return;
    const uint32_t v = state + (1u << log_);
    const uint32_t c = uint32_t(count_[symbol]);
    int nb = highbit(v) - highbit(c);
    if ((v >> nb) < c) nb--;
    bits.add(v, nb);
    state = cells_[start_[symbol] + (v >> nb) - c];
  }
  int log() const { return log_; }

 private:
  int log_ = 0;
  int count_[64] = {};
  uint16_t start_[64] = {};
  uint16_t cells_[512] = {};
};

int fse_table_log(size_t count, int last_symbol, int max_log) {
  // Few symbols do not repay a large table, so the log shrinks with the count. The second step
  // raises it again until there are at least as many cells as used symbols, and 5 is the floor
  // because the description stores log - 5. For 1000 codes up to 20 and a maximum of 9: 7, then
  // max(7, 6) = 7.
  int log = std::min(max_log, highbit(uint32_t(count - 1)) - 2);
  log = std::max(log, std::min(highbit(uint32_t(count)) + 1, highbit(uint32_t(last_symbol)) + 2));
  return std::max(log, 5);
}

// Scales counts to a distribution summing to 2^log in which every used symbol keeps at least 1.
void normalize_counts(const uint32_t* counts, int symbols, uint32_t total, int log, int16_t* norm) {
  static constexpr uint64_t round_up[8] = {0, 473195, 504333, 520860, 550000, 700000, 750000, 830000};
  const uint64_t scale = uint64_t(1) << log;
  // A count at or below this is worth no more than one cell and gets exactly one. Anything above
  // it yields n >= 1 in the division below, so round_up[0] is not consulted.
  const uint64_t low = total >> log;
  int64_t sum = 0;
  int largest = 0;
  int used = 0;
  for (int s = 0; s < symbols; s++) {
    const uint64_t c = counts[s];
    norm[s] = 0;
    if (c == 0) continue;
    used++;
    uint64_t n = 1;
    if (c > low) {
      n = (c << log) / total;
      // Small shares round up once the remainder passes round_up[n] / 2^20 of the total, about
      // 0.45 for n = 1 and 0.79 for n = 7. With total 100, log 5 and c = 11, 352 / 100 gives 3
      // remainder 52, which is above the 0.50 for n = 3, so n becomes 4.
      if (n < 8 && total * (round_up[n] >> 10) < (((c << log) % total) << 10)) n++;
    }
    norm[s] = int16_t(n);
    sum += int64_t(n);
    if (norm[s] > norm[largest]) largest = s;
  }
  const int64_t diff = int64_t(scale) - sum;
  // The rounding error goes to the largest count, where it distorts least, as long as this takes
  // away less than half of it.
  if (-diff < (norm[largest] >> 1)) {
    norm[largest] = int16_t(norm[largest] + diff);
    return;
  }
  // Otherwise start over: reserve one cell per used symbol and share out the rest rounded down.
  // The sum then cannot exceed the scale, so the final correction is never negative.
  sum = 0;
  largest = 0;
  for (int s = 0; s < symbols; s++) {
    if (!counts[s]) continue;
    norm[s] = int16_t((scale - uint64_t(used)) * counts[s] / total + 1);
    sum += norm[s];
    if (norm[s] > norm[largest]) largest = s;
  }
  norm[largest] = int16_t(norm[largest] + (int64_t(scale) - sum));
}

// The table description of the format: accuracy log, then each count in a variable width.
size_t write_fse_counts(const int16_t* norm, int symbols, int log, uint8_t* out, size_t room) {
  BitWriter bits(out, room);
  bits.add(uint32_t(log - 5), 4);
  // remaining is the number of cells still to hand out plus one. A count is stored as count + 1,
  // which makes room for -1 as 0.
  int remaining = (1 << log) + 1;
  int threshold = 1 << log;
  int nbits = log + 1;
  int s = 0;
  while (remaining > 1 && s < symbols) {
    const int count = norm[s++];
    int value = count + 1;
    // Values below max take one bit less, since the range of possible values does not fill nbits.
    // At the start with log 5, remaining is 33 and max is 30: values 0 to 29 take 5 bits, 30 and
    // 31 take 6, and 32 is sent as 62, whose low 5 bits are 30 and so signal the long form.
    const int max = 2 * threshold - 1 - remaining;
    if (value >= threshold) value += max;
    bits.add(uint32_t(value), value < max ? nbits - 1 : nbits);
    remaining -= count < 0 ? -count : count;
    if (count == 0) {
      // After a zero count come 2-bit repeat flags: 3 means three more zeros and another flag, a
      // smaller number ends the run. Seven further zeros are written as 3, 3, 1.
      int zeros = 0;
      while (s + zeros < symbols && norm[s + zeros] == 0) zeros++;
      s += zeros;
      for (; zeros >= 3; zeros -= 3) bits.add(3, 2);
      bits.add(uint32_t(zeros), 2);
    }
    // Fewer cells left means smaller possible counts, so the field narrows in step with the
    // reader.
    while (remaining < threshold) {
      nbits--;
      threshold >>= 1;
    }
  }
  return bits.finish();
}

// A code is set only for symbols with a nonzero weight; the others are marked by length 0.
struct HuffmanCode {
  uint16_t code[256];
  uint8_t length[256];
};

// Weights as the decoder derives lengths from them; codes canonical by weight, then symbol.
void codes_from_weights(const uint8_t* weights, int symbols, int max_bits, HuffmanCode& h) {
  // index walks the 2^max_bits cells of the decoding table, where weight w covers 2^(w-1) cells,
  // and the code is the part of the index those cells share. With max_bits 3 and weights A=3, B=2,
  // C=1, D=1 the codes are C=000, D=001, B=01, A=1.
  uint32_t index = 0;
  for (int s = 0; s < 256; s++) h.length[s] = 0;
  for (int w = 1; w <= max_bits; w++)
    for (int s = 0; s < symbols; s++) {
      if (weights[s] != w) continue;
      h.length[s] = uint8_t(max_bits + 1 - w);
      h.code[s] = uint16_t(index >> (w - 1));
      index += 1u << (w - 1);
    }
}

// FSE-compressed Huffman weights: returns the size after the header byte, or 0.
size_t compress_weights(const uint8_t* weights, int n, uint8_t* out, size_t room) {
  uint32_t counts[13] = {};
  int last = 0;
  for (int i = 0; i < n; i++) {
    counts[weights[i]]++;
    last = std::max(last, int(weights[i]));
  }
  const int log = fse_table_log(size_t(n), last, 6);
  int16_t norm[13];
  normalize_counts(counts, last + 1, uint32_t(n), log, norm);
  size_t head = write_fse_counts(norm, last + 1, log, out, room);
  if (head == 0) return 0;
  FseEncoder fse;
  fse.init(norm, last + 1, log);
  BitWriter bits(out + head, room - head);
  uint32_t state[2];
  // Two states take turns, state[0] for even positions and state[1] for odd ones. The last two
  // weights live in the starting states, so n must be at least 2. Work runs backwards because the
  // decoder does, and state[0] is written last so that it is read first.
  state[(n - 1) & 1] = fse.first_state(weights[n - 1]);
  state[(n - 2) & 1] = fse.first_state(weights[n - 2]);
  for (int i = n - 3; i >= 0; i--) fse.encode(state[i & 1], weights[i], bits);
  bits.add(state[1], log);
  bits.add(state[0], log);
  size_t body = bits.close_with_marker();
  return body ? head + body : 0;
}

size_t write_raw_or_rle_literals(const uint8_t* lits, size_t count, bool rle, uint8_t* out, size_t room) {
  const uint32_t type = rle ? 1 : 0;
  // The size field has 5, 12 or 20 bits depending on the header length. 100 raw literals give the
  // two-byte header 100 << 4 | 4 = 1604.
  size_t header = count < 32 ? 1 : count < 4096 ? 2 : 3;
  size_t total = header + (rle ? 1 : count);
  if (total > room) return 0;
  if (header == 1)
    out[0] = uint8_t(count << 3 | type);
  else if (header == 2)
    put16(out, uint32_t(count << 4 | 4 | type));
  else
    put24(out, uint32_t(count << 4 | 12 | type));
  if (rle)
    out[header] = lits[0];
  else if (count)
    std::memcpy(out + header, lits, count);
  return total;
}

size_t write_huffman_stream(const uint8_t* lits, size_t count, const HuffmanCode& h, uint8_t* out, size_t room) {
  BitWriter bits(out, room);
  // Written last to first, so that the backward reader gets the literals in their natural order.
  for (size_t i = count; i-- > 0;) bits.add(h.code[lits[i]], h.length[lits[i]]);
  return bits.close_with_marker();
}

// Huffman-coded literals; returns 0 when Huffman coding is not worth it or does not fit.
size_t write_huffman_literals(const uint8_t* lits, size_t count, uint8_t* out, size_t room) {
  uint32_t freq[256] = {};
  for (size_t i = 0; i < count; i++) freq[lits[i]]++;
  // The two sizes in the header have 10, 14 or 18 bits each; the literal count picks the form.
  const size_t header = count <= 1023 ? 3 : count <= 16383 ? 4 : 5;
  uint32_t most = 0;
  int last = 0;
  for (int s = 0; s < 256; s++) {
    most = std::max(most, freq[s]);
    if (freq[s]) last = s;
  }
  // Gives up when no byte stands out: with 1000 literals one must occur at least 12 times. The 140
  // spare bytes cover the description buffer and the jump table. With last == 0 there would be no
  // weight to write.
  if (most <= (count >> 7) + 4 || header + 140 >= room || last == 0) return 0;
  int log = std::min(11, highbit(uint32_t(count - 1)) - 1);
  log = std::max(log, std::min(highbit(uint32_t(count)) + 1, highbit(uint32_t(last)) + 2));
  uint8_t lengths[256];
  uint32_t work[512];
  deflate::build_huffman(freq, lengths, last + 1, log, work);
  int max_length = 0;
  for (int s = 0; s <= last; s++) max_length = std::max(max_length, int(lengths[s]));
  uint8_t weights[256];
  // The longest code gets weight 1 and unused symbols weight 0.
  for (int s = 0; s <= last; s++) weights[s] = uint8_t(freq[s] && lengths[s] ? max_length - lengths[s] + 1 : 0);
  HuffmanCode code;
  codes_from_weights(weights, last + 1, max_length, code);

  // Tree description: the weights of all symbols but the last.
  uint8_t description[130];
  size_t description_size = 0;
  // The weight of the last symbol is left out because the decoder derives it from what is missing
  // to a full power of two.
  const int n = last;
  uint32_t weight_count[13] = {};
  for (int i = 0; i < n; i++) weight_count[weights[i]]++;
  const uint32_t common = *std::max_element(weight_count, weight_count + 13);
  // FSE pays only if some weight repeats, and a single weight throughout would need a one-symbol
  // table, which this description cannot express. The size limit of n / 2 compares it with the
  // plain form and keeps the first byte below 128, the mark of the FSE form.
  if (n > 2 && common > 1 && common < uint32_t(n)) {
    size_t size = compress_weights(weights, n, description + 1, sizeof description - 1);
    if (size > 0 && size < size_t(n) / 2) {
      description[0] = uint8_t(size);
      description_size = 1 + size;
    }
  }
  if (description_size == 0) {
    if (n > 128) return 0;
    // Plain form: a first byte of 128 or more, then 4 bits per weight. For n = 90 that is 217 and
    // 45 bytes. More than 128 weights would overflow the first byte.
    description[0] = uint8_t(127 + n);
    for (int i = 0; i < n; i += 2) description[1 + i / 2] = uint8_t(weights[i] << 4 | (i + 1 < n ? weights[i + 1] : 0));
    description_size = 1 + size_t(n + 1) / 2;
  }
  uint64_t bits = 0;
  for (int s = 0; s <= last; s++) bits += uint64_t(freq[s]) * code.length[s];
  // With four streams the extra 9 bytes stand for the 6-byte jump table and the ends of three more
  // streams.
  const size_t estimate = description_size + bits / 8 + 1 + (count > 255 ? 9 : 0);
  if (estimate >= count - (count >> 6) - 2 || header + estimate > room) return 0;

  uint8_t* body = out + header;
  const size_t body_room = room - header;
  std::memcpy(body, description, description_size);
  size_t size = description_size;
  const bool four = count > 255;
  if (!four) {
    size_t s = write_huffman_stream(lits, count, code, body + size, body_room - size);
    if (s == 0) return 0;
    size += s;
  } else {
    if (size + 6 > body_room) return 0;
    uint8_t* jump = body + size;
    size += 6;
    // The decoder computes the same segment length from the count, so the first three streams must
    // use exactly this. 1001 literals split into 251, 251, 251 and 248. The size of the fourth
    // stream is not stored, as it follows from the total.
    const size_t segment = (count + 3) / 4;
    for (int i = 0; i < 4; i++) {
      const size_t first = segment * size_t(i);
      const size_t n_lits = i == 3 ? count - first : segment;
      size_t s = write_huffman_stream(lits + first, n_lits, code, body + size, body_room - size);
      if (s == 0 || (i < 3 && s > 0xFFFF)) return 0;
      if (i < 3) put16(jump + 2 * i, uint32_t(s));
      size += s;
    }
  }
  const uint32_t c = uint32_t(count), z = uint32_t(size);
  if (header == 3) {
    if (z >= 1024) return 0;
    put24(out, z << 14 | c << 4 | (four ? 4 : 0) | 2);
  } else if (header == 4) {
    if (z >= 16384) return 0;
    put32(out, z << 18 | c << 4 | 0xA);
  } else {
    if (z >= (1u << 18)) return 0;
    // The shift keeps only the low 10 bits of z, and the fifth byte carries the rest. For z = 5000
    // the word holds 904 and the byte 4.
    put32(out, z << 22 | c << 4 | 0xE);
    out[4] = uint8_t(z >> 10);
  }
  return header + size;
}

size_t write_literals(const uint8_t* lits, size_t count, uint8_t* out, size_t room) {
  const bool same = count > 0 && std::all_of(lits, lits + count, [&](uint8_t b) { return b == lits[0]; });
  // Up to 63 literals go out raw even when they are all the same byte.
  if (count <= 63) return write_raw_or_rle_literals(lits, count, false, out, room);
  if (same) return write_raw_or_rle_literals(lits, count, true, out, room);
  size_t size = write_huffman_literals(lits, count, out, room);
  return size ? size : write_raw_or_rle_literals(lits, count, false, out, room);
}

struct CodeStream {
  int symbols, default_log, max_log;
  const int16_t* default_norm;
};
constexpr CodeStream ll_stream{36, ll_default_log, ll_max_log, ll_default_norm};
// The predefined offset table ends at code 28. That suffices because window logs stop at 23, which
// keeps the codes at 23 or below.
constexpr CodeStream of_stream{29, of_default_log, of_max_log, of_default_norm};
constexpr CodeStream ml_stream{53, ml_default_log, ml_max_log, ml_default_norm};

// Chooses and writes one table; returns its mode, or -1 when the room ran out.
int write_table(const CodeStream& cs, const uint8_t* codes, size_t n, FseEncoder& fse, uint8_t*& out, const uint8_t* end) {
  uint32_t counts[64] = {};
  int last = 0;
  for (size_t i = 0; i < n; i++) {
    counts[codes[i]]++;
    last = std::max(last, int(codes[i]));
  }
  const uint32_t most = *std::max_element(counts, counts + 64);
  // Mode 1: one byte names the only code, and its states cost no bits.
  if (most == n && n > 2) {
    if (end - out < 1) return -1;
    *out++ = codes[0];
    fse.init(nullptr, 0, 0);
    return 1;
  }
  // Mode 0: with few sequences or a flat histogram a table description would cost more than it
  // gains. For 640 literal length codes the predefined table stays unless some code occurs at
  // least 20 times.
  if (most == n || n < (size_t(1) << cs.default_log) || most < (n >> (cs.default_log - 1))) {
    fse.init(cs.default_norm, cs.symbols, cs.default_log);
    return 0;
  }
  if (end - out < 128) return -1;
  const int log = fse_table_log(n, last, cs.max_log);
  int16_t norm[64];
  normalize_counts(counts, last + 1, uint32_t(n), log, norm);
  size_t size = write_fse_counts(norm, last + 1, log, out, size_t(end - out));
  if (size == 0) return -1;
  out += size;
  fse.init(norm, last + 1, log);
  return 2;
}

// The sequences section; `rep` moves as the decoder's would. Returns 0 when it does not fit.
size_t write_sequences(const Sequence* seqs, size_t n, uint32_t rep[3], uint8_t* out, size_t room) {
  // Covers the longest count field, 3 bytes, and the mode byte.
  if (room < 4) return 0;
  uint8_t* p = out;
  const uint8_t* end = out + room;
  if (n < 128) {
    *p++ = uint8_t(n);
  } else if (n <= 32511) {
    *p++ = uint8_t((n >> 8) + 128);
    *p++ = uint8_t(n);
  } else {
    *p++ = 255;
    put16(p, uint32_t(n - 0x7F00));
    p += 2;
  }
  if (n == 0) return size_t(p - out);
  std::vector<uint8_t> codes(3 * n);
  std::vector<uint32_t> values(n);
  uint8_t* llc = codes.data();
  uint8_t* ofc = llc + n;
  uint8_t* mlc = ofc + n;
  // Repeat offsets must advance in decoding order while the bits below are written backwards, so
  // the offset values are fixed in this forward pass first.
  for (size_t i = 0; i < n; i++) {
    const bool no_lits = seqs[i].literal_length == 0;
    values[i] = offset_value(rep, seqs[i].distance, no_lits);
    update_repeats(rep, values[i], no_lits);
    llc[i] = uint8_t(literal_length_code(seqs[i].literal_length));
    mlc[i] = uint8_t(match_length_code(seqs[i].match_length));
    ofc[i] = uint8_t(highbit(values[i]));
  }
  // The mode byte precedes the tables but is known only after them, so its place is reserved here.
  uint8_t* modes = p++;
  FseEncoder ll, of, ml;
  const int ll_mode = write_table(ll_stream, llc, n, ll, p, end);
  const int of_mode = ll_mode < 0 ? -1 : write_table(of_stream, ofc, n, of, p, end);
  const int ml_mode = of_mode < 0 ? -1 : write_table(ml_stream, mlc, n, ml, p, end);
  if (ml_mode < 0) return 0;
  *modes = uint8_t(ll_mode << 6 | of_mode << 4 | ml_mode << 2);

  BitWriter bits(p, size_t(end - p));
  auto extras = [&](size_t i) {
    // The backward reader meets these in reverse: offset bits, then match length, then literal
    // length.
    bits.add(seqs[i].literal_length - ll_base[llc[i]], ll_bits[llc[i]]);
    bits.add(seqs[i].match_length - ml_base[mlc[i]], ml_bits[mlc[i]]);
    bits.add(values[i] - (1u << ofc[i]), ofc[i]);
  };
  uint32_t ll_state = ll.first_state(llc[n - 1]);
  uint32_t of_state = of.first_state(ofc[n - 1]);
  uint32_t ml_state = ml.first_state(mlc[n - 1]);
  extras(n - 1);
  for (size_t i = n - 1; i-- > 0;) {
    // Likewise mirrored: the decoder updates the literal length state first, then match length,
    // then offset. Changing the order here breaks the stream.
    of.encode(of_state, ofc[i], bits);
    ml.encode(ml_state, mlc[i], bits);
    ll.encode(ll_state, llc[i], bits);
    extras(i);
  }
  bits.add(ml_state, ml.log());
  bits.add(of_state, of.log());
  bits.add(ll_state, ll.log());
  const size_t stream = bits.close_with_marker();
  return stream ? size_t(p - out) + stream : 0;
}

// One part of a block: its sequences, their literals and the input bytes they stand for.
struct BlockPart {
  const Sequence* seqs;
  size_t n_seqs;
  const uint8_t* lits;
  size_t n_lits;
  const uint8_t* src;
  size_t size;
};

// Writes one block (compressed, RLE or raw, whichever the rules pick). `rep` follows the
// decoder: it moves only when the block goes out compressed.
size_t write_block(const BlockPart& part, bool last, uint32_t rep[3], uint8_t* out, size_t room) {
  const size_t size = part.size;
  // A compressed body must save at least about 1/64 of the input; a full block of 131072 bytes may
  // use at most 129021.
  const size_t budget = size > 3 ? size - (size >> 6) - 3 : 0;
  size_t body = 0;
  uint32_t next_rep[3] = {rep[0], rep[1], rep[2]};
  if (budget > 1 && budget + 3 <= room) {
    const size_t lit = write_literals(part.lits, part.n_lits, out + 3, budget - 1);
    if (lit) {
      const size_t seq = write_sequences(part.seqs, part.n_seqs, next_rep, out + 3 + lit, budget - lit);
      if (seq) body = lit + seq;
    }
  }
  // Looking for a single repeated byte is worthwhile only when compression failed or produced
  // something tiny, as a repeated byte would.
  if ((body == 0 || body <= 24) && size > 0 &&
      std::all_of(part.src, part.src + size, [&](uint8_t b) { return b == part.src[0]; })) {
    if (room < 4) return 0;
    put24(out, uint32_t(size << 3 | 1 << 1 | (last ? 1 : 0)));
    out[3] = part.src[0];
    return 4;
  }
  if (body == 0) {
    if (room < size + 3) return 0;
    put24(out, uint32_t(size << 3 | (last ? 1 : 0)));
    if (size) std::memcpy(out + 3, part.src, size);
    return size + 3;
  }
  put24(out, uint32_t(body << 3 | 2 << 1 | (last ? 1 : 0)));
  // Raw and RLE blocks carry no sequences, so the decoder's offsets stand still there and next_rep
  // is dropped.
  std::copy(next_rep, next_rep + 3, rep);
  return body + 3;
}

BlockPart part_of(const SequenceStore& store, const uint8_t* src, size_t first, size_t last, bool ends_block,
                  size_t lit_start, size_t src_start) {
  BlockPart part{store.seqs.data() + first, last - first, store.literals.data() + lit_start, 0, src + src_start, 0};
  for (size_t i = first; i < last; i++) {
    part.n_lits += store.seqs[i].literal_length;
    part.size += store.seqs[i].literal_length + store.seqs[i].match_length;
  }
  // Literals behind the last sequence belong to no sequence; the closing part must take them or
  // the block would lose its tail.
  if (ends_block) {
    const size_t trailing = store.literals.size() - lit_start - part.n_lits;
    part.n_lits += trailing;
    part.size += trailing;
  }
  return part;
}

// Decides where to cut a block by encoding candidate parts into a scratch buffer and comparing
// sizes. It refers to the store and input it was given, so both must outlive it. The prefix sums
// give the literal and source position at which any sequence starts.
class BlockSplitter {
 public:
  BlockSplitter(const SequenceStore& store, const uint8_t* src, const uint32_t rep[3])
      : store_(store), src_(src), lit_at_(store.seqs.size() + 1), src_at_(store.seqs.size() + 1) {
    std::copy(rep, rep + 3, rep_);
    for (size_t i = 0; i < store.seqs.size(); i++) {
      lit_at_[i + 1] = lit_at_[i] + store.seqs[i].literal_length;
      src_at_[i + 1] = src_at_[i] + store.seqs[i].literal_length + store.seqs[i].match_length;
    }
  }
  BlockPart part(size_t first, size_t last) const {
    return part_of(store_, src_, first, last, last == store_.seqs.size(), lit_at_[first], src_at_[first]);
  }
  // Split points (sequence indices) where cutting makes the estimate smaller.
  void derive(size_t first, size_t last, std::vector<size_t>& points) {
    constexpr size_t min_sequences = 300;
    constexpr size_t max_points = 196;
    if (last - first < min_sequences || points.size() >= max_points) return;
    const size_t mid = (first + last) / 2;
    const size_t whole = estimate(first, last);
    const size_t halves = estimate(first, mid) + estimate(mid, last);
    if (halves >= whole) return;
    // Left half, middle, right half: this order keeps the points ascending, which write_split
    // needs. The limit is tested again because the left half may have used it up.
    derive(first, mid, points);
    if (points.size() < max_points) points.push_back(mid);
    derive(mid, last, points);
  }

 private:
  size_t estimate(size_t first, size_t last) {
    BlockPart p = part(first, last);
    // Enough for a raw block, so an estimate is never 0. All estimates start from the offsets at
    // the start of the block, which makes those for later parts approximate.
    scratch_.resize(p.size + 16);
    uint32_t rep[3] = {rep_[0], rep_[1], rep_[2]};
    return write_block(p, false, rep, scratch_.data(), scratch_.size());
  }
  const SequenceStore& store_;
  const uint8_t* src_;
  std::vector<size_t> lit_at_, src_at_;
  uint32_t rep_[3];
  std::vector<uint8_t> scratch_;
};

// Holds what must survive from block to block: the match finder with its tables and the repeat
// offsets as the decoder will have them.
class FrameWriter {
 public:
  FrameWriter(const Params& params, const uint8_t* input, size_t length)
      : params_(params), input_(input), finder_(params, input, length) {}

  size_t compress_block(size_t start, size_t size, bool last, uint8_t* out, size_t room) {
    finder_.parse_block(start, start + size, store_);
    size_t written;
    if (params_.split_blocks && store_.seqs.size() >= 300)
      written = write_split(start, last, out, room);
    else
      written = write_block(part_of(store_, input_, 0, store_.seqs.size(), true, 0, start), last, rep_, out, room);
    // The finder continues from what the decoder will hold, whatever form the block took.
    std::copy(rep_, rep_ + 3, finder_.rep);
    return written;
  }

 private:
  size_t write_split(size_t start, bool last, uint8_t* out, size_t room) {
    BlockSplitter splitter(store_, input_ + start, rep_);
    std::vector<size_t> points;
    splitter.derive(0, store_.seqs.size(), points);
    uint32_t whole_rep[3] = {rep_[0], rep_[1], rep_[2]};
    // The unsplit block goes straight into out, where it stays as the fallback if splitting fails
    // or does not help.
    size_t whole = write_block(splitter.part(0, store_.seqs.size()), last, whole_rep, out, room);
    if (points.empty()) {
      std::copy(whole_rep, whole_rep + 3, rep_);
      return whole;
    }
    // Sized to the unsplit result, so a split that grows beyond it runs out of room and is
    // abandoned.
    std::vector<uint8_t> parts(whole);
    uint32_t parts_rep[3] = {rep_[0], rep_[1], rep_[2]};
    size_t size = 0;
    points.push_back(store_.seqs.size());
    size_t first = 0;
    for (size_t point : points) {
      const bool final_part = point == store_.seqs.size();
      // Of the parts, only the final one may carry the last-block flag, or the decoder would stop
      // early.
      size_t n = write_block(splitter.part(first, point), last && final_part, parts_rep, parts.data() + size,
                             parts.size() - size);
      if (n == 0) {
        size = whole;
        break;
      }
      size += n;
      first = point;
    }
    if (size >= whole) {
      std::copy(whole_rep, whole_rep + 3, rep_);
      return whole;
    }
    std::memcpy(out, parts.data(), size);
    std::copy(parts_rep, parts_rep + 3, rep_);
    return size;
  }

  Params params_;
  const uint8_t* input_;
  MatchFinder finder_;
  SequenceStore store_;
  uint32_t rep_[3] = {1, 4, 8};
};

size_t write_frame_header(uint8_t* out, size_t n, int window_log) {
  put32(out, frame_magic);
  // When the input is larger than the window, a window byte is needed with the exponent in its
  // upper 5 bits: log 21 gives 11 << 3 = 88. The shorter forms below declare a single segment,
  // whose window is the content size.
  if ((uint64_t(1) << window_log) < n) {
    out[4] = 0x80;
    out[5] = uint8_t((window_log - 10) << 3);
    put32(out + 6, uint32_t(n));
    return 10;
  }
  if (n <= 255) {
    out[4] = 0x20;
    out[5] = uint8_t(n);
    return 6;
  }
  if (n <= 65791) {
    out[4] = 0x60;
    // The two-byte size is stored less 256, so 1000 becomes 744 and 65791 is the largest that
    // fits.
    put16(out + 5, uint32_t(n - 256));
    return 7;
  }
  out[4] = 0xA0;
  put32(out + 5, uint32_t(n));
  return 9;
}

}  // namespace

int compress(uint8_t* output, int32_t& room, const uint8_t* input, int32_t length, int level) {
  if (length < 0) return 2;
  const size_t n = size_t(length);
  // An empty input still needs one block, since a frame ends with a block flagged as last; the do
  // loop below matches this.
  const size_t blocks = std::max<size_t>(1, (n + max_block_size - 1) / max_block_size);
  // No block exceeds its raw form of size + 3, and the longest frame header has 10 bytes, so
  // output of this size cannot run out.
  const int64_t bound = int64_t(blocks) * 3 + int64_t(n) + 10;
  if (bound > 0x7FFFFFFF) return 2;
  if (!output || room < bound) {
    room = int32_t(bound);
    return 1;
  }
  const Params params = choose_params(level, n);
  size_t pos = write_frame_header(output, n, params.window_log);
  FrameWriter writer(params, input, n);
  size_t start = 0;
  do {
    const size_t size = std::min<size_t>(max_block_size, n - start);
    const bool last = start + size == n;
    pos += writer.compress_block(start, size, last, output + pos, size_t(room) - pos);
    start += size;
  } while (start < n);
  room = int32_t(pos);
  return 0;
}

}  // namespace kiv::zstd
