// GIF through giflib: the first frame, placed in its own rectangle of the logical screen (the rest
// transparent), with its transparent colour and interlacing; nothing after it is read. Written as GIF89a.
#include <gif_lib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "datatypes/series/image_bitmap.h"
#include "io/image_codec.h"

namespace kiv::image_codec {

namespace {

// A read cursor over the caller's bytes, which it does not own; `at` never passes `size`, so the
// subtraction in gif_read cannot wrap.
struct Source {
  const uint8_t* data;
  size_t size;
  size_t at;
};

extern "C" int gif_read(GifFileType* gif, GifByteType* out, int n) {
  auto* s = static_cast<Source*>(gif->UserData);
  // Near the end of the data fewer bytes than asked are handed over, and giflib takes the short
  // count as a read error.
  size_t take = std::min(static_cast<size_t>(std::max(n, 0)), s->size - s->at);
  std::memcpy(out, s->data + s->at, take);
  s->at += take;
  return static_cast<int>(take);
}

extern "C" int gif_write(GifFileType* gif, const GifByteType* in, int n) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  // An exception must not unwind through giflib's C frames, so running out of memory is reported
  // as 0 bytes written, which giflib treats as a failed write.
  try {
    out->insert(out->end(), in, in + n);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return n;
}

// Closes the giflib handle on every return path, with the call that fits its direction. A null
// handle is skipped, which lets encode_gif take the handle back and close it itself.
struct GifCloser {
  GifFileType* gif;
  bool reading;
  ~GifCloser() {
    int error = 0;
    if (gif) reading ? DGifCloseFile(gif, &error) : EGifCloseFile(gif, &error);
  }
};

// The rows of a frame in the order an interlaced frame stores them.
std::vector<uint32_t> row_order(uint32_t height, bool interlaced) {
  std::vector<uint32_t> order;
  order.reserve(height);
  if (!interlaced) {
    for (uint32_t y = 0; y < height; ++y) order.push_back(y);
    return order;
  }
  // The four interlace passes: a height of 10 gives rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7,
  // 9.
  const uint32_t start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (uint32_t y = start[pass]; y < height; y += step[pass]) order.push_back(y);
  return order;
}

// Draws the frame onto `out`, whose sides must be set and whose pixels must be zeroed beforehand.
// On failure the buffer stays in `out` for `decode` to free.
Status decode_frame(GifFileType* gif, int transparent, Raster& out) {
  if (DGifGetImageDesc(gif) == GIF_ERROR) return bad_media;
  const GifImageDesc& d = gif->Image;
  // The frame's own colour table takes precedence over the one for the whole screen.
  const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
  if (!map || d.Width <= 0 || d.Height <= 0 || d.Left < 0 || d.Top < 0) return bad_media;
  uint32_t fw = static_cast<uint32_t>(d.Width), fh = static_cast<uint32_t>(d.Height);
  std::vector<GifPixelType> line(fw);
  for (uint32_t y : row_order(fh, d.Interlace)) {
    if (DGifGetLine(gif, line.data(), static_cast<int>(fw)) == GIF_ERROR) return bad_media;
    int64_t target_y = static_cast<int64_t>(d.Top) + y;
    // Tested only after the line has been read: rows outside the screen must still be taken from
    // the stream, and in an interlaced frame later rows may lie inside again.
    if (target_y >= out.height) continue;
    for (uint32_t x = 0; x < fw; ++x) {
      int64_t target_x = static_cast<int64_t>(d.Left) + x;
      if (target_x >= out.width) break;
      uint8_t* p = out.pixels + (static_cast<size_t>(target_y) * out.width + static_cast<size_t>(target_x)) * 4;
      int index = line[x];
      // An index past the colour table becomes black instead of reading beyond it.
      GifColorType c = index < map->ColorCount ? map->Colors[index] : GifColorType{0, 0, 0};
      p[bitmap::red_byte] = c.Red;
      p[bitmap::green_byte] = c.Green;
      p[bitmap::blue_byte] = c.Blue;
      p[bitmap::alpha_byte] = index == transparent ? 0 : 255;  // the transparent entry keeps its colour
    }
  }
  return ok;
}

}  // namespace

// Walks the records until the first image, remembering the transparent index on the way, since the
// control extension stands ahead of the frame it applies to. Later frames are never reached.
Status decode_gif(const uint8_t* data, size_t size, Raster& out) {
  Source source{data, size, 0};
  int error = 0;
  // Declared after `source`, so it is destroyed first and the handle never outlives the data it
  // reads from.
  GifCloser file{DGifOpen(&source, gif_read, &error), true};
  GifFileType* gif = file.gif;
  if (!gif) return bad_media;
  if (gif->SWidth <= 0 || gif->SHeight <= 0 ||
      !bitmap::size_fits(static_cast<uint64_t>(gif->SWidth), static_cast<uint64_t>(gif->SHeight)))
    return bad_media;
  // -1 equals no pixel index, so without a control extension the whole frame is opaque.
  int transparent = -1;
  try {
    for (;;) {
      GifRecordType record;
      if (DGifGetRecordType(gif, &record) == GIF_ERROR) return bad_media;
      if (record == TERMINATE_RECORD_TYPE) return bad_media;  // no frame at all
      if (record == EXTENSION_RECORD_TYPE) {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return bad_media;
        // giflib gives null after the last sub-block. block[0] is the length and the data starts
        // at block + 1; the control fields need 4 bytes. The loop runs to the end even for
        // extensions of no interest, which moves the stream on to the next record.
        while (block) {
          if (code == GRAPHICS_EXT_FUNC_CODE && block[0] >= 4) {
            GraphicsControlBlock gcb;
            DGifExtensionToGCB(block[0], block + 1, &gcb);
            transparent = gcb.TransparentColor;
          }
          code = 0;  // only the first sub-block holds the control fields
          if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return bad_media;
        }
        continue;
      }
      if (record != IMAGE_DESC_RECORD_TYPE) return bad_media;
      out.width = static_cast<uint32_t>(gif->SWidth);
      out.height = static_cast<uint32_t>(gif->SHeight);
      // Zeroed by the allocator: a frame smaller than the screen leaves the rest transparent, and pages
      // that no frame row reaches are never touched.
      out.pixels = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(out.width) * out.height, 4));
      if (!out.pixels) return no_memory;
      return decode_frame(gif, transparent, out);
    }
  } catch (const std::bad_alloc&) {
    return no_memory;
  }
}

namespace {

// The palette of an image and each pixel's index in it. Alpha below 128 is the transparent entry.
struct Indexed {
  // Where the transparent entry sits depends on the builder: index 0 in an exact palette, the last
  // index in the cube.
  std::vector<GifColorType> colours;
  std::vector<GifPixelType> indexes;
  int transparent = -1;
};

uint32_t rgb_of(const uint8_t* p) {
  return static_cast<uint32_t>(p[bitmap::red_byte]) << 16 | static_cast<uint32_t>(p[bitmap::green_byte]) << 8 |
         p[bitmap::blue_byte];
}

bool transparent_pixel(const uint8_t* p) { return p[bitmap::alpha_byte] < 128; }

// An exact palette when the opaque colours (and the transparent entry) fit in 256.
bool exact_palette(const uint8_t* pixels, size_t n, Indexed& out) {
  std::unordered_map<uint32_t, uint8_t> seen;
  bool any_transparent = false;
  // A separate first pass, because the transparent entry must take index 0 and its place in the
  // table before any colour is numbered.
  for (size_t i = 0; i < n; ++i) any_transparent = any_transparent || transparent_pixel(pixels + i * 4);
  size_t room = any_transparent ? 255 : 256;
  if (any_transparent) {
    out.transparent = 0;
    out.colours.push_back(GifColorType{0, 0, 0});
  }
  out.indexes.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = pixels + i * 4;
    if (transparent_pixel(p)) {
      out.indexes[i] = 0;
      continue;
    }
    uint32_t rgb = rgb_of(p);
    auto found = seen.find(rgb);
    if (found == seen.end()) {
      // Gives up at the first colour beyond the room, the 257th, or the 256th beside a transparent
      // entry. This keeps each index within a byte. `out` is then half filled, and cube_palette
      // starts by resetting it.
      if (seen.size() == room) return false;
      uint8_t index = static_cast<uint8_t>(out.colours.size());
      found = seen.emplace(rgb, index).first;
      out.colours.push_back(GifColorType{uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)});
    }
    out.indexes[i] = found->second;
  }
  return true;
}

// A fixed 6x7x6 colour cube, each channel rounded to its nearest level: deterministic and without dithering.
void cube_palette(const uint8_t* pixels, size_t n, Indexed& out) {
  constexpr uint32_t levels[3] = {6, 7, 6};
  out = Indexed{};
  // Blue varies fastest, then green, then red, and the index formula at the end depends on this
  // order. The cube has 6 * 7 * 6 = 252 colours, so the transparent entry gets index 252.
  for (uint32_t r = 0; r < levels[0]; ++r)
    for (uint32_t g = 0; g < levels[1]; ++g)
      for (uint32_t b = 0; b < levels[2]; ++b)
        out.colours.push_back(GifColorType{uint8_t((r * 255 + 2) / 5), uint8_t((g * 255 + 3) / 6), uint8_t((b * 255 + 2) / 5)});
  out.transparent = static_cast<int>(out.colours.size());
  out.colours.push_back(GifColorType{0, 0, 0});
  out.indexes.resize(n);
  // Adding 127 rounds to the nearest level: 100 of 6 levels gives (500 + 127) / 255 = 2, which the
  // palette holds as 102.
  auto level = [](uint32_t v, uint32_t count) { return (v * (count - 1) + 127) / 255; };
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = pixels + i * 4;
    if (transparent_pixel(p)) {
      out.indexes[i] = static_cast<GifPixelType>(out.transparent);
      continue;
    }
    uint32_t r = level(p[bitmap::red_byte], 6), g = level(p[bitmap::green_byte], 7), b = level(p[bitmap::blue_byte], 6);
    // A grey of 100 has level 2 in each channel, hence index (2 * 7 + 2) * 6 + 2 = 98, the colour
    // 102, 85, 102.
    out.indexes[i] = static_cast<GifPixelType>((r * 7 + g) * 6 + b);
  }
}

}  // namespace

Status encode_gif(const uint8_t* pixels, uint32_t width, uint32_t height, std::vector<uint8_t>& out) {
  // GIF stores its sides in 16 bits.
  if (width > 0xFFFF || height > 0xFFFF) return bad_media;
  try {
    size_t n = static_cast<size_t>(width) * height;
    Indexed image;
    if (!exact_palette(pixels, n, image)) cube_palette(pixels, n, image);
    // Colour tables have a power-of-two size, at least 2: three colours need 2 bits, and the
    // resize below pads the table to 4 entries with black. GifMakeMapObject then reads exactly 1
    // << bits entries.
    int bits = 1;
    while ((1u << bits) < image.colours.size()) ++bits;
    image.colours.resize(static_cast<size_t>(1) << bits, GifColorType{0, 0, 0});
    int error = 0;
    GifCloser file{EGifOpen(&out, gif_write, &error), false};
    if (!file.gif) return no_memory;
    EGifSetGifVersion(file.gif, true);
    ColorMapObject* map = GifMakeMapObject(1 << bits, image.colours.data());
    if (!map) return no_memory;
    int status = EGifPutScreenDesc(file.gif, static_cast<int>(width), static_cast<int>(height), bits, 0, map);
    // giflib keeps its own copy of the map, so ours is freed at once, before the status can cause
    // a return.
    GifFreeMapObject(map);
    if (status == GIF_ERROR) return bad_media;
    // Written ahead of the image descriptor, because a control extension applies to the image that
    // follows it. With the cube palette it is written even when no pixel is transparent.
    if (image.transparent >= 0) {
      GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, image.transparent};
      GifByteType extension[4];
      size_t length = EGifGCBToExtension(&gcb, extension);
      if (EGifPutExtension(file.gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) == GIF_ERROR)
        return bad_media;
    }
    if (EGifPutImageDesc(file.gif, 0, 0, static_cast<int>(width), static_cast<int>(height), false, nullptr) == GIF_ERROR)
      return bad_media;
    for (uint32_t y = 0; y < height; ++y)
      if (EGifPutLine(file.gif, image.indexes.data() + static_cast<size_t>(y) * width, static_cast<int>(width)) == GIF_ERROR)
        return bad_media;
    int close_error = 0;
    GifFileType* gif = file.gif;
    // The handle is taken from the closer before closing, so it is not closed twice. Closing
    // explicitly matters because it still writes the end of the file, and a failure there must
    // reach the caller.
    file.gif = nullptr;
    if (EGifCloseFile(gif, &close_error) == GIF_ERROR) return bad_media;
    return ok;
  } catch (const std::bad_alloc&) {
    return no_memory;
  }
}

}  // namespace kiv::image_codec
