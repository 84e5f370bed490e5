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
  int32_t consumed = 0;
  const int result = inflate::decompress_prefix(output, room, input + 2, input_length - 6, consumed);
  if (result != status::ok) return result;
  // Bytes between the stream and the check value are no part of the data: refused, never dropped.
  if (consumed != input_length - 6) return status::corrupt;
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

namespace {

// The header of the member at `at`; moves `at` past it. False when it is no gzip header.
bool skip_header(const uint8_t* input, int32_t input_length, int32_t& at) {
  if (input_length - at < header_size) return false;
  const uint8_t* h = input + at;
  if (h[0] != 0x1F || h[1] != 0x8B || h[2] != 0x08 || (h[3] & flags_reserved)) return false;
  const uint8_t flags = h[3];
  const int32_t start = at;
  at += header_size;
  if (flags & flag_extra) {
    if (input_length - at < 2) return false;
    const int32_t xlen = int32_t(input[at] | input[at + 1] << 8);
    if (xlen > input_length - at - 2) return false;
    at += 2 + xlen;
  }
  if ((flags & flag_name) && !skip_zero_terminated(input, input_length, at)) return false;
  if ((flags & flag_comment) && !skip_zero_terminated(input, input_length, at)) return false;
  if (flags & flag_header_crc) {
    if (input_length - at < 2) return false;
    const uint32_t check = uint32_t(input[at] | input[at + 1] << 8);
    if (check != (checksum::crc32(input + start, size_t(at - start)) & 0xFFFF)) return false;
    at += 2;
  }
  // The header may not reach into the trailer.
  return input_length - at >= trailer_size;
}

}  // namespace

// Every member is decoded and checked in turn, and their outputs follow each other (as the gzip tool
// does); bytes after the last member that do not make a member are refused, never dropped.
int decompress(uint8_t* output, int32_t& room, const uint8_t* input, int32_t input_length) {
  if (!valid_range(input, input_length) || input_length < 18) return status::corrupt;
  const int64_t given = output ? std::max(room, 0) : 0;
  int64_t total = 0;
  int32_t at = 0;
  while (at < input_length) {
    if (!skip_header(input, input_length, at)) return status::corrupt;
    int32_t member_room = int32_t(std::max<int64_t>(given - total, 0));
    uint8_t* member_output = member_room > 0 ? output + total : nullptr;
    int32_t consumed = 0;
    const int result = inflate::decompress_prefix(member_output, member_room, input + at, input_length - at, consumed);
    if (result != status::ok && result != status::too_small) return result;
    at += consumed;
    if (input_length - at < trailer_size) return status::corrupt;
    const uint32_t stored_crc = read_le32(input + at);
    const uint32_t stored_size = read_le32(input + at + 4);
    at += trailer_size;
    if (stored_size != uint32_t(member_room)) return status::corrupt;
    if (result == status::ok && checksum::crc32(nonnull(member_output), size_t(member_room)) != stored_crc)
      return status::corrupt;
    total += member_room;
    if (total > INT32_MAX) {
      room = INT32_MAX;
      return status::too_large;
    }
  }
  room = int32_t(total);
  return total <= given ? status::ok : status::too_small;
}

}  // namespace gzip

}  // namespace kiv
