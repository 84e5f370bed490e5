/*
 * Computes CRC-32, Adler-32 and the Internet checksum with its own arithmetic, and MD5 and SHA
 * digests and their HMACs through OpenSSL. Both kinds can be had in one call or piece by piece
 * through Running, and the two ways share the same helpers, so they agree on the same bytes. A
 * Running feeds either an OpenSSL context or plain number state, as its constructor decided from
 * the method. Fetched algorithms are shared by the whole process, and a failing OpenSSL step is
 * thrown as ProviderFailure.
 */
#include "io/checksum.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>

namespace kiv::checksum {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_word(std::string_view a, std::string_view b) {
  // The sizes must be compared first, since std::equal reads as many characters of b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::array<std::uint32_t, 256> make_crc32_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t entry = i;
    // Each step handles one bit, lowest first. For entry 128, seven shifts bring the set bit down
    // to 1 and the eighth gives 0 ^ 0xEDB88320, so table[128] is 0xEDB88320.
    for (int bit = 0; bit < 8; ++bit) entry = (entry & 1) ? (entry >> 1) ^ 0xEDB88320u : entry >> 1;
    table[i] = entry;
  }
  return table;
}

// The largest run after which a and b are reduced; small enough that b cannot pass 2^32 within it.
constexpr std::size_t adler_run = 3854;
constexpr std::uint32_t adler_modulus = 65521;

}  // namespace

std::optional<Method> method_named(std::string_view spelling) {
  for (const auto& word : method_words)
    if (same_word(word.spelling, spelling)) return word.method;
  return std::nullopt;
}

bool method_q(std::string_view spelling) { return method_named(spelling).has_value(); }

int method_id(Method method) {
  const int value = static_cast<int>(method);
  // Methods placed after sha512 in the enum get -1, for which digest_size gives 0; that is how
  // callers tell them from digests, so the enum's order matters.
  return value <= static_cast<int>(Method::sha512) ? value : -1;
}

int digest_size(int id) {
  switch (id) {
    case 2: return 16;
    case 3: return 20;
    case 4: return 32;
    case 5: return 48;
    case 6: return 64;
    default: return 0;
  }
}

const std::array<std::uint32_t, 256>& crc32_table() {
  static const std::array<std::uint32_t, 256> table = make_crc32_table();
  return table;
}

namespace {

// The checksums continued over one more piece: `crc` and `adler` are the results over the bytes before it.
std::uint32_t crc32_continue(std::uint32_t crc, Bytes data) {
  const auto& table = crc32_table();
  // A finished CRC is the complement of the register, so complementing it again restores the
  // register and the next piece carries on. A crc of 0 gives the all-ones start.
  std::uint32_t reg = ~crc;
  for (std::uint8_t byte : data) reg = table[(reg ^ byte) & 0xFF] ^ (reg >> 8);
  return ~reg;
}

std::uint32_t adler32_continue(std::uint32_t adler, Bytes data) {
  // The low half is the byte sum and the high half the sum of those sums. From the start value 1,
  // the single byte 0x61 makes both 98, giving 0x00620062.
  std::uint32_t a = adler & 0xFFFF;
  std::uint32_t b = adler >> 16;
  const std::uint8_t* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    std::size_t run = std::min(left, adler_run);
    left -= run;
    for (; run >= 16; run -= 16, p += 16)
      for (int i = 0; i < 16; ++i) {
        a += p[i];
        b += a;
      }
    for (; run > 0; --run, ++p) {
      a += *p;
      b += a;
    }
    a %= adler_modulus;
    b %= adler_modulus;
  }
  return (b << 16) | a;
}

// Adds a piece's big-endian 16-bit words to the Internet checksum sum; `odd` says that the bytes before
// it ended inside a word, whose low byte is then this piece's first. 64 bits so that inputs past 128 KiB
// cannot drop carries.
void tcp_add(std::uint64_t& sum, bool& odd, Bytes data) {
  std::size_t i = 0;
  // Completes the word the previous piece left open: {0x12} adds 0x1200 and sets odd, then {0x34}
  // adds 0x34, the same 0x1234 as one piece of two bytes. An empty piece leaves odd as it was.
  if (odd && !data.empty()) {
    sum += data[0];
    odd = false;
    i = 1;
  }
  for (; i + 1 < data.size(); i += 2) sum += (std::uint32_t{data[i]} << 8) | data[i + 1];
  if (i < data.size()) {
    sum += std::uint32_t{data[i]} << 8;
    odd = true;
  }
}

// One fold can carry again, hence the loop: 0x1FFFF becomes 0x10000, then 1, and the complement is
// 0xFFFE. Empty input gives 0xFFFF.
std::uint16_t tcp_fold(std::uint64_t sum) {
  while (sum >> 16) sum = (sum >> 16) + (sum & 0xFFFF);
  return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

}  // namespace

std::uint32_t crc32(Bytes data) { return crc32_continue(0, data); }

std::uint32_t adler32(Bytes data) { return adler32_continue(1, data); }

std::uint16_t tcp(Bytes data) {
  std::uint64_t sum = 0;
  bool odd = false;
  tcp_add(sum, odd, data);
  return tcp_fold(sum);
}

}  // namespace kiv::checksum

namespace kiv::crypto {

namespace {

constexpr int first_digest_id = 2;
constexpr int last_digest_id = 6;
constexpr std::size_t max_block_size = 128;

struct CtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_MD_CTX, CtxFree>;

// Fetched once and kept for the process, like the provider handle they stand in for.
EVP_MD* fetched[last_digest_id + 1] = {};

const char* algorithm_name(int id) {
  static const char* const names[] = {nullptr, nullptr, "MD5", "SHA1", "SHA256", "SHA384", "SHA512"};
  return names[id];
}

[[noreturn]] void fail(const char* step) {
  std::string message = std::string("digest provider: ") + step;
  // Only the oldest queued OpenSSL error goes into the message; the rest are cleared below so that
  // a later failure does not report them.
  if (unsigned long code = ERR_get_error(); code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    message += ": ";
    message += text;
  }
  ERR_clear_error();
  throw ProviderFailure(message);
}

// The id indexes the fetched and name arrays, so the public entry points call this before anything
// else.
void check_id(int id) {
  if (id < first_digest_id || id > last_digest_id) throw InvalidDigestId(id);
}

const EVP_MD* algorithm(int id) {
  // A failed fetch leaves the entry null, so the next use tries again.
  if (fetched[id] == nullptr) fetched[id] = EVP_MD_fetch(nullptr, algorithm_name(id), nullptr);
  if (fetched[id] == nullptr) fail(algorithm_name(id));
  return fetched[id];
}

// The digest of the parts one after another, as if they were one range.
Ctx started_context(int id);
void feed(EVP_MD_CTX* ctx, Bytes part);
Digest finished(EVP_MD_CTX* ctx, int id);

Digest digest_of(std::initializer_list<Bytes> parts, int id) {
  Ctx ctx = started_context(id);
  for (Bytes part : parts) feed(ctx.get(), part);
  return finished(ctx.get(), id);
}

// The two key pads of HMAC (RFC 2104) for a digest id; the key material is wiped when they go.
class HmacPads {
 public:
  HmacPads(Bytes key, int id) : block_(id >= 5 ? 128 : 64) {
    Digest hashed_key;
    // A key longer than the block is replaced by its digest, while one of exactly the block's size
    // is used as it is. A shorter key is padded by the arrays' zeros: with a 20-byte key and id 4,
    // bytes 20 to 63 of the inner pad become 0x36.
    if (key.size() > block_) {
      hashed_key = digest_of({key}, id);
      key = hashed_key.view();
    }
    std::copy(key.begin(), key.end(), inner_.begin());
    std::copy(key.begin(), key.end(), outer_.begin());
    for (std::size_t i = 0; i < block_; ++i) {
      inner_[i] ^= 0x36;
      outer_[i] ^= 0x5C;
    }
    // This must follow the copies above, because for a long key `key` is a view of these bytes.
    OPENSSL_cleanse(hashed_key.bytes.data(), hashed_key.bytes.size());
  }
  HmacPads(const HmacPads&) = delete;
  HmacPads& operator=(const HmacPads&) = delete;
  ~HmacPads() {
    OPENSSL_cleanse(inner_.data(), inner_.size());
    OPENSSL_cleanse(outer_.data(), outer_.size());
  }
  // Both views point into this object and are good only while it lives.
  Bytes inner() const { return Bytes(inner_.data(), block_); }
  Bytes outer() const { return Bytes(outer_.data(), block_); }

 private:
  std::size_t block_;
  std::array<std::uint8_t, max_block_size> inner_{};
  std::array<std::uint8_t, max_block_size> outer_{};
};

Ctx started_context(int id) {
  const EVP_MD* md = algorithm(id);
  Ctx ctx(EVP_MD_CTX_new());
  if (!ctx) fail("context");
  if (EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) fail("init");
  return ctx;
}

void feed(EVP_MD_CTX* ctx, Bytes part) {
  if (EVP_DigestUpdate(ctx, part.data(), part.size()) != 1) fail("update");
}

Digest finished(EVP_MD_CTX* ctx, int id) {
  Digest digest;
  unsigned int written = 0;
  if (EVP_DigestFinal_ex(ctx, digest.bytes.data(), &written) != 1) fail("final");
  // Callers size results by digest_size, so a provider that writes another length is refused.
  if (static_cast<int>(written) != checksum::digest_size(id)) fail("digest size");
  digest.size = written;
  return digest;
}

}  // namespace

InvalidDigestId::InvalidDigestId(int given)
    : std::invalid_argument("invalid digest id " + std::to_string(given)), id(given) {}

void init() {
  for (int id = first_digest_id; id <= last_digest_id; ++id) {
    // The try is inside the loop so that one unavailable algorithm does not keep the later ones
    // from being fetched.
    try {
      algorithm(id);
    } catch (const ProviderFailure&) {
      // Reported by the first digest that needs it.
    }
  }
}

Digest hash(Bytes data, int id) {
  check_id(id);
  return digest_of({data}, id);
}

Digest hmac(Bytes data, Bytes key, int id) {
  check_id(id);
  HmacPads pads(key, id);
  // The inner digest covers the inner pad and the data; the outer one covers the outer pad and the
  // inner digest.
  const Digest inner = digest_of({pads.inner(), data}, id);
  return digest_of({pads.outer(), inner.view()}, id);
}

}  // namespace kiv::crypto

namespace kiv::checksum {

std::optional<crypto::Digest> hmac(Bytes data, Bytes key, Method method, std::ostream& out) {
  const int id = method_id(method);
  // A method without a digest is answered with a notice and no value, where Running's keyed
  // constructor throws instead.
  if (digest_size(id) == 0) {
    out << hmac_refused_notice << '\n';
    return std::nullopt;
  }
  return crypto::hmac(data, key, id);
}

std::int32_t hash_not_implemented(Bytes data, std::int32_t table_size, std::ostream& out) {
  out << hash_not_implemented_notice << '\n';
  return 0;
}

}  // namespace kiv::checksum

namespace kiv::detail {

// The digest context of a running digest or HMAC; for an HMAC the inner digest, with the pads kept
// for the outer one.
struct RunningDigest {
  int id;
  crypto::Ctx ctx;
  std::unique_ptr<crypto::HmacPads> pads;
};

}  // namespace kiv::detail

namespace kiv::checksum {

Running::Running(Method method) : method_(method) {
  // Adler-32 starts from 1, as in adler32, so that pieces and a single call give the same number.
  if (method == Method::adler32) state_ = 1;
  const int id = method_id(method);
  if (digest_size(id) > 0) digest_ = std::make_unique<detail::RunningDigest>(detail::RunningDigest{id, crypto::started_context(id), nullptr});
}

Running::Running(Method method, Bytes key) : method_(method) {
  const int id = method_id(method);
  if (digest_size(id) == 0) throw crypto::InvalidDigestId(id);
  auto pads = std::make_unique<crypto::HmacPads>(key, id);
  crypto::Ctx ctx = crypto::started_context(id);
  // The inner pad goes in before any data, so update treats an HMAC like a plain digest; the pads
  // are kept for the outer step in digest.
  crypto::feed(ctx.get(), pads->inner());
  digest_ = std::make_unique<detail::RunningDigest>(detail::RunningDigest{id, std::move(ctx), std::move(pads)});
}

// Defined here because destroying the owned RunningDigest needs its complete type.
Running::~Running() = default;

void Running::update(Bytes piece) {
  if (digest_) {
    crypto::feed(digest_->ctx.get(), piece);
    return;
  }
  switch (method_) {
    case Method::crc32: state_ = crc32_continue(state_, piece); break;
    case Method::adler32: state_ = adler32_continue(state_, piece); break;
    case Method::tcp: tcp_add(tcp_sum_, tcp_odd_, piece); break;
    default: break;
  }
}

// The state is not changed, so the number may be read between updates; the Internet sum is folded
// only here, on a copy.
std::uint32_t Running::number() const { return method_ == Method::tcp ? tcp_fold(tcp_sum_) : state_; }

crypto::Digest Running::digest() {
  // Needs a method with a digest, since digest_ is null otherwise. Finishing ends the OpenSSL
  // context, so this is called once, after the last update.
  const crypto::Digest digest = crypto::finished(digest_->ctx.get(), digest_->id);
  // Null pads mark a plain digest, which is complete here; an HMAC still needs the outer digest.
  if (!digest_->pads) return digest;
  return crypto::digest_of({digest_->pads->outer(), digest.view()}, digest_->id);
}

}  // namespace kiv::checksum
