/*
 * Checks the checksums, digests and keyed digests against published values, and the piecewise
 * calculation against the one-range functions. Test data is kept in strings and handed over as
 * byte ranges; digests come back as bytes and are compared as hex text. The same small numbers run
 * through the whole file: a method's id picks the digest in crypto and its length in checksum, and
 * ids without a digest are refused. The tests of the one-range functions come first because the
 * last test takes their results as its expected values.
 */
#include "io/checksum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kiv::Bytes;
using kiv::checksum::Method;
namespace checksum = kiv::checksum;
namespace crypto = kiv::crypto;

// The range is made from a pointer and a length, so zero bytes inside the text count as data. The
// string should outlive the use of the range; a temporary lasts until the end of the full
// expression, which is enough for a call that takes the range as its argument.
Bytes bytes_of(const std::string& text) {
  return Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// A value above 127 may turn negative as a char, but bytes_of reads the same bits back as
// unsigned, so 0xFF stays 0xFF.
std::string repeat(int byte, std::size_t count) { return std::string(count, static_cast<char>(byte)); }

// Both ends are included, so counting(1, 25) has 25 bytes. The counter is an int and not a char,
// so the loop also ends when last is 255.
std::string counting(int first, int last) {
  std::string out;
  for (int b = first; b <= last; ++b) out.push_back(static_cast<char>(b));
  return out;
}

// Each byte gives two lower-case digits, high half first, to match the spelling of the expected
// values: 0xD4 becomes d4.
std::string hex(Bytes data) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : data) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

TEST(Crc32, KnownValues) {
  struct Case {
    std::string data;
    std::uint32_t crc;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
      {"a", 0xE8B7BE43u},
  };
  for (const auto& c : cases) EXPECT_EQ(checksum::crc32(bytes_of(c.data)), c.crc) << c.data;
  // The checksum native hands the CRC out as a signed integer.
  EXPECT_EQ(static_cast<std::int32_t>(checksum::crc32(bytes_of("123456789"))), -873187034);
}

TEST(Crc32, TableIsTheReflectedPolynomial) {
  const auto& table = checksum::crc32_table();
  EXPECT_EQ(table[0], 0u);
  EXPECT_EQ(table[1], 0x77073096u);
  // Index 128 has only its top bit set. Seven shifts bring that bit to the bottom and the eighth
  // step shifts it out and applies the polynomial once, so this entry is the reflected polynomial
  // itself.
  EXPECT_EQ(table[128], 0xEDB88320u);
  EXPECT_EQ(table[255], 0x2D02EF8Du);
}

TEST(Adler32, KnownValues) {
  struct Case {
    std::string data;
    std::uint32_t adler;
  };
  // The low half starts at 1 and adds the bytes, the high half adds up the low halves. For "abc"
  // the low half goes 98, 196, 295 = 0x127 and the high half is 98 + 196 + 295 = 589 = 0x24D,
  // which gives 0x024D0127. Empty input leaves the starting value 1.
  const std::vector<Case> cases = {
      {"", 1},
      {"abc", 0x024D0127u},
      {"Wikipedia", 0x11E60398u},
      // 5552 bytes of 0xFF: the largest run zlib allows; crosses the 3854-byte reduction.
      {repeat(0xFF, 5552), 0xF18F9B8Cu},
  };
  for (const auto& c : cases) EXPECT_EQ(checksum::adler32(bytes_of(c.data)), c.adler) << c.data.size();
}

TEST(TcpChecksum, KnownValues) {
  struct Case {
    std::string data;
    std::uint16_t sum;
  };
  // The result is the complement of the folded sum of big-endian 16-bit words, so empty input
  // gives 0xFFFF. A last odd byte is the high half of its word: 0x01 counts as 0x0100 and gives
  // 0xFEFF. With 200001 bytes, 0xFFFF + 0xFF00 folds to 0xFF00, whose complement is 0x00FF. Data
  // with a zero byte needs the explicit length, since a plain literal would end there.
  const std::vector<Case> cases = {
      {"", 0xFFFF},
      {"\x01", 0xFEFF},
      {std::string("\x00\x01", 2), 0xFFFE},
      // The worked example of RFC 1071: the words sum to 0xDDF2 after folding.
      {std::string("\x00\x01\xF2\x03\xF4\xF5\xF6\xF7", 8), 0x220D},
      // 200000 bytes of 0xFF overflow a 32-bit sum; the one's complement sum is 0xFFFF.
      {repeat(0xFF, 200000), 0x0000},
      {repeat(0xFF, 200001), 0x00FF},
  };
  for (const auto& c : cases) EXPECT_EQ(checksum::tcp(bytes_of(c.data)), c.sum) << c.data.size();
}

TEST(Methods, WordsIdsAndDigestSizes) {
  struct Case {
    std::string spelling;
    Method method;
    int id;
    int size;
  };
  // Letter case doesn't matter in a method's name, as SHA512 and Adler32 show. An id of -1 marks
  // methods that have no number, and a size of 0 those that give no digest.
  const std::vector<Case> cases = {
      {"tcp", Method::tcp, 0, 0},           {"crc32", Method::crc32, 1, 0},
      {"md5", Method::md5, 2, 16},          {"sha1", Method::sha1, 3, 20},
      {"sha256", Method::sha256, 4, 32},    {"sha384", Method::sha384, 5, 48},
      {"SHA512", Method::sha512, 6, 64},    {"Adler32", Method::adler32, -1, 0},
      {"hash", Method::hash, -1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(checksum::method_q(c.spelling)) << c.spelling;
    EXPECT_EQ(checksum::method_named(c.spelling), c.method) << c.spelling;
    EXPECT_EQ(checksum::method_id(c.method), c.id) << c.spelling;
    if (c.id >= 0) {
      EXPECT_EQ(checksum::digest_size(c.id), c.size) << c.spelling;
    }
  }
  // Names must match whole: a beginning, a hyphen or a trailing space isn't forgiven.
  for (const char* other : {"", "sha", "sha-256", "crc", "md5 ", "sha224"}) {
    EXPECT_FALSE(checksum::method_q(other)) << other;
    EXPECT_FALSE(checksum::method_named(other).has_value()) << other;
  }
  // Unknown ids give size 0 and no error, unlike crypto::hash, which throws for them.
  for (int id : {-1, 7, 100}) EXPECT_EQ(checksum::digest_size(id), 0) << id;
}

TEST(Digest, PublishedValues) {
  struct Case {
    int id;
    std::string data;
    std::string expected;
  };
  // The ids are those of the method table, from 2 for md5 to 6 for sha512.
  const std::vector<Case> cases = {
      {2, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {2, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {3, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {3, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {4, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {4, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {5, "abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {6, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
       "454d4423643ce80e2a9ac94fa54ca49f"},
  };
  crypto::init();
  for (const auto& c : cases) {
    const crypto::Digest digest = crypto::hash(bytes_of(c.data), c.id);
    // The length of the real digest and the size table are kept apart, so they are checked against
    // each other here.
    EXPECT_EQ(static_cast<int>(digest.size), checksum::digest_size(c.id));
    EXPECT_EQ(hex(digest.view()), c.expected) << c.id << " " << c.data;
  }
}

TEST(Digest, IdsWithoutDigestAreRefused) {
  // The ids 0 and 1 belong to real methods, tcp and crc32, which have no digest. A check for known
  // ids alone would let them through.
  for (int id : {-1, 0, 1, 7, 8, 1000}) {
    // The exception is caught by hand because its id has to be inspected; a call that returns
    // normally is reported as a failure.
    try {
      crypto::hash(bytes_of("abc"), id);
      ADD_FAILURE() << "hash accepted id " << id;
    } catch (const crypto::InvalidDigestId& e) {
      EXPECT_EQ(e.id, id);
    }
    EXPECT_THROW(crypto::hmac(bytes_of("abc"), bytes_of("key"), id), crypto::InvalidDigestId) << id;
  }
}

// RFC 2202 (MD5, SHA-1) and RFC 4231 (SHA-2) test cases; the truncation cases publish only the
// first 128 (SHA-2) or 96 (RFC 2202) bits, so expected values are compared as prefixes.
TEST(Hmac, PublishedVectors) {
  const std::string hi = "Hi There";
  const std::string jefe_data = "what do ya want for nothing?";
  const std::string truncation = "Test With Truncation";
  const std::string large_key = "Test Using Larger Than Block-Size Key - Hash Key First";
  const std::string large_both = "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data";
  const std::string large_4231 =
      "This is a test using a larger than block-size key and a larger than block-size data. The key needs "
      "to be hashed before being used by the HMAC algorithm.";
  struct Case {
    int id;
    std::string key;
    std::string data;
    std::string expected;
  };
  // The keys of 80 bytes exceed the 64-byte block of md5 and sha1, and those of 131 bytes also
  // exceed the 128-byte block of sha384 and sha512. Both make the code hash the key first, while
  // the shorter keys are used as they are.
  const std::vector<Case> cases = {
      {2, repeat(0x0B, 16), hi, "9294727a3638bb1c13f48ef8158bfc9d"},
      {2, "Jefe", jefe_data, "750c783e6ab0b503eaa86e310a5db738"},
      {2, repeat(0xAA, 16), repeat(0xDD, 50), "56be34521d144c88dbb8c733f0e8b3f6"},
      {2, counting(1, 25), repeat(0xCD, 50), "697eaf0aca3a3aea3a75164746ffaa79"},
      {2, repeat(0x0C, 16), truncation, "56461ef2342edc00f9bab995"},
      {2, repeat(0xAA, 80), large_key, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {2, repeat(0xAA, 80), large_both, "6f630fad67cda0ee1fb1f562db3aa53e"},
      {3, repeat(0x0B, 20), hi, "b617318655057264e28bc0b6fb378c8ef146be00"},
      {3, "Jefe", jefe_data, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {3, repeat(0xAA, 20), repeat(0xDD, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {3, counting(1, 25), repeat(0xCD, 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {3, repeat(0x0C, 20), truncation, "4c1a03424b55e07fe7f27be1"},
      {3, repeat(0xAA, 80), large_key, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {3, repeat(0xAA, 80), large_both, "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
      {4, repeat(0x0B, 20), hi, "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {4, "Jefe", jefe_data, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {4, repeat(0xAA, 20), repeat(0xDD, 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {4, counting(1, 25), repeat(0xCD, 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {4, repeat(0x0C, 20), truncation, "a3b6167473100ee06e0c796c2955552b"},
      {4, repeat(0xAA, 131), large_key, "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {4, repeat(0xAA, 131), large_4231, "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {5, repeat(0x0B, 20), hi,
       "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
      {5, "Jefe", jefe_data,
       "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
      {5, repeat(0xAA, 20), repeat(0xDD, 50),
       "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e101a34f27"},
      {5, counting(1, 25), repeat(0xCD, 50),
       "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d679ccf8a386c674cffb"},
      {5, repeat(0x0C, 20), truncation, "3abf34c3503b2a23a46efc619baef897"},
      {5, repeat(0xAA, 131), large_key,
       "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952"},
      {5, repeat(0xAA, 131), large_4231,
       "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c46523e"},
      {6, repeat(0x0B, 20), hi,
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4"
       "be9d914eeb61f1702e696c203a126854"},
      {6, "Jefe", jefe_data,
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fd"
       "caeab1a34d4a6b4b636e070a38bce737"},
      {6, repeat(0xAA, 20), repeat(0xDD, 50),
       "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807"
       "b946a337bee8942674278859e13292fb"},
      {6, counting(1, 25), repeat(0xCD, 50),
       "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063"
       "a5f19741120c4f2de2adebeb10a298dd"},
      {6, repeat(0x0C, 20), truncation, "415fad6271580a531d4179bc891d87a6"},
      {6, repeat(0xAA, 131), large_key,
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e52"
       "95e64f73f63f0aec8b915a985d786598"},
      {6, repeat(0xAA, 131), large_4231,
       "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15"
       "134676fb6de0446065c97440fa8c6a58"},
  };
  for (const auto& c : cases) {
    const crypto::Digest digest = crypto::hmac(bytes_of(c.data), bytes_of(c.key), c.id);
    // The next check compares only as many digits as the case gives, so a digest that is too long
    // would pass it. This one catches a wrong length.
    EXPECT_EQ(static_cast<int>(digest.size), checksum::digest_size(c.id));
    // Full values are compared whole, because their length is that of the digest; only the
    // shortened ones become a prefix comparison.
    EXPECT_EQ(hex(digest.view()).substr(0, c.expected.size()), c.expected)
        << "id " << c.id << " key " << c.key.size() << " bytes, data " << c.data.size() << " bytes";
  }
}

// A key longer than the block is replaced by its digest, so HMAC under a long key equals HMAC under
// that key's digest exactly when the key exceeds the block: 64 bytes for sha256, 128 for sha384/512.
TEST(Hmac, LongKeysAreHashedPastTheBlockSize) {
  const std::string data = "message";
  // 100 bytes lie between the two block sizes, so this key is hashed for ids 2 to 4 but not for 5
  // and 6. The key of 129 bytes is just past the larger block and is hashed for all of them.
  const std::string key100 = counting(1, 100);
  const std::string key129 = counting(1, 129);
  for (int id = 2; id <= 6; ++id) {
    const bool big_block = id >= 5;
    for (const std::string* key : {&key100, &key129}) {
      const crypto::Digest key_digest = crypto::hash(bytes_of(*key), id);
      const bool hashed = key->size() > (big_block ? 128u : 64u);
      const crypto::Digest direct = crypto::hmac(bytes_of(data), bytes_of(*key), id);
      const crypto::Digest via_digest = crypto::hmac(bytes_of(data), key_digest.view(), id);
      // The equality itself is compared with hashed, so the test also fails when a key that still
      // fits the block is replaced by its digest.
      EXPECT_EQ(hex(direct.view()) == hex(via_digest.view()), hashed) << "id " << id << " key " << key->size();
    }
  }
}

TEST(Hmac, MethodsWithoutDigestPrintTheirRefusal) {
  // At this level a method without a digest gives an empty result and a message on the stream,
  // where crypto::hmac throws for its id.
  for (Method method : {Method::tcp, Method::crc32, Method::adler32, Method::hash}) {
    std::ostringstream out;
    EXPECT_FALSE(checksum::hmac(bytes_of("data"), bytes_of("key"), method, out).has_value());
    EXPECT_EQ(out.str(), "The selected algorithm doesn't support HMAC calculation\n");
  }
  std::ostringstream out;
  const auto digest = checksum::hmac(bytes_of("what do ya want for nothing?"), bytes_of("Jefe"), Method::sha256, out);
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(hex(digest->view()), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // A supported method must leave the stream untouched.
  EXPECT_EQ(out.str(), "");
}

TEST(HashMethod, PrintsItsNoticeAndGivesZero) {
  std::ostringstream out;
  // The caller gets an ordinary 0, so only the text on the stream tells that nothing was
  // calculated.
  EXPECT_EQ(checksum::hash_not_implemented(bytes_of("abc"), 256, out), 0);
  EXPECT_EQ(out.str(), "** /hash support not yet implemented; algorithm TBD.\n");
}

// A running checksum fed in pieces of every awkward length (odd lengths put Internet-checksum words
// across two pieces, empty pieces change nothing) equals the one-range result.
TEST(Running, PiecesGiveTheOneRangeResult) {
  std::string data;
  // The factor 131 is odd, so the pattern repeats only after 256 bytes and neighbouring bytes
  // differ. A lost or shifted piece then changes the data noticeably.
  for (int i = 0; i < 9000; ++i) data.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
  // 70 bytes are more than a 64-byte block and less than a 128-byte one, so the keyed runs cover
  // both a hashed and a directly used key.
  const std::string key = counting(1, 70);
  // Each list gives the first pieces and the rest follows as one more. The pieces 63, 64 and 65
  // fall around a 64-byte hash block, 3853 and 3 step across the 3854-byte reduction of Adler-32,
  // and the odd lengths split 16-bit words.
  const std::vector<std::vector<std::size_t>> splits = {{}, {1}, {0, 3, 0, 1}, {63, 64, 65}, {3853, 3}, {4999}};
  for (const auto& split : splits) {
    auto feed = [&](checksum::Running& sum) {
      std::size_t at = 0;
      for (std::size_t n : split) {
        sum.update(bytes_of(data.substr(at, n)));
        at += n;
      }
      // The remainder goes in last, so every split covers all 9000 bytes; the empty list feeds
      // them in a single update.
      sum.update(bytes_of(data.substr(at)));
    };
    for (Method m : {Method::crc32, Method::adler32, Method::tcp}) {
      // A running sum carries its state from piece to piece, so each method and each split needs a
      // fresh one.
      checksum::Running sum(m);
      feed(sum);
      const std::uint32_t whole = m == Method::crc32     ? checksum::crc32(bytes_of(data))
                                  : m == Method::adler32 ? checksum::adler32(bytes_of(data))
                                                         : checksum::tcp(bytes_of(data));
      EXPECT_EQ(sum.number(), whole) << static_cast<int>(m) << " split of " << split.size();
    }
    // These methods end in digest() and not in number(), and each is run twice, without and with a
    // key.
    for (Method m : {Method::md5, Method::sha1, Method::sha256, Method::sha384, Method::sha512}) {
      const int id = checksum::method_id(m);
      checksum::Running plain(m);
      feed(plain);
      EXPECT_EQ(hex(plain.digest().view()), hex(crypto::hash(bytes_of(data), id).view())) << id;
      // Passing a key to the constructor turns the same running object into a keyed digest, so the
      // result has to equal crypto::hmac over the whole data.
      checksum::Running keyed(m, bytes_of(key));
      feed(keyed);
      EXPECT_EQ(hex(keyed.digest().view()), hex(crypto::hmac(bytes_of(data), bytes_of(key), id).view())) << id;
    }
  }
}

}  // namespace
