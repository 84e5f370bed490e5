/*
 * Checks the pixel store behind image! values: byte layout, alpha arithmetic, size limits, copies
 * and resizes, the premultiplied copy used for drawing, and how the collector frees pixels and
 * draw objects. Tests build an image with image_of, read it back with pixels_of, and hold its node
 * in a collector::Rooted for as long as they need it. Draw objects are faked: the hooks set by the
 * fixture only move counts in references, indexed by object id. A test that uses draw objects must
 * size references first, because SetUp leaves it empty and the hooks index it with at().
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/collector.h"
#include "core/stack.h"
#include "core_support.h"
#include "datatypes/series/image.h"
#include "datatypes/series/image_bitmap.h"

namespace kiv {
namespace {

class ImageBitmapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::init_runtime_once();
    stack::init();
    bitmap::hooks() = bitmap::Hooks{retain, release};
    references.clear();
  }
  // The hooks are shared state that outlasts one test, so they go back to their defaults here; a
  // later collection would otherwise still call this fixture's retain and release.
  void TearDown() override { bitmap::hooks() = bitmap::Hooks{}; }

  // A fake draw object: a reference count per object id.
  static inline std::vector<int> references;
  static void retain(uintptr_t object) { ++references.at(object); }
  static void release(uintptr_t object) { --references.at(object); }

  // An image! of the given pixel words, kept alive by the collector.
  static Node image_of(uint32_t w, uint32_t h, const std::vector<uint32_t>& pixels, collector::Rooted& root) {
    // Only the listed pixels are written, row by row, and the rest stay 0, so an empty list gives
    // a blank image. The list must not hold more than w * h words.
    Node n = bitmap::make_filled(w, h, 0);
    image::make_at(root.get(), n);
    for (uint32_t i = 0; i < pixels.size(); ++i) bitmap::set_pixel(n, i, pixels[i]);
    return n;
  }
  static std::vector<uint32_t> pixels_of(Node n) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < bitmap::width(n) * bitmap::height(n); ++i) out.push_back(bitmap::get_pixel(n, i));
    return out;
  }
};

TEST_F(ImageBitmapTest, LayoutIsBgraBytesOfAStraightArgbWord) {
  uint8_t p[4];
  // The word reads as alpha 80, red FF, green 20, blue 10, so blue is its lowest byte.
  bitmap::store_pixel(p, 0x80FF2010);
  EXPECT_EQ(p[bitmap::blue_byte], 0x10);
  EXPECT_EQ(p[bitmap::green_byte], 0x20);
  EXPECT_EQ(p[bitmap::red_byte], 0xFF);
  EXPECT_EQ(p[bitmap::alpha_byte], 0x80);
  EXPECT_EQ(bitmap::load_pixel(p), 0x80FF2010u);
}

TEST_F(ImageBitmapTest, PremultiplyRoundsBothWaysByTheFixedRule) {
  // Colour, alpha, expected premultiplied value, and the colour that comes back. For {100, 128}:
  // (12800 + 127) / 255 = 50, then (12750 + 64) / 128 = 100. For {77, 3}: 358 / 255 = 1, then 256
  // / 3 = 85, so a low alpha loses detail.
  struct Case {
    uint8_t c, a, p, back;
  } cases[] = {
      {255, 255, 255, 255}, {0, 255, 0, 0}, {200, 0, 0, 0}, {255, 128, 128, 255},
      {100, 128, 50, 100},  {1, 1, 0, 0},   {255, 1, 1, 255}, {77, 3, 1, 85},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bitmap::premultiply(c.c, c.a), c.p) << int(c.c) << "/" << int(c.a);
    EXPECT_EQ(bitmap::unpremultiply(c.p, c.a), c.back) << int(c.c) << "/" << int(c.a);
  }
  // Against the formulas over every pair: a round trip never moves an opaque colour.
  for (uint32_t a = 0; a < 256; ++a)
    for (uint32_t c = 0; c < 256; ++c) {
      uint32_t p = (c * a + 127) / 255;
      ASSERT_EQ(bitmap::premultiply(uint8_t(c), uint8_t(a)), p);
      // Alpha 0 keeps no colour, so 0 is expected and the division is skipped. Since p is at most
      // a here, the quotient stays within 255.
      uint32_t back = a == 0 ? 0 : std::min(255u, (p * 255 + a / 2) / a);
      ASSERT_EQ(bitmap::unpremultiply(uint8_t(p), uint8_t(a)), back);
      if (a == 255) {
        ASSERT_EQ(back, c);
      }
    }
}

TEST_F(ImageBitmapTest, SizeLimitsAreCheckedInSixtyFourBits) {
  // Besides the limit of 65535 on each side, the cases bracket 2^31 bytes at four bytes a pixel:
  // 23170 squared needs 2147395600 bytes and fits, 23171 squared needs 2147580964 and does not.
  // 60000 x 60000 needs 14400000000 bytes, which cut to 32 bits would be 1515098112 and look small
  // enough.
  struct Case {
    uint64_t w, h;
    bool fits;
  } cases[] = {{65535, 1, true}, {65536, 1, false}, {1, 65536, false}, {23170, 23170, true},
               {23171, 23171, false}, {60000, 60000, false}, {65535, 8192, true}, {65535, 8193, false}};
  for (const Case& c : cases) EXPECT_EQ(bitmap::size_fits(c.w, c.h), c.fits) << c.w << "x" << c.h;
}

TEST_F(ImageBitmapTest, CopiesViewsAndMemoryImagesHoldTheRightPixels) {
  collector::Rooted a, b;
  Node n = image_of(3, 2, {1, 2, 3, 4, 5, 6}, a);
  struct Case {
    const char* what;
    Node made;
    uint32_t w, h;
    std::vector<uint32_t> pixels;
  };
  // Two rows of two pixels with one filler word after each. A stride of 12 bytes must skip the
  // fillers; a stride of 0 means packed rows, so 0xDEAD is then read as a pixel.
  const uint32_t strided[] = {7, 8, 0xDEAD, 9, 10, 0xBEEF};
  std::vector<Case> cases;
  auto add = [&](const char* what, Node made, uint32_t w, uint32_t h, std::vector<uint32_t> px) {
    image::make_at(b.get(), made);  // each result only needs to live until it is checked
    cases.push_back({what, made, w, h, px});
    EXPECT_EQ(pixels_of(made), px) << what;
    EXPECT_EQ(bitmap::width(made), w) << what;
    EXPECT_EQ(bitmap::height(made), h) << what;
  };
  add("copy", bitmap::copy(n), 3, 2, {1, 2, 3, 4, 5, 6});
  add("copy-part", bitmap::copy_part(n, 1, 0, 2, 2), 2, 2, {2, 3, 5, 6});
  add("flipped", bitmap::clone_flipped(n), 3, 2, {4, 5, 6, 1, 2, 3});
  // Each target pixel takes the source pixel under its centre, without blending, so doubling both
  // sides repeats each pixel in a 2 x 2 square.
  add("resize up", bitmap::resize(n, 6, 4), 6, 4,
      {1, 1, 2, 2, 3, 3, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 4, 4, 5, 5, 6, 6});
  add("resize down", bitmap::resize(n, 2, 1), 2, 1, {4, 6});  // centres (0.75, 1) and (2.25, 1)
  add("from memory, stride", bitmap::create_from_memory(2, 2, 12, reinterpret_cast<const uint8_t*>(strided)), 2, 2,
      {7, 8, 9, 10});
  add("from memory, packed", bitmap::create_from_memory(3, 1, 0, reinterpret_cast<const uint8_t*>(strided)), 3, 1,
      {7, 8, 0xDEAD});
  // A copy owns its pixels.
  Node c = bitmap::copy(n);
  image::make_at(b.get(), c);
  bitmap::set_pixel(c, 0, 99);
  EXPECT_EQ(bitmap::get_pixel(n, 0), 1u);
}

TEST_F(ImageBitmapTest, MemoryImagesRefuseBadSizesAndStrides) {
  const uint8_t bytes[16] = {};
  // A zero side, a side over 65535, a stride of 4 where two pixels need 8 bytes, and a total size
  // past the limit.
  struct Case {
    uint32_t w, h, stride;
  } cases[] = {{0, 1, 0}, {1, 0, 0}, {65536, 1, 0}, {2, 1, 4}, {40000, 40000, 0}};
  for (const Case& c : cases) {
    testing::reset_stacks_with_try();
    EXPECT_NE(testing::thrown_by([&] { bitmap::create_from_memory(c.w, c.h, c.stride, bytes); }), 0u);
    EXPECT_EQ(testing::raised_error(), "access/bad-media") << c.w << "x" << c.h << " stride " << c.stride;
  }
}

TEST_F(ImageBitmapTest, DrawCopyIsPremultipliedAndKeepsTheStraightPixels) {
  collector::Rooted a;
  // Premultiplied by 128, C8 64 32 (200, 100, 50) becomes 64 32 19 (100, 50, 25). Going back, 100
  // gives (25500 + 64) / 128 = 199, which is why red returns as C7 and not C8, while 100 and 50
  // return unchanged.
  const uint32_t translucent = 0x80C86432;  // alpha 128
  Node n = image_of(3, 1, {0xFF102030, translucent, 0x00FFFFFF}, a);
  const uint8_t* copy = bitmap::get_for_draw(n);
  EXPECT_EQ(bitmap::load_pixel(copy), 0xFF102030u);
  EXPECT_EQ(bitmap::load_pixel(copy + 4), 0x80643219u);
  EXPECT_EQ(bitmap::load_pixel(copy + 8), 0u);
  EXPECT_EQ(bitmap::get_for_draw(n), copy);  // kept while the pixels do not change
  EXPECT_EQ(pixels_of(n), (std::vector<uint32_t>{0xFF102030, translucent, 0x00FFFFFF}));
  // Drawing onto the copy: the straight pixels come back from it, rounded; transparent colour becomes 0.
  bitmap::mark_dirty(n);
  EXPECT_EQ(pixels_of(n), (std::vector<uint32_t>{0xFF102030, 0x80C76432, 0}));
  // Writing a straight pixel makes the kept draw copy stale, so the next request must show the new
  // value. An opaque pixel is the same in both forms.
  bitmap::set_pixel(n, 0, 0xFF000001);
  EXPECT_EQ(bitmap::load_pixel(bitmap::get_for_draw(n)), 0xFF000001u);
}

TEST_F(ImageBitmapTest, DrawObjectSurvivesOneCollectionAfterItWasLastHandedOut) {
  // Two counts, so that object id 1 is a valid index; 0 stands for no draw object, as the last
  // check of this test shows.
  references.assign(2, 0);
  collector::Rooted a;
  Node n = image_of(1, 1, {0}, a);
  bitmap::replace_bitmap(n, 1);
  EXPECT_EQ(references[1], 1);
  // Handing the object out adds a reference for the caller, on top of the one the image took in
  // replace_bitmap.
  EXPECT_EQ(bitmap::set_bitmap_shared(n), 1u);
  EXPECT_EQ(references[1], 2);
  --references[1];  // the drawing layer is done with its reference
  collector::do_cycle();
  EXPECT_EQ(references[1], 1);  // handed out during this cycle: kept
  collector::do_cycle();
  EXPECT_EQ(references[1], 0);  // not handed out during the last one: released
  EXPECT_EQ(bitmap::set_bitmap_shared(n), 0u);
}

TEST_F(ImageBitmapTest, UnreachableImagesReleaseTheirPixelsAndDrawObject) {
  references.assign(2, 0);
  // Collects what earlier tests left behind, so that the byte count taken next does not drop for
  // unrelated reasons.
  collector::do_cycle();
  uint64_t before = bitmap::live_pixel_bytes();
  {
    collector::Rooted a;
    Node n = image_of(16, 16, {}, a);
    bitmap::replace_bitmap(n, 1);
    bitmap::set_bitmap_shared(n);
    // Gives back the caller's reference, leaving the image's own as the last one; the collection
    // below must drop that one too.
    --references[1];
    EXPECT_EQ(bitmap::live_pixel_bytes(), before + 16 * 16 * 4);
  }
  collector::do_cycle();
  EXPECT_EQ(bitmap::live_pixel_bytes(), before);
  EXPECT_EQ(references[1], 0);
}

TEST_F(ImageBitmapTest, PixelBytesTriggerCollections) {
  // The setting is global, so it is saved and put back for the tests that follow.
  auto saved = collector::active_q;
  collector::active_q = 1;
  uint32_t cycles = collector::stats().cycles;
  // Each image takes 4 MiB and none is rooted. Fewer than 50 of the 200 may remain alive at the
  // end, though the test never asks for a collection itself.
  for (int i = 0; i < 200; ++i) bitmap::make_filled(1024, 1024, 0);  // 800 MB if nothing were collected
  EXPECT_GT(collector::stats().cycles, cycles);
  EXPECT_LT(bitmap::live_pixel_bytes(), 200ull << 20);
  collector::active_q = saved;
}

}  // namespace
}  // namespace kiv
