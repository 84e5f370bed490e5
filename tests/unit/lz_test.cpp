/*
 * Tests the LZ packer and unpacker with round trips of generated text, exact packed bytes and
 * hand-built streams that must be refused. Packed writes the bit format itself, so the decoder
 * tests do not depend on what compress happens to choose. pack and unpack turn the pointer-based
 * calls into byte vectors, where an empty vector or false means a refusal. The random generators
 * have fixed seeds, so a failure repeats.
 */
#include "io/lz.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void put_le32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Builds packed buffers by hand, least significant bit first.
class Packed {
 public:
  // Pads the previous block's last byte with zero bits first, so that the length word starts on a
  // byte boundary and the new bit stream starts empty.
  Packed& block(uint32_t length) {
    flush();
    put_le32(blocks_, length);
    return *this;
  }
  // A value may straddle bytes: literal 'a' (0x61) after a flush gives the flag 0 and seven bits
  // of the letter, byte 0xC2, and leaves its eighth bit in acc_ with count_ 1.
  Packed& bits(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) {
      acc_ |= uint8_t(((value >> i) & 1) << count_);
      if (++count_ == 8) blocks_.push_back(acc_), acc_ = 0, count_ = 0;
    }
    return *this;
  }
  Packed& literal(uint8_t b) { return bits(0, 1).bits(b, 8); }
  // A match of `length` bytes with distance field d (copies from d + 1 bytes back); L = length - 3.
  Packed& match(int length, uint32_t d) {
    const uint32_t l = uint32_t(length - 3);
    bits(1, 1);
    if (l < 52) {
      static const uint32_t bases[] = {0, 4, 8, 12, 20};
      static const int widths[] = {2, 2, 2, 3, 5};
      int k = 4;
      while (bases[k] > l) --k;
      // Writes k zero bits and a one, then the offset within the class. Length 15 has l = 12, so k
      // is 3: the bits 0001, then 12 - 12 = 0 in 3 bits.
      bits(1u << k, k + 1).bits(l - bases[k], widths[k]);
    } else {
      // Five zeros with no closing one mark the long form. Nine bits reach 511, so l ends at 563
      // and the longest match is 566 bytes.
      bits(0, 5).bits(l - 52, 9);
    }
    if (d < 8) return bits(0, 4).bits(d, 3);
    // Finds the highest set bit of d: for d = 20, b is 4, giving selector 2 and then 20 - 16 = 4
    // in 4 bits. Selector 0 is left for d below 8.
    int b = 3;
    while (d >= (2u << b)) ++b;
    return bits(uint32_t(b - 2), 4).bits(d - (1u << b), b);
  }
  // The packed size excludes the 8 header bytes. The unpacked size is written as given, so a test
  // can state a false one.
  Bytes finish(uint32_t unpacked) {
    flush();
    Bytes b;
    put_le32(b, uint32_t(blocks_.size()));
    put_le32(b, unpacked);
    b.insert(b.end(), blocks_.begin(), blocks_.end());
    return b;
  }

 private:
  void flush() {
    if (count_) blocks_.push_back(acc_), acc_ = 0, count_ = 0;
  }
  Bytes blocks_;
  uint8_t acc_ = 0;
  int count_ = 0;
};

// Unpacks into `out`; false on a refusal.
bool unpack(const Bytes& packed, Bytes& out) {
  int32_t size = -1;
  uint8_t* buffer = kiv::lz::decompress(packed.data(), packed.size(), &size);
  if (!buffer) return false;
  out.assign(buffer, buffer + size);
  // The eight bytes past the end must be zero; they lie outside the reported size.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(buffer[size + i], 0);
  kiv::lz::free_buffer(buffer);
  return true;
}

Bytes pack(const Bytes& in) {
  Bytes out(in.size());
  const int32_t size = kiv::lz::compress(in.data(), int32_t(in.size()), out.data());
  out.resize(size < 0 ? 0 : size_t(size));
  return out;
}

Bytes text(size_t n) {
  std::mt19937 rng(3);
  static const char* words[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon\n", "zeta ", "eta "};
  std::string s;
  while (s.size() < n) s += words[rng() % 7];
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

TEST(Lz, SmallAndIncompressibleSourcesAreNotPacked) {
  Bytes out(200);
  const Bytes small(127, 0);
  EXPECT_EQ(kiv::lz::compress(small.data(), 127, out.data()), -1);
  std::mt19937 rng(1);
  Bytes random(100000);
  for (auto& b : random) b = uint8_t(rng());
  Bytes dest(random.size());
  EXPECT_EQ(kiv::lz::compress(random.data(), int32_t(random.size()), dest.data()), -1);
}

TEST(Lz, OneHundredTwentyEightZeros) {
  const Bytes zeros(128, 0);
  const Bytes packed = pack(zeros);
  // 8 header bytes, 4 for the block length, and 31 bits in 4 bytes: 9 for the literal, 1 + 5 + 9 +
  // 4 + 3 for the match.
  ASSERT_EQ(packed.size(), 16u);
  // Header {8, 128}, block length 128, then a literal 0 and a match of 127 at distance 1.
  const Bytes expected_start = {8, 0, 0, 0, 128, 0, 0, 0, 128, 0, 0, 0};
  EXPECT_TRUE(std::equal(expected_start.begin(), expected_start.end(), packed.begin()));
  EXPECT_EQ(packed, Packed().block(128).literal(0).match(127, 0).finish(128));
  Bytes out;
  ASSERT_TRUE(unpack(packed, out));
  EXPECT_EQ(out, zeros);
}

TEST(Lz, RoundTripsAcrossBlockBoundaries) {
  // The sizes lie around the 1 MB block limit: one byte short, exactly full, one byte over, and
  // two full blocks with a remainder.
  for (size_t n : {size_t(128), size_t(5000), size_t(0x100000) - 1, size_t(0x100000), size_t(0x100000) + 1,
                   size_t(0x100000) * 2 + 777}) {
    const Bytes in = text(n);
    const Bytes packed = pack(in);
    ASSERT_FALSE(packed.empty()) << n;
    EXPECT_LT(packed.size(), n / 2);
    Bytes out;
    ASSERT_TRUE(unpack(packed, out)) << n;
    EXPECT_EQ(out, in) << n;
  }
}

TEST(Lz, LongestMatchAtDistanceOne) {
  Bytes out;
  ASSERT_TRUE(unpack(Packed().block(567).literal('q').match(566, 0).finish(567), out));
  EXPECT_EQ(out, Bytes(567, 'q'));
}

TEST(Lz, AFullMegabyteBlockUnpacks) {
  Packed p;
  p.block(0x100000).literal('m');
  // 1852 matches cover 1048232 of the 1048575 bytes; the other 343 go as literals, which also
  // suits a remainder below the shortest match of 3.
  uint32_t left = 0x100000 - 1;
  for (; left >= 566; left -= 566) p.match(566, 0);
  for (; left > 0; --left) p.literal('m');
  Bytes out;
  ASSERT_TRUE(unpack(p.finish(0x100000), out));
  EXPECT_EQ(out, Bytes(0x100000, 'm'));
}

TEST(Lz, FaultsGiveNoBuffer) {
  Bytes truncated = Packed().block(3).literal('a').literal('b').literal('c').finish(3);
  truncated.pop_back();
  Bytes claims_more = Packed().block(3).literal('a').literal('b').literal('c').finish(3);
  claims_more[0] += 1;  // packed size past the buffer
  Bytes wrong_total = Packed().block(3).literal('a').literal('b').literal('c').finish(4);
  Bytes huge_total = Packed().block(1).literal('a').finish(0x7FFFFFF0);

  struct Case {
    const char* name;
    Bytes in;
  };
  const Case cases[] = {
      {"shorter than the header", {1, 0, 0}},
      {"block length 0", Packed().block(0).literal('a').finish(1)},
      {"block length past 1 MB", Packed().block(0x100001).literal('a').finish(0x100001)},
      {"block longer than the unpacked size", Packed().block(2).literal('a').literal('b').finish(1)},
      {"match before the block", Packed().block(1).literal('a').block(3).match(3, 0).finish(4)},
      {"match past the block end", Packed().block(4).literal('a').match(4, 0).finish(4)},
      {"match beyond the bytes produced", Packed().block(5).literal('a').match(4, 1).finish(5)},
      {"bit stream past the packed size", truncated},
      {"packed size past the buffer", claims_more},
      {"fewer bytes than stated", wrong_total},
      {"unpacked size the packed bytes cannot hold", huge_total},
      {"block length word cut short", {3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    Bytes out;
    EXPECT_FALSE(unpack(c.in, out)) << c.name;
  }
}

TEST(Lz, MutatedBuffersNeverCrash) {
  const Bytes seed = pack(text(20000));
  std::mt19937 rng(9);
  for (int round = 0; round < 2000; ++round) {
    Bytes in = seed;
    // The bound is drawn again on each pass, which gives one to three edits. A cut keeps at + 1
    // bytes, so the buffer does not become empty and the modulo stays valid.
    for (int e = 0; e < 1 + int(rng() % 3); ++e) {
      const size_t at = rng() % in.size();
      if (rng() % 3) in[at] ^= uint8_t(1 << (rng() % 8));
      else in.resize(at + 1);
    }
    Bytes out;
    if (unpack(in, out)) {
      EXPECT_EQ(out.size(), size_t(in[4] | in[5] << 8 | in[6] << 16 | uint32_t(in[7]) << 24));
    }
  }
}

}  // namespace
