// The GUI layer may not include the image codecs, so start-up hands it the PNG encoder for its snapshots. Kept
// out of image_codec.cpp so that the codecs alone (the image fuzz target) need none of the layer.
#include "io/image_codec.h"
#include "platform/win/presenter_snapshot.h"

namespace kiv::image_codec {

void install_snapshot_encoder() {
  win::set_png_encoder([](const uint8_t* pixels, uint32_t width, uint32_t height, std::vector<uint8_t>& out) {
    return encode_png(pixels, width, height, out) == ok;
  });
}

}  // namespace kiv::image_codec
