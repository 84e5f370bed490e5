#pragma once
// Snapshots: the composed pixels of a window (with or without its frame) or of the whole virtual screen, in
// image!'s straight-alpha layout (B, G, R, A bytes, rows width x 4 apart, top row first; channels divided back
// with image!'s rounding), and as PNG files through the program's own PNG encoder, which the codec layer above
// installs. A snapshot first paints what is pending, unless told not to.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace kiv::win {

struct Snapshot {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // straight B, G, R, A
};

// False for a bad window. Without `flush` the pixels are taken as they are, pending paints left alone.
bool snapshot_window(HWND hwnd, bool with_frame, Snapshot* out, bool flush = true);
void snapshot_screen(Snapshot* out);
// Encodes straight B, G, R, A pixels as PNG bytes; false on failure.
using PngEncoder = bool (*)(const uint8_t* pixels, uint32_t width, uint32_t height, std::vector<uint8_t>& out);
void set_png_encoder(PngEncoder encoder);
// False when the file cannot be written or no encoder is installed.
bool write_snapshot_png(const Snapshot& snapshot, const std::string& path);

}  // namespace kiv::win
