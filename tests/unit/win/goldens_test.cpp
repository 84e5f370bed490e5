// Snapshots compared with the PNGs of tests/golden/ through tools/imgdiff (a per-channel tolerance and a share
// of pixels that may differ). KIV_UPDATE_GOLDENS=1 (tools/update-goldens) writes the snapshots there instead.
// The font configuration is the pinned one of tests/fonts/fonts.conf.
#include <cairo.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/win/fonts.h"
#include "platform/win/gdi.h"
#include "platform/win/gdiplus.h"
#include "platform/win/metrics.h"
#include "canvas.h"
#include "golden.h"
#include "support.h"

namespace kiv::win::test {
namespace {

class Goldens : public ::testing::Test {
 protected:
  void SetUp() override {
    fresh_recorder();
  }
  void TearDown() override { destroy_all(); }
};

TEST_F(Goldens, ImgdiffTellsTolerableChangesFromReal) {
  Scene a(16, 16, RGB(10, 20, 30));
  const std::string expected = a.write("imgdiff-expected");
  struct Case {
    const char* name;
    COLORREF color;
    RECT area;
    const char* options;
    int status;
  };
  const Case cases[] = {
      {"identical", RGB(10, 20, 30), {0, 0, 0, 0}, "", 0},
      {"within the tolerance", RGB(12, 18, 30), {0, 0, 16, 16}, "", 0},
      {"beyond the tolerance", RGB(14, 20, 30), {0, 0, 16, 16}, "", 1},
      {"one pixel off in 256, share 0.001", RGB(200, 20, 30), {0, 0, 1, 1}, "", 1},
      {"one pixel off in 256, share 0.01", RGB(200, 20, 30), {0, 0, 1, 1}, "--share 0.01", 0},
      {"wider tolerance", RGB(14, 20, 30), {0, 0, 16, 16}, "--tolerance 4", 0},
  };
  for (const Case& k : cases) {
    Scene b(16, 16, RGB(10, 20, 30));
    const HBRUSH brush = CreateSolidBrush(k.color);
    FillRect(b.dc, &k.area, brush);
    DeleteObject(brush);
    const std::string actual = b.write("imgdiff-actual");
    fs::remove(snapshot_path("imgdiff-actual.diff"));
    EXPECT_EQ(imgdiff(expected, actual, k.options), k.status) << k.name;
    EXPECT_EQ(fs::exists(snapshot_path("imgdiff-actual.diff")), k.status == 1) << k.name << ": a diff only on failure";
  }
  Scene smaller(8, 16, RGB(10, 20, 30));
  EXPECT_EQ(imgdiff(expected, smaller.write("imgdiff-smaller")), 1) << "sizes differ";
  EXPECT_EQ(imgdiff(expected, source_dir() + "/tools/imgdiff"), 2) << "not a PNG";
}

TEST_F(Goldens, SystemColours) {
  Scene s(64, 32, RGB(255, 255, 255));
  for (int index = 0; index <= COLOR_MENUBAR; ++index) {
    const RECT r{(index % 8) * 8, (index / 8) * 8, (index % 8) * 8 + 8, (index / 8) * 8 + 8};
    FillRect(s.dc, &r, HBRUSH(index + 1));
  }
  const uint8_t* face = s.pixel((COLOR_BTNFACE % 8) * 8 + 4, (COLOR_BTNFACE / 8) * 8 + 4);
  EXPECT_EQ(face[0], 240);
  EXPECT_EQ(face[1], 240);
  EXPECT_EQ(face[2], 240);
  check_golden("system-colours", s.write("system-colours"));
}

TEST_F(Goldens, OpaqueAndTransparentText) {
  Scene s(160, 44, GetSysColor(COLOR_BTNFACE));
  const HFONT font = CreateFontW(-16, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Segoe UI");
  const HGDIOBJ old = SelectObject(s.dc, font);
  SetBkColor(s.dc, RGB(255, 255, 0));
  SetTextColor(s.dc, RGB(0, 0, 0));
  TextOutW(s.dc, 4, 2, u"Opaque Kiv", 10);
  SetBkMode(s.dc, TRANSPARENT);
  SetTextColor(s.dc, RGB(0, 0, 200));
  RECT r{0, 22, 160, 44};
  DrawTextW(s.dc, u"Transparent &text", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  SelectObject(s.dc, old);
  DeleteObject(font);
  check_golden("text-opaque-transparent", s.write("text-opaque-transparent"));
}

TEST_F(Goldens, TextAt45Degrees) {
  Scene s(90, 90, RGB(255, 255, 255));
  const HFONT font = CreateFontW(-16, 0, 450, 450, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Segoe UI");
  const HGDIOBJ old = SelectObject(s.dc, font);
  SetBkMode(s.dc, TRANSPARENT);
  TextOutW(s.dc, 8, 70, u"Kiv at 45", 9);
  SelectObject(s.dc, old);
  DeleteObject(font);
  check_golden("text-45-degrees", s.write("text-45-degrees"));
}

TEST_F(Goldens, DibBlendedAtHalf) {
  Scene s(8, 8, RGB(255, 255, 255));
  Scene red(4, 4, RGB(255, 0, 0));
  EXPECT_TRUE(AlphaBlend(s.dc, 2, 2, 4, 4, red.dc, 0, 0, 4, 4, BLENDFUNCTION{AC_SRC_OVER, 0, 128, 0}));
  const uint8_t* p = s.pixel(3, 3);
  EXPECT_EQ(p[2], 255);
  EXPECT_NEAR(p[1], 128, 1);
  EXPECT_NEAR(p[0], 128, 1);
  EXPECT_EQ(s.pixel(1, 1)[1], 255);
  check_golden("dib-blend-50", s.write("dib-blend-50"));
}

TEST_F(Goldens, BitBltClippedAtEdges) {
  const HWND top = make("top", WS_POPUP | WS_VISIBLE, HWND(), {0, 0, 40, 30});
  const HWND child = make("child", WS_CHILD | WS_VISIBLE, top, {25, 15, 45, 35});
  Scene checker(20, 20, RGB(255, 255, 255));
  for (int y = 0; y < 20; y += 5)
    for (int x = (y / 5 % 2) * 5; x < 20; x += 10) {
      const RECT r{x, y, x + 5, y + 5};
      FillRect(checker.dc, &r, object_as<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }
  const HDC top_dc = GetDC(top);
  const RECT all{0, 0, 40, 30};
  FillRect(top_dc, &all, HBRUSH(COLOR_BTNFACE + 1));
  // Into the top-level window past its left and top edges, and into a child that its parent cuts off.
  BitBlt(top_dc, -10, -10, 20, 20, checker.dc, 0, 0, SRCCOPY);
  ReleaseDC(top, top_dc);
  const HDC child_dc = GetDC(child);
  BitBlt(child_dc, 0, 0, 20, 20, checker.dc, 0, 0, SRCCOPY);
  ReleaseDC(child, child_dc);
  const std::string path = snapshot_path("bitblt-clipped");
  ASSERT_TRUE(write_window_png(top, path.c_str()));
  check_golden("bitblt-clipped", path);
}

TEST_F(Goldens, GdiPlusDrawsTwoByTwoPixelsAtFourByFour) {
  ULONG_PTR token = 0;
  GdiplusStartupInput input;
  ASSERT_EQ(GdiplusStartup(&token, &input, nullptr), Ok);
  BYTE pixels[] = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 0, 0, 0, 0};  // red, green / blue, clear
  GpBitmap* bitmap = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(2, 2, 8, PixelFormat32bppARGB, pixels, &bitmap), Ok);
  Scene s(4, 4, RGB(255, 255, 255));
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipCreateFromHDC(s.dc, &g), Ok);
  EXPECT_EQ(GdipDrawImageRectI(g, bitmap, 0, 0, 4, 4), Ok);
  GdipDeleteGraphics(g);
  GdipDisposeImage(bitmap);
  GdiplusShutdown(token);
  check_golden("gdiplus-2x2-at-4x4", s.write("gdiplus-2x2-at-4x4"));
}

}  // namespace
}  // namespace kiv::win::test
