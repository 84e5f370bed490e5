/*
 * Finds repetitions in the input and turns blocks into sequences of literal run, match length and
 * distance. choose_params maps level and input size to table sizes and a strategy, and parse_block
 * uses that strategy to pick a double-hash, a greedy or lazy, or a price-driven parser. The
 * parsers report their matches through emit, which copies the literals since anchor_, appends the
 * sequence and advances the repeat offsets. Hash tables and links store position + 1, so 0 means
 * empty, and they persist across blocks, which must therefore be parsed in input order.
 */
#include "io/zstd_match.h"

#include <algorithm>
#include <cstring>

#include "io/zstd_format.h"

namespace kiv::zstd {
namespace {

// choose_params multiplies tl by 4, so 128 in the table stands for 512 and still fits a byte.
struct Row {
  uint8_t w, c, h, s, m, st, tl;
};

// By level 1..19, then by size class 0 (above 256 KB) .. 3 (up to 16 KB).
constexpr Row param_table[19][4] = {
    {{19, 13, 14, 1, 7, 0, 0}, {18, 13, 14, 1, 6, 0, 0}, {17, 12, 13, 1, 6, 0, 0}, {14, 14, 15, 1, 5, 0, 0}},
    {{20, 15, 16, 1, 6, 0, 0}, {18, 14, 14, 1, 5, 0, 0}, {17, 13, 15, 1, 5, 0, 0}, {14, 14, 15, 1, 4, 0, 0}},
    {{21, 16, 17, 1, 5, 0, 0}, {18, 16, 16, 1, 4, 0, 0}, {17, 15, 16, 2, 5, 0, 0}, {14, 14, 15, 2, 4, 0, 0}},
    {{21, 18, 18, 1, 5, 0, 0}, {18, 16, 17, 3, 5, 1, 0}, {17, 17, 17, 2, 4, 0, 0}, {14, 14, 14, 4, 4, 1, 0}},
    {{21, 18, 19, 3, 5, 1, 0}, {18, 17, 18, 5, 5, 1, 0}, {17, 16, 17, 3, 4, 1, 0}, {14, 14, 14, 3, 4, 2, 0}},
    {{21, 18, 19, 3, 5, 2, 0}, {18, 18, 19, 3, 5, 2, 0}, {17, 16, 17, 3, 4, 2, 0}, {14, 14, 14, 4, 4, 3, 0}},
    {{21, 19, 20, 4, 5, 2, 0}, {18, 18, 19, 4, 4, 2, 0}, {17, 16, 17, 3, 4, 3, 0}, {14, 14, 14, 6, 4, 3, 0}},
    {{21, 19, 20, 4, 5, 3, 0}, {18, 18, 19, 4, 4, 3, 0}, {17, 16, 17, 4, 4, 3, 0}, {14, 14, 14, 8, 4, 3, 0}},
    {{22, 20, 21, 4, 5, 3, 0}, {18, 18, 19, 5, 4, 3, 0}, {17, 16, 17, 5, 4, 3, 0}, {14, 15, 14, 5, 4, 4, 0}},
    {{22, 21, 22, 5, 5, 3, 0}, {18, 18, 19, 6, 4, 3, 0}, {17, 16, 17, 6, 4, 3, 0}, {14, 15, 14, 9, 4, 4, 0}},
    {{22, 21, 22, 6, 5, 3, 0}, {18, 18, 19, 5, 4, 4, 0}, {17, 17, 17, 5, 4, 4, 0}, {14, 15, 14, 3, 4, 5, 3}},
    {{22, 22, 23, 6, 5, 3, 0}, {18, 19, 19, 7, 4, 4, 0}, {17, 18, 17, 7, 4, 4, 0}, {14, 15, 14, 4, 3, 5, 6}},
    {{22, 22, 22, 4, 5, 4, 0}, {18, 18, 19, 4, 4, 5, 4}, {17, 18, 17, 3, 4, 5, 3}, {14, 15, 14, 5, 3, 6, 8}},
    {{22, 22, 23, 5, 5, 4, 0}, {18, 18, 19, 4, 3, 5, 8}, {17, 18, 17, 4, 3, 5, 8}, {14, 15, 15, 6, 3, 6, 16}},
    {{22, 23, 23, 6, 5, 4, 0}, {18, 18, 19, 6, 3, 5, 32}, {17, 18, 17, 6, 3, 5, 64}, {14, 15, 15, 7, 3, 6, 64}},
    {{22, 22, 22, 5, 5, 5, 12}, {18, 19, 19, 6, 3, 6, 32}, {17, 18, 17, 6, 3, 6, 32}, {14, 15, 15, 5, 3, 7, 12}},
    {{23, 23, 22, 5, 4, 5, 16}, {18, 19, 19, 8, 3, 6, 64}, {17, 18, 17, 8, 3, 6, 64}, {14, 15, 15, 6, 3, 7, 32}},
    {{23, 23, 22, 6, 3, 6, 16}, {18, 19, 19, 6, 3, 7, 32}, {17, 18, 17, 10, 3, 6, 128}, {14, 15, 15, 7, 3, 7, 64}},
    {{23, 24, 22, 7, 3, 7, 64}, {18, 19, 19, 8, 3, 7, 64}, {17, 18, 17, 5, 3, 7, 64}, {14, 15, 15, 8, 3, 7, 64}},
};

constexpr int opt_positions = 4096;
// Marks a path node that nothing has reached yet. Real prices stay far below it, and there is
// headroom for adding to it within int32_t.
constexpr int32_t infinite_price = 1 << 30;
constexpr size_t max_tree_match = 4096;

uint32_t read32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // the hashes and comparisons only need some fixed byte order
}

}  // namespace

// Gives 0 for an input of 0, where __builtin_clz would be undefined; highbit32 in the format
// header has no such guard.
int highbit(uint32_t v) { return v ? 31 - __builtin_clz(v) : 0; }

int literal_length_code(uint32_t run) {
  static const auto table = [] {
    struct T {
      uint8_t code[64];
    } t{};
    // Runs below 64 come from a table built on first use; from 64 on the ranges are powers of two,
    // so 64 gives 6 + 19 = 25 and 65536 gives 35. Runs of 131072 or more would leave the code
    // range.
    for (int c = 0; c <= 24; c++)
      for (uint32_t v = ll_base[c]; v < 64 && (c == 24 || v < ll_base[c + 1]); v++) t.code[v] = uint8_t(c);
    return t;
  }();
  return run < 64 ? table.code[run] : highbit(run) + 19;
}

int match_length_code(uint32_t length) {
  static const auto table = [] {
    struct T {
      uint8_t code[128];
    } t{};
    // The table is indexed by length - 3, so the length must be at least 3. Beyond it the codes
    // follow powers of two: length 131 gives v = 128 and 7 + 36 = 43.
    for (int c = 0; c <= 42; c++)
      for (uint32_t v = ml_base[c] - 3; v < 128 && (c == 42 || v < ml_base[c + 1] - 3); v++)
        t.code[v] = uint8_t(c);
    return t;
  }();
  uint32_t v = length - 3;
  return v < 128 ? table.code[v] : highbit(v) + 36;
}

// end limits p only; q must lie before p and may run into the bytes at p, because matches are
// allowed to overlap themselves.
size_t match_length(const uint8_t* p, const uint8_t* q, const uint8_t* end) {
  const uint8_t* start = p;
  while (end - p >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, q, 4);
    uint32_t diff = a ^ b;
    // On a little-endian load the lowest set bit of the difference lies in the first differing
    // byte. A diff of 0x00010000 has 16 trailing zeros, so 2 more bytes are equal.
    if (diff) return size_t(p - start) + size_t(__builtin_ctz(diff) >> 3);
    p += 4;
    q += 4;
  }
  while (p < end && *p == *q) {
    p++;
    q++;
  }
  return size_t(p - start);
}

// Values 1 to 3 name a repeat offset, anything else is distance + 3. Without literals rep[0] would
// merely have continued the previous match, so the values shift to rep[1], rep[2] and rep[0] - 1.
// With rep {10, 4, 8}, distance 4 gives 2 after literals and 1 without; distance 9 without
// literals gives 3, and distance 100 gives 103.
uint32_t offset_value(const uint32_t rep[3], uint32_t distance, bool no_literals) {
  if (!no_literals) {
    if (distance == rep[0]) return 1;
    if (distance == rep[1]) return 2;
    if (distance == rep[2]) return 3;
  } else {
    if (distance == rep[1]) return 1;
    if (distance == rep[2]) return 2;
    if (distance == rep[0] - 1) return 3;
  }
  return distance + 3;
}

// Repeats the decoder's bookkeeping, so no_literals must be the same as in the offset_value call
// that produced the value.
void update_repeats(uint32_t rep[3], uint32_t value, bool no_literals) {
  uint32_t offset;
  if (value > 3) {
    offset = value - 3;
  } else {
    uint32_t index = value - (no_literals ? 0 : 1);
    // The most recent offset was used again, which leaves the order as it is.
    if (index == 0) return;
    offset = index == 3 ? rep[0] - 1 : rep[index];
    // Using the second offset swaps the first two and keeps the third: {10, 4, 8} with value 2
    // after literals becomes {4, 10, 8}. Other values move the whole list down by one.
    if (index == 1) {
      rep[1] = rep[0];
      rep[0] = offset;
      return;
    }
  }
  rep[2] = rep[1];
  rep[1] = rep[0];
  rep[0] = offset;
}

Params choose_params(int level, size_t length) {
  if (level <= 0) level = 3;
  if (level > 19) level = 19;
  const int size_class = length <= 16384 ? 3 : length <= 131072 ? 2 : length <= 262144 ? 1 : 0;
  const Row& r = param_table[level - 1][size_class];
  Params p{r.w, r.c, r.h, r.s, r.m, r.st, r.tl * 4, 0, false};
  // The smallest power of two that holds the input, but at least 6: 100000 bytes give 17. Larger
  // tables would cost memory and clearing time without being filled.
  const int input_log = length <= 64 ? 6 : highbit(uint32_t(length - 1)) + 1;
  const int span_log = std::min(p.window_log, input_log);
  if (p.strategy >= 4) {
    // Strategies from 4 on keep a binary tree in chain_ with two links per position, hence one bit
    // more than the span.
    p.hash_log = std::min(p.hash_log, span_log + 1);
    p.chain_log = std::min(p.chain_log, span_log + 1);
    if (p.strategy >= 5) {
      if (p.min_match == 3) p.hash3_log = std::min(17, span_log);
      // Splitting is considered only for price-driven strategies and inputs above 65536 bytes.
      p.split_blocks = span_log >= 17;
    }
  } else {
    p.hash_log = std::min(p.hash_log, input_log);
    if (p.strategy >= 1) p.chain_log = std::min({p.chain_log, input_log, p.window_log});
    // Strategy 0 uses chain_ as its second, short-match hash table, not as links.
    if (p.strategy == 0) p.chain_log = std::min(p.chain_log, input_log - 1);
  }
  return p;
}

// Statistics and work arrays of the price-driven parser. Prices are in 1/256 bit. Frequencies
// persist from block to block, and lit_sum == 0 means that nothing has been learned yet.
struct MatchFinder::OptState {
  uint32_t lit_freq[256];
  uint32_t ll_freq[36];
  uint32_t ml_freq[53];
  uint32_t of_freq[32];
  uint32_t lit_sum = 0, ll_sum = 0, ml_sum = 0, of_sum = 0;
  int32_t lit_base = 0, ll_base_price = 0, ml_base_price = 0, of_base_price = 0;
  int level = 1;  // 1 to 3
  struct Node {
    int32_t price;
    uint32_t mlen;  // 0: reached by a literal
    uint32_t distance;
    uint32_t litlen;  // literal run ending here (0 for match nodes)
    uint32_t rep[3];
  };
  Node path[opt_positions + 8];
  Match matches[opt_positions + 8];

  // Approximates 256 * log2(f + 1), so the price of a symbol is the weight of the sum minus the
  // weight of its frequency. Level 1 keeps whole bits; higher levels interpolate. f = 5 gives 512
  // at level 1 and 512 + 384 = 896 above; the constant 256 contained in the second form cancels in
  // the subtraction.
  int32_t weight(uint32_t f) const {
    int hb = highbit(f + 1);
    int32_t w = hb * 256;
    if (level >= 2) w += int32_t(((f + 1) * 256) >> hb);
    return w;
  }
  void set_base_prices() {
    lit_base = weight(lit_sum);
    ll_base_price = weight(ll_sum);
    ml_base_price = weight(ml_sum);
    of_base_price = weight(of_sum);
  }
  // A Huffman code has at least one bit, so a literal never costs less than 256.
  int32_t literal_price(uint8_t b) const { return std::max<int32_t>(256, lit_base - weight(lit_freq[b])); }
  int32_t run_price(uint32_t run) const {
    int32_t extra = 0;
    // No code covers such a run, so it is priced as the longest possible one plus one bit.
    if (run >= 131072) {
      extra = 256;
      run = 131071;
    }
    int code = literal_length_code(run);
    return extra + ll_bits[code] * 256 + ll_base_price - weight(ll_freq[code]);
  }
  int32_t match_price(uint32_t value, uint32_t length) const {
    int of = highbit(value);
    // The offset code also equals its number of extra bits. The constant 51, about 0.2 bit per
    // match, tilts the choice towards fewer sequences.
    int32_t price = of * 256 + of_base_price - weight(of_freq[of]) + 51;
    // The fastest price-driven level avoids far matches: offset code 20 costs 2 bits more, code 22
    // costs 6.
    if (level == 1 && of >= 20) price += (of - 19) * 512;
    int ml = match_length_code(length);
    return price + ml_bits[ml] * 256 + ml_base_price - weight(ml_freq[ml]);
  }
  void init_or_rescale(const uint8_t* block, size_t size) {
    if (lit_sum == 0) {
      std::fill(std::begin(lit_freq), std::end(lit_freq), 0u);
      for (size_t i = 0; i < size; i++) lit_freq[block[i]]++;
      // The block's own byte counts are reduced to a weak first guess, keeping at least 1 for
      // bytes that occur, so that real sequences soon outweigh it.
      for (uint32_t& f : lit_freq)
        if (f) f = (f >> 8) + 1;
      std::fill(std::begin(ll_freq), std::end(ll_freq), 1u);
      ll_freq[0] = 4;
      ll_freq[1] = 2;
      std::fill(std::begin(ml_freq), std::end(ml_freq), 1u);
      static constexpr uint32_t of_start[11] = {6, 2, 1, 1, 2, 3, 4, 4, 4, 3, 2};
      for (int i = 0; i < 32; i++) of_freq[i] = i < 11 ? of_start[i] : 1;
    } else {
      // Old statistics are shrunk rather than dropped, so later blocks start from what earlier
      // ones showed but can still adapt.
      rescale(lit_freq, 256, 12);
      rescale(ll_freq, 36, 11);
      rescale(ml_freq, 53, 11);
      rescale(of_freq, 32, 11);
    }
    lit_sum = sum(lit_freq, 256);
    ll_sum = sum(ll_freq, 36);
    ml_sum = sum(ml_freq, 53);
    of_sum = sum(of_freq, 32);
    set_base_prices();
  }
  static uint32_t sum(const uint32_t* f, int n) {
    uint32_t s = 0;
    for (int i = 0; i < n; i++) s += f[i];
    return s;
  }
  static void rescale(uint32_t* f, int n, int shift) {
    // Scales the sum back to the order of 2^shift. A literal sum of 40000 with shift 12 gives q =
    // 9 and s = 3, so the counts are divided by 8. The added 1 keeps every entry above zero.
    uint32_t q = sum(f, n) >> shift;
    if (q <= 1) return;
    int s = highbit(q);
    for (int i = 0; i < n; i++) f[i] = (f[i] >> s) + 1;
  }
  void count_sequence(const uint8_t* literals, uint32_t run, uint32_t value, uint32_t length) {
    // Only the frequencies and sums move here. The cached base prices stay behind until
    // set_base_prices runs, which parse_optimal does after each stored path.
    for (uint32_t i = 0; i < run; i++) lit_freq[literals[i]] += 2;
    lit_sum += 2 * run;
    ll_freq[literal_length_code(run)]++;
    ll_sum++;
    ml_freq[match_length_code(length)]++;
    ml_sum++;
    of_freq[highbit(value)]++;
    of_sum++;
  }
};

MatchFinder::MatchFinder(const Params& params, const uint8_t* input, size_t length)
    : p_(params), in_(input), window_(size_t(1) << params.window_log) {
  // Only the input pointer is kept, so the input must outlive the finder. Zeroed tables mean that
  // no position has been seen.
  hash_.assign(size_t(1) << p_.hash_log, 0);
  chain_.assign(size_t(1) << p_.chain_log, 0);
  if (p_.hash3_log) hash3_.assign(size_t(1) << p_.hash3_log, 0);
  // The tree walk records ever longer matches, one per comparison at most.
  if (p_.strategy == 4) tree_matches_.resize((size_t(1) << p_.search_log) + 8);
  if (p_.strategy >= 5) {
    // Owned by this object and freed in the destructor. Its level runs from 1 to 3 for strategies
    // 5 to 7.
    opt_ = new OptState;
    opt_->level = p_.strategy - 4;
  }
}

MatchFinder::~MatchFinder() { delete opt_; }

// Reads 8 bytes at p, which is why the parsers stop searching 8 bytes before the end of a block.
uint32_t MatchFinder::hash_long(size_t p) const {
  const uint32_t x = read32(in_ + p), y = read32(in_ + p + 4);
  return ((y * 0x85EBCA77u) ^ (x * 0x9E3779B1u)) >> (32 - p_.hash_log);
}

uint32_t MatchFinder::hash_short(size_t p, int log) const {
  const uint32_t x = read32(in_ + p), y = read32(in_ + p + 4);
  const int m = std::max(p_.min_match, 4);
  // Keeps just the bytes beyond the fourth that belong to the minimum match: for 5 the mask is
  // 0xFF. A minimum of 3 is hashed as 4, since hash3 handles the short matches.
  const uint32_t mask = m == 4 ? 0 : (uint32_t(1) << ((m - 4) * 8)) - 1;
  return (((y & mask) * 0x85EBCA77u) ^ (x * 0x9E3779B1u)) >> (32 - log);
}

uint32_t MatchFinder::hash3(size_t p) const {
  // The low byte of the factor is zero, so the top byte of the loaded word is shifted out and just
  // three bytes influence the hash.
  return (read32(in_ + p) * 0x35A7BD00u) >> (32 - p_.hash3_log);
}

// Lowest position a match may start from, which keeps distances at window_ - 1 or less. With a
// window of 16384, position 20000 may reach back to 3617.
size_t MatchFinder::window_low(size_t p) const { return p >= window_ ? p - window_ + 1 : 0; }

bool MatchFinder::rep_matches(size_t p, uint32_t distance, size_t length) const {
  // A distance can be 0 because callers also try rep[0] - 1, and one larger than p would read
  // before the input.
  if (distance == 0 || distance > p || distance >= window_) return false;
  return std::memcmp(in_ + p, in_ + p - distance, length) == 0;
}

void MatchFinder::emit(size_t match_start, uint32_t distance, uint32_t length) {
  const uint32_t run = uint32_t(match_start - anchor_);
  store_->literals.insert(store_->literals.end(), in_ + anchor_, in_ + match_start);
  store_->seqs.push_back({run, length, distance});
  const bool no_literals = run == 0;
  // The value must be computed from the offsets as they were before this match, so update_repeats
  // comes after it.
  const uint32_t value = offset_value(rep, distance, no_literals);
  if (opt_) opt_->count_sequence(in_ + anchor_, run, value, length);
  update_repeats(rep, value, no_literals);
  anchor_ = match_start + length;
}

// After a match, the data often continues at the second repeat offset at once.
void MatchFinder::take_immediate_repeats(size_t& p, size_t limit, size_t end) {
  // rep[0] cannot continue here, as the match before would have included those bytes. Each match
  // found swaps the first two offsets, so the loop alternates between two distances.
  while (p <= limit && rep_matches(p, rep[1], 4)) {
    const size_t length = 4 + match_length(in_ + p + 4, in_ + p + 4 - rep[1], in_ + end);
    emit(p, rep[1], uint32_t(length));
    p += length;
  }
}

void MatchFinder::parse_block(size_t start, size_t end, SequenceStore& store) {
  store.seqs.clear();
  store.literals.clear();
  store_ = &store;
  anchor_ = start;
  // Blocks of up to 8 bytes are stored as literals alone; the parsers compute end - 8 and rely on
  // longer ones.
  if (end - start > 8) {
    switch (p_.strategy) {
      case 0: parse_double_hash(start, end); break;
      case 1:
      case 2:
      case 3:
      case 4: parse_lazy(start, end); break;
      default: run_optimal(start, end);
    }
  }
  // Whatever follows the last match becomes the trailing literals, which belong to no sequence.
  store.literals.insert(store.literals.end(), in_ + anchor_, in_ + end);
  store_ = nullptr;
}

void MatchFinder::parse_double_hash(size_t start, size_t end) {
  const size_t limit = end - 8;
  uint32_t* long_table = hash_.data();
  uint32_t* short_table = chain_.data();
  const int short_log = p_.chain_log;
  // Position 0 has nothing before it to match.
  size_t p = start + (start == 0 ? 1 : 0);
  while (p <= limit) {
    const uint32_t hl = hash_long(p), hs = hash_short(p, short_log);
    const uint32_t cand_long = long_table[hl], cand_short = short_table[hs];
    long_table[hl] = short_table[hs] = uint32_t(p + 1);
    const size_t low = window_low(p);
    size_t match_start, length;
    uint32_t distance;
    bool is_repeat = false;
    // A repeat offset is the cheapest to code, so it is tried first, one byte ahead, and then wins
    // without looking at the tables' candidates.
    if (rep_matches(p + 1, rep[0], 4)) {
      is_repeat = true;
      match_start = p + 1;
      distance = rep[0];
      length = 4 + match_length(in_ + p + 5, in_ + p + 5 - distance, in_ + end);
    } else if (cand_long && cand_long - 1 >= low && std::memcmp(in_ + cand_long - 1, in_ + p, 8) == 0) {
      match_start = p;
      distance = uint32_t(p - (cand_long - 1));
      length = 8 + match_length(in_ + p + 8, in_ + cand_long - 1 + 8, in_ + end);
    } else if (cand_short && cand_short - 1 >= low && read32(in_ + cand_short - 1) == read32(in_ + p)) {
      // The 8 bytes at p + 1 must lie inside the block.
      uint32_t cand_next = 0;
      if (p + 1 <= limit) {
        const uint32_t hl1 = hash_long(p + 1);
        cand_next = long_table[hl1];
        long_table[hl1] = uint32_t(p + 2);
      }
      // An 8-byte match starting one byte later is preferred to the 4-byte match found here.
      if (cand_next && cand_next - 1 >= window_low(p + 1) &&
          std::memcmp(in_ + cand_next - 1, in_ + p + 1, 8) == 0) {
        match_start = p + 1;
        distance = uint32_t(p + 1 - (cand_next - 1));
        length = 8 + match_length(in_ + p + 9, in_ + cand_next - 1 + 8, in_ + end);
      } else {
        match_start = p;
        distance = uint32_t(p - (cand_short - 1));
        length = 4 + match_length(in_ + p + 4, in_ + cand_short - 1 + 4, in_ + end);
      }
    } else {
      // The stride grows while nothing matches, so incompressible data passes quickly: 1000 bytes
      // after the last match the step is 4.
      p += ((p - anchor_) >> 8) + 1;
      continue;
    }
    if (!is_repeat) {
      // Bytes in front of the match that also agree are moved from the literals into it, but not
      // past anchor_, where the previous sequence ended, nor below the window.
      while (match_start > anchor_ && match_start - distance > low &&
             in_[match_start - 1] == in_[match_start - 1 - distance]) {
        match_start--;
        length++;
      }
    }
    emit(match_start, distance, uint32_t(length));
    p = match_start + length;
    if (p <= limit) {
      // The bytes inside a match are not all hashed. A few positions near its start and end are
      // entered so that later data can still find it.
      const size_t inside = match_start + 2;
      long_table[hash_long(inside)] = short_table[hash_short(inside, short_log)] = uint32_t(inside + 1);
      long_table[hash_long(p - 2)] = uint32_t(p - 1);
      short_table[hash_short(p - 1, short_log)] = uint32_t(p);
      // Same idea as take_immediate_repeats, but the positions are also entered in both tables.
      while (p <= limit && rep_matches(p, rep[1], 4)) {
        const size_t l = 4 + match_length(in_ + p + 4, in_ + p + 4 - rep[1], in_ + end);
        short_table[hash_short(p, short_log)] = long_table[hash_long(p)] = uint32_t(p + 1);
        emit(p, rep[1], uint32_t(l));
        p += l;
      }
    }
  }
}

void MatchFinder::chain_insert_until(size_t target) {
  const size_t mask = chain_.size() - 1;
  size_t i = next_to_update_;
  // While the lazy parser strides through unmatched data, only the first pending position is
  // linked and the rest are left out, or the skipping would save little.
  if (skipping_ && i < target) {
    const uint32_t h = hash_short(i, p_.hash_log);
    chain_[i & mask] = hash_[h];
    hash_[h] = uint32_t(i + 1);
    i = target;
  }
  for (; i < target; i++) {
    const uint32_t h = hash_short(i, p_.hash_log);
    chain_[i & mask] = hash_[h];
    hash_[h] = uint32_t(i + 1);
  }
  next_to_update_ = std::max(next_to_update_, target);
}

size_t MatchFinder::chain_search(size_t p, size_t end, uint32_t& distance) {
  // Links the positions before p but not p itself, which would otherwise find itself as a
  // candidate.
  chain_insert_until(p);
  const size_t mask = chain_.size() - 1;
  const size_t low = window_low(p);
  // Links older than this have been overwritten by newer positions sharing the slot, so the walk
  // must not follow them.
  const size_t min_chain = p > chain_.size() ? p - chain_.size() : 0;
  size_t best = 3;
  uint32_t cand = hash_[hash_short(p, p_.hash_log)];
  for (int attempts = 1 << p_.search_log; cand && attempts > 0; attempts--) {
    const size_t c = cand - 1;
    if (c < low) break;
    // A candidate can only win if it also agrees at offset best, so the 4 bytes ending there are
    // compared first. With best = 10 these are bytes 7 to 10.
    if (read32(in_ + c + best - 3) == read32(in_ + p + best - 3)) {
      const size_t length = match_length(in_ + p, in_ + c, in_ + end);
      if (length > best) {
        best = length;
        distance = uint32_t(p - c);
        // Nothing can be longer than a match to the end, and the test above would read past it.
        if (p + length == end) break;
      }
    }
    if (c <= min_chain) break;
    cand = chain_[c & mask];
  }
  return best > 3 ? best : 0;
}

// Inserts position cur into the binary tree. When collecting, records every match longer than
// the best so far. Returns how many positions the caller may leave out of the tree.
size_t MatchFinder::tree_insert(size_t cur, size_t end, bool collect, uint32_t best_length,
                                Match* matches, size_t& count) {
  // The new position becomes the root of the tree for its hash, and the walk down the old tree
  // sorts its nodes into a smaller and a larger side. smaller and larger point at the link slots
  // still to be filled.
  const size_t tree_mask = (chain_.size() >> 1) - 1;
  const size_t tree_low = cur > tree_mask ? cur - tree_mask : 0;
  const size_t low = window_low(cur);
  const uint32_t h = hash_short(cur, p_.hash_log);
  uint32_t cand = hash_[h];
  hash_[h] = uint32_t(cur + 1);
  uint32_t* smaller = &chain_[2 * (cur & tree_mask)];
  uint32_t* larger = smaller + 1;
  uint32_t dummy = 0;
  size_t common_smaller = 0, common_larger = 0;
  size_t match_end = cur + 8 + 1;
  size_t best = best_length;
  for (int compares = 1 << p_.search_log; cand && compares > 0; compares--) {
    const size_t c = cand - 1;
    if (c < low) break;
    uint32_t* next = &chain_[2 * (c & tree_mask)];
    // Nodes further down lie between the last smaller and the last larger neighbour, so they share
    // at least the shorter of those two prefixes with cur and comparison can start there.
    size_t length = std::min(common_smaller, common_larger);
    length += match_length(in_ + cur + length, in_ + c + length, in_ + end);
    if (c + length > match_end) match_end = c + length;
    if (length > best) {
      best = length;
      if (collect) matches[count++] = {uint32_t(cur - c), uint32_t(length), 0};
      if (collect && length > max_tree_match) break;
    }
    if (cur + length == end) break;  // the order of the two cannot be told
    if (in_[c + length] < in_[cur + length]) {
      *smaller = cand;
      common_smaller = length;
      if (c <= tree_low) {
        // The links of c are already overwritten. Redirecting to dummy makes the closing zero
        // write miss the slot that has just been linked to c.
        smaller = &dummy;
        break;
      }
      // c sorts before cur, so nodes that may still be closer to cur are on its larger side.
      smaller = next + 1;
      cand = next[1];
    } else {
      *larger = cand;
      common_larger = length;
      if (c <= tree_low) {
        larger = &dummy;
        break;
      }
      larger = next;
      cand = next[0];
    }
  }
  *smaller = *larger = 0;
  // Positions deep inside a long repetition add little and are slow to insert. A match_end of cur
  // + 100 lets the caller skip 92 positions; without one beyond cur + 9 the result is 1.
  size_t skip = match_end > cur + 8 ? match_end - cur - 8 : 0;
  if (best > 384) skip = std::max(skip, std::min<size_t>(192, best - 384));
  return std::max<size_t>(skip, 1);
}

void MatchFinder::tree_update(size_t target, size_t end) {
  size_t count = 0;
  size_t i = next_to_update_;
  while (i < target) i += tree_insert(i, end, false, 0, nullptr, count);
  // A skip may carry i beyond target, but the position recorded here is target itself.
  next_to_update_ = std::max(next_to_update_, target);
}

size_t MatchFinder::tree_search(size_t p, size_t end, uint32_t& distance) {
  if (p < next_to_update_) return 0;  // covered by an earlier skip
  tree_update(p, end);
  size_t count = 0;
  Match* list = tree_matches_.data();
  // Starting from 2 records matches of 3 bytes or more, each longer than the one before.
  tree_insert(p, end, true, 2, list, count);
  next_to_update_ = p + 1;
  if (count == 0) return 0;
  size_t best = 0;
  for (size_t i = 0; i < count; i++) {
    const Match& m = list[i];
    // A longer match replaces the current one only if 4 points per extra byte outweigh its larger
    // offset. Against length 5 at distance 13, a match at distance 4095 costs 12 - 4 = 8 more:
    // length 6 earns 4 and loses, length 8 earns 12 and wins.
    if (i == 0 ||
        highbit(m.distance + 1) - highbit(distance + 3) < 4 * (int(m.length) - int(best))) {
      best = m.length;
      distance = m.distance;
    }
  }
  return best >= 4 ? best : 0;
}

size_t MatchFinder::search(size_t p, size_t end, uint32_t& distance) {
  return p_.strategy == 4 ? tree_search(p, end, distance) : chain_search(p, end, distance);
}

void MatchFinder::parse_lazy(size_t start, size_t end) {
  const size_t limit = end - 8;
  // How many later positions are tried before a match is accepted: 0 for strategy 1, 1 for
  // strategy 2, and 2 for strategies 3 and 4.
  const int depth = p_.strategy == 4 ? 2 : p_.strategy - 1;
  size_t p = start + (start == 0 ? 1 : 0);
  skipping_ = false;
  while (p < limit) {
    size_t best = 0;
    uint32_t distance = 0;
    size_t match_start = p + 1;
    bool is_repeat = false;
    if (rep_matches(p + 1, rep[0], 4)) {
      best = 4 + match_length(in_ + p + 5, in_ + p + 5 - rep[0], in_ + end);
      distance = rep[0];
      is_repeat = true;
    }
    if (!(depth == 0 && is_repeat)) {
      uint32_t d = 0;
      const size_t found = search(p, end, d);
      if (found > best) {
        best = found;
        distance = d;
        match_start = p;
        is_repeat = false;
      }
    }
    if (best < 4) {
      const size_t step = ((p - anchor_) >> 8) + 1;
      p += step;
      // True once 2048 or more bytes have passed without a match; chain_insert_until then links
      // fewer positions.
      skipping_ = step > 8;
      continue;
    }
    skipping_ = false;
    auto code_bits = [&](bool repeat, uint32_t d) { return repeat ? 0 : highbit(d + 3); };
    // Lazy evaluation: a slightly later match may be worth more than this one.
    for (int step = 1; step <= depth && p < limit;) {
      p++;
      bool replaced = false;
      const int scale = step == 1 ? 3 : 4;
      if (rep_matches(p, rep[0], 4)) {
        const size_t l = 4 + match_length(in_ + p + 4, in_ + p + 4 - rep[0], in_ + end);
        // Gains weigh matched bytes against the bits of the offset; a repeat offset counts as
        // free.
        const int gain2 = int(l) * scale;
        const int gain1 = int(best) * scale - code_bits(is_repeat, distance) + 1;
        if (gain2 > gain1) {
          best = l;
          distance = rep[0];
          match_start = p;
          is_repeat = true;
          replaced = true;
        }
      }
      uint32_t d = 0;
      const size_t found = search(p, end, d);
      if (found >= 4) {
        const int gain2 = int(found) * 4 - highbit(d + 3);
        // The later match also has to make up for one more literal, hence the bonus for the
        // current one. If that has length 6 at distance 100, it scores 24 - 6 + 4 = 22; at
        // distance 1000, length 7 scores 19 and loses, length 8 scores 23 and wins.
        const int gain1 = int(best) * 4 - code_bits(is_repeat, distance) + (step == 1 ? 4 : 7);
        if (gain2 > gain1) {
          best = found;
          distance = d;
          match_start = p;
          is_repeat = false;
          replaced = true;
        }
      }
      // A better match starts the look-ahead afresh from its own position.
      if (replaced)
        step = 1;
      else
        step++;
    }
    if (!is_repeat) {
      const size_t low = window_low(match_start);
      while (match_start > anchor_ && match_start - distance > low &&
             in_[match_start - 1] == in_[match_start - 1 - distance]) {
        match_start--;
        best++;
      }
    }
    emit(match_start, distance, uint32_t(best));
    p = match_start + best;
    take_immediate_repeats(p, limit, end);
  }
}

size_t MatchFinder::collect_matches(size_t p, size_t end, const uint32_t reps[3], bool no_literals,
                                    Match* matches) {
  const size_t min_match = p_.min_match == 3 ? 3 : 4;
  const size_t target = size_t(std::min(p_.target_length, opt_positions - 1));
  // Matches are stored by strictly rising length, so the last one is the longest; parse_optimal
  // depends on this.
  size_t count = 0;
  size_t best = min_match - 1;
  for (int i = 0; i < 3; i++) {
    // After a match without literals the three repeat candidates shift just as in offset_value.
    uint32_t d = no_literals ? (i == 2 ? reps[0] - 1 : reps[i + 1]) : reps[i];
    if (!rep_matches(p, d, min_match)) continue;
    const size_t length = min_match + match_length(in_ + p + min_match, in_ + p + min_match - d, in_ + end);
    if (length > best) {
      best = length;
      matches[count++] = {d, uint32_t(length), offset_value(reps, d, no_literals)};
      // A match this long, or one reaching the end, makes further search pointless. The tree is
      // not touched here and catches up at the next tree_update.
      if (length > target || p + length == end) return count;
    }
  }
  if (p_.hash3_log) {
    for (size_t i = next_to_update3_; i < p; i++) hash3_[hash3(i)] = uint32_t(i + 1);
    next_to_update3_ = p;
    const uint32_t cand = hash3_[hash3(p)];
    if (best < 3 && cand) {
      const size_t c = cand - 1;
      // A 3-byte match saves so little that distances from 262144 on are refused.
      if (c < p && p - c < 262144 && c >= window_low(p)) {
        const size_t length = match_length(in_ + p, in_ + c, in_ + end);
        if (length >= 3) {
          best = length;
          // Written directly as distance + 3: a usable repeat offset would already have been found
          // above and left best at 3 or more.
          matches[count++] = {uint32_t(p - c), uint32_t(length), uint32_t(p - c + 3)};
          if (length > target || p + length == end) {
            // Marks p as done although it was not put in the tree.
            next_to_update_ = std::max(next_to_update_, p + 1);
            return count;
          }
        }
      }
    }
  }
  tree_update(p, end);
  if (p >= next_to_update_) {
    const size_t before = count;
    // Continues from the best length so far, so the tree adds only longer matches and the order
    // holds.
    tree_insert(p, end, true, uint32_t(best), matches, count);
    next_to_update_ = p + 1;
    for (size_t i = before; i < count; i++)
      matches[i].value = offset_value(reps, matches[i].distance, no_literals);
  }
  return count;
}

void MatchFinder::run_optimal(size_t start, size_t end) {
  OptState& s = *opt_;
  // True only for the first block parsed by the highest strategy, when no statistics exist.
  if (p_.strategy == 7 && s.ll_sum == 0 && end - start >= 9) {
    // A first pass only learns the statistics; the real pass then prices with them.
    SequenceStore scratch;
    SequenceStore* real = store_;
    const uint32_t saved[3] = {rep[0], rep[1], rep[2]};
    store_ = &scratch;
    parse_optimal(start, end);
    store_ = real;
    // Everything the trial pass changed is put back except the frequencies. Clearing hash_ removes
    // the tree roots, so old links left in chain_ can no longer be reached.
    anchor_ = start;
    std::copy(saved, saved + 3, rep);
    std::fill(hash_.begin(), hash_.end(), 0u);
    std::fill(hash3_.begin(), hash3_.end(), 0u);
    next_to_update_ = next_to_update3_ = start;
  }
  parse_optimal(start, end);
}

void MatchFinder::parse_optimal(size_t start, size_t end) {
  OptState& s = *opt_;
  s.init_or_rescale(in_ + start, end - start);
  const size_t limit = end - 8;
  const uint32_t min_match = p_.min_match == 3 ? 3 : 4;
  const uint32_t target = uint32_t(std::min(p_.target_length, opt_positions - 1));
  auto* path = s.path;
  Match* matches = s.matches;
  auto set_match_node = [&](size_t pos, size_t from, const Match& m, uint32_t length, int32_t price) {
    auto& node = path[pos];
    node.price = price;
    node.mlen = length;
    node.distance = m.distance;
    node.litlen = 0;
    std::copy(path[from].rep, path[from].rep + 3, node.rep);
    // Whether the match follows literals depends on the path leading to from, not on the input,
    // and it decides what the repeat values mean. The node at from must therefore be final before
    // this runs.
    const bool no_lits = path[from].litlen == 0;
    update_repeats(node.rep, offset_value(path[from].rep, m.distance, no_lits), no_lits);
  };
  size_t ip = start + (start == 0 ? 1 : 0);
  while (ip < limit) {
    const uint32_t run = uint32_t(ip - anchor_);
    size_t n = collect_matches(ip, end, rep, run == 0, matches);
    if (n == 0) {
      ip++;
      continue;
    }
    // Node 0 carries the literals already pending before ip, so later prices include their run
    // length.
    path[0] = {s.run_price(run), 0, 0, run, {rep[0], rep[1], rep[2]}};
    // A match taken at once ends the path without a node of its own.
    bool final_taken = false;
    size_t final_from = 0;
    Match final_match{};
    size_t last_pos = 0;
    if (matches[n - 1].length > target) {
      final_taken = true;
      final_match = matches[n - 1];
    } else {
      // No match is short enough to end here, so these nodes can be reached by literals alone.
      for (uint32_t pos = 1; pos < min_match; pos++) path[pos] = {infinite_price, 0, 0, 1, {}};
      uint32_t pos = min_match;
      for (size_t i = 0; i < n; i++) {
        // A length is priced with the first match that covers it. As lengths rise through the
        // list, that is the shortest one able to do so.
        for (; pos <= matches[i].length; pos++)
          set_match_node(pos, 0, matches[i], pos, path[0].price + s.match_price(matches[i].value, pos));
      }
      last_pos = pos - 1;
      for (size_t cur = 1; cur <= last_pos; cur++) {
        const auto& prev = path[cur - 1];
        const uint32_t litlen = (prev.mlen == 0 ? prev.litlen : 0) + 1;
        // Extending a run by one literal adds only the difference between the two run prices, as
        // the shorter run is already in prev.price.
        const int32_t lit_price = prev.price + s.literal_price(in_[ip + cur - 1]) +
                                  s.run_price(litlen) - s.run_price(litlen - 1);
        // The step is also taken when prices are equal, so ties go to the literal.
        if (lit_price <= path[cur].price) {
          auto& node = path[cur];
          node.price = lit_price;
          node.mlen = 0;
          node.distance = 0;
          node.litlen = litlen;
          std::copy(prev.rep, prev.rep + 3, node.rep);
        }
        // Too close to the end to hash 8 bytes; such nodes take part only through literal steps.
        if (ip + cur > limit) continue;
        if (cur == last_pos) break;
        // At level 1 a search is skipped if the next position is already reached for at most half
        // a bit more.
        if (s.level == 1 && path[cur + 1].price <= path[cur].price + 128) continue;
        const bool no_lits = path[cur].litlen == 0;
        const int32_t base_price = path[cur].price + s.run_price(0);
        n = collect_matches(ip + cur, end, path[cur].rep, no_lits, matches);
        if (n == 0) continue;
        const Match& top = matches[n - 1];
        // A very long match, one that would overrun the path array or one that reaches the end of
        // the block closes the path at once, without pricing its shorter lengths.
        if (top.length > target || cur + top.length >= opt_positions || ip + cur + top.length >= end) {
          final_taken = true;
          final_from = cur;
          final_match = top;
          break;
        }
        for (size_t i = 0; i < n; i++) {
          // Lengths up to that of the previous entry were already priced with that match.
          const uint32_t first = i > 0 ? matches[i - 1].length + 1 : min_match;
          for (uint32_t length = matches[i].length; length >= first; length--) {
            const size_t to = cur + length;
            const int32_t price = base_price + s.match_price(matches[i].value, length);
            if (to > last_pos || price < path[to].price) {
              while (last_pos < to) path[++last_pos] = {infinite_price, 0, 0, 1, {}};
              set_match_node(to, cur, matches[i], length, price);
            } else if (s.level == 1) {
              // At level 1 the first length that brings no improvement ends the descent, trading
              // precision for speed.
              break;
            }
          }
        }
      }
    }
    // Walk back along the chosen ways, then store the matches front to back.
    size_t ends[opt_positions / 3 + 2];
    size_t stored = 0;
    for (size_t node = final_taken ? final_from : last_pos; node > 0;) {
      // A match node jumps back over its whole length, a literal node over one byte.
      if (path[node].mlen) {
        ends[stored++] = node;
        node -= path[node].mlen;
      } else {
        node--;
      }
    }
    // Literals alone came out cheapest, so nothing is stored and the search restarts one byte
    // later with the run still pending.
    if (stored == 0 && !final_taken) {
      ip++;
      continue;
    }
    while (stored > 0) {
      const auto& node = path[ends[--stored]];
      // mlen leads from the end of a match to its start; the gap since the previous match is
      // picked up by emit as literals.
      emit(ip + ends[stored] - node.mlen, node.distance, node.mlen);
    }
    if (final_taken) emit(ip + final_from, final_match.distance, final_match.length);
    // emit left anchor_ behind the last match, so literals at the tail of the path are considered
    // again in the next round.
    ip = anchor_;
    // Prices follow the statistics as they grow, or literals would soon look free.
    s.set_base_prices();
  }
}

}  // namespace kiv::zstd
