// Temporary CRC-32 and Adler-32 for the compression containers until io/checksum.cpp lands; delete
// this file then (the containers declare and call kiv::checksum::crc32 and kiv::checksum::adler32).
#include <array>
#include <cstddef>
#include <cstdint>

namespace kiv::checksum {

uint32_t crc32(const uint8_t* bytes, size_t length) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) c = table[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

uint32_t adler32(const uint8_t* bytes, size_t length) {
  uint32_t a = 1, b = 0;
  while (length > 0) {
    const size_t run = length < 3854 ? length : 3854;
    for (size_t i = 0; i < run; ++i) {
      a += bytes[i];
      b += a;
    }
    a %= 65521;
    b %= 65521;
    bytes += run;
    length -= run;
  }
  return b << 16 | a;
}

}  // namespace kiv::checksum
