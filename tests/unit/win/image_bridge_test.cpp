// image! values crossing to GDI and GDI+ bitmaps and back. The expectations come from the pixel words
// themselves (straight 0xAARRGGBB in, premultiplied B, G, R, A bytes on the GDI side), not from the bridge's
// own conversion helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "../support.h"
#include "core/collector.h"
#include "core/stack.h"
#include "datatypes/series/image.h"
#include "datatypes/series/image_bitmap.h"
#include "datatypes/series/image_gdi.h"
#include "platform/win/gdi.h"
#include "platform/win/gdiplus.h"
#include "platform/win/metrics.h"
#include "canvas.h"
#include "golden.h"

namespace kiv::win::test {
namespace {

class ImageBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    kiv::testing::init_runtime_once();
    stack::init();
    GdiplusStartupInput input;
    ASSERT_EQ(GdiplusStartup(&token, &input, nullptr), Ok);
  }
  void TearDown() override { GdiplusShutdown(token); }

  // An image! on the value stack with the given straight pixel words.
  static Cell* push_image(uint32_t w, uint32_t h, const std::vector<uint32_t>& pixels) {
    Cell* cell = stack::push(cell::none());
    image::make_at(cell, bitmap::make_filled(w, h, 0));
    for (uint32_t i = 0; i < pixels.size(); ++i) bitmap::set_pixel(image::record(*cell), i, pixels[i]);
    return cell;
  }
  static std::vector<uint32_t> pixels_of(const Cell& image) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < image::pixel_count(image); ++i) out.push_back(bitmap::get_pixel(image::record(image), i));
    return out;
  }
  // The bitmap's bytes, rows top-down.
  static std::vector<uint8_t> bytes_of(HBITMAP b, int w, int h) {
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    const HDC dc = CreateCompatibleDC(HDC());
    BITMAPINFO info;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biBitCount = 32;
    EXPECT_EQ(GetDIBits(dc, b, 0, static_cast<UINT>(h), out.data(), &info, DIB_RGB_COLORS), h);
    DeleteDC(dc);
    return out;
  }

  ULONG_PTR token = 0;
};

// Opaque, translucent and clear pixels in every channel; three columns make rows of an odd width.
const std::vector<uint32_t> mixed = {
    0xFFFF0000, 0xFF00FF00, 0xFF0000FF,  //
    0x80FF8040, 0x01FFFFFF, 0xC0102030,  //
    0x00000000, 0x00FF00FF, 0x7F7F7F7F,
};

TEST_F(ImageBridge, ToHbitmapHoldsPremultipliedPixelsRowsTopDown) {
  const Cell* image = push_image(3, 3, mixed);
  const HBITMAP b = bitmap::to_hbitmap(*image);
  ASSERT_TRUE(b);
  BITMAP info;
  ASSERT_EQ(GetObjectW(b, sizeof info, &info), static_cast<int>(sizeof info));
  EXPECT_EQ(info.bmWidth, 3);
  EXPECT_EQ(info.bmHeight, 3);
  const std::vector<uint8_t> bytes = bytes_of(b, 3, 3);
  for (size_t i = 0; i < mixed.size(); ++i) {
    const uint32_t a = mixed[i] >> 24;
    const uint32_t straight[3] = {mixed[i] & 0xFF, (mixed[i] >> 8) & 0xFF, (mixed[i] >> 16) & 0xFF};
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(bytes[i * 4 + c], std::lround(straight[c] * a / 255.0)) << "pixel " << i << ", byte " << c;
    EXPECT_EQ(bytes[i * 4 + 3], a) << "pixel " << i;
  }
  EXPECT_TRUE(DeleteObject(b)) << "the caller owns it";
  stack::pop(1);
}

TEST_F(ImageBridge, RoundTripIsExactWhenOpaqueAndWithinRoundingOtherwise) {
  std::vector<uint32_t> pixels;  // every alpha, with colours that stress the division
  for (uint32_t a = 0; a < 256; ++a) pixels.push_back(a << 24 | ((a * 7) & 0xFF) << 16 | (255 - a) << 8 | 0xFF);
  const Cell* image = push_image(16, 16, pixels);
  const HBITMAP b = bitmap::to_hbitmap(*image);
  ASSERT_TRUE(b);
  for (uint32_t option : {bitmap::use_alpha, bitmap::premultiplied_alpha}) {
    const Cell* back = bitmap::from_hbitmap(b, option);
    ASSERT_EQ(type_of(*back), TYPE_IMAGE);
    EXPECT_EQ(image::width(*back), 16u);
    EXPECT_EQ(image::height(*back), 16u);
    const std::vector<uint32_t> got = pixels_of(*back);
    for (size_t i = 0; i < pixels.size(); ++i) {
      const uint32_t a = pixels[i] >> 24;
      ASSERT_EQ(got[i] >> 24, a) << "alpha of pixel " << i;
      for (int shift : {0, 8, 16}) {
        const int want = static_cast<int>((pixels[i] >> shift) & 0xFF), have = static_cast<int>((got[i] >> shift) & 0xFF);
        if (a == 255)
          EXPECT_EQ(have, want) << "opaque pixel " << i;
        else if (a == 0)
          EXPECT_EQ(have, 0) << "a clear pixel keeps no colour";
        else  // one step of the premultiplied channel is 255 / a straight steps
          EXPECT_LE(std::abs(have - want), std::ceil(127.5 / a)) << "pixel " << i << ", shift " << shift;
      }
    }
    stack::pop(1);
  }
  DeleteObject(b);
  stack::pop(1);
}

TEST_F(ImageBridge, IgnoringAlphaGivesOpaquePixelsOfTheStoredColour) {
  const uint32_t stored[] = {0x80402010, 0x00000000, 0xFF0A0B0C, 0x40404040};  // premultiplied words
  const HBITMAP b = CreateBitmap(2, 2, 1, 32, stored);
  const Cell* image = bitmap::from_hbitmap(b, bitmap::ignore_alpha);
  ASSERT_EQ(type_of(*image), TYPE_IMAGE);
  EXPECT_EQ(pixels_of(*image), (std::vector<uint32_t>{0xFF402010, 0xFF000000, 0xFF0A0B0C, 0xFF404040}));
  DeleteObject(b);
  stack::pop(1);
}

TEST_F(ImageBridge, WhatCannotCrossGivesNoneOrNull) {
  const HBITMAP b = CreateBitmap(1, 1, 1, 32, nullptr);
  const HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  const HBITMAP stale = CreateBitmap(1, 1, 1, 32, nullptr);
  DeleteObject(stale);
  struct Case {
    const char* name;
    HBITMAP bitmap;
    uint32_t option;
  } cases[] = {
      {"a stale bitmap", stale, bitmap::use_alpha},
      {"a brush", object_as<HBITMAP>(HGDIOBJ(brush)), bitmap::use_alpha},
      {"null", HBITMAP(), bitmap::ignore_alpha},
      {"an unknown option", b, 3},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(type_of(*bitmap::from_hbitmap(k.bitmap, k.option)), TYPE_NONE) << k.name;
    stack::pop(1);
  }
  Cell* empty = stack::push(cell::none());
  image::make_empty_at(empty, 0, 5);
  EXPECT_FALSE(bitmap::to_hbitmap(*empty)) << "an image without pixels";
  bitmap::PixelLock lock;
  EXPECT_EQ(bitmap::to_gdiplus(*empty, &lock), nullptr);
  EXPECT_EQ(lock.id, 0);
  stack::pop(1);
  const Cell* wide = push_image(40000, 1, {});
  EXPECT_FALSE(bitmap::to_hbitmap(*wide)) << "wider than GDI's bitmaps";
  EXPECT_EQ(bitmap::to_gdiplus(*wide, &lock), nullptr);
  EXPECT_EQ(lock.id, 0) << "no lock kept on failure";
  stack::pop(1);
  DeleteObject(b);
  DeleteObject(brush);
}

TEST_F(ImageBridge, ToGdiplusReadsTheImagesStraightPixels) {
  const Cell* image = push_image(3, 3, mixed);
  bitmap::PixelLock lock;
  GpBitmap* g = bitmap::to_gdiplus(*image, &lock);
  ASSERT_NE(g, nullptr);
  EXPECT_NE(lock.id, 0);
  UINT w = 0, h = 0;
  EXPECT_EQ(GdipGetImageWidth(g, &w), Ok);
  EXPECT_EQ(GdipGetImageHeight(g, &h), Ok);
  EXPECT_EQ(w, 3u);
  EXPECT_EQ(h, 3u);
  for (int i = 0; i < 9; ++i) {
    ARGB c = 0;
    ASSERT_EQ(GdipBitmapGetPixel(g, i % 3, i / 3, &c), Ok);
    EXPECT_EQ(c, mixed[static_cast<size_t>(i)]) << "pixel " << i;
  }
  // Drawn at its size over white, a translucent pixel blends by its straight alpha.
  DibCanvas canvas(3, 3, true);
  GpGraphics* graphics = nullptr;
  ASSERT_EQ(GdipCreateFromHDC(canvas.dc, &graphics), Ok);
  EXPECT_EQ(GdipDrawImageRectI(graphics, g, 0, 0, 3, 3), Ok);
  GdipDeleteGraphics(graphics);
  const uint8_t* blended = canvas.pixel(0, 1);  // 0x80FF8040 over white
  EXPECT_NEAR(blended[2], 255, 1);
  EXPECT_NEAR(blended[1], 128 + 0x80 * 127 / 255, 1);
  EXPECT_NEAR(blended[0], 0x40 * 128 / 255 + 127, 1);
  bitmap::dispose_gdiplus(g, &lock);
  EXPECT_EQ(lock.id, 0);
  ARGB c = 0;
  EXPECT_EQ(GdipBitmapGetPixel(g, 0, 0, &c), InvalidParameter) << "disposed";
  stack::pop(1);
}

TEST_F(ImageBridge, AGdiplusLockKeepsItsImageAliveUntilDisposed) {
  collector::do_cycle();  // what earlier tests left behind
  const uint64_t before = bitmap::live_pixel_bytes();
  bitmap::PixelLock lock;
  GpBitmap* g;
  {
    const Cell* image = push_image(64, 64, {0xFF123456});
    g = bitmap::to_gdiplus(*image, &lock);
    ASSERT_NE(g, nullptr);
    stack::pop(1);  // no value refers to the image any more
  }
  EXPECT_EQ(bitmap::locked_image_count(), 1u);
  collector::do_cycle();
  collector::do_cycle();
  EXPECT_EQ(bitmap::live_pixel_bytes(), before + 64 * 64 * 4) << "the locked pixels stay";
  ARGB c = 0;
  ASSERT_EQ(GdipBitmapGetPixel(g, 0, 0, &c), Ok);
  EXPECT_EQ(c, 0xFF123456u);
  bitmap::dispose_gdiplus(g, &lock);
  EXPECT_EQ(bitmap::locked_image_count(), 0u);
  collector::do_cycle();
  EXPECT_EQ(bitmap::live_pixel_bytes(), before) << "released once unlocked";
  bitmap::dispose_gdiplus(nullptr, &lock);  // a released lock again: nothing happens
}

// One image three ways over a two-tone background: through an HBITMAP, through an HBITMAP and back to an
// image! and out again, and through GDI+. The three panels agree within the rounding of the round trip.
TEST_F(ImageBridge, RoundTripGolden) {
  std::vector<uint32_t> pixels;
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) pixels.push_back((x * 17) << 24 | (255 - y * 16) << 16 | (y * 16) << 8 | 0x80);
  const Cell* image = push_image(16, 16, pixels);
  Scene s(48, 16, RGB(255, 255, 255));
  const RECT lower{0, 8, 48, 16};
  FillRect(s.dc, &lower, object_as<HBRUSH>(GetStockObject(DKGRAY_BRUSH)));
  const BLENDFUNCTION per_pixel{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  auto blend = [&](HBITMAP b, int x) {
    const HDC src = CreateCompatibleDC(HDC());
    const HGDIOBJ old = SelectObject(src, b);
    EXPECT_TRUE(AlphaBlend(s.dc, x, 0, 16, 16, src, 0, 0, 16, 16, per_pixel));
    SelectObject(src, old);
    DeleteDC(src);
    DeleteObject(b);
  };
  const HBITMAP first = bitmap::to_hbitmap(*image);
  const Cell* back = bitmap::from_hbitmap(first, bitmap::use_alpha);
  blend(first, 0);
  blend(bitmap::to_hbitmap(*back), 16);
  bitmap::PixelLock lock;
  GpBitmap* g = bitmap::to_gdiplus(*image, &lock);
  GpGraphics* graphics = nullptr;
  ASSERT_EQ(GdipCreateFromHDC(s.dc, &graphics), Ok);
  EXPECT_EQ(GdipDrawImageRectI(graphics, g, 32, 0, 16, 16), Ok);
  GdipDeleteGraphics(graphics);
  bitmap::dispose_gdiplus(g, &lock);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(s.pixel(x + 16, y)[c], s.pixel(x, y)[c], 1) << "round trip at " << x << "," << y;
        EXPECT_NEAR(s.pixel(x + 32, y)[c], s.pixel(x, y)[c], 1) << "GDI+ at " << x << "," << y;
      }
  check_golden("image-bridges", s.write("image-bridges"));
  stack::pop(2);
}

}  // namespace
}  // namespace kiv::win::test
