// GDI+ over the GDI layer: status codes, fills with alpha, strings measured and drawn as GDI does them,
// bilinear image stretching, icons from bitmaps; and the one table of system answers the backend reads.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/win/fonts.h"
#include "platform/win/gdi.h"
#include "platform/win/gdiplus.h"
#include "platform/win/layer.h"
#include "platform/win/metrics.h"
#include "canvas.h"
#include "support.h"

namespace kiv::win::test {
namespace {

// A canvas over white.
struct Surface : DibCanvas {
  Surface(int w, int h) : DibCanvas(w, h, true) {}
  const uint8_t* at(int x, int y) const { return pixel(x, y); }
};

class GdiPlus : public ::testing::Test {
 protected:
  void SetUp() override {
    GdiplusStartupInput input;
    ASSERT_EQ(GdiplusStartup(&token_, &input, nullptr), Ok);
  }
  void TearDown() override { GdiplusShutdown(token_); }
  ULONG_PTR token_ = 0;
};

TEST(GdiPlusStartup, CallsBeforeStartupAndBadVersionsAreRefused) {
  GpSolidFill* brush = nullptr;
  EXPECT_EQ(GdipCreateSolidFill(0xFF000000, &brush), GdiplusNotInitialized);
  GdiplusStartupInput input;
  input.GdiplusVersion = 2;
  ULONG_PTR token = 0;
  EXPECT_EQ(GdiplusStartup(&token, &input, nullptr), UnsupportedGdiplusVersion);
  EXPECT_EQ(GdiplusStartup(nullptr, &input, nullptr), InvalidParameter);
}

TEST_F(GdiPlus, StatusCodesForBadArguments) {
  Surface s(4, 4);
  GpGraphics* g = nullptr;
  EXPECT_EQ(GdipCreateFromHDC(HDC(), &g), OutOfMemory);
  EXPECT_EQ(g, nullptr);
  EXPECT_EQ(GdipCreateFromHDC(s.dc, nullptr), InvalidParameter);
  ASSERT_EQ(GdipCreateFromHDC(s.dc, &g), Ok);
  GpSolidFill* brush = nullptr;
  ASSERT_EQ(GdipCreateSolidFill(0xFFFF0000, &brush), Ok);
  EXPECT_EQ(GdipSetTextRenderingHint(g, TextRenderingHintAntiAliasGridFit), Ok);
  EXPECT_EQ(GdipSetTextRenderingHint(g, static_cast<TextRenderingHint>(9)), InvalidParameter);
  TextRenderingHint hint;
  EXPECT_EQ(GdipGetTextRenderingHint(g, &hint), Ok);
  EXPECT_EQ(hint, TextRenderingHintAntiAliasGridFit);
  EXPECT_EQ(GdipDeleteBrush(brush), Ok);
  EXPECT_EQ(GdipDeleteBrush(brush), InvalidParameter) << "a deleted brush is refused, not followed";
  EXPECT_EQ(GdipFillRectangleI(g, brush, 0, 0, 1, 1), InvalidParameter);
  GpBitmap* bitmap = nullptr;
  EXPECT_EQ(GdipCreateBitmapFromScan0(2, 2, 8, 0x00021808 /* 24bpp */, nullptr, &bitmap), InvalidParameter);
  EXPECT_EQ(GdipCreateBitmapFromScan0(0, 2, 0, PixelFormat32bppARGB, nullptr, &bitmap), InvalidParameter);
  BYTE pixels[16] = {};
  EXPECT_EQ(GdipCreateBitmapFromScan0(2, 2, 4, PixelFormat32bppARGB, pixels, &bitmap), InvalidParameter) << "stride";
  EXPECT_EQ(GdipDeleteGraphics(g), Ok);
  EXPECT_EQ(GdipDeleteGraphics(g), InvalidParameter);
  // A graphics object outliving its DC fails its drawing.
  Surface* other = new Surface(2, 2);
  ASSERT_EQ(GdipCreateFromHDC(other->dc, &g), Ok);
  ASSERT_EQ(GdipCreateSolidFill(0xFF000000, &brush), Ok);
  delete other;
  EXPECT_EQ(GdipFillRectangleI(g, brush, 0, 0, 1, 1), Win32Error);
  GdipDeleteBrush(brush);
  GdipDeleteGraphics(g);
}

TEST_F(GdiPlus, CallsFromAnotherThreadAreRefused) {
  GpSolidFill* brush = nullptr;
  ASSERT_EQ(GdipCreateSolidFill(0xFF000000, &brush), Ok);
  GpStatus created = Ok, deleted = Ok;
  GpSolidFill* other_brush = nullptr;
  std::thread other([&] {
    created = GdipCreateSolidFill(0xFF000000, &other_brush);
    deleted = GdipDeleteBrush(brush);
  });
  other.join();
  EXPECT_EQ(created, Win32Error);
  EXPECT_EQ(other_brush, nullptr);
  EXPECT_EQ(deleted, Win32Error);
  EXPECT_EQ(GdipDeleteBrush(brush), Ok) << "still there for the GUI thread";
}

TEST_F(GdiPlus, FillRectangleBlendsItsAlpha) {
  struct Case {
    const char* name;
    ARGB color;
    int r, g, b;
  };
  const Case cases[] = {{"opaque red", 0xFFFF0000, 255, 0, 0}, {"half blue", 0x800000FF, 127, 127, 255}, {"clear", 0x00000000, 255, 255, 255}};
  for (const Case& k : cases) {
    Surface s(4, 4);
    GpGraphics* g = nullptr;
    GpSolidFill* brush = nullptr;
    ASSERT_EQ(GdipCreateFromHDC(s.dc, &g), Ok);
    ASSERT_EQ(GdipCreateSolidFill(k.color, &brush), Ok);
    EXPECT_EQ(GdipFillRectangleI(g, brush, 1, 1, 2, 2), Ok);
    EXPECT_NEAR(s.at(1, 1)[2], k.r, 1) << k.name;
    EXPECT_NEAR(s.at(2, 2)[1], k.g, 1) << k.name;
    EXPECT_NEAR(s.at(2, 1)[0], k.b, 1) << k.name;
    EXPECT_EQ(s.at(0, 0)[1], 255) << k.name;
    GdipDeleteBrush(brush);
    GdipDeleteGraphics(g);
  }
}

TEST_F(GdiPlus, StringsAreMeasuredAndDrawnAsGdiDoesThem) {
  Surface s(200, 60);
  const HFONT font = CreateFontW(-16, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Segoe UI");
  const HGDIOBJ old = SelectObject(s.dc, font);
  GpGraphics* g = nullptr;
  GpFont* gp_font = nullptr;
  ASSERT_EQ(GdipCreateFromHDC(s.dc, &g), Ok);
  ASSERT_EQ(GdipCreateFontFromDC(s.dc, &gp_font), Ok);
  RECT expected{0, 0, 0x7FFFFFFF, 0};
  DrawTextW(s.dc, u"Hello GDI+", -1, &expected, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  RectF layout{5, 7, 0, 1000000.0f};
  RectF bounds;
  int fitted = 0, lines = 0;
  EXPECT_EQ(GdipMeasureString(g, u"Hello GDI+", -1, gp_font, &layout, nullptr, &bounds, &fitted, &lines), Ok);
  EXPECT_EQ(bounds.X, 5);
  EXPECT_EQ(bounds.Y, 7);
  EXPECT_EQ(bounds.Width, expected.right);
  EXPECT_EQ(bounds.Height, expected.bottom);
  EXPECT_EQ(fitted, 10);
  EXPECT_EQ(lines, 1);
  RectF narrow{0, 0, static_cast<REAL>(expected.right - 1), 1000000.0f};
  EXPECT_EQ(GdipMeasureString(g, u"Hello GDI+", -1, gp_font, &narrow, nullptr, &bounds, nullptr, &lines), Ok);
  EXPECT_EQ(lines, 2) << "wrapped at the space";
  // Drawn in the brush's colour, inside the layout rectangle, the DC's own state left as it was.
  GpSolidFill* brush = nullptr;
  GdipCreateSolidFill(0xFF0000FF, &brush);
  RectF box{10, 10, 100, 30};
  EXPECT_EQ(GdipDrawString(g, u"Hello", -1, gp_font, &box, nullptr, brush), Ok);
  bool blue = false, outside = false;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 200; ++x) {
      const uint8_t* p = s.at(x, y);
      if (p[2] == 255 && p[0] == 255) continue;
      if (x < 10 || y < 10 || x >= 110 || y >= 40) outside = true;
      if (p[0] > p[2] + 50) blue = true;
    }
  EXPECT_TRUE(blue);
  EXPECT_FALSE(outside);
  EXPECT_EQ(GetTextColor(s.dc), RGB(0, 0, 0));
  EXPECT_EQ(GetBkMode(s.dc), OPAQUE);
  EXPECT_EQ(GetCurrentObject(s.dc, OBJ_FONT), HGDIOBJ(font));
  GdipDeleteBrush(brush);
  EXPECT_EQ(GdipDeleteFont(gp_font), Ok);
  GdipDeleteGraphics(g);
  SelectObject(s.dc, old);
  DeleteObject(font);
}

TEST_F(GdiPlus, ImagesStretchBilinearlyFromStraightAlpha) {
  // 2x2 straight-alpha pixels (B, G, R, A): red, green / blue, half-transparent white.
  BYTE pixels[] = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 128};
  GpBitmap* bitmap = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(2, 2, 8, PixelFormat32bppARGB, pixels, &bitmap), Ok);
  UINT w = 0, h = 0;
  EXPECT_EQ(GdipGetImageWidth(bitmap, &w), Ok);
  EXPECT_EQ(GdipGetImageHeight(bitmap, &h), Ok);
  EXPECT_EQ(w * 10 + h, 22u);
  ARGB pixel = 0;
  EXPECT_EQ(GdipBitmapGetPixel(bitmap, 1, 1, &pixel), Ok);
  EXPECT_EQ(pixel, 0x80FFFFFFu);
  Surface s(4, 4);
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipCreateFromHDC(s.dc, &g), Ok);
  EXPECT_EQ(GdipDrawImageRectI(g, bitmap, 0, 0, 4, 4), Ok);
  // Corners keep their pixel; between red and green the two mix.
  EXPECT_EQ(s.at(0, 0)[2], 255);
  EXPECT_EQ(s.at(0, 0)[1], 0);
  EXPECT_EQ(s.at(3, 0)[1], 255);
  EXPECT_EQ(s.at(0, 3)[0], 255);
  EXPECT_GT(s.at(1, 0)[1], 0);
  EXPECT_GT(s.at(1, 0)[2], 0);
  EXPECT_EQ(s.at(3, 3)[0], 255) << "white at half over white stays white";
  GdipDeleteGraphics(g);
  EXPECT_EQ(GdipDisposeImage(bitmap), Ok);
  EXPECT_EQ(GdipDisposeImage(bitmap), InvalidParameter);
}

TEST_F(GdiPlus, AnIconFromABitmapHasItsHotspotAtTheCentre) {
  for (const int side : {32, 17}) {
    GpBitmap* bitmap = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromScan0(side, side, 0, PixelFormat32bppARGB, nullptr, &bitmap), Ok);
    HICON icon;
    ASSERT_EQ(GdipCreateHICONFromBitmap(bitmap, &icon), Ok);
    ICONINFO info;
    ASSERT_TRUE(GetIconInfo(icon, &info));
    EXPECT_EQ(info.xHotspot, static_cast<DWORD>(side / 2));
    EXPECT_EQ(info.yHotspot, static_cast<DWORD>(side / 2));
    BITMAP b;
    ASSERT_EQ(GetObjectW(info.hbmColor, sizeof b, &b), static_cast<int>(sizeof b));
    EXPECT_EQ(b.bmWidth, side);
    DeleteObject(info.hbmColor);
    EXPECT_TRUE(DestroyIcon(icon));
    EXPECT_FALSE(DestroyIcon(icon));
    EXPECT_FALSE(GetIconInfo(icon, &info));
    GdipDisposeImage(bitmap);
  }
}

TEST(SystemAnswers, OneTableOfWhatTheBackendReads) {
  OSVERSIONINFOEXW version;
  ASSERT_TRUE(GetVersionExW(&version));
  NONCLIENTMETRICSW metrics;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0));
  HIGHCONTRASTW contrast;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0));
  const UINT dpi = GetDpiForSystem();
  struct Row {
    const char* name;
    long long answer, expected;
  };
  const Row rows[] = {
      {"major version", version.dwMajorVersion, 10},
      {"minor version", version.dwMinorVersion, 0},
      {"product type", version.wProductType, 1},
      {"SM_CXVSCROLL", GetSystemMetrics(SM_CXVSCROLL), (17 * dpi + 48) / 96},
      {"SM_CYVSCROLL", GetSystemMetrics(SM_CYVSCROLL), (17 * dpi + 48) / 96},
      {"COLOR_BTNFACE", GetSysColor(COLOR_BTNFACE), RGB(240, 240, 240)},
      {"COLOR_WINDOW", GetSysColor(COLOR_WINDOW), RGB(255, 255, 255)},
      {"COLOR_WINDOWTEXT", GetSysColor(COLOR_WINDOWTEXT), RGB(0, 0, 0)},
      {"COLOR_BACKGROUND", GetSysColor(COLOR_BACKGROUND), RGB(0, 0, 0)},
      {"COLOR_BTNTEXT", GetSysColor(COLOR_BTNTEXT), RGB(0, 0, 0)},
      {"COLOR_GRAYTEXT", GetSysColor(COLOR_GRAYTEXT), RGB(109, 109, 109)},
      {"COLOR_HIGHLIGHT", GetSysColor(COLOR_HIGHLIGHT), RGB(0, 120, 215)},
      {"COLOR_HIGHLIGHTTEXT", GetSysColor(COLOR_HIGHLIGHTTEXT), RGB(255, 255, 255)},
      {"high contrast", contrast.dwFlags & HCF_HIGHCONTRASTON, 0},
      {"message font height", metrics.lfMessageFont.lfHeight, -static_cast<long long>((9 * dpi + 36) / 72)},
      {"message font weight", metrics.lfMessageFont.lfWeight, FW_NORMAL},
      {"GetConsoleWindow", GetConsoleWindow().value, 0},
  };
  for (const Row& r : rows) EXPECT_EQ(r.answer, r.expected) << r.name;
  EXPECT_EQ(std::u16string(metrics.lfMessageFont.lfFaceName), resolved_family(u"sans-serif"));
}

}  // namespace
}  // namespace kiv::win::test
