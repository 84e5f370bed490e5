/*
 * Tests the DEFLATE compressor from three sides. Round trips through the decoder show that the
 * data survives, while BlockReader takes the stream apart to show which block types and matches
 * were chosen. The last tests call the code tables and the Huffman builder directly and compare
 * them with the decoder's tables, a worked example and an independent cost calculation. Inputs
 * come from fixed seeds, so each run sees the same bytes.
 */
#include "io/deflate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "io/compression.h"
#include "io/inflate.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace status = kiv::compression::status;

// The room allows for data that does not shrink: 100000 bytes get 100000 + 48 + 32. The call takes
// room by reference and leaves the size used in it, to which the result is then cut.
Bytes compress(const Bytes& in, int level) {
  int32_t room = int32_t(in.size() + (in.size() >> 11) + 32);
  Bytes out(static_cast<size_t>(room));
  EXPECT_EQ(kiv::deflate::compress(out.data(), room, in.data(), int32_t(in.size()), level), status::ok);
  out.resize(size_t(room));
  return out;
}

Bytes inflate(const Bytes& stream, size_t size) {
  // One spare byte lets a stream that yields a byte too many show up as a longer result, which
  // then differs from the input.
  Bytes out(size + 1);
  int32_t room = int32_t(out.size());
  EXPECT_EQ(kiv::inflate::decompress(out.data(), room, stream.data(), int32_t(stream.size())), status::ok);
  out.resize(size_t(room));
  return out;
}

Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

// Words from a small list repeat often, so this input compresses well. The final resize may cut
// the last word short.
Bytes text(size_t n) {
  static const char* words[] = {"block", "value", "series", "word", "context", "parse", "the", "of", "and", "a"};
  std::mt19937 rng(7);
  std::string s;
  while (s.size() < n) {
    s += words[rng() % 10];
    s += rng() % 9 ? " " : ".\n";
  }
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

// A plain reader of the block structure of a DEFLATE stream, independent of the decoder under test:
// codes are matched bit by bit against the canonical code of each length.
struct Token {
  int length;  // 0 for a literal
  int value;   // the byte, or the distance
};
struct Block {
  bool final;
  int type;
  // Counted in bytes and set only for type 0, whose tokens stay empty.
  size_t stored_length = 0;
  std::vector<Token> tokens;
};

// Walks the stream from its first bit and returns the blocks by value. It keeps only a reference
// to the bytes, so they must outlive the reader, but the result may outlive both.
class BlockReader {
 public:
  explicit BlockReader(const Bytes& s) : s_(s) {}

  std::vector<Block> blocks() {
    std::vector<Block> out;
    for (;;) {
      // Braced initialisers are evaluated from left to right, so the final bit is read before the
      // two type bits.
      Block b{bit() == 1, int(bits(2)), 0, {}};
      if (b.type == 0) {
        // Stored data starts on a byte boundary: after the three header bits, position 3 moves up
        // to 8, while a position already on a boundary stays.
        pos_ = (pos_ + 7) & ~size_t(7);
        b.stored_length = bits(16);
        // The length is followed by its complement, which catches a misplaced read. The data
        // itself is skipped, not kept.
        EXPECT_EQ(bits(16), (~b.stored_length) & 0xFFFF);
        pos_ += 8 * b.stored_length;
      } else {
        std::vector<int> lit(288), dist(32);
        if (b.type == 1) {
          // The fixed code has 288 lengths. The last two symbols are never sent but take part in
          // numbering the codes.
          for (int s = 0; s < 288; ++s) lit[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
          std::fill(dist.begin(), dist.end(), 5);
        } else {
          read_dynamic(lit, dist);
        }
        for (;;) {
          const int sym = decode(lit);
          if (sym == 256) break;
          if (sym < 256) {
            b.tokens.push_back({0, sym});
            continue;
          }
          // Symbol 257 is the first length code. The order of reads matters: length code, its
          // extra bits, distance code, its extra bits.
          const int lc = sym - 257;
          const int length = kiv::inflate::length_base[lc] + int(bits(kiv::inflate::length_extra[lc]));
          const int dc = decode(dist);
          const int distance = kiv::inflate::distance_base[dc] + int(bits(kiv::inflate::distance_extra[dc]));
          b.tokens.push_back({length, distance});
        }
      }
      out.push_back(b);
      if (b.final) return out;
    }
  }

 private:
  uint32_t bit() {
    // Bits leave a byte lowest first. The checked at() throws on a stream that ends early instead
    // of reading past it.
    const uint32_t v = (s_.at(pos_ >> 3) >> (pos_ & 7)) & 1;
    ++pos_;
    return v;
  }
  // The first bit read is the lowest of the result, so 1, 1, 0 gives 3. With n = 0 nothing is read
  // and the result is 0.
  uint32_t bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= bit() << i;
    return v;
  }
  // Huffman codes arrive highest bit first, so code grows at the low end. At each length, first is
  // the smallest code of that length, and code - first is the index among its symbols. With
  // lengths (2, 2, 1), bit 0 is symbol 2. Bits 1, 1 fail at length 1, then give code 3 with first
  // 2, so index 1, which is symbol 1.
  int decode(const std::vector<int>& lengths) {
    int code = 0, first = 0;
    for (int len = 1; len <= 15; ++len) {
      code |= int(bit());
      int count = 0;
      for (int l : lengths) count += l == len;
      if (code - first < count) {
        int k = code - first;
        for (size_t s = 0; s < lengths.size(); ++s)
          if (lengths[s] == len && k-- == 0) return int(s);
      }
      first = (first + count) << 1;
      code <<= 1;
    }
    ADD_FAILURE() << "no code";
    // The end-of-block symbol lets the caller's loop finish after the failure.
    return 256;
  }
  void read_dynamic(std::vector<int>& lit, std::vector<int>& dist) {
    // The counts are sent less their minimum, hence the 257, 1 and 4 added back.
    const int hlit = int(bits(5)) + 257, hdist = int(bits(5)) + 1, hclen = int(bits(4)) + 4;
    std::vector<int> cl(19);
    for (int i = 0; i < hclen; ++i) cl[kiv::inflate::code_length_order[i]] = int(bits(3));
    std::vector<int> all;
    // Both sets of lengths form one run, since a repeat may cross from literals into distances.
    // Symbol 16 repeats the last length 3 to 6 times, 17 gives 3 to 10 zeros and 18 gives 11 to
    // 138.
    while (int(all.size()) < hlit + hdist) {
      const int sym = decode(cl);
      if (sym < 16) all.push_back(sym);
      else if (sym == 16) all.insert(all.end(), 3 + bits(2), all.back());
      else if (sym == 17) all.insert(all.end(), 3 + bits(3), 0);
      else all.insert(all.end(), 11 + bits(7), 0);
    }
    // Symbols past the sent counts keep length 0, which decode never matches because it starts at
    // length 1.
    std::fill(lit.begin(), lit.end(), 0);
    std::fill(dist.begin(), dist.end(), 0);
    std::copy_n(all.begin(), hlit, lit.begin());
    std::copy_n(all.begin() + hlit, hdist, dist.begin());
  }

  const Bytes& s_;
  size_t pos_ = 0;
};

// Bytes below 128 whose consecutive pairs are all different, so no 3 bytes repeat.
Bytes without_repeats(size_t n) {
  // Each pair is one byte below 64 and one from 64 up, so three bytes in a row always hold a whole
  // pair, and a pair occurs once. The 4096 pairs cover 8192 bytes; a larger n would be padded with
  // zeros and break the rule.
  Bytes b;
  for (int i = 0; i < 64 && b.size() < n; ++i)
    for (int j = 64; j < 128 && b.size() < n; ++j) b.push_back(uint8_t(i)), b.push_back(uint8_t(j));
  b.resize(n);
  return b;
}

TEST(DeflateCompress, EmptyInputIsOneFixedBlockAtEveryLevel) {
  // The bits are 1 for final, 01 for fixed codes and seven zeros for end of block: ten bits,
  // padded to 0x03 0x00.
  for (int level : {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}) EXPECT_EQ(compress({}, level), (Bytes{0x03, 0x00})) << level;
}

TEST(DeflateCompress, LevelsBelowOneAreLevelSix) {
  const Bytes in = text(100000);
  const Bytes six = compress(in, 6);
  for (int level : {-1, 0, -7}) EXPECT_EQ(compress(in, level), six) << level;
  // Levels above nine act as nine.
  EXPECT_EQ(compress(in, 12), compress(in, 9));
}

TEST(DeflateCompress, EveryLevelRoundTrips) {
  // Covers a single byte, ordinary text, one endless run, data that does not compress and data
  // without any match.
  const std::vector<Bytes> inputs = {Bytes{'x'}, text(70000), Bytes(300000, 0), random_bytes(70000, 1),
                                     without_repeats(5000)};
  for (const Bytes& in : inputs)
    for (int level = 1; level <= 9; ++level) EXPECT_EQ(inflate(compress(in, level), in.size()), in) << level;
}

TEST(DeflateCompress, ThreeByteMatchesFartherThan4096AreLiterals) {
  // The second triple lies gap + 3 bytes after the first, so the two gaps give distances 4096 and
  // 4097, one on each side of the limit. The filler stays below 128 and cannot match the triple.
  for (size_t gap : {4093u, 4094u}) {
    Bytes in = {200, 201, 202};
    const Bytes filler = without_repeats(gap);
    in.insert(in.end(), filler.begin(), filler.end());
    in.insert(in.end(), {200, 201, 202});
    std::vector<Token> matches;
    for (const Block& b : BlockReader(compress(in, 6)).blocks()) {
      // A stored block has no tokens, so it would make the check for no matches pass for the wrong
      // reason.
      EXPECT_NE(b.type, 0);
      for (const Token& t : b.tokens)
        if (t.length) matches.push_back(t);
    }
    if (gap + 3 == 4096) {
      ASSERT_EQ(matches.size(), 1u);
      EXPECT_EQ(matches[0].length, 3);
      EXPECT_EQ(matches[0].value, 4096);
    } else {
      EXPECT_TRUE(matches.empty());
    }
  }
}

TEST(DeflateCompress, LazyMatchingPrefersTheLongerMatchOneByteLater) {
  // At the second 'x' the text offers "xab" (3 bytes back 9); one byte later "abcdefg" (7, back 18).
  const std::string s = "abcdefg1xab2QRST3xabcdefg";
  const Bytes in(s.begin(), s.end());
  const auto blocks = BlockReader(compress(in, 6)).blocks();
  ASSERT_EQ(blocks.size(), 1u);
  std::vector<Token> matches;
  for (const Token& t : blocks[0].tokens)
    if (t.length) matches.push_back(t);
  // Taking "xab" at once would leave "cdefg" as a second match. A single match shows that the "x"
  // went out as a literal.
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].length, 7);
  EXPECT_EQ(matches[0].value, 18);
}

TEST(DeflateCompress, RandomBytesBecomeStoredBlocks) {
  const Bytes in = random_bytes(300000, 2);
  const Bytes out = compress(in, 6);
  const auto blocks = BlockReader(out).blocks();
  // A stored length has 16 bits, so 300000 bytes cannot fit in one block.
  ASSERT_GT(blocks.size(), 1u);
  size_t total = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].type, 0);
    EXPECT_LE(blocks[i].stored_length, 65535u);
    EXPECT_EQ(blocks[i].final, i + 1 == blocks.size());
    total += blocks[i].stored_length;
  }
  EXPECT_EQ(total, in.size());
}

TEST(DeflateCompress, LongInputsAreCutIntoBlocksThatChooseTheirOwnType) {
  Bytes in = random_bytes(40000, 3);
  const Bytes t = text(200000);
  in.insert(in.end(), t.begin(), t.end());
  const auto blocks = BlockReader(compress(in, 6)).blocks();
  ASSERT_GT(blocks.size(), 2u);
  EXPECT_EQ(blocks.front().type, 0);
  EXPECT_EQ(blocks.back().type, 2);
  for (size_t i = 0; i + 1 < blocks.size(); ++i) EXPECT_FALSE(blocks[i].final);
  EXPECT_TRUE(blocks.back().final);
}

// For 17 bytes the code lengths a dynamic block must carry would cost more than they save.
TEST(DeflateCompress, SmallInputsChooseFixedBlocks) {
  const std::string s = "hello hello hello";
  const auto blocks = BlockReader(compress(Bytes(s.begin(), s.end()), 6)).blocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].type, 1);
}

TEST(DeflateCompress, TooSmallRoomReportsTheExactSizeAndWritesNothingPastIt) {
  for (const Bytes& in : {text(50000), random_bytes(100000, 4), Bytes(5, 'a')}) {
    const Bytes expected = compress(in, 6);
    const int32_t size = int32_t(expected.size());
    // Room 0 is passed with a null output pointer. On return r holds the full size needed,
    // whatever the room was.
    for (int32_t room : {0, 1, size / 2, size - 1}) {
      Bytes out(size_t(size) + 16, 0xEE);
      int32_t r = room;
      EXPECT_EQ(kiv::deflate::compress(room ? out.data() : nullptr, r, in.data(), int32_t(in.size()), 6),
                status::too_small);
      EXPECT_EQ(r, size);
      // The area is longer than the stream, and everything from room onward must keep its fill,
      // including the part where the rest of the stream would have gone.
      EXPECT_TRUE(std::all_of(out.begin() + room, out.end(), [](uint8_t b) { return b == 0xEE; }));
    }
    Bytes out(static_cast<size_t>(size));
    int32_t r = size;
    EXPECT_EQ(kiv::deflate::compress(out.data(), r, in.data(), int32_t(in.size()), 6), status::ok);
    EXPECT_EQ(out, expected);
  }
}

TEST(DeflateCodes, LengthAndDistanceCodesMatchTheTables) {
  for (int length = 3; length <= 258; ++length) {
    // Lengths are passed less 3 and distances less 1, so both start at 0.
    const int c = kiv::deflate::length_code(length - 3);
    EXPECT_GE(length, kiv::inflate::length_base[c]);
    EXPECT_LT(length - kiv::inflate::length_base[c], 1 << kiv::inflate::length_extra[c]);
    // Code 27 with all its extra bits set also reaches 258, so the range checks alone would accept
    // it. The length must use its own code 28.
    if (length == 258) {
      EXPECT_EQ(c, 28);
    }
  }
  for (int distance = 1; distance <= 32768; ++distance) {
    const int c = kiv::deflate::distance_code(distance - 1);
    ASSERT_LT(c, 30);
    EXPECT_GE(distance, kiv::inflate::distance_base[c]);
    EXPECT_LT(distance - kiv::inflate::distance_base[c], 1 << kiv::inflate::distance_extra[c]);
  }
}

TEST(DeflateCodes, CanonicalCodesOfTheRfcExample) {
  // RFC 1951 section 3.2.2: lengths (3, 3, 3, 3, 3, 2, 4, 4) give 010 011 100 101 110 00 1110 1111.
  const uint8_t lengths[8] = {3, 3, 3, 3, 3, 2, 4, 4};
  const uint16_t msb_first[8] = {0b010, 0b011, 0b100, 0b101, 0b110, 0b00, 0b1110, 0b1111};
  uint16_t codes[8];
  kiv::deflate::codes_from_lengths(lengths, codes, 8);
  // Codes are stored with their bits reversed because the stream is filled from the lowest bit:
  // 110 is kept as 011.
  for (int s = 0; s < 8; ++s) EXPECT_EQ(codes[s], kiv::deflate::reverse_bits(msb_first[s], lengths[s])) << s;
  EXPECT_EQ(kiv::deflate::reverse_bits(0b110, 3), 0b011);
}

std::vector<uint8_t> huffman(const std::vector<uint32_t>& freq, int max_length) {
  // The 0xFF fill exposes a symbol whose length the builder did not write. The work area holds two
  // words per symbol.
  std::vector<uint8_t> lengths(freq.size(), 0xFF);
  std::vector<uint32_t> work(2 * freq.size());
  kiv::deflate::build_huffman(freq.data(), lengths.data(), int32_t(freq.size()), max_length, work.data());
  return lengths;
}

TEST(BuildHuffman, FewerThanTwoUsedSymbols) {
  struct Case {
    std::vector<uint32_t> freq;
    std::vector<uint8_t> lengths;
  };
  // Two codes of one bit come out even when fewer symbols are used, with the lowest unused symbols
  // filling in: a lone symbol 3 is joined by symbol 0.
  const Case cases[] = {
      {{0, 0, 0, 0}, {1, 1, 0, 0}},
      {{5, 0, 0, 0}, {1, 1, 0, 0}},
      {{0, 5, 0, 0}, {1, 1, 0, 0}},
      {{0, 0, 0, 9}, {1, 0, 0, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(huffman(c.freq, 15), c.lengths);
}

TEST(BuildHuffman, EqualFrequenciesGiveShorterCodesToHigherSymbols) {
  // The two lowest symbols are merged first and get 2 bits, the last one gets 1. In the second
  // case four equal symbols share 2 bits each, and the unused one stays at 0.
  EXPECT_EQ(huffman({1, 1, 1}, 15), (std::vector<uint8_t>{2, 2, 1}));
  EXPECT_EQ(huffman({3, 0, 3, 3, 3}, 15), (std::vector<uint8_t>{2, 0, 2, 2, 2}));
}

// Cost of an unlimited Huffman code, and the height of its tree.
std::pair<uint64_t, int> optimal_cost(const std::vector<uint32_t>& freq) {
  // A min-heap of weight and height. Merging two trees puts their leaves one bit deeper, so the
  // cost grows by their joint weight: for (1, 1, 1) the merges add 2 and 3, and 5 = 2 + 2 + 1. At
  // least one frequency must be nonzero, or top() would read an empty queue.
  std::priority_queue<std::pair<uint64_t, int>, std::vector<std::pair<uint64_t, int>>, std::greater<>> q;
  for (uint32_t f : freq)
    if (f) q.push({f, 0});
  uint64_t cost = 0;
  while (q.size() > 1) {
    const auto a = q.top();
    q.pop();
    const auto b = q.top();
    q.pop();
    cost += a.first + b.first;
    q.push({a.first + b.first, std::max(a.second, b.second) + 1});
  }
  return {cost, q.top().second};
}

TEST(BuildHuffman, LengthsAreOptimalCompleteAndLimited) {
  std::mt19937 rng(11);
  int compared = 0;
  for (int round = 0; round < 200; ++round) {
    const int n = 2 + int(rng() % 300);
    std::vector<uint32_t> freq(size_t(n), 0);
    for (auto& f : freq)
      if (rng() % 3) f = 1 + rng() % (round % 2 ? 50 : 100000);
    // Two used symbols are needed here, since with fewer the builder gives a length to an unused
    // one and the check on zero lengths would fail.
    freq[0] = freq[0] ? freq[0] : 1, freq[1] = freq[1] ? freq[1] : 1;
    for (int max_length : {15, 9}) {
      const auto lengths = huffman(freq, max_length);
      uint64_t kraft = 0, cost = 0;
      for (int s = 0; s < n; ++s) {
        EXPECT_EQ(lengths[size_t(s)] == 0, freq[size_t(s)] == 0);
        EXPECT_LE(lengths[size_t(s)], max_length);
        // A code of length l takes 2^(15 - l) of the 2^15 possible codes. A sum of exactly 2^15
        // means that no code is left over and none overlap.
        if (lengths[size_t(s)]) kraft += uint64_t(1) << (15 - lengths[size_t(s)]);
        cost += uint64_t(freq[size_t(s)]) * lengths[size_t(s)];
      }
      EXPECT_EQ(kraft, uint64_t(1) << 15);
      const auto [best, height] = optimal_cost(freq);
      // The cost is compared only when the unlimited tree stays two levels or more below the
      // maximum. Closer to it, the limit may cost bits.
      if (height <= max_length - 2) {
        EXPECT_EQ(cost, best);
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 100);  // the optimality check must not be skipped wholesale
}

TEST(BuildHuffman, SkewedFrequenciesAreCutToTheMaximum) {
  // Fibonacci frequencies give the most lopsided tree: 19 symbols would reach 18 levels without a
  // limit, so a maximum of 7 forces real shortening.
  std::vector<uint32_t> fib = {1, 1};
  while (fib.size() < 19) fib.push_back(fib[fib.size() - 1] + fib[fib.size() - 2]);
  const auto lengths = huffman(fib, 7);
  uint64_t kraft = 0;
  for (uint8_t l : lengths) {
    EXPECT_GE(l, 1);
    EXPECT_LE(l, 7);
    kraft += uint64_t(1) << (7 - l);
  }
  // 128 is 2^7, so the code is still complete after the cut.
  EXPECT_EQ(kraft, 128u);
}

}  // namespace
