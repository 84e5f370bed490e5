// Frames and composed windows as golden snapshots: the "Layer" window (active, inactive, dark) holding a child
// with a GDI background, centred text and the caret, a half-transparent layered child over a sibling and a
// child cut by its window region; and a table of frame styles. Each scene drawn twice gives identical PNG bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "io/image_codec.h"
#include "platform/win/caret.h"
#include "platform/win/dwm.h"
#include "platform/win/fonts.h"
#include "platform/win/input.h"
#include "platform/win/layered.h"
#include "platform/win/metrics.h"
#include "platform/win/paint.h"
#include "platform/win/presenter_snapshot.h"
#include "platform/win/queue.h"
#include "golden.h"
#include "support.h"

namespace kiv::win::test {
namespace {

std::vector<char> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A light yellow background with the text centred on it.
std::optional<LRESULT> paint_label(HWND h, WPARAM, LPARAM) {
  PAINTSTRUCT ps;
  const HDC dc = BeginPaint(h, &ps);
  RECT r;
  GetClientRect(h, &r);
  const HBRUSH brush = CreateSolidBrush(RGB(255, 255, 225));
  FillRect(dc, &r, brush);
  DeleteObject(brush);
  const HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 128));
  DrawTextW(dc, u"Centred text", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  SelectObject(dc, old);
  EndPaint(h, &ps);
  return 0;
}

enum class Look { active, inactive, dark };

HWND make_layer_scene(Look look) {
  Recorder& r = recorder();
  r.react("label", WM_PAINT, paint_label);
  r.react("under", WM_PAINT, fill_client(RGB(220, 40, 40)));
  r.react("glass", WM_PAINT, fill_client(RGB(40, 40, 220)));
  r.react("cut", WM_PAINT, fill_client(RGB(40, 160, 40)));
  const HWND top = CreateWindowExW(0, recorder_class(), u"Layer", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 40, 40, 320, 200,
                                   HWND(), HMENU(), GetModuleHandleW(nullptr), const_cast<char*>("layer"));
  const HWND label = make("label", WS_CHILD | WS_VISIBLE, top, {10, 10, 150, 60});
  // A steady caret, so that the snapshot does not depend on when it is taken.
  SetCaretBlinkTime(INFINITE_BLINK);
  CreateCaret(label, HBITMAP(), 2, 16);
  SetCaretPos(8, 17);
  ShowCaret(label);
  make("under", WS_CHILD | WS_VISIBLE, top, {170, 10, 250, 90});
  const HWND glass = make("glass", WS_CHILD | WS_VISIBLE, top, {200, 40, 290, 120}, WS_EX_LAYERED);
  SetLayeredWindowAttributes(glass, 0, 128, LWA_ALPHA);
  const HWND cut = make("cut", WS_CHILD | WS_VISIBLE, top, {10, 80, 150, 150});
  SetWindowRgn(cut, CreateRectRgn(20, 10, 120, 60), FALSE);
  if (look == Look::dark) {
    const BOOL on = TRUE;
    DwmSetWindowAttribute(top, DWMWA_USE_IMMERSIVE_DARK_MODE, &on, sizeof on);
  }
  ShowWindow(top, SW_SHOWNA);
  SendMessageW(top, WM_NCACTIVATE, look == Look::inactive ? FALSE : TRUE, 0);
  return top;
}

// Writes the snapshot of a window under `name` and answers its path.
std::string write_window(HWND hwnd, const std::string& name) {
  Snapshot shot;
  EXPECT_TRUE(snapshot_window(hwnd, true, &shot));
  const std::string path = snapshot_path(name);
  EXPECT_TRUE(write_snapshot_png(shot, path));
  return path;
}

class FrameGoldens : public ::testing::Test {
 protected:
  void SetUp() override {
    fresh_recorder();
    reset_queue();
    image_codec::install_snapshot_encoder();
  }
  void TearDown() override {
    destroy_all();
    reset_queue();
    reset_key_states();
  }
};

TEST_F(FrameGoldens, TheLayerWindowActiveInactiveAndDark) {
  const std::pair<Look, const char*> looks[] = {
      {Look::active, "layer-active"}, {Look::inactive, "layer-inactive"}, {Look::dark, "layer-dark"}};
  for (const auto& [look, name] : looks) {
    const std::string first = write_window(make_layer_scene(look), name);
    destroy_all();
    const std::string again = write_window(make_layer_scene(look), std::string(name) + "-again");
    destroy_all();
    EXPECT_EQ(file_bytes(first), file_bytes(again)) << name << ": two runs differ";
    check_golden(name, first);
  }
}

// The caret inverts what lies under it: a solid one each channel, a gray one by half; a hidden one shows nothing.
TEST_F(FrameGoldens, TheCaretInvertsThePixelsUnderIt) {
  struct Case {
    const char* what;
    HBITMAP bitmap;
    bool shown;
    int expected[3];  // B, G, R under the caret's middle over RGB(200, 100, 30)
  } cases[] = {{"solid", HBITMAP(), true, {255 - 30, 255 - 100, 255 - 200}},
               {"gray", HBITMAP(1), true, {128 - 30, 128 - 100, 200 - 128}},
               {"hidden", HBITMAP(), false, {30, 100, 200}}};
  for (const Case& c : cases) {
    recorder().react("box", WM_PAINT, fill_client(RGB(200, 100, 30)));
    const HWND box = make("box", WS_POPUP | WS_VISIBLE, HWND(), {0, 0, 40, 40});
    SetCaretBlinkTime(INFINITE_BLINK);
    CreateCaret(box, c.bitmap, 4, 10);
    SetCaretPos(10, 10);
    if (c.shown) ShowCaret(box);
    Snapshot shot;
    ASSERT_TRUE(snapshot_window(box, false, &shot));
    const uint8_t* under = &shot.pixels[(12 * shot.width + 11) * 4];
    const uint8_t* beside = &shot.pixels[(12 * shot.width + 16) * 4];
    const int fill[3] = {30, 100, 200};
    for (int channel = 0; channel < 3; ++channel) {
      EXPECT_EQ(under[channel], c.expected[channel]) << c.what << " channel " << channel;
      EXPECT_EQ(beside[channel], fill[channel]) << c.what << " beside, channel " << channel;
    }
    destroy_all();
  }
}

// Frames of several styles stacked into one image, each on a light grey band.
TEST_F(FrameGoldens, FrameStyles) {
  struct Style {
    const char16_t* title;
    DWORD style, ex_style;
    int show;
  } styles[] = {{u"Overlapped", WS_OVERLAPPEDWINDOW, 0, SW_SHOWNA},
                {u"Close only", WS_CAPTION | WS_SYSMENU, 0, SW_SHOWNA},
                {u"No maximize", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_THICKFRAME, 0, SW_SHOWNA},
                {u"No buttons", WS_CAPTION, 0, SW_SHOWNA},
                {u"A very long title that cannot fit in the caption beside its buttons", WS_OVERLAPPEDWINDOW, 0, SW_SHOWNA},
                {u"", WS_POPUP | WS_BORDER, 0, SW_SHOWNA},
                {u"", WS_POPUP, WS_EX_CLIENTEDGE, SW_SHOWNA},
                {u"Edged", WS_OVERLAPPEDWINDOW, WS_EX_CLIENTEDGE, SW_SHOWNA}};
  Snapshot sheet;
  sheet.width = 240;
  for (const Style& s : styles) {
    const HWND w = CreateWindowExW(s.ex_style, recorder_class(), s.title, s.style, 0, 0, 220, 70, HWND(), HMENU(),
                                   GetModuleHandleW(nullptr), const_cast<char*>("w"));
    ShowWindow(w, s.show);
    SendMessageW(w, WM_NCACTIVATE, TRUE, 0);
    Snapshot shot;
    ASSERT_TRUE(snapshot_window(w, true, &shot));
    DestroyWindow(w);
    const int top = sheet.height;
    sheet.height += shot.height + 10;
    const size_t old_size = sheet.pixels.size();
    sheet.pixels.resize(static_cast<size_t>(sheet.width) * sheet.height * 4, 0xD0);
    for (size_t i = old_size + 3; i < sheet.pixels.size(); i += 4) sheet.pixels[i] = 0xFF;
    for (int y = 0; y < shot.height; ++y)
      std::copy_n(shot.pixels.begin() + static_cast<size_t>(y) * shot.width * 4, shot.width * 4,
                  sheet.pixels.begin() + (static_cast<size_t>(top + 5 + y) * sheet.width + 10) * 4);
  }
  const std::string path = snapshot_path("frame-styles");
  ASSERT_TRUE(write_snapshot_png(sheet, path));
  check_golden("frame-styles", path);
}

}  // namespace
}  // namespace kiv::win::test
