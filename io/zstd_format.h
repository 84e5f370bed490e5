#pragma once
// Constants of the Zstandard format shared by the decoder and the encoder: code tables for
// literal lengths, match lengths and offsets, the predefined FSE distributions, and the symbol
// spreading rule that both sides must apply identically.
#include <cstdint>

namespace kiv::zstd {

constexpr uint32_t frame_magic = 0xFD2FB528u;
constexpr uint32_t skippable_magic_first = 0x184D2A50u;  // the low 4 bits are free
constexpr int max_block_size = 131072;

constexpr int ll_max_symbol = 35;
constexpr int ml_max_symbol = 52;
constexpr int of_max_symbol = 31;
constexpr int ll_max_log = 9;
constexpr int ml_max_log = 9;
constexpr int of_max_log = 8;
constexpr int ll_default_log = 6;
constexpr int ml_default_log = 6;
constexpr int of_default_log = 5;

constexpr uint32_t ll_base[36] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,   10,  11,  12,  13,   14,   15,   16,   18,
    20, 22, 24, 28, 32, 40, 48, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
constexpr uint8_t ll_bits[36] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  1,  1,
                                 1, 1, 2, 2, 3, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

constexpr uint32_t ml_base[53] = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  12,  13,  14,  15,   16,   17,   18,   19,    20,
    21, 22, 23, 24, 25, 26, 27, 28, 29,  30,  31,  32,  33,   34,   35,   37,   39,    41,
    43, 47, 51, 59, 67, 83, 99, 131, 259, 515, 1027, 2051, 4099, 8195, 16387, 32771, 65539};
constexpr uint8_t ml_bits[53] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  1,  1,  1,  1,
                                 2, 2, 3, 3, 4, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

constexpr int16_t ll_default_norm[36] = {4, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 2,  2,
                                         2, 2, 2, 2, 2, 2, 2, 3, 2, 1, 1, 1, 1, 1, -1, -1, -1, -1};
constexpr int16_t ml_default_norm[53] = {1, 4, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                         1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                         1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1};
constexpr int16_t of_default_norm[29] = {1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1,
                                         1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1};

inline int highbit32(uint32_t v) { return 31 - __builtin_clz(v); }  // v must be nonzero

// Places the symbols of a normalized distribution (counts summing to 2^log, -1 meaning "less
// than one") into the 2^log table cells. Returns false when the counts do not fill the table
// exactly, so a hostile description cannot leave cells unset.
inline bool spread_fse_symbols(const int16_t* norm, int symbols, int log, uint8_t* cell_symbol) {
  const int size = 1 << log;
  const int mask = size - 1;
  int high = size - 1;
  for (int s = 0; s < symbols; s++)
    if (norm[s] == -1) {
      if (high < 0) return false;
      cell_symbol[high--] = static_cast<uint8_t>(s);
    }
  const int step = (size >> 1) + (size >> 3) + 3;
  int position = 0;
  for (int s = 0; s < symbols; s++) {
    for (int i = 0; i < norm[s]; i++) {
      if (position > high) return false;
      cell_symbol[position] = static_cast<uint8_t>(s);
      do position = (position + step) & mask;
      while (position > high);
    }
  }
  return position == 0;
}

}  // namespace kiv::zstd
