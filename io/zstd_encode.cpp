#include "io/zstd_encode.h"
namespace kiv::zstd {
int compress(uint8_t*, int32_t& room, const uint8_t*, int32_t, int) { room = 0; return 2; }
}
