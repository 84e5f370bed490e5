// GDI over cairo: objects and their deletion rules, DIB sections, memory and window DCs, fills, blits and
// blends. Pixels are read straight from a DIB section's bytes (premultiplied B, G, R, A), not through the
// layer's own GetPixel.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "platform/win/fonts.h"
#include "platform/win/gdi.h"
#include "platform/win/metrics.h"
#include "platform/win/paint.h"
#include "platform/win/queue.h"
#include "canvas.h"
#include "support.h"

namespace kiv::win::test {
namespace {

struct Pixel {
  int b, g, r, a;
  bool operator==(const Pixel&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Pixel& p) {
  return o << "(r" << p.r << " g" << p.g << " b" << p.b << " a" << p.a << ")";
}

constexpr Pixel red{0, 0, 255, 255}, white{255, 255, 255, 255}, black{0, 0, 0, 255}, clear{0, 0, 0, 0};

// A canvas that reads its pixels as B, G, R, A records.
struct Canvas : DibCanvas {
  Canvas(int w, int h) : DibCanvas(w, h, false) {}
  Pixel at(int x, int y) const {
    const uint8_t* p = pixel(x, y);
    return {p[0], p[1], p[2], p[3]};
  }
};

TEST(GdiObjects, StockObjectsAndStaleIdsCannotBeDeleted) {
  for (int index : {WHITE_BRUSH, BLACK_BRUSH, NULL_BRUSH, BLACK_PEN, DEFAULT_GUI_FONT, SYSTEM_FONT, DC_BRUSH}) {
    const HGDIOBJ stock = GetStockObject(index);
    ASSERT_TRUE(stock) << index;
    EXPECT_EQ(GetStockObject(index), stock) << "one object per index";
    EXPECT_FALSE(DeleteObject(stock)) << index;
    EXPECT_NE(GetObjectType(stock), 0u) << "still alive: " << index;
  }
  EXPECT_FALSE(GetStockObject(9));
  EXPECT_FALSE(DeleteObject(GetSysColorBrush(COLOR_BTNFACE)));
  const HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  EXPECT_TRUE(DeleteObject(brush));
  EXPECT_FALSE(DeleteObject(brush)) << "stale";
  EXPECT_FALSE(DeleteObject(HGDIOBJ()));
  EXPECT_EQ(GetObjectW(brush, sizeof(LOGBRUSH), nullptr), 0);
  // A new object never takes the stale id back.
  const HBRUSH next = CreateSolidBrush(RGB(1, 2, 3));
  EXPECT_NE(next, brush);
  EXPECT_TRUE(DeleteObject(next));
}

TEST(GdiObjects, GetObjectDescribesBitmapsBrushesAndFonts) {
  Canvas c(5, 3);
  BITMAP b;
  ASSERT_EQ(GetObjectW(c.bitmap, sizeof b, &b), static_cast<int>(sizeof b));
  EXPECT_EQ(b.bmWidth, 5);
  EXPECT_EQ(b.bmHeight, 3);
  EXPECT_EQ(b.bmWidthBytes, 20);
  EXPECT_EQ(b.bmBitsPixel, 32);
  EXPECT_EQ(b.bmBits, c.bits);
  const HBRUSH brush = CreateSolidBrush(RGB(10, 20, 30));
  LOGBRUSH lb;
  EXPECT_EQ(GetObjectW(brush, sizeof lb, &lb), static_cast<int>(sizeof lb));
  EXPECT_EQ(lb.lbColor, RGB(10, 20, 30));
  DeleteObject(brush);
  EXPECT_EQ(GetObjectType(c.bitmap), static_cast<DWORD>(OBJ_BITMAP));
  EXPECT_EQ(GetObjectType(c.dc), static_cast<DWORD>(OBJ_MEMDC));
}

TEST(GdiObjects, AnObjectDeletedWhileSelectedLivesUntilDeselected) {
  const HDC dc = CreateCompatibleDC(HDC());
  BITMAPINFO info;
  info.bmiHeader.biWidth = 2;
  info.bmiHeader.biHeight = -2;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  const HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ old = SelectObject(dc, bitmap);
  ASSERT_TRUE(old);
  EXPECT_TRUE(DeleteObject(bitmap));
  // Still drawing into it.
  const RECT all{0, 0, 2, 2};
  EXPECT_TRUE(FillRect(dc, &all, HBRUSH(COLOR_WINDOWTEXT + 1)));
  EXPECT_EQ(static_cast<uint8_t*>(bits)[3], 255);
  EXPECT_EQ(SelectObject(dc, old), HGDIOBJ(bitmap));
  EXPECT_EQ(GetObjectType(bitmap), 0u) << "freed once deselected";
  EXPECT_FALSE(DeleteObject(bitmap));
  // A DC that goes frees what waited for it too.
  const HFONT font = CreateFontW(-12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, u"Arial");
  SelectObject(dc, font);
  EXPECT_TRUE(DeleteObject(font));
  EXPECT_NE(GetObjectType(font), 0u);
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_EQ(GetObjectType(font), 0u);
}

TEST(GdiObjects, ABitmapIsSelectedIntoOneMemoryDcAtATime) {
  Canvas c(2, 2);
  const HDC other = CreateCompatibleDC(HDC());
  EXPECT_FALSE(SelectObject(other, c.bitmap));
  const HDC window_dc = GetDC(HWND());
  EXPECT_FALSE(SelectObject(window_dc, c.bitmap)) << "only memory DCs take bitmaps";
  ReleaseDC(HWND(), window_dc);
  DeleteDC(other);
}

TEST(GdiObjects, DibSectionsRefuseOtherFormatsAndHugeSizesBeforeAllocating) {
  struct Case {
    const char* name;
    LONG width, height;
    WORD bits;
    DWORD compression;
    bool made;
  };
  const Case cases[] = {
      {"top-down 32-bit", 4, -3, 32, BI_RGB, true},
      {"100000 x 100000", 100000, -100000, 32, BI_RGB, false},
      {"a side of 65536", 65536, -1, 32, BI_RGB, false},
      {"a side of 32768 (the drawing library's limit)", 32768, -1, 32, BI_RGB, false},
      {"a side of 32767", 32767, -1, 32, BI_RGB, true},
      {"over 2^31 bytes", 32768, -16385, 32, BI_RGB, false},
      {"bottom-up", 4, 3, 32, BI_RGB, false},
      {"24-bit", 4, -3, 24, BI_RGB, false},
      {"bit fields", 4, -3, 32, BI_BITFIELDS, false},
      {"no width", 0, -3, 32, BI_RGB, false},
      {"negative width", -4, -3, 32, BI_RGB, false},
  };
  for (const Case& k : cases) {
    BITMAPINFO info;
    info.bmiHeader.biWidth = k.width;
    info.bmiHeader.biHeight = k.height;
    info.bmiHeader.biBitCount = k.bits;
    info.bmiHeader.biCompression = k.compression;
    void* bits = reinterpret_cast<void*>(1);
    const HBITMAP b = CreateDIBSection(HDC(), &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    EXPECT_EQ(static_cast<bool>(b), k.made) << k.name;
    EXPECT_EQ(bits != nullptr, k.made) << k.name;
    if (b) {
      // Fresh pixels are transparent black.
      EXPECT_EQ(static_cast<uint8_t*>(bits)[0] | static_cast<uint8_t*>(bits)[3], 0) << k.name;
      DeleteObject(b);
    }
  }
  EXPECT_FALSE(CreateBitmap(100000, 100000, 1, 32, nullptr));
  EXPECT_FALSE(CreateBitmap(4, 4, 1, 8, nullptr));
  const HDC dc = CreateCompatibleDC(HDC());
  EXPECT_FALSE(CreateCompatibleBitmap(dc, 100000, 100000));
  DeleteDC(dc);
}

TEST(GdiObjects, CreateBitmapCopiesThePixelsGiven) {
  const uint32_t pixels[] = {0xFF0000FF, 0x80008000, 0x00000000, 0xFFFFFFFF};
  const HBITMAP b = CreateBitmap(2, 2, 1, 32, pixels);
  Canvas c(2, 2);
  const HDC src = CreateCompatibleDC(HDC());
  const HGDIOBJ old = SelectObject(src, b);
  EXPECT_TRUE(BitBlt(c.dc, 0, 0, 2, 2, src, 0, 0, SRCCOPY));
  EXPECT_EQ(std::memcmp(c.bits, pixels, sizeof pixels), 0);
  SelectObject(src, old);
  DeleteDC(src);
  DeleteObject(b);
}

TEST(GdiObjects, GetDIBitsCopiesRowsInTheOrderAsked) {
  // Three rows of two pixels; each row's pixels differ from every other's.
  const uint32_t rows[3][2] = {{0xFF0000FF, 0xFF00FF00}, {0xFFFF0000, 0x80404040}, {0xFFFFFFFF, 0x00000000}};
  const HBITMAP b = CreateBitmap(2, 3, 1, 32, rows);
  const HDC dc = CreateCompatibleDC(HDC());
  BITMAPINFO info;
  info.bmiHeader.biBitCount = 0;
  ASSERT_NE(GetDIBits(dc, b, 0, 0, nullptr, &info, DIB_RGB_COLORS), 0) << "the header alone";
  EXPECT_EQ(info.bmiHeader.biWidth, 2);
  EXPECT_EQ(info.bmiHeader.biHeight, 3);
  EXPECT_EQ(info.bmiHeader.biBitCount, 32);
  EXPECT_EQ(info.bmiHeader.biSizeImage, 24u);
  struct Case {
    const char* name;
    LONG height;
    UINT start, lines;
    int copied;
    std::vector<int> source_rows;  // the bitmap's rows in the order the buffer receives them
  } cases[] = {
      {"top-down, all", -3, 0, 3, 3, {0, 1, 2}},
      {"bottom-up, all", 3, 0, 3, 3, {2, 1, 0}},
      {"top-down from line 1", -3, 1, 5, 2, {1, 2}},
      {"bottom-up, one line from 1", 3, 1, 1, 1, {1}},
      {"past the last line", -3, 3, 2, 0, {}},
  };
  for (const Case& k : cases) {
    info.bmiHeader.biHeight = k.height;
    uint32_t out[3][2] = {};
    EXPECT_EQ(GetDIBits(dc, b, k.start, k.lines, out, &info, DIB_RGB_COLORS), k.copied) << k.name;
    for (size_t i = 0; i < k.source_rows.size(); ++i)
      EXPECT_EQ(std::memcmp(out[i], rows[k.source_rows[i]], sizeof out[i]), 0) << k.name << ", row " << i;
  }
  uint32_t out[6];
  info.bmiHeader.biHeight = -3;
  info.bmiHeader.biBitCount = 24;
  EXPECT_EQ(GetDIBits(dc, b, 0, 3, out, &info, DIB_RGB_COLORS), 0) << "other formats";
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biWidth = 3;
  EXPECT_EQ(GetDIBits(dc, b, 0, 3, out, &info, DIB_RGB_COLORS), 0) << "another width";
  info.bmiHeader.biWidth = 2;
  EXPECT_EQ(GetDIBits(HDC(), b, 0, 3, out, &info, DIB_RGB_COLORS), 0) << "no DC";
  DeleteObject(b);
  EXPECT_EQ(GetDIBits(dc, b, 0, 3, out, &info, DIB_RGB_COLORS), 0) << "a stale bitmap";
  EXPECT_EQ(GetDIBits(dc, object_as<HBITMAP>(GetStockObject(WHITE_BRUSH)), 0, 3, out, &info, DIB_RGB_COLORS), 0)
      << "not a bitmap";
  DeleteDC(dc);
}

TEST(GdiObjects, CombineRgnMatchesPointByPointSetOperations) {
  const RECT a{0, 0, 30, 20}, b{10, 10, 40, 30};
  auto in = [](const RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; };
  struct Case {
    const char* name;
    int mode;
    int kind;
    std::function<bool(bool, bool)> keeps;
  } cases[] = {
      {"and", RGN_AND, SIMPLEREGION, [](bool p, bool q) { return p && q; }},
      {"or", RGN_OR, COMPLEXREGION, [](bool p, bool q) { return p || q; }},
      {"xor", RGN_XOR, COMPLEXREGION, [](bool p, bool q) { return p != q; }},
      {"diff", RGN_DIFF, COMPLEXREGION, [](bool p, bool q) { return p && !q; }},
      {"copy", RGN_COPY, SIMPLEREGION, [](bool p, bool) { return p; }},
  };
  for (const Case& k : cases) {
    const HRGN first = CreateRectRgn(a.left, a.top, a.right, a.bottom), second = CreateRectRgn(b.left, b.top, b.right, b.bottom);
    const HRGN out = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(CombineRgn(out, first, second, k.mode), k.kind) << k.name;
    EXPECT_EQ(CombineRgn(first, first, second, k.mode), k.kind) << k.name << ", into a source";
    for (int y = -1; y <= 31; ++y)
      for (int x = -1; x <= 41; ++x) {
        const bool want = k.keeps(in(a, x, y), in(b, x, y));
        ASSERT_EQ(PtInRegion(out, x, y) != 0, want) << k.name << " at " << x << "," << y;
        ASSERT_EQ(PtInRegion(first, x, y) != 0, want) << k.name << " into a source, at " << x << "," << y;
      }
    for (HRGN h : {first, second, out}) DeleteObject(h);
  }
  const HRGN r = CreateRectRgn(0, 0, 10, 10), empty = CreateRectRgn(5, 5, 5, 9);
  EXPECT_EQ(OffsetRgn(r, 5, -5), SIMPLEREGION);
  RECT box;
  EXPECT_EQ(GetRgnBox(r, &box), SIMPLEREGION);
  EXPECT_EQ(box, (RECT{5, -5, 15, 5}));
  EXPECT_EQ(GetRgnBox(empty, &box), NULLREGION);
  EXPECT_EQ(CombineRgn(r, r, empty, RGN_AND), NULLREGION);
  EXPECT_EQ(CombineRgn(r, r, empty, 6), ERROR_REGION) << "unknown mode";
  const HBRUSH brush = CreateSolidBrush(0);
  EXPECT_EQ(CombineRgn(r, object_as<HRGN>(HGDIOBJ(brush)), empty, RGN_OR), ERROR_REGION) << "not a region";
  DeleteObject(empty);
  EXPECT_EQ(CombineRgn(r, r, empty, RGN_OR), ERROR_REGION) << "a stale region";
  EXPECT_EQ(OffsetRgn(empty, 1, 1), ERROR_REGION);
  EXPECT_FALSE(PtInRegion(empty, 5, 5));
  DeleteObject(r);
  DeleteObject(brush);
}

TEST(GdiDc, AStaleOrForeignDcAlwaysFails) {
  const HDC dc = CreateCompatibleDC(HDC());
  ASSERT_TRUE(DeleteDC(dc));
  const HDC live = CreateCompatibleDC(HDC());
  const RECT r{0, 0, 1, 1};
  for (const HDC bad : {dc, HDC(), HDC(0x00150001)}) {
    EXPECT_FALSE(DeleteDC(bad));
    EXPECT_EQ(FillRect(bad, &r, HBRUSH(COLOR_WINDOW + 1)), 0);
    EXPECT_EQ(FrameRect(bad, &r, HBRUSH(COLOR_WINDOW + 1)), 0);
    EXPECT_FALSE(InvertRect(bad, &r));
    EXPECT_EQ(SetTextColor(bad, 0), CLR_INVALID);
    EXPECT_EQ(SetBkColor(bad, 0), CLR_INVALID);
    EXPECT_EQ(SetBkMode(bad, TRANSPARENT), 0);
    EXPECT_EQ(SetDCBrushColor(bad, 0), CLR_INVALID);
    EXPECT_FALSE(SelectObject(bad, GetStockObject(BLACK_BRUSH)));
    EXPECT_FALSE(BitBlt(bad, 0, 0, 1, 1, live, 0, 0, SRCCOPY));
    EXPECT_FALSE(BitBlt(live, 0, 0, 1, 1, bad, 0, 0, SRCCOPY));
    EXPECT_FALSE(AlphaBlend(live, 0, 0, 1, 1, bad, 0, 0, 1, 1, BLENDFUNCTION{}));
    EXPECT_EQ(GetPixel(bad, 0, 0), CLR_INVALID);
    EXPECT_EQ(ReleaseDC(HWND(), bad), 0);
    if (bad) {
      EXPECT_FALSE(CreateCompatibleDC(bad));
    }
  }
  DeleteDC(live);
}

TEST(GdiDc, CallsFromAnotherThreadFail) {
  Canvas c(2, 2);
  const HBRUSH brush = CreateSolidBrush(RGB(255, 0, 0));
  HBRUSH made{};
  HDC dc{};
  int filled = -1;
  BOOL deleted = TRUE;
  std::thread other([&] {
    made = CreateSolidBrush(RGB(1, 2, 3));
    dc = CreateCompatibleDC(HDC());
    const RECT all{0, 0, 2, 2};
    filled = FillRect(c.dc, &all, brush);
    deleted = DeleteObject(brush);
  });
  other.join();
  EXPECT_FALSE(made);
  EXPECT_FALSE(dc);
  EXPECT_EQ(filled, 0);
  EXPECT_FALSE(deleted);
  EXPECT_EQ(c.at(0, 0), clear);
  EXPECT_TRUE(DeleteObject(brush)) << "still there for the GUI thread";
}

TEST(GdiDc, AttributesAnswerTheirPreviousValue) {
  const HDC dc = CreateCompatibleDC(HDC());
  EXPECT_EQ(SetTextColor(dc, RGB(1, 2, 3)), RGB(0, 0, 0));
  EXPECT_EQ(SetTextColor(dc, RGB(4, 5, 6)), RGB(1, 2, 3));
  EXPECT_EQ(SetBkColor(dc, RGB(7, 8, 9)), RGB(255, 255, 255));
  EXPECT_EQ(SetBkMode(dc, TRANSPARENT), OPAQUE);
  EXPECT_EQ(SetBkMode(dc, 7), 0) << "no such mode";
  EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
  EXPECT_EQ(SetDCBrushColor(dc, RGB(1, 1, 1)), RGB(255, 255, 255));
  EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(SelectObject(dc, GetStockObject(DC_BRUSH)), GetStockObject(WHITE_BRUSH));
  DeleteDC(dc);
}

TEST(GdiPaint, FillRectPaintsWithEveryKindOfBrush) {
  struct Case {
    const char* name;
    std::function<HBRUSH(HDC)> brush;
    Pixel expected;
  };
  const Case cases[] = {
      {"system colour + 1", [](HDC) { return HBRUSH(COLOR_BTNFACE + 1); }, {240, 240, 240, 255}},
      {"system colour brush", [](HDC) { return GetSysColorBrush(COLOR_WINDOW); }, white},
      {"solid", [](HDC) { return CreateSolidBrush(RGB(255, 0, 0)); }, red},
      {"stock", [](HDC) { return object_as<HBRUSH>(GetStockObject(GRAY_BRUSH)); }, {128, 128, 128, 255}},
      {"DC brush", [](HDC dc) { SetDCBrushColor(dc, RGB(0, 0, 255)); return object_as<HBRUSH>(GetStockObject(DC_BRUSH)); },
       {255, 0, 0, 255}},
      {"null brush", [](HDC) { return object_as<HBRUSH>(GetStockObject(NULL_BRUSH)); }, clear},
  };
  for (const Case& k : cases) {
    Canvas c(4, 4);
    const RECT r{1, 1, 3, 3};
    FillRect(c.dc, &r, k.brush(c.dc));
    EXPECT_EQ(c.at(1, 1), k.expected) << k.name;
    EXPECT_EQ(c.at(2, 2), k.expected) << k.name;
    EXPECT_EQ(c.at(0, 0), clear) << k.name;
    EXPECT_EQ(c.at(3, 3), clear) << k.name;
  }
}

TEST(GdiPaint, FrameRectDrawsAOnePixelBorderAndInvertRectInverts) {
  Canvas c(5, 5);
  c.fill(RGB(255, 255, 255));
  const RECT r{0, 0, 5, 5};
  EXPECT_TRUE(FrameRect(c.dc, &r, object_as<HBRUSH>(GetStockObject(BLACK_BRUSH))));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(c.at(i, 0), black);
    EXPECT_EQ(c.at(i, 4), black);
    EXPECT_EQ(c.at(0, i), black);
    EXPECT_EQ(c.at(4, i), black);
  }
  EXPECT_EQ(c.at(2, 2), white);
  const RECT inner{1, 1, 3, 2};
  EXPECT_TRUE(InvertRect(c.dc, &inner));
  EXPECT_EQ(c.at(1, 1), black);
  EXPECT_EQ(c.at(2, 1), black);
  EXPECT_EQ(c.at(3, 1), white);
  EXPECT_EQ(c.at(0, 0), black) << "outside the inverted rectangle";
  EXPECT_EQ(GetPixel(c.dc, 0, 1), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(c.dc, 5, 0), CLR_INVALID);
}

TEST(GdiPaint, BitBltCopiesOnlyTheSourcesPixels) {
  Canvas src(4, 4), dst(6, 6);
  src.fill(RGB(255, 0, 0));
  dst.fill(RGB(255, 255, 255));
  // The source rectangle starts outside the source: only its inside part lands.
  EXPECT_TRUE(BitBlt(dst.dc, 1, 1, 4, 4, src.dc, -2, -1, SRCCOPY | CAPTUREBLT));
  EXPECT_EQ(dst.at(1, 1), white);
  EXPECT_EQ(dst.at(2, 2), white);
  EXPECT_EQ(dst.at(3, 2), red);
  EXPECT_EQ(dst.at(4, 4), red);
  EXPECT_EQ(dst.at(5, 5), white);
  // Past the destination's edge nothing breaks.
  EXPECT_TRUE(BitBlt(dst.dc, 4, 4, 4, 4, src.dc, 0, 0, SRCCOPY));
  EXPECT_EQ(dst.at(5, 5), red);
  EXPECT_TRUE(BitBlt(dst.dc, 0, 0, 1, 1, HDC(), 0, 0, BLACKNESS));
  EXPECT_EQ(dst.at(0, 0), black);
  EXPECT_FALSE(BitBlt(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, 0x00EE0086)) << "SRCPAINT is not supported";
}

TEST(GdiPaint, BitBltWithinOneBitmapScrolls) {
  Canvas c(4, 1);
  for (int x = 0; x < 4; ++x) c.bits[x * 4] = static_cast<uint8_t>(10 * (x + 1)), c.bits[x * 4 + 3] = 255;
  EXPECT_TRUE(BitBlt(c.dc, 1, 0, 3, 1, c.dc, 0, 0, SRCCOPY));
  EXPECT_EQ(c.at(0, 0).b, 10);
  EXPECT_EQ(c.at(1, 0).b, 10);
  EXPECT_EQ(c.at(2, 0).b, 20);
  EXPECT_EQ(c.at(3, 0).b, 30);
}

TEST(GdiPaint, AlphaBlendWithConstantAndPerPixelAlpha) {
  struct Case {
    const char* name;
    Pixel source;  // premultiplied
    BYTE constant;
    BYTE format;
    Pixel expected;
  };
  const Case cases[] = {
      {"opaque red at 50%", red, 128, 0, {127, 127, 255, 255}},
      {"opaque red at 100%", red, 255, 0, red},
      {"half-transparent red, per pixel", {0, 0, 128, 128}, 255, AC_SRC_ALPHA, {127, 127, 255, 255}},
      {"transparent, per pixel", clear, 255, AC_SRC_ALPHA, white},
      {"alpha ignored without AC_SRC_ALPHA", {0, 0, 255, 0}, 255, 0, red},
      {"constant 0", red, 0, 0, white},
  };
  for (const Case& k : cases) {
    Canvas src(2, 2), dst(2, 2);
    dst.fill(RGB(255, 255, 255));
    for (int i = 0; i < 4; ++i) {
      uint8_t* p = src.bits + i * 4;
      p[0] = static_cast<uint8_t>(k.source.b), p[1] = static_cast<uint8_t>(k.source.g);
      p[2] = static_cast<uint8_t>(k.source.r), p[3] = static_cast<uint8_t>(k.source.a);
    }
    BLENDFUNCTION blend{AC_SRC_OVER, 0, k.constant, k.format};
    EXPECT_TRUE(AlphaBlend(dst.dc, 0, 0, 2, 2, src.dc, 0, 0, 2, 2, blend)) << k.name;
    const Pixel got = dst.at(1, 1);
    EXPECT_NEAR(got.r, k.expected.r, 1) << k.name;
    EXPECT_NEAR(got.g, k.expected.g, 1) << k.name;
    EXPECT_NEAR(got.b, k.expected.b, 1) << k.name;
    EXPECT_EQ(got.a, 255) << k.name;
  }
  Canvas src(2, 2), dst(2, 2);
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  EXPECT_FALSE(AlphaBlend(dst.dc, 0, 0, 2, 2, src.dc, 1, 0, 2, 2, blend)) << "source rectangle outside the source";
  EXPECT_FALSE(AlphaBlend(dst.dc, 0, 0, -1, 2, src.dc, 0, 0, 2, 2, blend));
  EXPECT_FALSE(AlphaBlend(dst.dc, 0, 0, 2, 2, src.dc, 0, 0, 2, 2, BLENDFUNCTION{1, 0, 255, 0})) << "no such operation";
}

class GdiWindows : public ::testing::Test {
 protected:
  void SetUp() override { fresh_recorder(); }
  void TearDown() override { destroy_all(); }
};

// The colour of a screen pixel, read through the screen DC.
COLORREF screen_pixel(int x, int y) {
  const HDC screen = GetDC(HWND());
  const COLORREF c = GetPixel(screen, x, y);
  ReleaseDC(HWND(), screen);
  return c;
}

TEST_F(GdiWindows, AWindowDcDrawsIntoItsTopLevelSurfaceInsideItsClientArea) {
  const HWND top = make("top", WS_POPUP | WS_VISIBLE, HWND(), {100, 100, 140, 130});
  const HWND child = make("child", WS_CHILD | WS_VISIBLE, top, {10, 5, 20, 15});
  const HDC top_dc = GetDC(top);
  RECT all{0, 0, 40, 30};
  FillRect(top_dc, &all, object_as<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  const HDC dc = GetDC(child);
  RECT box{0, 0, 10, 10};
  GetClipBox(dc, &box);
  EXPECT_EQ(box, (RECT{0, 0, 10, 10}));
  RECT huge{-50, -50, 500, 500};
  FillRect(dc, &huge, object_as<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  EXPECT_EQ(screen_pixel(110, 105), RGB(0, 0, 0));
  EXPECT_EQ(screen_pixel(119, 114), RGB(0, 0, 0));
  EXPECT_EQ(screen_pixel(109, 105), RGB(255, 255, 255)) << "left of the child";
  EXPECT_EQ(screen_pixel(120, 114), RGB(255, 255, 255)) << "right of the child";
  EXPECT_EQ(screen_pixel(110, 115), RGB(255, 255, 255)) << "below the child";
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 0, 0));
  EXPECT_EQ(ReleaseDC(child, dc), 1);
  EXPECT_EQ(ReleaseDC(top, top_dc), 1);
  EXPECT_EQ(ReleaseDC(top, top_dc), 0) << "released already";
  EXPECT_FALSE(GetDC(HWND(0x00010FFF)));
}

TEST_F(GdiWindows, TheScreenDcReadsTheDesktopAndDropsDrawing) {
  const HWND top = make("top", WS_POPUP | WS_VISIBLE, HWND(), {20, 20, 30, 30});
  const HDC dc = GetDC(top);
  RECT all{0, 0, 10, 10};
  FillRect(dc, &all, HBRUSH(COLOR_HIGHLIGHT + 1));
  ReleaseDC(top, dc);
  const HDC screen = GetDC(HWND());
  FillRect(screen, &all, object_as<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  EXPECT_EQ(GetPixel(screen, 5, 5), GetSysColor(COLOR_BACKGROUND)) << "drawing on the screen is dropped";
  Canvas grab(4, 4);
  EXPECT_TRUE(BitBlt(grab.dc, 0, 0, 4, 4, screen, 18, 18, SRCCOPY | CAPTUREBLT));
  EXPECT_EQ(GetPixel(grab.dc, 0, 0), GetSysColor(COLOR_BACKGROUND));
  EXPECT_EQ(GetPixel(grab.dc, 2, 2), GetSysColor(COLOR_HIGHLIGHT));
  ReleaseDC(HWND(), screen);
  ShowWindow(top, SW_HIDE);
  EXPECT_EQ(screen_pixel(25, 25), GetSysColor(COLOR_BACKGROUND)) << "a hidden window does not show";
}

TEST_F(GdiWindows, BeginPaintDrawsOnlyInsideTheUpdateRegionAfterErasing) {
  const HWND top = make("top", WS_POPUP | WS_VISIBLE, HWND(), {0, 0, 20, 20});
  const HDC dc = GetDC(top);
  RECT all{0, 0, 20, 20};
  FillRect(dc, &all, object_as<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  ReleaseDC(top, dc);
  ValidateRect(top, nullptr);
  RECT part{5, 5, 10, 10};
  InvalidateRect(top, &part, TRUE);
  PAINTSTRUCT ps;
  const HDC paint = BeginPaint(top, &ps);
  ASSERT_TRUE(paint);
  EXPECT_EQ(screen_pixel(7, 7), GetSysColor(COLOR_BTNFACE)) << "the class brush erased the update area";
  EXPECT_EQ(screen_pixel(4, 4), RGB(0, 0, 0));
  FillRect(paint, &all, object_as<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  EXPECT_EQ(screen_pixel(9, 9), RGB(255, 255, 255));
  EXPECT_EQ(screen_pixel(10, 10), RGB(0, 0, 0)) << "outside the update region";
  EXPECT_TRUE(EndPaint(top, &ps));
  EXPECT_EQ(SetTextColor(paint, 0), CLR_INVALID) << "EndPaint released the DC";
}

TEST_F(GdiWindows, AWindowRegionClipsDrawingAndBelongsToTheWindow) {
  const HWND top = make("top", WS_POPUP | WS_VISIBLE, HWND(), {0, 0, 20, 20});
  const HRGN region = CreateRectRgn(0, 0, 10, 20);
  EXPECT_EQ(SetWindowRgn(top, region, FALSE), 1);
  EXPECT_FALSE(DeleteObject(region)) << "the window owns it";
  const HDC dc = GetDC(top);
  RECT all{0, 0, 20, 20};
  FillRect(dc, &all, object_as<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  EXPECT_EQ(GetPixel(dc, 9, 0), RGB(255, 255, 255));
  EXPECT_NE(GetPixel(dc, 10, 0), RGB(255, 255, 255));
  ReleaseDC(top, dc);
  EXPECT_EQ(SetWindowRgn(top, HRGN(), FALSE), 1);
  EXPECT_EQ(GetObjectType(region), 0u) << "the window deleted its old region";
  EXPECT_EQ(SetWindowRgn(HWND(), HRGN(), FALSE), 0);
}

TEST_F(GdiWindows, RedrawWindowTakesARegionInPlaceOfTheRectangle) {
  const HWND w = make("w", WS_POPUP | WS_VISIBLE, HWND(), {0, 0, 50, 50});
  ValidateRect(w, nullptr);
  const HRGN region = CreateRectRgn(5, 6, 10, 12);
  const RECT ignored{0, 0, 50, 50};
  EXPECT_TRUE(RedrawWindow(w, &ignored, region, RDW_INVALIDATE));
  RECT update;
  EXPECT_TRUE(GetUpdateRect(w, &update, FALSE));
  EXPECT_EQ(update, (RECT{5, 6, 10, 12}));
  EXPECT_TRUE(RedrawWindow(w, nullptr, region, RDW_VALIDATE));
  EXPECT_FALSE(GetUpdateRect(w, &update, FALSE));
  EXPECT_TRUE(DeleteObject(region));
  EXPECT_FALSE(RedrawWindow(w, nullptr, region, RDW_INVALIDATE)) << "a stale region";
  EXPECT_FALSE(GetUpdateRect(w, &update, FALSE));
}

}  // namespace
}  // namespace kiv::win::test
