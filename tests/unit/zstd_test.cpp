/*
 * Checks the Zstandard encoder and decoder against hand-built frames and against each other. Small
 * builders assemble magic, headers, blocks and backward bit streams byte by byte, so the decoder
 * can be tried on exact valid and broken input, while seeded generators supply larger inputs for
 * round trips. Both directions share one calling pattern: `room` goes in as the output capacity
 * and comes back as a size, and the status is 0 for done, 1 for too little room and 2 for bad
 * input. Since `room` is overwritten, it has to be set again before an unrelated call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "io/zstd_decode.h"
#include "io/zstd_encode.h"
#include "io/zstd_format.h"
#include "io/zstd_match.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kiv::zstd::compress;
using kiv::zstd::decompress;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

const Bytes magic = {0x28, 0xB5, 0x2F, 0xFD};

// A raw last block holding the given bytes.
Bytes raw_block(const Bytes& content) {
  // A block header is 24 bits, little-endian: the last-block flag in bit 0, the type in bits 1 and
  // 2, then the size. Five raw bytes give 5 << 3 | 1 = 41, stored as 29 00 00 in hex.
  const uint32_t h = uint32_t(content.size()) << 3 | 1;
  return concat({{uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16)}, content});
}

Bytes encode(const Bytes& input, int level) {
  int32_t room = 0;
  // The first call has no output and only asks for the worst-case size. The second fills a buffer
  // of that size and lowers `room` to the bytes really written, which the resize then applies.
  EXPECT_EQ(compress(nullptr, room, input.data(), int32_t(input.size()), level), 1);
  Bytes out(static_cast<size_t>(room));
  EXPECT_EQ(compress(out.data(), room, input.data(), int32_t(input.size()), level), 0);
  out.resize(size_t(room));
  return out;
}

struct Decoded {
  int status;
  Bytes data;
};

// Decodes the way the natives will: measure, then decode into a room of that size.
Decoded decode(const Bytes& frame) {
  int32_t room = 0;
  int status = decompress(nullptr, room, frame.data(), int32_t(frame.size()));
  // Measuring answers 1 when there is output to make room for and 0 when there is none, so only a
  // higher status is a failure.
  if (status > 1) return {status, {}};
  // The extra byte keeps data() from being null for an empty result, which would look like another
  // measuring call.
  Bytes out(size_t(room) + 1);
  status = decompress(out.data(), room, frame.data(), int32_t(frame.size()));
  out.resize(status == 0 ? size_t(room) : 0);
  return {status, out};
}

Bytes text_input(size_t n, unsigned seed) {
  // The standard fixes this generator's sequence for a given seed, so an input is the same on
  // every run. The final resize may cut the last word short.
  std::mt19937 rng(seed);
  static const char* words[] = {"alpha", "beta", "gamma", "delta", "kiv", "block", "value", "series", "word",
                                "context", "frame", "sequence", "literal", "match", "offset", "\n"};
  Bytes out;
  while (out.size() < n) {
    const char* w = words[rng() % 16];
    out.insert(out.end(), w, w + std::strlen(w));
    out.push_back(rng() % 7 == 0 ? '.' : ' ');
  }
  out.resize(n);
  return out;
}

Bytes random_input(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (uint8_t& b : out) b = uint8_t(rng());
  return out;
}

// A writer for hand-made backward bit streams.
struct Bits {
  Bytes out;
  uint64_t acc = 0;
  int count = 0;
  // Packs fields from the lowest bit upward and moves out whole bytes as they fill. `v` must fit
  // in `n` bits, because higher bits would spill into the next field.
  void add(uint32_t v, int n) {
    acc |= uint64_t(v) << count;
    count += n;
    while (count >= 8) {
      out.push_back(uint8_t(acc));
      acc >>= 8;
      count -= 8;
    }
  }
  Bytes close() {
    // The reader starts at the end of the stream and needs to know where the padding stops, so a
    // single 1 bit is written above the last field. It must come last, after all the fields.
    add(1, 1);
    if (count) out.push_back(uint8_t(acc));
    return out;
  }
};

// Finds the lowest state that decodes to `symbol`. Any state of that symbol would do, since a
// single sequence never moves on to a next state. `log` may be at most 9 to fit the 512 cells, and
// a symbol missing from the table also gives 0.
uint32_t first_state(const int16_t* norm, int symbols, int log, int symbol) {
  uint8_t cells[512];
  EXPECT_TRUE(kiv::zstd::spread_fse_symbols(norm, symbols, log, cells));
  for (int u = 0; u < (1 << log); u++)
    if (cells[u] == symbol) return uint32_t(u);
  return 0;
}

// A compressed last block: raw literals, then one sequence with the predefined tables.
Bytes one_sequence_block(const Bytes& literals, int ll_code, int of_code, uint32_t of_extra, int ml_code) {
  using namespace kiv::zstd;
  Bits bits;
  // The stream is read backward, so the fields are written in reverse: the decoder meets the
  // literal state first, then the offset and match states, and the offset's extra bits last.
  bits.add(of_extra, of_code);  // the literal and match codes used here carry no extra bits
  bits.add(first_state(ml_default_norm, 53, 6, ml_code), 6);
  bits.add(first_state(of_default_norm, 29, 5, of_code), 5);
  bits.add(first_state(ll_default_norm, 36, 6, ll_code), 6);
  // The first byte is a raw-literals header with a 5-bit size, so at most 31 literals fit. Then
  // come the sequence count of 1 and a modes byte of 0, which selects the predefined table for all
  // three codes.
  Bytes body = concat({{uint8_t(literals.size() << 3)}, literals, {1, 0x00}, bits.close()});
  const uint32_t h = uint32_t(body.size()) << 3 | 2 << 1 | 1;
  return concat({{uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16)}, body});
}

TEST(ZstdDecode, XxHash64OfEmptyInput) {
  EXPECT_EQ(kiv::zstd::xxh64(nullptr, 0), 0xEF46DB3751D8E999ull);
  // The short form is the low half of the 64-bit hash, the part a frame stores as its checksum.
  EXPECT_EQ(kiv::zstd::xxhash64(nullptr, 0), 0x51D8E999u);
}

TEST(ZstdDecode, FrameHeaderRules) {
  const Bytes hello = bytes_of("hello");
  struct Case {
    const char* name;
    Bytes frame;
    int status;
  };
  // Descriptor 0x20 marks a single segment with a one-byte content size, and 0x21 puts a one-byte
  // dictionary id before that. A window exponent e means 2^(10+e) bytes, so 21 is 2 GB and still
  // accepted, while 22 is refused. The block header 0x2F is 5 << 3 | 3 << 1 | 1, the reserved
  // type.
  const Case cases[] = {
      {"single segment", concat({magic, {0x20, 5}, raw_block(hello)}), 0},
      {"zero dictionary id", concat({magic, {0x21, 0, 5}, raw_block(hello)}), 0},
      {"nonzero dictionary id", concat({magic, {0x21, 7, 5}, raw_block(hello)}), 2},
      {"reserved bit", concat({magic, {0x28, 5}, raw_block(hello)}), 2},
      {"window exponent 21", concat({magic, {0x00, 21 << 3}, raw_block(hello)}), 0},
      {"window exponent 22", concat({magic, {0x00, 22 << 3}, raw_block(hello)}), 2},
      {"bad magic", concat({{0x28, 0xB5, 0x2F, 0xFE}, {0x20, 5}, raw_block(hello)}), 2},
      {"declared size differs", concat({magic, {0x20, 6}, raw_block(hello)}), 2},
      {"block type 3", concat({magic, {0x20, 5}, {0x2F, 0, 0}, hello}), 2},
      {"block above the content size", concat({magic, {0x20, 4}, raw_block(hello)}), 2},
      {"8-byte size with upper half", concat({magic, {0xC0, 0x50}, le32(5), le32(1), raw_block(hello)}), 2},
      {"empty input", {}, 2},
  };
  for (const Case& c : cases) {
    Decoded d = decode(c.frame);
    EXPECT_EQ(d.status, c.status) << c.name;
    if (c.status == 0) {
      EXPECT_EQ(d.data, hello) << c.name;
    }
  }
}

TEST(ZstdDecode, SkippableFramesAndConcatenation) {
  const Bytes skippable = concat({{0x5A, 0x2A, 0x4D, 0x18}, le32(3), {1, 2, 3}});
  Decoded alone = decode(skippable);
  EXPECT_EQ(alone.status, 0);
  EXPECT_TRUE(alone.data.empty());
  int32_t room = 0;
  // With nothing to write even a null output is enough, so the answer is 0 and not 1.
  EXPECT_EQ(decompress(nullptr, room, skippable.data(), int32_t(skippable.size())), 0);
  EXPECT_EQ(room, 0);

  const Bytes a = text_input(5000, 1), b = random_input(3000, 2);
  Decoded both = decode(concat({encode(a, 3), skippable, encode(b, 19)}));
  ASSERT_EQ(both.status, 0);
  EXPECT_EQ(both.data, concat({a, b}));

  const Bytes too_long = concat({{0x50, 0x2A, 0x4D, 0x18}, le32(4), {1, 2, 3}});
  EXPECT_EQ(decode(too_long).status, 2);
}

TEST(ZstdDecode, ChecksumIsVerified) {
  const Bytes hello = bytes_of("hello");
  const uint32_t sum = kiv::zstd::xxhash64(hello.data(), hello.size());
  EXPECT_EQ(decode(concat({magic, {0x24, 5}, raw_block(hello), le32(sum)})).status, 0);
  // One flipped bit in the stored sum must fail the frame; the next case stores only two of its
  // four bytes.
  EXPECT_EQ(decode(concat({magic, {0x24, 5}, raw_block(hello), le32(sum ^ 1)})).status, 2);
  EXPECT_EQ(decode(concat({magic, {0x24, 5}, raw_block(hello), {1, 2}})).status, 2);
}

TEST(ZstdDecode, DeclaredSizeLargerThanTheBlocks) {
  const Bytes frame = concat({magic, {0x80, 11 << 3}, le32(1000000), raw_block(bytes_of("hello"))});
  int32_t room = 0;
  // Measuring already fails, so a caller is not led to allocate a million bytes for a frame whose
  // blocks hold five.
  EXPECT_EQ(decompress(nullptr, room, frame.data(), int32_t(frame.size())), 2);
  Bytes out(16);
  room = 16;
  EXPECT_EQ(decompress(out.data(), room, frame.data(), int32_t(frame.size())), 2);
}

TEST(ZstdDecode, SequencesAndOffsets) {
  // Literals "abcde", then a match of 3 at offset 5 (offset value 8 = code 3, no extra bits).
  const Bytes block = one_sequence_block(bytes_of("abcde"), 5, 3, 0, 0);
  // A frame without a content size, so the block limit is the 1 KB window.
  const Bytes header = {0x00, 0x00};
  Decoded ok = decode(concat({magic, header, block}));
  ASSERT_EQ(ok.status, 0);
  EXPECT_EQ(ok.data, bytes_of("abcdeabc"));

  // After one literal the same offset reaches before the frame, even with a frame before it.
  const Bytes before = one_sequence_block(bytes_of("a"), 1, 3, 0, 0);
  EXPECT_EQ(decode(concat({magic, header, before})).status, 2);
  EXPECT_EQ(decode(concat({magic, {0x20, 6}, raw_block(bytes_of("xyzuvw")), magic, header, before})).status, 2);

  // A literal run longer than the literals.
  EXPECT_EQ(decode(concat({magic, header, one_sequence_block(bytes_of("abcde"), 6, 3, 0, 0)})).status, 2);
}

TEST(ZstdDecode, RoomTooSmallReportsTheSize) {
  const Bytes input = text_input(20000, 3);
  const Bytes frame = encode(input, 5);
  Bytes out(input.size());
  int32_t room = 100;
  EXPECT_EQ(decompress(out.data(), room, frame.data(), int32_t(frame.size())), 1);
  EXPECT_EQ(room, int32_t(input.size()));
  // Reuses the `room` that the refused call has just set to 20000, the way a caller would retry.
  EXPECT_EQ(decompress(out.data(), room, frame.data(), int32_t(frame.size())), 0);
  EXPECT_EQ(out, input);
}

TEST(ZstdDecode, EveryTruncationFailsCleanly) {
  const Bytes input = text_input(3000, 4);
  for (int level : {1, 7, 19}) {
    const Bytes frame = encode(input, level);
    for (size_t n = 0; n < frame.size(); n++) {
      Bytes cut(frame.begin(), frame.begin() + long(n));
      Bytes out(input.size());
      // Set afresh each time and large enough for the full output, so a cut frame cannot be
      // reported as lack of room.
      int32_t room = int32_t(out.size());
      EXPECT_EQ(decompress(out.data(), room, cut.data(), int32_t(n)), 2) << level << " " << n;
    }
  }
}

TEST(ZstdEncode, FrameHeaders) {
  EXPECT_EQ(encode({}, -1), concat({magic, {0x20, 0x00, 0x01, 0x00, 0x00}}));
  const Bytes same(300, 'x');
  // The two-byte size field stores the size less 256, so 300 becomes 44. The block is a single
  // repeated byte: 300 << 3 | 1 << 1 | 1 = 0x963, followed by the byte itself.
  EXPECT_EQ(encode(same, 3), concat({magic, {0x60, 44, 0, 0x63, 0x09, 0x00, 'x'}}));
  struct Case {
    size_t n;
    uint8_t descriptor;
  };
  // These sizes sit on both sides of each field width. Two bytes reach up to 65535 + 256 = 65791,
  // and one more byte of input needs the four-byte field.
  for (const Case& c : {Case{255, 0x20}, Case{256, 0x60}, Case{65791, 0x60}, Case{65792, 0xA0}}) {
    const Bytes frame = encode(text_input(c.n, 5), 3);
    EXPECT_EQ(frame[4], c.descriptor) << c.n;
  }
  const Bytes big = encode(text_input((1 << 19) + 1, 6), 1);
  EXPECT_EQ(big[4], 0x80);
  // The input is one byte larger than the window, so the frame is no longer a single segment and
  // carries a window byte: 0x48 >> 3 = 9, meaning 2^19 bytes.
  EXPECT_EQ(big[5], 0x48);
}

TEST(ZstdEncode, RoomBelowTheBoundAsksForTheBound) {
  const Bytes input = text_input(1000, 7);
  Bytes out(2000);
  int32_t room = 1012;
  EXPECT_EQ(compress(out.data(), room, input.data(), int32_t(input.size()), 3), 1);
  // The bound is the input plus 3 bytes for its one block and 10 for the frame, here 1013. A room
  // of 1012 is refused even though the compressed text would fit in far less.
  EXPECT_EQ(room, 3 + 1000 + 10);
}

TEST(ZstdEncode, ParametersByLevelAndSize) {
  const kiv::zstd::Params none = kiv::zstd::choose_params(0, 16384);
  const kiv::zstd::Params three = kiv::zstd::choose_params(3, 16384);
  EXPECT_EQ(none.window_log, three.window_log);
  EXPECT_EQ(none.hash_log, three.hash_log);
  EXPECT_EQ(none.strategy, three.strategy);
  // A window of 2^14 is exactly the 16384 bytes of input.
  EXPECT_EQ(three.window_log, 14);
  EXPECT_EQ(three.search_log, 2);
  const kiv::zstd::Params large = kiv::zstd::choose_params(-1, 262145);
  EXPECT_EQ(large.window_log, 21);
  EXPECT_EQ(large.min_match, 5);
}

TEST(ZstdEncode, RoundTripAtEveryLevel) {
  // The fifth input is 131073 bytes, one more than a 128 KB block. The last one ends with the same
  // seed it began with, so its final 1000 bytes repeat the first 1000 at a distance of 140000.
  const Bytes inputs[] = {
      {},
      {'a'},
      text_input(50000, 8),
      random_input(20000, 9),
      concat({text_input(131071, 10), random_input(2, 11)}),
      concat({random_input(70000, 12), Bytes(70000, 0), random_input(1000, 12)}),
  };
  for (int level = 1; level <= 19; level++) {
    for (const Bytes& input : inputs) {
      const Bytes frame = encode(input, level);
      EXPECT_EQ(encode(input, level), frame) << "not deterministic at level " << level;
      Decoded d = decode(frame);
      ASSERT_EQ(d.status, 0) << "level " << level << " size " << input.size();
      EXPECT_EQ(d.data, input) << "level " << level << " size " << input.size();
      // The same bound as above, with 3 bytes for each started 128 KB block, so even random input
      // may grow only by that much.
      EXPECT_LE(frame.size(), input.size() + 3 * (input.size() / 131072 + 1) + 10);
    }
  }
}

TEST(ZstdEncode, CompressesRepetitiveText) {
  const Bytes input = text_input(200000, 13);
  for (int level : {1, 3, 9, 19}) EXPECT_LT(encode(input, level).size(), input.size() / 3) << level;
}

}  // namespace
