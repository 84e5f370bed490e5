#include "io/compression.h"

#include <algorithm>
#include <climits>
#include <cstddef>

#include "io/checksum.h"
#include "io/deflate.h"
#include "io/inflate.h"


namespace kiv {

namespace {

namespace status = compression::status;

// A DEFLATE stream spends at least 2 bits (a length code and a distance code) on each match of at
// most 258 bytes, so n bytes of it never produce more than 1032 * n bytes.
constexpr int64_t max_inflate_ratio = 258 * 8 / 2;

uint32_t read_be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint32_t read_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void write_be32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}
void write_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A real address for a range that may be empty and null, for the checksums.
const uint8_t* nonnull(const uint8_t* bytes) {
  static const uint8_t nothing = 0;
  return bytes ? bytes : &nothing;
}

bool valid_range(const uint8_t* input, int32_t input_length) {
  return input_length >= 0 && (input != nullptr || input_length == 0);
}

// Runs the DEFLATE compressor between a container's header and trailer. The header is written only
// when the room holds it; what does not fit is counted, so a room of any size gets the exact size
// needed back.
int compress_inside(uint8_t* output, int32_t& room, const uint8_t* input, int32_t input_length, int32_t level,
                    int header_size, int trailer_size, int64_t& body_size) {
  const int32_t given = output ? std::max(room, 0) : 0;
  int32_t body_room = std::max(given - header_size, 0);
  const int result = deflate::compress(body_room > 0 ? output + header_size : nullptr, body_room, input,
                                       input_length, level);
  body_size = body_room;
  const int64_t total = int64_t(body_room) + header_size + trailer_size;
  if (result == status::too_large || total > INT32_MAX) {
    room = INT32_MAX;
    return status::too_large;
  }
  room = int32_t(total);
  if (result != status::ok && result != status::too_small) return result;
  return total <= given ? status::ok : status::too_small;
}

}  // namespace

namespace zlib {

int compress(uint8_t* output, int32_t& room, const uint8_t* input, int32_t input_length, int32_t level) {
  if (!valid_range(input, input_length)) return room = 0, status::corrupt;
  int64_t body = 0;
  const int result = compress_inside(output, room, input, input_length, level, 2, 4, body);
  if (result != status::ok) return result;
  output[0] = 0x78;
  output[1] = level <= 1 ? 0x01 : level <= 5 ? 0x5E : level == 6 ? 0x9C : 0xDA;
  write_be32(output + 2 + body, checksum::adler32(nonnull(input), size_t(input_length)));
  return status::ok;
}

int decompress(uint8_t* output, int32_t& room, const uint8_t* input, int32_t input_length) {
  if (!valid_range(input, input_length) || input_length < 6) return status::corrupt;
  const uint8_t cmf = input[0], flg = input[1];
  if ((cmf * 256 + flg) % 31 != 0 || (cmf & 0x0F) != 8 || (cmf & 0x80) || (flg & 0x20)) return status::corrupt;
  const uint32_t stored = read_be32(input + input_length - 4);
  const int result = inflate::decompress(output, room, input + 2, input_length - 6);
  if (result != status::ok) return result;
  return checksum::adler32(nonnull(output), size_t(room)) == stored ? status::ok : status::corrupt;
}

}  // namespace zlib

namespace gzip {

namespace {
constexpr uint8_t flag_header_crc = 0x02, flag_extra = 0x04, flag_name = 0x08, flag_comment = 0x10,
                  flags_reserved = 0xE0;
constexpr int header_size = 10, trailer_size = 8;

// Skips a zero-terminated field; false when the input ends first.
bool skip_zero_terminated(const uint8_t* input, int32_t input_length, int32_t& at) {
  while (at < input_length && input[at] != 0) ++at;
  if (at >= input_length) return false;
  ++at;
  return true;
}
}  // namespace

// Data that already looks like gzip is wrapped like any other, so that decompressing gives back
// exactly what was compressed.
int compress(uint8_t* output, int32_t& room, const uint8_t* input, int32_t input_length, int32_t level) {
  if (!valid_range(input, input_length)) return room = 0, status::corrupt;
  int64_t body = 0;
  const int result = compress_inside(output, room, input, input_length, level, header_size, trailer_size, body);
  if (result != status::ok) return result;
  const uint8_t header[header_size] = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0,
                                       uint8_t(level <= 1 ? 4 : level == 9 ? 2 : 0), 4};
  std::copy_n(header, header_size, output);
  write_le32(output + header_size + body, checksum::crc32(nonnull(input), size_t(input_length)));
  write_le32(output + header_size + body + 4, uint32_t(input_length));
  return status::ok;
}

int decompress(uint8_t* output, int32_t& room, const uint8_t* input, int32_t input_length) {
  if (!valid_range(input, input_length) || input_length < 18) return status::corrupt;
  if (input[0] != 0x1F || input[1] != 0x8B || input[2] != 0x08 || (input[3] & flags_reserved)) return status::corrupt;
  const uint8_t flags = input[3];
  int32_t at = header_size;
  if (flags & flag_extra) {
    const int32_t xlen = int32_t(input[at] | input[at + 1] << 8);
    if (xlen > input_length - 12) return status::corrupt;
    at += 2 + xlen;
  }
  if ((flags & flag_name) && !skip_zero_terminated(input, input_length, at)) return status::corrupt;
  if ((flags & flag_comment) && !skip_zero_terminated(input, input_length, at)) return status::corrupt;
  if (flags & flag_header_crc) {
    if (input_length - at < 3) return status::corrupt;
    const uint32_t check = uint32_t(input[at] | input[at + 1] << 8);
    if (check != (checksum::crc32(input, size_t(at)) & 0xFFFF)) return status::corrupt;
    at += 2;
  }
  // The header may not reach into the trailer.
  const int32_t body = input_length - trailer_size - at;
  if (body < 0) return status::corrupt;

  const int32_t size = int32_t(read_le32(input + input_length - 4));
  const uint32_t stored_crc = read_le32(input + input_length - 8);
  // The size comes from the trailer before anything is decoded, so it must be one the stream could
  // produce; otherwise a few bytes could make the caller allocate gigabytes.
  if (size < 0 || size > max_inflate_ratio * body) return status::corrupt;
  if ((output ? room : 0) < size) {
    room = size;
    return status::too_small;
  }
  const int result = inflate::decompress(output, room, input + at, body);
  if (result != status::ok) return result;
  // Anything but the stated size means a damaged trailer or more than one member: refuse rather
  // than return part of the data.
  if (room != size) return status::corrupt;
  return checksum::crc32(nonnull(output), size_t(size)) == stored_crc ? status::ok : status::corrupt;
}

}  // namespace gzip

}  // namespace kiv
