// The decode and encode entries of image! values: Kiv cells on one side, the codecs on the other.
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/stack.h"
#include "datatypes/series/binary.h"
#include "datatypes/series/file.h"
#include "datatypes/series/image.h"
#include "datatypes/series/image_bitmap.h"
#include "io/image_codec.h"
#include "runtime/file_io.h"
#include "runtime/print.h"

namespace kiv::image {

namespace {

// A new image! on the value stack from decoded bytes, or false when they are no image.
bool push_decoded(const uint8_t* bytes, size_t size) {
  image_codec::Raster raster;
  image_codec::Status s = image_codec::decode(bytes, size, raster);
  if (s == image_codec::no_memory) fire(err::internal_no_memory);
  if (s != image_codec::ok) return false;
  Cell* result = stack::push(cell::none());
  make_at(result, bitmap::adopt_pixels(raster.width, raster.height, raster.pixels));
  return true;
}

}  // namespace

bool known_format_q(const Cell& binary) {
  return image_codec::known_format(binary::ks_head(binary), binary::length(binary)) >= 0;
}

Cell* decode_binary(const Cell& binary) {
  if (!known_format_q(binary)) return stack::push(cell::none());
  // A copy of the bytes: the pixels' allocation may collect, and the codecs must not see a moving buffer.
  std::vector<uint8_t> bytes(binary::ks_head(binary), binary::ks_head(binary) + binary::length(binary));
  if (!push_decoded(bytes.data(), bytes.size())) fire(err::access_bad_media);
  return stack::top - 1;
}

Cell* decode_file(Cell* result, const Cell& file) {
  std::string bytes, reason;
  if (!file_io::read_file(file::to_os_path(file), -1, -1, &bytes, &reason) ||
      image_codec::known_format(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) < 0 ||
      !push_decoded(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
    fire(err::access_cannot_open, {file});
  *result = stack::top[-1];
  stack::pop(1);
  return result;
}

Cell* decode(const Cell& data) {
  if (type_of(data) == TYPE_BINARY) return decode_binary(data);
  Cell* result = stack::push(data);
  return decode_file(result, *result);
}

Cell* encode(const Cell& image, Cell* destination, int32_t format) {
  if (format < image_codec::format_bmp || format > image_codec::format_tiff) {
    sys::print_line({"Cannot find image encoder"});
    return destination ? &(*destination = cell::none()) : stack::push(cell::none());
  }
  if (!destination) destination = stack::push(cell::none());
  if (record(image) == no_node || width(image) == 0 || height(image) == 0) fire(err::access_bad_media);
  std::vector<uint8_t> bytes;
  image_codec::Status s;
  try {
    s = image_codec::encode(format, bitmap::read_pixels(record(image)), width(image), height(image), bytes);
  } catch (const std::bad_alloc&) {
    s = image_codec::no_memory;
  }
  if (s != image_codec::ok) fire(err::access_bad_media);
  if (bytes.size() > memory::max_series_bytes) fire(err::internal_no_memory);
  *destination = binary::make_value(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return destination;
}

}  // namespace kiv::image
