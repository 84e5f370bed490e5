/*
 * Tests the DEFLATE decoder against streams from three sources: bytes written out by hand, streams
 * built bit by bit with StreamWriter, and output of the project's own compressor. The decoder
 * takes the room by reference: it holds the capacity on entry and the size of the decoded data on
 * return. A null output pointer with room 0 turns the call into a measuring pass, and several
 * tests check that this pass agrees with the one that writes. The rest cover corrupt, oversized
 * and randomly damaged input.
 */
#include "io/inflate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "io/compression.h"
#include "io/deflate.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace status = kiv::compression::status;

// Writes DEFLATE bit streams by hand: plain fields least significant bit first, Huffman codes most
// significant bit first, and the fixed code from its definition in RFC 1951.
class StreamWriter {
 public:
  // Fields are stacked above the bits still waiting, and whole bytes leave from the bottom, so at
  // most 7 bits wait between calls. The value must fit in n bits, because higher bits would be
  // mixed into the next field.
  StreamWriter& bits(uint32_t value, int n) {
    acc_ |= uint64_t(value) << count_;
    count_ += n;
    for (; count_ >= 8; count_ -= 8, acc_ >>= 8) out_.push_back(uint8_t(acc_));
    return *this;
  }
  // Feeding the code one bit at a time from its top bit reverses it relative to bits(), which is
  // the order Huffman codes need.
  StreamWriter& code(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) bits((code >> i) & 1, 1);
    return *this;
  }
  StreamWriter& fixed_symbol(int s) {
    // The four ranges have codes of 8, 9, 7 and 8 bits. For example 'a' (97) is 0x30 + 97 = 0x91
    // in 8 bits, end of block (256) is seven zero bits, and 285 is 0xC5.
    if (s < 144) return code(0x30 + s, 8);
    if (s < 256) return code(0x190 + s - 144, 9);
    if (s < 280) return code(s - 256, 7);
    return code(0xC0 + s - 280, 8);
  }
  StreamWriter& literal(uint8_t b) { return fixed_symbol(b); }
  // Picks the largest base that does not exceed the value and writes the difference as extra bits.
  // Length 5 gives symbol 259 and distance 2 gives code 1, both without extra bits. The searches
  // have no lower stop, so length must be at least 3 and distance at least 1.
  StreamWriter& match(int length, int distance) {
    int lc = 28;
    while (kiv::inflate::length_base[lc] > length) --lc;
    fixed_symbol(257 + lc);
    bits(uint32_t(length - kiv::inflate::length_base[lc]), kiv::inflate::length_extra[lc]);
    int dc = 29;
    while (kiv::inflate::distance_base[dc] > distance) --dc;
    code(uint32_t(dc), 5);
    return bits(uint32_t(distance - kiv::inflate::distance_base[dc]), kiv::inflate::distance_extra[dc]);
  }
  Bytes finish() const {
    // Works on a copy, so the writer itself is unchanged; the unused high bits of the last byte
    // are zero.
    Bytes b = out_;
    if (count_) b.push_back(uint8_t(acc_));
    return b;
  }

 private:
  Bytes out_;
  uint64_t acc_ = 0;
  int count_ = 0;
};

struct Result {
  int status;
  int32_t room;
  Bytes out;
};

Result inflate(const Bytes& in, int32_t room = 1 << 20) {
  Result r{0, room, Bytes(static_cast<size_t>(room))};
  r.status = kiv::inflate::decompress(r.out.data(), r.room, in.data(), int32_t(in.size()));
  // When the output does not fit, the reported size is larger than the buffer, so only the part
  // that was really available is kept.
  r.out.resize(size_t(std::min(r.room, room)));
  return r;
}

Bytes of(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes compressed(const Bytes& in, int level = 6) {
  // The extra 1000 bytes leave space for input that grows when compressed.
  int32_t room = int32_t(in.size() + 1000);
  Bytes out(static_cast<size_t>(room));
  EXPECT_EQ(kiv::deflate::compress(out.data(), room, in.data(), int32_t(in.size()), level), status::ok);
  out.resize(size_t(room));
  return out;
}

Bytes sample_text() {
  std::string s;
  // The numbers repeat after 1000 lines, or 22890 bytes, which is inside DEFLATE's 32 KiB window.
  // The whole text is 68670 bytes, longer than that window.
  for (int i = 0; i < 3000; ++i) s += "line " + std::to_string(i * 7919 % 1000) + " of the sample\n";
  return of(s);
}

TEST(Inflate, EmptyStreams) {
  // The first stream is a final fixed block holding only the end-of-block code; the second is a
  // final stored block of length 0 followed by its complement FFFF.
  for (const Bytes& in : {Bytes{0x03, 0x00}, Bytes{0x01, 0x00, 0x00, 0xFF, 0xFF}}) {
    const Result r = inflate(in);
    EXPECT_EQ(r.status, status::ok);
    EXPECT_EQ(r.room, 0);
  }
}

TEST(Inflate, StoredFixedAndDynamicBlocks) {
  const Bytes text = sample_text();
  // Two stored blocks, the second marked final. Each has a length and its complement, low byte
  // first: 3 with FFFC, then 2 with FFFD.
  Bytes stored = {0x00, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c', 0x01, 0x02, 0x00, 0xFD, 0xFF, 'd', 'e'};
  EXPECT_EQ(inflate(stored).out, of("abcde"));
  // bits(3, 3) sets the final bit and block type 1, the fixed codes. The match is longer than its
  // distance, so it must read bytes it has just written: "xy" plus five more gives "xyxyxyx".
  const Bytes fixed = StreamWriter().bits(3, 3).literal('x').literal('y').match(5, 2).fixed_symbol(256).finish();
  EXPECT_EQ(inflate(fixed).out, of("xyxyxyx"));
  EXPECT_EQ(inflate(compressed(text)).out, text);
}

TEST(Inflate, LongMatchAtDistanceOneRepeatsTheLastByte) {
  const Bytes in = StreamWriter().bits(3, 3).literal('z').match(258, 1).fixed_symbol(256).finish();
  const Result r = inflate(in);
  EXPECT_EQ(r.status, status::ok);
  EXPECT_EQ(r.out, Bytes(259, 'z'));
}

TEST(Inflate, MeasuringPassGivesTheExactSize) {
  for (const Bytes& data : {sample_text(), Bytes(100000, 7), of("q")}) {
    const Bytes in = compressed(data);
    int32_t room = 0;
    // Too small is the expected answer of a measuring pass whenever there is output, and room then
    // holds the size to allocate. Empty output fits into room 0, so the stream below gives ok.
    EXPECT_EQ(kiv::inflate::decompress(nullptr, room, in.data(), int32_t(in.size())), status::too_small);
    EXPECT_EQ(room, int32_t(data.size()));
  }
  int32_t room = 0;
  const uint8_t empty[] = {0x03, 0x00};
  EXPECT_EQ(kiv::inflate::decompress(nullptr, room, empty, 2), status::ok);
  EXPECT_EQ(room, 0);
}

TEST(Inflate, SmallRoomIsNeverWrittenPast) {
  const Bytes data = sample_text();
  const Bytes in = compressed(data);
  for (int32_t room : {1, 100, int32_t(data.size()) - 1}) {
    // The buffer is larger than the room the decoder is told about, so a write past the room would
    // change an 0xEE byte and not foreign memory. The decoder still counts to the full size after
    // it stops writing.
    Bytes out(data.size() + 64, 0xEE);
    int32_t r = room;
    EXPECT_EQ(kiv::inflate::decompress(out.data(), r, in.data(), int32_t(in.size())), status::too_small);
    EXPECT_EQ(r, int32_t(data.size()));
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + room, out.begin()));
    EXPECT_TRUE(std::all_of(out.begin() + room, out.end(), [](uint8_t b) { return b == 0xEE; }));
  }
}

// A dynamic block header whose code-length code gives 2-bit codes to 0, 1, 2 and 18 (00, 01, 10, 11).
StreamWriter& dynamic_header(StreamWriter& w, int hlit, int hdist) {
  // 5 in three bits is the final bit plus block type 2, dynamic codes. The counts are stored less
  // their minimum: 257, 1 and 4.
  w.bits(5, 3).bits(uint32_t(hlit - 257), 5).bits(uint32_t(hdist - 1), 5).bits(18 - 4, 4);
  // Order: 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1
  const int lengths[18] = {0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2};
  for (int l : lengths) w.bits(uint32_t(l), 3);
  return w;
}
StreamWriter& zeros(StreamWriter& w, int n) {
  // Symbol 18 (code 3) repeats zero 11 to 138 times, with the count less 11 in 7 bits; a rest
  // under 11 is written as single zeros. A run of 158 becomes 138 and 20.
  for (; n >= 11; n -= std::min(n, 138)) w.code(3, 2).bits(uint32_t(std::min(n, 138) - 11), 7);
  for (; n > 0; --n) w.code(0, 2);
  return w;
}

TEST(Inflate, IncompleteDistanceCodeDecodesUnusedPatternsAsItsLastCode) {
  // Literal/length code: 257 -> 0, 'a' -> 10, 256 -> 11; one distance code (0), one bit long.
  StreamWriter w;
  dynamic_header(w, 258, 1);
  zeros(w, 97).code(2, 2);  // 'a': length 2
  zeros(w, 256 - 98).code(2, 2).code(1, 2);  // 256: 2, 257: 1
  w.code(1, 2);                              // distance code 0: 1
  w.code(2, 2).code(0, 1).code(0, 1);        // 'a', then length 3 at distance code 0
  w.code(0, 1).code(1, 1);                   // again, through the pattern no code covers
  w.code(3, 2);
  const Result r = inflate(w.finish());
  EXPECT_EQ(r.status, status::ok);
  EXPECT_EQ(r.out, of("aaaaaaa"));
}

TEST(Inflate, CorruptInputIsRefusedWithItsStatus) {
  // Code-length codes over 16, 17, 18 and 0 (HCLEN 4): 16 and 0 one bit each, then all four.
  StreamWriter nothing_to_repeat, run_past_end, oversubscribed, no_literal_code;
  // Only 16 and 0 get a code here, one bit each: 0 is written as 0 and 16 as 1.
  nothing_to_repeat.bits(5, 3).bits(0, 5).bits(0, 5).bits(0, 4).bits(1, 3).bits(0, 3).bits(0, 3).bits(1, 3);
  nothing_to_repeat.code(1, 1).bits(0, 2);  // symbol 16 first
  dynamic_header(run_past_end, 257, 1);
  zeros(run_past_end, 138).code(3, 2).bits(127, 7);  // 276 lengths of 258
  // Four codes of one bit each, where one bit can tell only two apart.
  oversubscribed.bits(5, 3).bits(0, 5).bits(0, 5).bits(0, 4).bits(1, 3).bits(1, 3).bits(1, 3).bits(1, 3);
  dynamic_header(no_literal_code, 257, 1);
  zeros(no_literal_code, 258);
  const Bytes text = compressed(sample_text());

  // room is the number of bytes decoded before the error was met, and -1 leaves it unchecked.
  struct Case {
    const char* name;
    Bytes in;
    int status;
    int32_t room;
  };
  const Case cases[] = {
      {"empty input", {}, status::truncated, 0},
      {"no final block", StreamWriter().bits(2, 3).literal('a').fixed_symbol(256).finish(), status::truncated, 1},
      {"cut short", Bytes(text.begin(), text.end() - 1), status::truncated, -1},
      {"stored block longer than the input", {0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b'}, status::stored_overrun, 0},
      {"stored length cut short", {0x01, 0x05}, status::truncated, 0},
      {"block type 3", {0x07}, status::bad_block_type, 0},
      {"match before the output", StreamWriter().bits(3, 3).match(3, 1).fixed_symbol(256).finish(),
       status::distance_too_far, 0},
      {"match too far back", StreamWriter().bits(3, 3).literal('a').match(3, 2).fixed_symbol(256).finish(),
       status::distance_too_far, 1},
      {"length symbol 286", StreamWriter().bits(3, 3).literal('a').fixed_symbol(286).finish(), status::bad_code, 1},
      {"distance code 30", StreamWriter().bits(3, 3).literal('a').fixed_symbol(257).code(30, 5).finish(),
       status::bad_code, 1},
      {"repeat with nothing before it", nothing_to_repeat.finish(), status::bad_code, 0},
      {"repeat past the lengths", run_past_end.finish(), status::bad_code, 0},
      {"oversubscribed code", oversubscribed.finish(), status::bad_code, 0},
      {"no literal/length code", no_literal_code.finish(), status::bad_code, 0},
  };
  for (const Case& c : cases) {
    // Both passes must stop at the same place with the same status. In particular, measuring a
    // corrupt stream reports the corruption, not too small, even when some output was counted.
    for (bool measuring : {false, true}) {
      int32_t room = measuring ? 0 : 1 << 20;
      Bytes out(static_cast<size_t>(room));
      const int got = kiv::inflate::decompress(measuring ? nullptr : out.data(), room, c.in.data(), int32_t(c.in.size()));
      EXPECT_EQ(got, c.status) << c.name;
      if (c.room >= 0) {
        EXPECT_EQ(room, c.room) << c.name;
      }
    }
  }
}

TEST(Inflate, OutputPast2GiBIsRefusedNotWrapped) {
  // One literal, then matches of 258 at distance 1 (fixed code 11000101 and distance code 00000):
  // 13 bits per 258 bytes, until the count passes 2^31 - 1.
  const int64_t matches = int64_t(INT32_MAX) / 258 + 1;
  StreamWriter w;
  w.bits(3, 3).literal('a');
  const uint32_t match_bits = 0x0A3;  // 11000101 then 00000, first bit lowest
  for (int64_t i = 0; i < matches; ++i) w.bits(match_bits, 13);
  w.fixed_symbol(256);
  const Bytes in = w.finish();
  int32_t room = 0;
  EXPECT_EQ(kiv::inflate::decompress(nullptr, room, in.data(), int32_t(in.size())), status::too_large);
}

TEST(Inflate, MutatedStreamsAreRefusedOrDecodedConsistently) {
  const Bytes text = sample_text();
  std::vector<Bytes> seeds = {compressed(text, 1), compressed(text, 9), compressed(Bytes(3000, 'k')),
                              compressed(of("short text, fixed block"))};
  // A fixed seed gives the same sequence of edits in each run, so a failure can be repeated.
  std::mt19937 rng(5);
  for (int round = 0; round < 3000; ++round) {
    Bytes in = seeds[size_t(round) % seeds.size()];
    const int edits = 1 + int(rng() % 4);
    // A cut at position 0 empties the input; the loop must then stop, as the position is taken
    // modulo the size.
    for (int e = 0; e < edits && !in.empty(); ++e) {
      const size_t at = rng() % in.size();
      switch (rng() % 4) {
        case 0: in[at] ^= uint8_t(1 << (rng() % 8)); break;
        case 1: in[at] = uint8_t(rng()); break;
        case 2: in.resize(at); break;
        default: in.insert(in.begin() + long(at), uint8_t(rng())); break;
      }
    }
    int32_t measured = 0;
    const int first = kiv::inflate::decompress(nullptr, measured, in.data(), int32_t(in.size()));
    Bytes out(static_cast<size_t>(measured));
    int32_t room = measured;
    const int second = kiv::inflate::decompress(out.data(), room, in.data(), int32_t(in.size()));
    EXPECT_EQ(room, measured);
    // With exactly the measured room, too small becomes ok and any other status stays as it was.
    // The input may be damaged and still decode; the test asks only that both passes agree.
    EXPECT_EQ(second, first == status::too_small ? status::ok : first);
  }
}

}  // namespace
