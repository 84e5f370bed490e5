/*
 * Checks encoding and decoding at the level of image! cells: each known format there and back, the
 * errors raised for bad images, data and files, and the cases that answer none instead of raising.
 * Images come from push_image, which leaves them in a stack slot. Failing calls go through
 * error_of, which resets the stacks first and returns the error's name.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/stack.h"
#include "core_support.h"
#include "datatypes/series/binary.h"
#include "datatypes/series/image.h"
#include "datatypes/series/image_bitmap.h"
#include "datatypes/series/string.h"
#include "io/image_codec.h"

namespace kiv {
namespace {

class ImageValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::init_runtime_once();
    testing::reset_stacks_with_try();
  }
  void TearDown() override { stack::init(); }

  static Cell* push_image(uint32_t w, uint32_t h, uint32_t pixel) {
    // The slot is pushed before the bitmap is made, and make_at then turns that same slot into the
    // image.
    Cell* c = stack::push(cell::none());
    return image::make_at(c, bitmap::make_filled(w, h, pixel));
  }
  template <typename Fn>
  static std::string error_of(Fn&& body) {
    testing::reset_stacks_with_try();
    // An empty string means that nothing was raised, so a call that wrongly succeeds fails the
    // comparison with the expected name.
    return testing::thrown_by(body) ? testing::raised_error() : "";
  }
};

TEST_F(ImageValuesTest, EveryFormatRoundTripsThroughDecode) {
  const uint32_t pixel = 0xFF336699;
  for (int32_t format = 0; format <= 4; ++format) {
    Cell* img = push_image(3, 2, pixel);
    Cell* encoded = image::encode(*img, nullptr, format);
    ASSERT_EQ(type_of(*encoded), TYPE_BINARY) << format;
    EXPECT_TRUE(image::known_format_q(*encoded)) << format;
    Cell* decoded = image::decode(*encoded);
    ASSERT_EQ(type_of(*decoded), TYPE_IMAGE) << format;
    EXPECT_EQ(image::width(*decoded), 3u);
    EXPECT_EQ(image::height(*decoded), 2u);
    // Index 4 is the middle pixel of the second row in a 3 x 2 image.
    uint32_t got = bitmap::get_pixel(image::record(*decoded), 4);
    if (format == image_codec::format_jpeg) {
      // JPEG is lossy, so each of the four 8-bit channels may be off by 3; the other formats must
      // return the exact word.
      for (int shift = 0; shift < 32; shift += 8)
        EXPECT_NEAR(int(got >> shift & 0xFF), int(pixel >> shift & 0xFF), 3) << "JPEG channel " << shift;
    } else {
      EXPECT_EQ(got, pixel) << format;
    }
  }
}

TEST_F(ImageValuesTest, BmpOfOnePixelStartsWithItsSignature) {
  Cell* encoded = image::encode(*push_image(1, 1, 0xFF000000), nullptr, image_codec::format_bmp);
  EXPECT_EQ(binary::get_byte(*encoded, 0), 'B');
  EXPECT_EQ(binary::get_byte(*encoded, 1), 'M');
}

TEST_F(ImageValuesTest, FailuresRaiseTheirErrors) {
  EXPECT_EQ(error_of([] {
              Cell* empty = stack::push(cell::none());
              image::make_empty_at(empty, 0, 3);
              image::encode(*empty, nullptr, image_codec::format_png);
            }),
            "access/bad-media");
  // These are the first six of the eight PNG signature bytes. Data that starts like a known format
  // but is incomplete raises an error, unlike the unknown byte in the last test, which gives none.
  EXPECT_EQ(error_of([] { image::decode(*binary::load(reinterpret_cast<const uint8_t*>("\x89PNG\r\n"), 6)); }),
            "access/bad-media");
  EXPECT_EQ(error_of([] {
              Cell* name = stack::push(string::make_from_utf8("/nonexistent/none.png", TYPE_FILE));
              image::decode(*name);
            }),
            "access/cannot-open");
  // The file exists and opens, but holds no image; decoding by name reports that with the same
  // error as a missing file.
  std::string path = ::testing::TempDir() + "not-an-image.png";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fputs("plain text", f);
  std::fclose(f);
  EXPECT_EQ(error_of([&] { image::decode(*stack::push(string::make_from_utf8(path, TYPE_FILE))); }),
            "access/cannot-open");
  std::remove(path.c_str());
}

TEST_F(ImageValuesTest, UnknownDataAndFormatsGiveNone) {
  // The length is passed explicitly because the data is a single zero byte, which would end a C
  // string at once.
  EXPECT_EQ(type_of(*image::decode(*binary::load(reinterpret_cast<const uint8_t*>("\0"), 1))), TYPE_NONE);
  ::testing::internal::CaptureStdout();
  // Format 5 is one past the last known number, 4. The message goes to standard output, hence the
  // capture around the call.
  Cell* result = image::encode(*push_image(1, 1, 0), nullptr, 5);
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(type_of(*result), TYPE_NONE);
  EXPECT_EQ(printed, "Cannot find image encoder\n");
}

}  // namespace
}  // namespace kiv
