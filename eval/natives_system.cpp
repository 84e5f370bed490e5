// System natives that front the codecs: checksum, compress, decompress.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/cell_access.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/unicode.h"
#include "core/word.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/series/binary.h"
#include "datatypes/series/string.h"
#include "eval/natives.h"
#include "io/checksum.h"
#include "io/compression.h"
#include "io/deflate.h"
#include "io/inflate.h"
#include "io/zstd_decode.h"
#include "io/zstd_encode.h"
#include "runtime/print.h"

namespace kiv::natives {

namespace {

Cell* arg(int32_t i) { return stack::arguments() + i; }

// The bytes of a binary! from its head, or the UTF-8 bytes of a string, copied out of the series (buffers
// move at the next allocation).
std::vector<uint8_t> bytes_of(Cell* value) {
  if (type_of(*value) == TYPE_BINARY) {
    const uint8_t* p = binary::ks_head(*value);
    return std::vector<uint8_t>(p, p + binary::length(*value));
  }
  int32_t length = -1;
  const uint8_t* p = unicode::to_utf8(value, length);
  return std::vector<uint8_t>(p, p + length);
}

// A regular file opened for checksum: folders, devices and pipes are refused (they have no end that a
// checksum could reach, or are not data), and the descriptor is closed on every exit.
class ChecksumFile {
 public:
  explicit ChecksumFile(Cell* file) {
    std::string path = string::to_utf8(*file);
    // Non-blocking so that opening a pipe cannot wait for a writer; it is refused just after.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      close();
      fire(err::access_cannot_open, {*file});
    }
  }
  ChecksumFile(const ChecksumFile&) = delete;
  ChecksumFile& operator=(const ChecksumFile&) = delete;
  ~ChecksumFile() { close(); }

  // Feeds the whole file in fixed-size pieces, so memory stays bounded whatever its size.
  void feed(checksum::Running& sum, Cell* file) {
    std::vector<uint8_t> piece(64 * 1024);
    for (;;) {
      ssize_t got = ::read(fd_, piece.data(), piece.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) fire(err::access_cannot_open, {*file});
      if (got == 0) return;
      sum.update(Bytes(piece.data(), static_cast<size_t>(got)));
    }
  }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

std::string spelling_of(const Cell& word) { return std::string(symbol::name(symbol::resolve(word::symbol(word)))); }

Cell with_word() { return *word::load("with"); }

void set_binary_result(const uint8_t* p, size_t n) {
  if (n > 0x7FFFFFF0u) fire(err::script_too_long);
  stack::set_last_result(binary::make_value(p, static_cast<uint32_t>(n)));
}

// The bytes to sum: a regular file read in pieces, or the bytes of a string or binary held at once.
struct ChecksumInput {
  Cell* value;
  std::optional<ChecksumFile> file;
  std::vector<uint8_t> bytes;

  explicit ChecksumInput(Cell* data) : value(data) {
    if (type_of(*data) == TYPE_FILE)
      file.emplace(data);
    else if (type_of(*data) == TYPE_BINARY || type_of(*data) == TYPE_STRING)
      bytes = bytes_of(data);
    else
      fire(err::script_invalid_arg, {*data});
  }

  void feed(checksum::Running& sum) {
    if (file)
      file->feed(sum, value);
    else
      sum.update(Bytes(bytes.data(), bytes.size()));
  }
};

// Runs a digest or HMAC to its binary! result; a provider failure becomes a language error.
template <class... KeyArgs>
void set_digest_result(ChecksumInput& input, checksum::Method method, KeyArgs... key) {
  try {
    checksum::Running sum(method, key...);
    input.feed(sum);
    crypto::Digest d = sum.digest();
    set_binary_result(d.bytes.data(), d.size);
  } catch (const crypto::ProviderFailure&) {
    fire(err::internal_not_done);
  }
}

void checksum_native(bool, const int32_t* r) {
  ChecksumInput input(arg(0));
  Cell method_word = *arg(1);
  auto method = checksum::method_named(spelling_of(method_word));
  if (!method) fire(err::script_invalid_arg, {method_word});
  Cell* with = r[0] >= 0 ? arg(r[0]) : nullptr;
  using checksum::Method;
  if (*method == Method::crc32 || *method == Method::tcp || *method == Method::adler32) {
    if (with) fire(err::script_invalid_refine_arg, {with_word(), method_word});
    checksum::Running sum(*method);
    input.feed(sum);
    stack::set_last_result(cell::integer(static_cast<int32_t>(sum.number())));
    return;
  }
  if (with && type_of(*with) == TYPE_INTEGER) {
    // The hash-table checksum has no algorithm yet and never looks at the bytes.
    std::ostringstream notice;
    int32_t v = checksum::hash_not_implemented(Bytes(), integer::value(*with), notice);
    std::string text = notice.str();
    if (!text.empty()) sys::print_text(text.c_str());
    stack::set_last_result(cell::integer(v));
    return;
  }
  if (with && (any_string_type(type_of(*with)) || type_of(*with) == TYPE_BINARY)) {
    if (*method == Method::hash) fire(err::script_invalid_refine_arg, {with_word(), *with});
    std::vector<uint8_t> key = bytes_of(with);
    set_digest_result(input, *method, Bytes(key.data(), key.size()));
    return;
  }
  if (with) fire(err::script_invalid_arg, {*with});
  if (*method == Method::hash) fire(err::script_invalid_refine_arg, {with_word(), method_word});
  set_digest_result(input, *method);
}

enum class Codec { zlib, deflate, gzip, zstd };
static_assert(static_cast<int>(Codec::zstd) == static_cast<int>(compression::Method::zstd));

Codec codec_of(const Cell& word) {
  std::string s = spelling_of(word);
  for (auto& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (s == "zlib") return Codec::zlib;
  if (s == "deflate") return Codec::deflate;
  if (s == "gzip") return Codec::gzip;
  if (s == "zstd") return Codec::zstd;
  fire(err::script_invalid_arg, {word});
}

int run_compress(Codec c, uint8_t* out, int32_t& room, const std::vector<uint8_t>& in, int32_t level) {
  auto n = static_cast<int32_t>(in.size());
  switch (c) {
    case Codec::zlib: return zlib::compress(out, room, in.data(), n, level);
    case Codec::deflate: return deflate::compress(out, room, in.data(), n, level);
    case Codec::gzip: return gzip::compress(out, room, in.data(), n, level);
    default: return zstd::compress(out, room, in.data(), n, level);
  }
}

int run_decompress(Codec c, uint8_t* out, int32_t& room, const std::vector<uint8_t>& in) {
  auto n = static_cast<int32_t>(in.size());
  switch (c) {
    case Codec::zlib: return zlib::decompress(out, room, in.data(), n);
    case Codec::deflate: return inflate::decompress(out, room, in.data(), n);
    case Codec::gzip: return gzip::decompress(out, room, in.data(), n);
    default: return zstd::decompress(out, room, in.data(), n);
  }
}

void compress_native(bool, const int32_t* r) {
  Codec codec = codec_of(*arg(1));
  int32_t level = -1;
  if (r[0] >= 0) {
    level = integer::value(*arg(r[0]));
    int32_t highest = codec == Codec::zstd ? 19 : 9;
    if (level < 1 || level > highest) fire(err::script_out_of_range, {*arg(r[0])});
  }
  std::vector<uint8_t> in = bytes_of(arg(0));
  if (in.size() > 0x7FFFFFF0u) fire(err::script_too_long);
  int64_t capacity = static_cast<int64_t>(in.size()) + static_cast<int64_t>(in.size() >> 11) + 32;
  if (capacity > 0x7FFFFFF0) fire(err::script_too_long);
  std::vector<uint8_t> out(static_cast<size_t>(capacity));
  auto room = static_cast<int32_t>(capacity);
  int status = run_compress(codec, out.data(), room, in, level);
  if (status == 1) {
    out.resize(static_cast<size_t>(room));
    status = run_compress(codec, out.data(), room, in, level);
  }
  if (status != 0) fire(err::script_invalid_data);
  set_binary_result(out.data(), static_cast<size_t>(room));
}

// The output is decoded straight into the binary's own buffer, so that a large result is held once.
// Its first room is what the codec measures, or the /size hint bounded by what the input can give; a
// room found too small is replaced once by the size the codec then reports.
void decompress_native(bool, const int32_t* r) {
  if (type_of(*arg(0)) != TYPE_BINARY) fire(err::script_invalid_arg, {*arg(0)});
  Codec codec = codec_of(*arg(1));
  std::vector<uint8_t> in = bytes_of(arg(0));
  int32_t hint = r[0] >= 0 ? integer::value(*arg(r[0])) : -1;
  int32_t room = 0;
  bool measure = codec == Codec::gzip || (codec == Codec::zstd ? hint <= 0 : hint <= static_cast<int32_t>(in.size()));
  if (measure) {
    int status = run_decompress(codec, nullptr, room, in);
    if (status != 0 && status != 1) fire(err::script_invalid_data);
  } else {
    auto method = static_cast<compression::Method>(codec);
    room = static_cast<int32_t>(std::min<int64_t>(hint, compression::most_output(method, static_cast<int64_t>(in.size()))));
  }
  for (int attempt = 0;; ++attempt) {
    if (room > 0x7FFFFFF0) fire(err::script_too_long);
    Cell* result = stack::push(series::make_value(TYPE_BINARY, memory::alloc_bytes(static_cast<uint32_t>(room > 0 ? room : 1))));
    memory::Buffer* b = series::buffer(*result);
    int32_t size = room;
    int status = run_decompress(codec, b->data(), size, in);
    if (status == 1 && attempt == 0) {
      stack::pop(1);
      room = size;
      continue;
    }
    if (status != 0) fire(err::script_invalid_data);
    b->tail = static_cast<uint32_t>(size);
    Cell made = *result;
    stack::pop(1);
    stack::set_last_result(made);
    return;
  }
}

}  // namespace

void init_system_natives() {
  set_entry(natives::checksum, checksum_native);
  set_entry(natives::compress, compress_native);
  set_entry(natives::decompress, decompress_native);
}

}  // namespace kiv::natives
