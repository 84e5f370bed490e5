/*
 * Checks the zlib and gzip containers around DEFLATE streams: exact header bytes, round trips,
 * reported sizes and the refusal of damaged input. The helpers `compress` and `decompress` follow
 * the same protocol: a call that answers too_small writes the size it needs into `room`, and a
 * second call with that much room must succeed. Gzip members with chosen flags and fields are put
 * together by hand, with a separate CRC-32, so the decoder also meets headers built independently
 * of the compressor. Most refusal tests then spoil one field and leave the rest intact.
 */
#include "io/compression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "io/deflate.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace status = kiv::compression::status;
using kiv::compression::CompressFn;
using kiv::compression::DecompressFn;

Bytes of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// CRC-32 (reflected 0xEDB88320), bit by bit, to build gzip members by hand.
uint32_t crc32(const uint8_t* p, size_t n) {
  // Starting from all ones makes leading zero bytes count. With no input the final inversion gives
  // 0, the CRC an empty gzip member carries.
  uint32_t c = 0xFFFFFFFF;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0xEDB88320 : c >> 1;
  }
  return ~c;
}

void append_le32(Bytes& b, uint32_t v) {
  // Lowest byte first, as gzip stores its trailer: 0x7FFFFFF0 becomes F0 FF FF 7F.
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Calls a compressor the way the compress native does: a first guess, then the room reported.
Bytes compress(CompressFn fn, const Bytes& in, int level) {
  // The guess adds a little slack for input that does not shrink: 70000 bytes get 70000 + 34 + 32
  // = 70066.
  int32_t room = int32_t(in.size() + (in.size() >> 11) + 32);
  Bytes out;
  int result = status::too_small;
  for (int attempt = 0; attempt < 2 && result == status::too_small; ++attempt) {
    out.assign(size_t(room), 0);
    result = fn(out.data(), room, in.data(), int32_t(in.size()), level);
  }
  EXPECT_EQ(result, status::ok);
  // On success `room` holds the number of bytes written, so the unused tail is cut off.
  out.resize(size_t(room));
  return out;
}

struct Decoded {
  int status;
  Bytes out;
};

// Calls a decompressor the way the decompress native does: a measuring pass, then the room reported.
Decoded decompress(DecompressFn fn, const Bytes& in) {
  int32_t room = 0;
  // A null output with no room only measures. Any status other than too_small ends the exchange
  // here, so a refusal is reported before anything is allocated.
  Decoded d{fn(nullptr, room, in.data(), int32_t(in.size())), {}};
  for (int attempt = 0; attempt < 2 && d.status == status::too_small; ++attempt) {
    d.out.assign(size_t(room), 0);
    d.status = fn(d.out.data(), room, in.data(), int32_t(in.size()));
  }
  if (d.status == status::ok) d.out.resize(size_t(room));
  return d;
}

Bytes raw_deflate(const Bytes& in) { return compress(kiv::deflate::compress, in, 6); }

// Nothing checks that `flags` agrees with `extra_header` and `header_crc`. Callers must match them
// for a valid member, and some mismatch them on purpose.
Bytes gzip_member(uint8_t flags, const Bytes& extra_header, const Bytes& data, bool header_crc = false) {
  Bytes g = {0x1F, 0x8B, 0x08, flags, 0, 0, 0, 0, 0, 3};
  g.insert(g.end(), extra_header.begin(), extra_header.end());
  if (header_crc) {
    // The header CRC is the low half of a CRC-32 over every header byte before it, so it is taken
    // after the optional fields are in and before its own bytes are.
    const uint32_t c = crc32(g.data(), g.size());
    g.push_back(uint8_t(c)), g.push_back(uint8_t(c >> 8));
  }
  const Bytes body = raw_deflate(data);
  g.insert(g.end(), body.begin(), body.end());
  // The trailer describes the uncompressed data, not the stream: its CRC first, then its length.
  append_le32(g, crc32(data.data(), data.size()));
  append_le32(g, uint32_t(data.size()));
  return g;
}

TEST(Zlib, EmptyInputHeaders) {
  // After the two header bytes, 03 00 is a final block holding only the end code, and 00 00 00 01
  // is the Adler-32 of no data.
  EXPECT_EQ(compress(kiv::zlib::compress, {}, -1), (Bytes{0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
  struct Case {
    int level;
    uint8_t second;
  };
  for (Case c : {Case{1, 0x01}, {2, 0x5E}, {5, 0x5E}, {6, 0x9C}, {7, 0xDA}, {9, 0xDA}}) {
    const Bytes out = compress(kiv::zlib::compress, {}, c.level);
    EXPECT_EQ(out[1], c.second) << c.level;
    // The top two bits of the second byte give the level class, 0 to 3, and its low bits make the
    // pair divisible by 31: 0x789C is 30876, or 31 * 996.
    EXPECT_EQ((out[0] * 256 + out[1]) % 31, 0);
  }
}

TEST(Gzip, EmptyInputMember) {
  const Bytes expected = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0x04, 0x04, 0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(compress(kiv::gzip::compress, {}, -1), expected);
  // Byte 8 is the header's extra-flags field: 4 for the fastest setting, 2 for the strongest, 0
  // between them.
  EXPECT_EQ(compress(kiv::gzip::compress, {}, 9)[8], 2);
  EXPECT_EQ(compress(kiv::gzip::compress, {}, 6)[8], 0);
}

TEST(Containers, RoundTripAtEveryLevel) {
  std::string s;
  for (int i = 0; i < 4000; ++i) s += std::to_string(i % 97) + " bottles; ";
  // 70000 bytes exceed 65535, the longest stored block DEFLATE allows, so a level that only stores
  // has to split them.
  const Bytes inputs[] = {{}, of("x"), of(s), Bytes(70000, 0)};
  struct Method {
    CompressFn compress;
    DecompressFn decompress;
  };
  for (Method m : {Method{kiv::zlib::compress, kiv::zlib::decompress}, {kiv::gzip::compress, kiv::gzip::decompress}})
    for (const Bytes& in : inputs)
      for (int level = -1; level <= 9; ++level) {
        const Decoded d = decompress(m.decompress, compress(m.compress, in, level));
        EXPECT_EQ(d.status, status::ok);
        EXPECT_EQ(d.out, in);
      }
}

TEST(Gzip, DataThatLooksLikeGzipIsStillWrapped) {
  const Bytes inner = compress(kiv::gzip::compress, of("inner member"), 6);
  const Bytes outer = compress(kiv::gzip::compress, inner, 6);
  EXPECT_NE(outer, inner);
  // One call takes off one layer: the result is the inner member itself, still compressed.
  EXPECT_EQ(decompress(kiv::gzip::decompress, outer).out, inner);
}

TEST(Containers, SmallRoomsGetTheExactSizeNeeded) {
  const Bytes in = of("a short text, a short text, a short text");
  for (CompressFn fn : {CompressFn(kiv::zlib::compress), CompressFn(kiv::gzip::compress)}) {
    const Bytes expected = compress(fn, in, 6);
    // The rooms end at different places, from nothing at all to one byte short. 17 is less than
    // the 18 bytes that a gzip header and trailer take together.
    for (int32_t room : {0, 1, 5, 17, int32_t(expected.size()) - 1}) {
      Bytes out(expected.size() + 8, 0xEE);
      int32_t r = room;
      EXPECT_EQ(fn(room ? out.data() : nullptr, r, in.data(), int32_t(in.size()), 6), status::too_small);
      EXPECT_EQ(r, int32_t(expected.size()));
      // The filler past `room` must be untouched, which shows that a failing call stays within the
      // space it was given.
      EXPECT_TRUE(std::all_of(out.begin() + room, out.end(), [](uint8_t b) { return b == 0xEE; }));
    }
  }
}

TEST(Zlib, RefusesBadHeadersAndChecksums) {
  const Bytes good = compress(kiv::zlib::compress, of("zlib data zlib data"), 6);
  auto with = [&](size_t at, uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  struct Case {
    const char* name;
    Bytes in;
  };
  Bytes bad_adler = good;
  bad_adler.back() ^= 1;
  // The altered method, window and dictionary headers still divide by 31 (0x7709 is 31 * 983), so
  // each is refused for its own field and not for the header check.
  const Case cases[] = {
      {"shorter than 6 bytes", {0x78, 0x9C, 0x03, 0x00, 0x00}},
      {"header not a multiple of 31", with(1, 0x9D)},
      {"method other than 8", {0x77, 0x09, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}},
      {"window field above 7", {0x88, 0x1C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}},
      {"preset dictionary", {0x78, 0xBB, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}},
      {"Adler-32 mismatch", bad_adler},
  };
  for (const Case& c : cases) EXPECT_NE(decompress(kiv::zlib::decompress, c.in).status, status::ok) << c.name;
  EXPECT_EQ(decompress(kiv::zlib::decompress, bad_adler).status, status::corrupt);
  EXPECT_EQ(decompress(kiv::zlib::decompress, {0x78, 0xBB, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}).status,
            status::corrupt);
}

TEST(Gzip, OptionalHeaderFields) {
  const Bytes data = of("gzip with every header field");
  // The extra field starts with its length, low byte first. The name and the comment follow in
  // that order, each ended by a zero byte.
  Bytes fields = {3, 0, 'x', 'y', 'z'};  // extra field of 3 bytes
  for (char c : std::string("name.txt")) fields.push_back(uint8_t(c));
  fields.push_back(0);
  for (char c : std::string("a comment")) fields.push_back(uint8_t(c));
  fields.push_back(0);
  const Bytes member = gzip_member(0x1F, fields, data, true);  // text, header CRC, extra, name, comment
  const Decoded d = decompress(kiv::gzip::decompress, member);
  EXPECT_EQ(d.status, status::ok);
  EXPECT_EQ(d.out, data);
}

TEST(Gzip, RefusesDamagedMembers) {
  const Bytes data = of("some data for the gzip refusals");
  Bytes bad_header_crc = gzip_member(0x02, {}, data, true);
  // With no optional fields the header CRC starts right after the ten fixed bytes, at index 10.
  bad_header_crc[10] ^= 1;
  Bytes unterminated_name = {0x1F, 0x8B, 0x08, 0x08, 0, 0, 0, 0, 0, 3};
  unterminated_name.insert(unterminated_name.end(), 20, 'n');
  Bytes bad_crc = gzip_member(0, {}, data);
  // The last eight bytes are the CRC and then the size, so size() - 8 is the CRC's first byte,
  // size() - 4 the size's lowest and size() - 1 its highest.
  bad_crc[bad_crc.size() - 8] ^= 1;
  Bytes short_size = gzip_member(0, {}, data);
  short_size[short_size.size() - 4] -= 1;  // the trailer claims one byte less than the stream holds
  Bytes long_size = gzip_member(0, {}, data);
  long_size[long_size.size() - 4] += 1;
  Bytes huge_size = gzip_member(0, {}, data);
  huge_size[huge_size.size() - 1] = 0x7F;  // claims almost 2 GiB from a few bytes
  Bytes negative_size = gzip_member(0, {}, data);
  negative_size[negative_size.size() - 1] = 0x80;
  // The field claims 255 bytes, more than the whole member has.
  Bytes extra_too_long = gzip_member(0x04, {0xFF, 0x00}, data);
  // Here the extra field does fit in the 20 bytes, but it covers 12 to 17 while the trailer starts
  // at 12.
  Bytes header_into_trailer = {0x1F, 0x8B, 0x08, 0x04, 0, 0, 0, 0, 0, 3, 6, 0, 1, 2, 3, 4, 5, 6, 7, 8};

  struct Case {
    const char* name;
    Bytes in;
  };
  const Case cases[] = {
      {"shorter than 18 bytes", Bytes(17, 0)},
      {"not gzip", Bytes(30, 'a')},
      {"reserved flag", gzip_member(0x20, {}, data)},
      {"header CRC mismatch", bad_header_crc},
      {"unterminated file name", unterminated_name},
      {"CRC-32 mismatch", bad_crc},
      {"size smaller than the data", short_size},
      {"size larger than the data", long_size},
      {"size no stream could reach", huge_size},
      {"negative size", negative_size},
      {"extra field longer than the input", extra_too_long},
      {"header reaching into the trailer", header_into_trailer},
  };
  for (const Case& c : cases) EXPECT_EQ(decompress(kiv::gzip::decompress, c.in).status, status::corrupt) << c.name;
}

TEST(Gzip, MeasuringPassDecodesTheStream) {
  // The size comes from decoding, never from a trailer alone: a member whose stream is not valid DEFLATE
  // is refused before the caller allocates what its trailer claims.
  Bytes member = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 3, 0x07, 0x00, 0x00, 0x00};
  // The stream's first byte, 0x07, sets the final bit and block type 3, which DEFLATE reserves.
  // The status is therefore the stream decoder's own and not `corrupt`.
  append_le32(member, 0);
  append_le32(member, 0x7FFFFFF0);
  int32_t room = 0;
  EXPECT_EQ(kiv::gzip::decompress(nullptr, room, member.data(), int32_t(member.size())), status::bad_block_type);
}

// Members follow each other as the gzip tool writes them (`cat a.gz b.gz`): every one is decoded, and
// bytes after the last that make no member are refused, never dropped.
TEST(Gzip, EveryMemberIsDecoded) {
  const Bytes a = compress(kiv::gzip::compress, of("first member "), 6);
  const Bytes b = compress(kiv::gzip::compress, of("second member"), 6);
  auto joined = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  struct Case {
    const char* name;
    Bytes in;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {"two equal members", joined({a, a}), status::ok, "first member first member "},
      {"two different members", joined({a, b}), status::ok, "first member second member"},
      {"three members", joined({b, a, b}), status::ok, "second memberfirst member second member"},
      {"trailing zero bytes", joined({a, Bytes(8, 0)}), status::corrupt, ""},
      {"trailing text", joined({a, of("garbage after the member")}), status::corrupt, ""},
      {"second member cut short", joined({a, Bytes(b.begin(), b.end() - 3)}), status::corrupt, ""},
  };
  for (const Case& c : cases) {
    const Decoded d = decompress(kiv::gzip::decompress, c.in);
    EXPECT_EQ(d.status, c.status) << c.name;
    // The output is compared only on success; refused cases leave `out` empty as a placeholder.
    if (c.status == status::ok) {
      EXPECT_EQ(d.out, of(c.out)) << c.name;
    }
  }
}

TEST(Zlib, RefusesBytesBetweenStreamAndCheckValue) {
  Bytes padded = compress(kiv::zlib::compress, of("zlib data"), 6);
  // The stream and its check value both stay valid; only the three bytes between them are wrong,
  // so the decoder has to notice that the stream ends too early.
  padded.insert(padded.end() - 4, {0, 0, 0});
  EXPECT_EQ(decompress(kiv::zlib::decompress, padded).status, status::corrupt);
}

}  // namespace
