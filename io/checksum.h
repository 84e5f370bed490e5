#pragma once
// Checksums, message digests and HMAC over plain byte ranges.
//
// Invariants:
// - Every function here takes bytes and returns a value; nothing reads or makes Kiv values, so the
//   checksum native and the zlib and gzip containers can both call them.
// - A digest is never silently wrong: when the digest provider fails, the call throws
//   crypto::ProviderFailure instead of handing back zero or partial bytes.
// - Method ids 0..6 are stable (tcp 0, crc32 1, md5 2, sha1 3, sha256 4, sha384 5, sha512 6);
//   adler32 and hash are methods without an id.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

namespace kiv {

using Bytes = std::span<const std::uint8_t>;

namespace checksum {

// The nine method words of the checksum native. The values of tcp..sha512 are their method ids;
// adler32 and hash have no id and sit after them.
enum class Method : int {
  tcp = 0,
  crc32 = 1,
  md5 = 2,
  sha1 = 3,
  sha256 = 4,
  sha384 = 5,
  sha512 = 6,
  adler32 = 7,
  hash = 8,
};

struct MethodWord {
  std::string_view spelling;
  Method method;
};

// The spellings to intern as the method words, one per method.
inline constexpr std::array<MethodWord, 9> method_words{{
    {"tcp", Method::tcp},
    {"crc32", Method::crc32},
    {"md5", Method::md5},
    {"sha1", Method::sha1},
    {"sha256", Method::sha256},
    {"sha384", Method::sha384},
    {"sha512", Method::sha512},
    {"adler32", Method::adler32},
    {"hash", Method::hash},
}};

// The method a word spelling names, compared without ASCII case as words are; none for other words.
std::optional<Method> method_named(std::string_view spelling);

// True for the nine method spellings.
bool method_q(std::string_view spelling);

// The id of a method (0..6); -1 for adler32 and hash, which have none.
int method_id(Method method);

// Bytes in the digest of a method id: 16, 20, 32, 48, 64 for ids 2..6, 0 for every other id.
int digest_size(int id);

// CRC-32 as in zlib and gzip (reflected polynomial 0xEDB88320); 0 for no bytes.
std::uint32_t crc32(Bytes data);
inline std::uint32_t crc32(const std::uint8_t* p, std::size_t n) { return crc32(Bytes(p, n)); }

// The 256-entry table of crc32, built on first use and kept for the process.
const std::array<std::uint32_t, 256>& crc32_table();

// Adler-32 (RFC 1950); 1 for no bytes.
std::uint32_t adler32(Bytes data);
inline std::uint32_t adler32(const std::uint8_t* p, std::size_t n) { return adler32(Bytes(p, n)); }

// The Internet checksum (RFC 1071) over big-endian 16-bit words; 0xFFFF for no bytes.
std::uint16_t tcp(Bytes data);

}  // namespace checksum

namespace detail {
struct RunningDigest;
}

namespace crypto {

// A digest: up to 64 bytes, of which `size` are meaningful.
struct Digest {
  std::array<std::uint8_t, 64> bytes{};
  std::size_t size = 0;

  Bytes view() const { return Bytes(bytes.data(), size); }
};

// The digest provider failed (unavailable algorithm, failed call).
// The caller turns it into a language error; what() names the failing step.
struct ProviderFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A digest was asked for with an id outside 2..6; `id` is the id given.
struct InvalidDigestId : std::invalid_argument {
  explicit InvalidDigestId(int id);
  int id;
};

// Prepares the digest algorithms once. Calling it is optional (the first digest does it) and a
// failure here is not reported: the digest that needs the missing algorithm reports it.
void init();

// The digest of `data` with method id 2..6.
// Throws InvalidDigestId for any other id and ProviderFailure when the provider fails.
Digest hash(Bytes data, int id);

// HMAC (RFC 2104) of `data` under `key` with the digest of method id 2..6; throws as hash.
Digest hmac(Bytes data, Bytes key, int id);

}  // namespace crypto

namespace checksum {

// The line printed when HMAC is asked of a method without a digest.
inline constexpr std::string_view hmac_refused_notice =
    "The selected algorithm doesn't support HMAC calculation";

// The line printed by the hash-table checksum, which has no algorithm yet.
inline constexpr std::string_view hash_not_implemented_notice =
    "** /hash support not yet implemented; algorithm TBD.";

// HMAC by method: the digest methods give crypto::hmac; tcp, crc32, adler32 and hash print
// hmac_refused_notice as a line on `out` and give no digest. Throws as crypto::hmac.
std::optional<crypto::Digest> hmac(Bytes data, Bytes key, Method method, std::ostream& out);

// The hash-table checksum: prints hash_not_implemented_notice as a line on `out` and gives 0.
std::int32_t hash_not_implemented(Bytes data, std::int32_t table_size, std::ostream& out);

// A checksum, digest or HMAC fed in pieces, for sources too large to hold at once (files): the
// result is the one-range function's over the pieces joined. Throws as crypto::hash and crypto::hmac.
class Running {
 public:
  // crc32, tcp, adler32 or a digest method (not hash).
  explicit Running(Method method);
  // The HMAC under `key` with a digest method.
  Running(Method method, Bytes key);
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  ~Running();

  void update(Bytes piece);
  // crc32, tcp and adler32.
  std::uint32_t number() const;
  // Digests and HMACs; once only.
  crypto::Digest digest();

 private:
  Method method_;
  std::uint32_t state_ = 0;
  std::uint64_t tcp_sum_ = 0;
  bool tcp_odd_ = false;
  std::unique_ptr<detail::RunningDigest> digest_;
};

}  // namespace checksum

}  // namespace kiv
