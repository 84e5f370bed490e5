#pragma once
// Constants and small helpers shared by the KIVBIN encoder and decoder.

#include <cstdint>

namespace kiv::kivbin {

inline constexpr uint8_t magic[6] = {'K', 'I', 'V', 'B', 'I', 'N'};
inline constexpr uint8_t flag_compact = 1, flag_packed = 2, flag_symbols = 4;

// Bytes before a record's header byte.
inline constexpr uint8_t prefix_new_line = 0xC0, prefix_reference = 0xC1, prefix_assignment = 0xC4;
// Header bytes of their own.
inline constexpr uint8_t small_integer = 0x80, byte_true = 0xC2, byte_false = 0xC3, back_reference = 0xFF;

constexpr uint32_t zigzag_code(int32_t v) {
  return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31);
}
constexpr int32_t zigzag_value(uint32_t u) { return static_cast<int32_t>((u >> 1) ^ (0u - (u & 1))); }

}  // namespace kiv::kivbin
