// The code of the image codecs' encode and decode, over the imaging layer. The KIVBIN codec's routines are
// routines_kivbin.cpp's.

#include "core/error.h"
#include "core/stack.h"
#include "datatypes/series/binary.h"
#include "datatypes/series/file.h"
#include "io/image_codec.h"
#include "library/routines.h"

namespace kiv::library {

namespace {

using routine::Value;

Value own_result(const Cell& v) {
  stack::set_last_result(v);
  return Value{};
}

// --- images ---------------------------------------------------------------------------------------------

// An image goes to a file (written, and the file answered) or, for any other destination, into a new binary!.
Value encode_image(const Value* p, int32_t format) {
  Cell* encoded = image::encode(*p[0].cell, nullptr, format);
  Cell* where = p[1].cell;
  if (type_of(*where) != TYPE_FILE) return own_result(*encoded);
  file::write(where, encoded, true, false, false, false, nullptr, nullptr, nullptr, nullptr);
  return own_result(*where);
}

Value encode_bmp(const Value* p, uint32_t) { return encode_image(p, image_codec::format_bmp); }
Value encode_png(const Value* p, uint32_t) { return encode_image(p, image_codec::format_png); }
Value encode_gif(const Value* p, uint32_t) { return encode_image(p, image_codec::format_gif); }
Value encode_jpeg(const Value* p, uint32_t) { return encode_image(p, image_codec::format_jpeg); }
Value encode_tiff(const Value* p, uint32_t) { return encode_image(p, image_codec::format_tiff); }

// Only a file is opened and only a binary decoded: a text naming some file must not make a decoder read it.
// The container comes from the data, so every image codec decodes every format.
Value decode_image(const Value* p, uint32_t) {
  Cell* data = p[0].cell;
  if (type_of(*data) == TYPE_BINARY) return own_result(*image::decode_binary(*data));
  if (type_of(*data) != TYPE_FILE) fire(err::script_invalid_data, {*data});
  Cell* result = stack::push(cell::none());
  return own_result(*image::decode_file(result, *data));
}

constexpr RoutineRow codec_routines[] = {
    {"png-encode", nullptr, encode_png, routine::return_code},
    {"jpeg-encode", nullptr, encode_jpeg, routine::return_code},
    {"bmp-encode", nullptr, encode_bmp, routine::return_code},
    {"gif-encode", nullptr, encode_gif, routine::return_code},
    {"tiff-encode", nullptr, encode_tiff, routine::return_code},
    {"image-decode", nullptr, decode_image, routine::return_code},
};

}  // namespace

void register_codec_routines() { register_routines(codec_routines); }

}  // namespace kiv::library
