// The compositor: PrintWindow and WM_PRINT give a window's own pixels, the screen shows top-level windows in
// z-order over the desktop colour, layered windows compose at their alpha (and let hit testing through where
// they are clear), the presenter hears of new pixels once the loop is idle, and the DWM answers. Pixels are
// read from DIB sections and snapshots, not through the layer's GetPixel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "datatypes/series/image_bitmap.h"
#include "io/image_codec.h"
#include "platform/win/clock.h"
#include "platform/win/compositor.h"
#include "platform/win/controls/listbox.h"
#include "platform/win/dwm.h"
#include "platform/win/frame.h"
#include "platform/win/layered.h"
#include "platform/win/metrics.h"
#include "platform/win/msgbox.h"
#include "platform/win/paint.h"
#include "platform/win/presenter_snapshot.h"
#include "platform/win/queue.h"
#include "platform/win/record.h"
#include "canvas.h"
#include "support.h"

namespace kiv::win::test {
namespace {

// Channels stay as plain ints in 0-255, so near() can take signed differences between them.
// Equality is exact and suits solid fills; blended pixels go through near(). Alpha is not part of
// it, and alpha_at reads that from a snapshot.
struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Rgb.
// Without it a failed comparison would print raw bytes instead of the three channels.
std::ostream& operator<<(std::ostream& o, const Rgb& c) { return o << "(r" << c.r << " g" << c.g << " b" << c.b << ")"; }

// A COLORREF holds red in its lowest byte, the reverse of the pixel buffers: RGB(1, 2, 3) is
// 0x030201 and comes out here as {1, 2, 3}.
Rgb rgb_of(COLORREF c) { return {static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF)}; }

// Opaque pixels of a DIB canvas (premultiplied, so opaque ones read straight).
Rgb at(const DibCanvas& c, int x, int y) {
  // The bytes of a pixel lie in the order blue, green, red, alpha, so red is read from p[2]. A
  // blue pixel stored as 255, 0, 0, 255 becomes {0, 0, 255}.
  const uint8_t* p = c.pixel(x, y);
  return {p[2], p[1], p[0]};
}

// Snapshot rows are packed with no padding, four bytes to a pixel: in one 100 wide, (40,40) starts
// at (40 * 100 + 40) * 4 = 16160. The cast widens the product before it is multiplied. Nothing
// checks the range, so x and y must lie inside the snapshot.
Rgb at(const Snapshot& s, int x, int y) {
  const uint8_t* p = s.pixels.data() + (static_cast<size_t>(y) * s.width + x) * 4;
  return {p[2], p[1], p[0]};
}

int alpha_at(const Snapshot& s, int x, int y) { return s.pixels[(static_cast<size_t>(y) * s.width + x) * 4 + 3]; }

// The tolerance is inclusive and applies to each channel separately. The default of 1 lets an
// integer blend round differently from over(), while a wrong alpha or a wrong layer still misses
// by far more.
bool near(const Rgb& a, const Rgb& b, int tolerance = 1) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// `top` at alpha a over `bottom`, rounded: the blend the compositor must give.
Rgb over(const Rgb& top, const Rgb& bottom, double a) {
  // Blue over red at 128/255 gives red 255 * 127/255 = 127 and blue 255 * 128/255 = 128, so {127,
  // 0, 128}. lround rounds to the nearest value, where a plain cast would cut off the fraction.
  auto mix = [a](int t, int b) { return static_cast<int>(std::lround(t * a + b * (1 - a))); };
  return {mix(top.r, bottom.r), mix(top.g, bottom.g), mix(top.b, bottom.b)};
}

// Turns the codec's status into the bool that set_png_encoder's callback returns, so a test can
// install the real encoder.
bool png_bytes(const uint8_t* pixels, uint32_t width, uint32_t height, std::vector<uint8_t>& out) {
  return image_codec::encode_png(pixels, width, height, out) == image_codec::ok;
}

constexpr COLORREF red = RGB(255, 0, 0), blue = RGB(0, 0, 255), green = RGB(0, 255, 0), white = RGB(255, 255, 255);

class Compositor : public ::testing::Test {
 protected:
  // Both resets run before a test makes its windows, so reactions, log entries and queued messages
  // from an earlier test cannot reach it.
  void SetUp() override {
    fresh_recorder();
    reset_queue();
  }
  void TearDown() override {
    // Windows left alive would show up in the next test's snapshot_screen, which composes the
    // whole screen. The queue is reset afterwards, so whatever destroying them left queued goes
    // too.
    destroy_all();
    reset_queue();
  }
};

TEST_F(Compositor, PrintWindowOfACoveredWindowGivesItsOwnPixelsAndTheScreenShowsZOrder) {
  recorder().react("below", WM_PAINT, fill_client(red));
  recorder().react("above", WM_PAINT, fill_client(blue));
  // The rectangles are given as edges, not sizes. The window made second lies on top, and the two
  // overlap in (20,10)-(60,40).
  const HWND below = make("below", WS_POPUP | WS_VISIBLE, HWND(), {0, 0, 60, 40});
  make("above", WS_POPUP | WS_VISIBLE, HWND(), {20, 10, 80, 50});
  DibCanvas print(60, 40, true);
  ASSERT_TRUE(PrintWindow(below, print.dc, 0));
  // (30,20) and (59,39) are both covered by the other window on the screen, so red there shows
  // that the print came from the window itself and was not copied off the screen.
  for (POINT p : {POINT{30, 20}, POINT{59, 39}, POINT{0, 0}}) EXPECT_EQ(at(print, p.x, p.y), rgb_of(red)) << p.x << "," << p.y;
  Snapshot screen;
  snapshot_screen(&screen);
  // The snapshot spans the virtual screen. The points below are screen coordinates used directly
  // as snapshot coordinates, which needs that screen to start at (0,0).
  ASSERT_EQ(screen.width, GetSystemMetrics(SM_CXVIRTUALSCREEN));
  struct Case {
    POINT p;
    COLORREF expected;
    const char* why;
  } cases[] = {{{5, 5}, red, "below alone"},
               {{30, 20}, blue, "above covers below"},
               {{70, 45}, blue, "above alone"},
               {{90, 60}, GetSysColor(COLOR_BACKGROUND), "the desktop"}};
  for (const Case& c : cases) EXPECT_EQ(at(screen, c.p.x, c.p.y), rgb_of(c.expected)) << c.why;
  // The screen DC reads the same composition, and so do the desktop window's DCs.
  for (const HWND source : {HWND(), GetDesktopWindow()}) {
    for (const HDC screen_dc : {GetDC(source), GetWindowDC(source)}) {
      ASSERT_TRUE(screen_dc);
      // The grab covers screen pixels (25,15) to (34,24), wholly inside the overlap, so both of
      // its corners must be blue even though the red window lies there too.
      DibCanvas grab(10, 10, false);
      BitBlt(grab.dc, 0, 0, 10, 10, screen_dc, 25, 15, SRCCOPY);
      ReleaseDC(source, screen_dc);
      EXPECT_EQ(at(grab, 0, 0), rgb_of(blue));
      EXPECT_EQ(at(grab, 9, 9), rgb_of(blue));
    }
  }
  // A handle that names no window and a null DC are each refused with FALSE. The other argument is
  // valid in both calls, so each failure has one cause.
  EXPECT_FALSE(PrintWindow(HWND(0x00010FFF), print.dc, 0));
  EXPECT_FALSE(PrintWindow(below, HDC(), 0));
}

TEST_F(Compositor, PrintWindowPaintsWhatIsPendingAndTakesTheFrameUnlessClientOnly) {
  recorder().react("framed", WM_PAINT, fill_client(green));
  const HWND framed = make("framed", WS_OVERLAPPEDWINDOW | WS_VISIBLE, HWND(), {10, 10, 210, 110});
  RECT client;
  GetClientRect(framed, &client);
  DibCanvas whole(200, 100, false), inside(client.right, client.bottom, false);
  // No message loop has run in this test, so the green client area can be there only if
  // PrintWindow has the window do its outstanding painting.
  ASSERT_TRUE(PrintWindow(framed, whole.dc, 0));
  ASSERT_TRUE(PrintWindow(framed, inside.dc, PW_CLIENTONLY));
  const RECT caption = caption_rect(framed);
  ASSERT_GT(caption.bottom, caption.top);
  // caption_rect is used as window coordinates, which match the canvas because the print puts the
  // window's corner at the DC's origin, not at its screen place (10,10). The 2 pixels step inside
  // the caption's edge.
  EXPECT_EQ(at(whole, caption.left + 2, caption.top + 2), rgb_of(white)) << "the caption of an inactive light frame";
  EXPECT_EQ(at(whole, 100, 60), rgb_of(green));
  // With PW_CLIENTONLY the client area's corner moves to the DC's origin. Pixel (0,0) is therefore
  // green here, while in the full print that place belongs to the frame.
  EXPECT_EQ(at(inside, 0, 0), rgb_of(green));
  EXPECT_EQ(at(inside, client.right - 1, client.bottom - 1), rgb_of(green));
}

TEST_F(Compositor, WmPrintAndPrintClientCopyTheFrameAndClientAreaTheFlagsAsk) {
  recorder().react("framed", WM_PAINT, fill_client(red));
  const HWND framed = make("framed", WS_OVERLAPPEDWINDOW | WS_VISIBLE, HWND(), {0, 0, 200, 100});
  // The window stands at (0,0) on the screen, so the client origin in screen coordinates is also
  // its offset inside the 200x100 canvas.
  POINT client_at{0, 0};
  ClientToScreen(framed, &client_at);
  // Neither the frame nor the client paint uses this colour, so a pixel that still has it after
  // WM_PRINT was not drawn on.
  const COLORREF marker = RGB(1, 2, 3);
  // PRF_CLIENT alone leaves the frame pixel untouched, so WM_PRINT keeps the client area at its
  // offset within the window. A hidden window still prints unless PRF_CHECKVISIBLE is given, and
  // then nothing is drawn.
  struct Case {
    LPARAM flags;
    bool visible;
    COLORREF frame_pixel, client_pixel;
  } cases[] = {{PRF_NONCLIENT, true, white, marker},
               {PRF_CLIENT, true, marker, red},
               {PRF_NONCLIENT | PRF_CLIENT, true, white, red},
               {PRF_CHECKVISIBLE | PRF_CLIENT, false, marker, marker},
               {PRF_CLIENT, false, marker, red}};
  for (const Case& c : cases) {
    // SW_SHOWNA shows the window without activating it, so the caption keeps the inactive white
    // that the rows expect.
    ShowWindow(framed, c.visible ? SW_SHOWNA : SW_HIDE);
    DibCanvas canvas(200, 100, false);
    canvas.fill(marker);
    SendMessageW(framed, WM_PRINT, canvas.dc.value, c.flags);
    EXPECT_EQ(at(canvas, 10, 10), rgb_of(c.frame_pixel)) << c.flags << " frame";
    EXPECT_EQ(at(canvas, client_at.x + 5, client_at.y + 5), rgb_of(c.client_pixel)) << c.flags << " client";
  }
  // The last row left the window hidden, and WM_PRINTCLIENT still has to draw. An 8x8 canvas is
  // enough because this message, unlike WM_PRINT, does not shift the client area by the frame.
  DibCanvas client(8, 8, false);
  client.fill(marker);
  SendMessageW(framed, WM_PRINTCLIENT, client.dc.value, PRF_CLIENT);
  EXPECT_EQ(at(client, 0, 0), rgb_of(red)) << "the client area at the DC's origin";
}

TEST_F(Compositor, ALayeredChildComposesOverItsSiblingAtItsAlphaOnceItHasALook) {
  recorder().react("parent", WM_PAINT, fill_client(white));
  recorder().react("under", WM_PAINT, fill_client(red));
  recorder().react("glass", WM_PAINT, fill_client(blue));
  // The parent clips its children out of its own paint. The check at (60,60) needs that: a layered
  // child without a look must not be clipped out as well, or a hole would stay there instead of
  // white.
  const HWND parent = make("parent", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, HWND(), {0, 0, 100, 100});
  make("under", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, parent, {10, 10, 50, 50});
  const HWND glass = make("glass", WS_CHILD | WS_VISIBLE, parent, {30, 30, 70, 70}, WS_EX_LAYERED);
  Snapshot shot;
  ASSERT_TRUE(snapshot_window(parent, true, &shot));
  // (40,40) lies in both children, (60,60) in the layered one alone. Before
  // SetLayeredWindowAttributes both show what is underneath, although the layered window has
  // WS_VISIBLE.
  EXPECT_EQ(at(shot, 40, 40), rgb_of(red)) << "a layered window shows nothing before it has a look";
  EXPECT_EQ(at(shot, 60, 60), rgb_of(white)) << "nor is it cut out of its parent";
  ASSERT_TRUE(SetLayeredWindowAttributes(glass, 0, 128, LWA_ALPHA));
  COLORREF key;
  BYTE alpha;
  DWORD flags;
  ASSERT_TRUE(GetLayeredWindowAttributes(glass, &key, &alpha, &flags));
  EXPECT_EQ(alpha, 128);
  EXPECT_EQ(flags, static_cast<DWORD>(LWA_ALPHA));
  ASSERT_TRUE(snapshot_window(parent, true, &shot));
  // The expected blends are {127, 0, 128} over the red sibling and {127, 127, 255} over the white
  // parent. The last two points lie outside the layered child and must stay exactly as they were.
  const double a = 128 / 255.0;
  struct Case {
    POINT p;
    Rgb expected;
    const char* why;
  } cases[] = {{{40, 40}, over(rgb_of(blue), rgb_of(red), a), "over the sibling"},
               {{60, 60}, over(rgb_of(blue), rgb_of(white), a), "over the parent"},
               {{20, 20}, rgb_of(red), "the sibling alone"},
               {{80, 80}, rgb_of(white), "the parent alone"}};
  for (const Case& c : cases) EXPECT_TRUE(near(at(shot, c.p.x, c.p.y), c.expected)) << c.why << ": " << at(shot, c.p.x, c.p.y);
  // The parent lacks WS_EX_LAYERED. The error code is read straight after the call, before another
  // call can replace it.
  EXPECT_FALSE(SetLayeredWindowAttributes(parent, 0, 128, LWA_ALPHA)) << "not layered";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// A 20x10 source: the left half clear, the right half green at half alpha (premultiplied).
struct HalfClear : DibCanvas {
  HalfClear() : DibCanvas(20, 10, false) {
    // Only the columns from 10 on are written. The clear left half, and the blue and red bytes on
    // the right, rely on a new canvas starting out as zeros.
    for (int y = 0; y < 10; ++y)
      for (int x = 10; x < 20; ++x) {
        uint8_t* p = bits + (static_cast<size_t>(y) * 20 + x) * 4;
        // Premultiplied means the colour is already scaled by alpha: full green at 128 is 255 *
        // 128/255 = 128, not 255.
        p[1] = 128;
        p[3] = 128;
      }
  }
};

// A red parent holding a framed child with a vertical bar (green inside) and a list box with more items than
// it shows, with or without WS_CLIPCHILDREN.
struct FramedChildren {
  HWND parent, framed, list;
};

FramedChildren make_framed_children(DWORD clip) {
  // The reactions are set before the windows exist, so the first paint already uses these colours.
  // The names are the same on each call, so a caller destroys the earlier scene before building
  // another.
  recorder().react("parent", WM_PAINT, fill_client(red));
  recorder().react("framed", WM_PAINT, fill_client(green));
  FramedChildren scene;
  scene.parent = make("parent", WS_POPUP | WS_VISIBLE | clip, HWND(), {0, 0, 200, 120});
  scene.framed = make("framed", WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL, scene.parent, {10, 10, 90, 70});
  // This call takes a width and height, so the list spans x 100-190 and y 10-70, level with the
  // framed child. LBS_NOINTEGRALHEIGHT stops the list box from shrinking to whole rows, which
  // keeps its edges where the tests sample.
  scene.list = CreateWindowExW(0, u"ListBox", u"", WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | LBS_NOINTEGRALHEIGHT,
                               100, 10, 90, 60, scene.parent, HMENU(7), GetModuleHandleW(nullptr), nullptr);
  // Nine items do not fit in 60 pixels, so the list's bar has something to scroll and is drawn
  // that way in both scenes.
  for (const char16_t* item : {u"one", u"two", u"three", u"four", u"five", u"six", u"seven", u"eight", u"nine"})
    SendMessageW(scene.list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  return scene;
}

// The pixels of a window's own rectangle, cut from a snapshot of its parent.
std::vector<Rgb> pixels_of(const Snapshot& parent_shot, HWND child) {
  RECT r;
  GetWindowRect(child, &r);
  // Mapping two points converts both corners from screen to parent client coordinates. These match
  // the snapshot because the parent is a popup without a frame, so its client area starts at the
  // snapshot's corner.
  MapWindowPoints(HWND(), GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  std::vector<Rgb> out;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) out.push_back(at(parent_shot, x, y));
  return out;
}

// A parent's client paint never covers its children's frames: without WS_CLIPCHILDREN each child's frame and
// bars are drawn again after the parent paints, at the first paint and at every later one, so the children
// look as they do under a parent that clips them.
TEST_F(Compositor, AParentThatDoesNotClipItsChildrenLeavesTheirFramesAndBarsShowing) {
  const FramedChildren clipped = make_framed_children(WS_CLIPCHILDREN);
  Snapshot reference;
  ASSERT_TRUE(snapshot_window(clipped.parent, true, &reference));
  // The looks are copied out as colours before destroy_all, since the handles in `clipped` are
  // dead after it. The second scene puts its children at the same places, so the lists can be
  // compared pixel by pixel.
  const std::vector<Rgb> framed_look = pixels_of(reference, clipped.framed), list_look = pixels_of(reference, clipped.list);
  destroy_all();
  const FramedChildren scene = make_framed_children(0);
  // Each step's `before` causes the paint under test, and the snapshot then shows its outcome. The
  // first does nothing, because the new windows are still waiting for their first paint.
  struct Step {
    const char* what;
    std::function<void()> before;
  } steps[] = {{"the first paint", [] {}},
               {"a later paint of the whole parent", [&] { InvalidateRect(scene.parent, nullptr, TRUE); }},
               {"a paint of a band across both children", [&] {
                  // Rows 30 to 50 cut through the middle of both children, so a repaint limited to
                  // this band has to restore part of their borders and bars. The samples at y = 40
                  // fall inside it.
                  const RECT band{0, 30, 200, 50};
                  InvalidateRect(scene.parent, &band, TRUE);
                }},
               {"RedrawWindow at once", [&] { RedrawWindow(scene.parent, nullptr, HRGN(), RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW); }}};
  for (const Step& step : steps) {
    step.before();
    Snapshot shot;
    ASSERT_TRUE(snapshot_window(scene.parent, true, &shot));
    // The child spans x 10-90 and the list ends at 190, so x = 10 is the child's border, and 85
    // and 185 fall on the two bars. Red at one of them would mean the parent had painted over it.
    EXPECT_NE(at(shot, 10, 40), rgb_of(red)) << step.what << ": the framed child's left border";
    EXPECT_NE(at(shot, 85, 40), rgb_of(red)) << step.what << ": the framed child's bar";
    EXPECT_NE(at(shot, 185, 40), rgb_of(red)) << step.what << ": the list's bar";
    EXPECT_EQ(at(shot, 50, 40), rgb_of(green)) << step.what << ": the framed child's client area";
    EXPECT_TRUE(pixels_of(shot, scene.framed) == framed_look) << step.what << ": the framed child";
    EXPECT_TRUE(pixels_of(shot, scene.list) == list_look) << step.what << ": the list box";
  }
}

TEST_F(Compositor, UpdateLayeredWindowPlacesPremultipliedPixelsAndClearOnesLetPointsThrough) {
  const HWND popup = make("popup", WS_POPUP | WS_VISIBLE, HWND(), {0, 0, 5, 5}, WS_EX_LAYERED);
  HalfClear source;
  const POINT to{300, 200}, from{0, 0};
  const SIZE size{20, 10};
  BLENDFUNCTION blend;
  // Only AlphaFormat is set, and the first blend is expected at 128/255. That relies on a new
  // BLENDFUNCTION having an opaque SourceConstantAlpha; the later call sets it to 128.
  blend.AlphaFormat = AC_SRC_ALPHA;
  // One call moves the popup from (0,0), resizes it from 5x5 to 20x10 and gives it its pixels, so
  // no WM_PAINT is needed for its look.
  ASSERT_TRUE(UpdateLayeredWindow(popup, HDC(), &to, &size, source.dc, &from, 0, &blend, ULW_ALPHA));
  RECT r;
  GetWindowRect(popup, &r);
  EXPECT_EQ(r, (RECT{300, 200, 320, 210}));
  Snapshot screen;
  snapshot_screen(&screen);
  const Rgb desktop = rgb_of(GetSysColor(COLOR_BACKGROUND));
  EXPECT_EQ(at(screen, 305, 205), desktop);
  EXPECT_TRUE(near(at(screen, 315, 205), over({0, 255, 0}, desktop, 128 / 255.0)));
  Window* w = window_of(popup);
  // Hit testing takes screen points. (305,205) is source pixel (5,5) in the clear half; (315,205)
  // is (15,5) with alpha 128, and being partly transparent is not enough to let a point through.
  EXPECT_TRUE(layered_point_transparent(*w, {305, 205}));
  EXPECT_FALSE(layered_point_transparent(*w, {315, 205}));
  EXPECT_FALSE(GetLayeredWindowAttributes(popup, nullptr, nullptr, nullptr)) << "its look came from UpdateLayeredWindow";
  // The constant alpha multiplies the pixels' own; a null source keeps the pixels.
  blend.SourceConstantAlpha = 128;
  // The null position and size keep the window where it is. The two alphas multiply: 128 * 128 /
  // 255 is about 64, so the green now blends at 64/255.
  ASSERT_TRUE(UpdateLayeredWindow(popup, HDC(), nullptr, nullptr, HDC(), nullptr, 0, &blend, ULW_ALPHA));
  snapshot_screen(&screen);
  EXPECT_TRUE(near(at(screen, 315, 205), over({0, 255, 0}, desktop, 64 / 255.0))) << at(screen, 315, 205);
  // Each row spoils one argument of a call that would otherwise be accepted, so a FALSE can be
  // traced to the reason named beside it.
  struct Bad {
    HWND hwnd;
    const SIZE* size;
    HDC src;
    DWORD flags;
    const char* why;
  } bad[] = {{make("plain", WS_POPUP, HWND(), {0, 0, 5, 5}), &size, source.dc, ULW_ALPHA, "not layered"},
             {popup, nullptr, source.dc, ULW_ALPHA, "pixels without a size"},
             {popup, &size, source.dc, 0x10, "an unknown flag"},
             {popup, &size, HDC(0x00010FFF), ULW_ALPHA, "a stale source"}};
  for (const Bad& b : bad)
    EXPECT_FALSE(UpdateLayeredWindow(b.hwnd, HDC(), nullptr, b.size, b.src, &from, 0, &blend, b.flags)) << b.why;
}

TEST_F(Compositor, AColourKeyedLayeredChildIsClearWhereItsPixelsHaveTheKey) {
  recorder().react("parent", WM_PAINT, fill_client(white));
  recorder().react("keyed", WM_PAINT, fill_client(green));
  const HWND parent = make("parent", WS_POPUP | WS_VISIBLE, HWND(), {0, 0, 40, 40});
  const HWND keyed = make("keyed", WS_CHILD | WS_VISIBLE, parent, {10, 10, 30, 30}, WS_EX_LAYERED);
  // With LWA_COLORKEY alone the key decides what shows. The child paints itself wholly in the key
  // colour, so it disappears and the white parent shows at (20,20).
  ASSERT_TRUE(SetLayeredWindowAttributes(keyed, green, 255, LWA_COLORKEY));
  Snapshot shot;
  ASSERT_TRUE(snapshot_window(parent, true, &shot));
  EXPECT_EQ(at(shot, 20, 20), rgb_of(white));
  RECT r;
  GetWindowRect(keyed, &r);
  // The tested point is taken from the window's screen rectangle, as layered_point_transparent
  // expects. A keyed pixel is clear to the pointer as well as to the eye.
  EXPECT_TRUE(layered_point_transparent(*window_of(keyed), {r.left + 5, r.top + 5}));
  // Changing the key to blue leaves no matching pixel, so the same child turns visible and catches
  // points again. This rules out that it was missing above for want of a look.
  ASSERT_TRUE(SetLayeredWindowAttributes(keyed, blue, 255, LWA_COLORKEY));
  ASSERT_TRUE(snapshot_window(parent, true, &shot));
  EXPECT_EQ(at(shot, 20, 20), rgb_of(green));
  EXPECT_FALSE(layered_point_transparent(*window_of(keyed), {r.left + 5, r.top + 5}));
}

TEST_F(Compositor, SnapshotsOfAWindowTakeTheFrameOrTheClientAreaAndKeepStraightAlpha) {
  recorder().react("framed", WM_PAINT, fill_client(red));
  const HWND framed = make("framed", WS_OVERLAPPEDWINDOW | WS_VISIBLE, HWND(), {0, 0, 150, 90});
  RECT client;
  GetClientRect(framed, &client);
  Snapshot with, without;
  ASSERT_TRUE(snapshot_window(framed, true, &with));
  ASSERT_TRUE(snapshot_window(framed, false, &without));
  EXPECT_EQ(with.width, 150);
  EXPECT_EQ(with.height, 90);
  // A client rectangle starts at (0,0), so its right and bottom are the width and height a
  // frameless snapshot must have.
  EXPECT_EQ(without.width, client.right);
  EXPECT_EQ(without.height, client.bottom);
  EXPECT_EQ(at(without, 0, 0), rgb_of(red));
  EXPECT_EQ(alpha_at(without, 0, 0), 255);
  EXPECT_FALSE(snapshot_window(HWND(0x00010FFF), true, &with));
}

TEST_F(Compositor, SnapshotPixelsAreDividedBackWithImageRoundingAndWrittenThroughTheEncoder) {
  const HWND popup = make("popup", WS_POPUP | WS_VISIBLE, HWND(), {0, 0, 256, 1}, WS_EX_LAYERED);
  // Every premultiplied value at alpha 200, given whole through UpdateLayeredWindow.
  DibCanvas source(256, 1, false);
  for (int x = 0; x < 256; ++x) {
    uint8_t* p = source.bits + x * 4;
    // Integer division keeps each channel at or below the alpha, as premultiplied pixels require:
    // x = 128 gives 25600 / 255 = 100, and x = 255 gives 200. The 256 columns reach each value
    // from 0 to 200, some of them twice.
    p[0] = p[1] = p[2] = static_cast<uint8_t>(x * 200 / 255);
    p[3] = 200;
  }
  const SIZE size{256, 1};
  const POINT from{0, 0};
  BLENDFUNCTION blend;
  blend.AlphaFormat = AC_SRC_ALPHA;
  ASSERT_TRUE(UpdateLayeredWindow(popup, HDC(), nullptr, &size, source.dc, &from, 0, &blend, ULW_ALPHA));
  Snapshot shot;
  ASSERT_TRUE(snapshot_window(popup, true, &shot));
  for (int x = 0; x < 256; ++x) {
    const uint8_t premultiplied = static_cast<uint8_t>(x * 200 / 255);
    // The comparison is exact, with no tolerance: the snapshot must undo the premultiplying with
    // the same rounding as bitmap::unpremultiply. The three colour channels are equal in this
    // source, so checking one is enough.
    ASSERT_EQ(shot.pixels[x * 4], bitmap::unpremultiply(premultiplied, 200)) << x;
    ASSERT_EQ(shot.pixels[x * 4 + 3], 200);
  }
  const std::string path = testing::TempDir() + "l02b-snapshot.png";
  // With a null encoder the write reports failure. The same path then succeeds once png_bytes is
  // installed, so the encoder was the only thing lacking.
  set_png_encoder(nullptr);
  EXPECT_FALSE(write_snapshot_png(shot, path)) << "no encoder installed";
  set_png_encoder(png_bytes);
  ASSERT_TRUE(write_snapshot_png(shot, path));
  EXPECT_FALSE(write_snapshot_png(shot, "/nonexistent-folder/x.png"));
  // The file decodes back to the same straight pixels.
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // The 64 KiB buffer is far more than one row of 256 pixels needs, and it is then cut down to the
  // number of bytes fread returned, so the decoder sees no trailing zeros.
  std::vector<uint8_t> bytes(1 << 16);
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
  std::fclose(f);
  std::remove(path.c_str());
  image_codec::Raster raster;
  ASSERT_EQ(image_codec::decode_png(bytes.data(), bytes.size(), raster), image_codec::ok);
  EXPECT_EQ(raster.width, 256u);
  EXPECT_TRUE(std::equal(shot.pixels.begin(), shot.pixels.end(), raster.pixels));
  // The decoded pixel buffer belongs to the caller and is released with free, not delete[].
  std::free(raster.pixels);
}

// A timer repeats until it is killed, so the callback first kills its own by the id it receives,
// then posts the quit that makes GetMessageW return 0 and ends the loop.
void quit_soon(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(HWND(), id);
  PostQuitMessage(0);
}

TEST_F(Compositor, ThePresenterGetsTheNewPixelsOnceTheLoopIsIdle) {
  // The pointer form of dynamic_cast yields null for a different presenter, and the assertion then
  // stops the test before the counters are used.
  auto* headless = dynamic_cast<HeadlessPresenter*>(&presenter());
  ASSERT_NE(headless, nullptr);
  recorder().react("shown", WM_PAINT, fill_client(blue));
  const HWND shown = make("shown", WS_POPUP | WS_VISIBLE, HWND(), {0, 0, 30, 20});
  // The count is read after the window is made but before a message is handled, so the difference
  // later covers only what the loop presented.
  const size_t before = headless->presentations();
  // On the virtual clock the timer comes only once the loop waits, after it was idle.
  use_virtual_clock(true);
  SetTimer(HWND(), 0, 10, quit_soon);
  MSG msg;
  while (GetMessageW(&msg, HWND(), 0, 0) > 0) DispatchMessageW(&msg);
  // Real time is restored before the assertion below, which leaves the function when it fails. Put
  // later, a failure would leave the virtual clock on for the tests that follow.
  use_virtual_clock(false);
  const Snapshot* frame = headless->presented(shown);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(headless->presentations(), before + 1) << "one presentation for one paint";
  EXPECT_EQ(frame->width, 30);
  EXPECT_EQ(at(*frame, 10, 10), rgb_of(blue));
}

TEST_F(Compositor, TheDwmAnswersAndKeepsADarkCaptionAndTheTheme) {
  const HWND w = make("w", WS_OVERLAPPEDWINDOW, HWND(), {0, 0, 200, 100});
  BOOL enabled = FALSE;
  EXPECT_EQ(DwmIsCompositionEnabled(&enabled), S_OK);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(DwmIsCompositionEnabled(nullptr), E_INVALIDARG);
  EXPECT_EQ(DwmFlush(), S_OK);
  const BOOL dark = TRUE;
  // A size smaller than a BOOL and a null value are both E_INVALIDARG, and an unknown window gives
  // a different error. Attribute 2 is accepted too, without a matching read here.
  struct Case {
    HWND hwnd;
    DWORD attribute;
    const void* value;
    DWORD size;
    HRESULT expected;
  } cases[] = {{w, DWMWA_USE_IMMERSIVE_DARK_MODE, &dark, sizeof dark, S_OK},
               {w, DWMWA_USE_IMMERSIVE_DARK_MODE, &dark, 1, E_INVALIDARG},
               {w, DWMWA_USE_IMMERSIVE_DARK_MODE, nullptr, sizeof dark, E_INVALIDARG},
               {w, 2, &dark, sizeof dark, S_OK},
               {HWND(0x00010FFF), DWMWA_USE_IMMERSIVE_DARK_MODE, &dark, sizeof dark, static_cast<HRESULT>(0x80070006u)}};
  for (const Case& c : cases) EXPECT_EQ(DwmSetWindowAttribute(c.hwnd, c.attribute, c.value, c.size), c.expected) << c.attribute;
  // The first row switched the dark caption on; the rejected calls and the other attribute that
  // came after it must not have switched it off.
  EXPECT_TRUE(caption_dark(w));
  BOOL read = FALSE;
  EXPECT_EQ(DwmGetWindowAttribute(w, DWMWA_USE_IMMERSIVE_DARK_MODE, &read, sizeof read), S_OK);
  EXPECT_TRUE(read);
  // Clearing the log leaves just what SetWindowTheme causes. No message is pumped before the log
  // is checked, so WM_THEMECHANGED must have been sent directly rather than posted.
  recorder().clear_log();
  EXPECT_EQ(SetWindowTheme(w, u"Explorer", nullptr), S_OK);
  EXPECT_EQ(window_theme(w), u"Explorer");
  EXPECT_EQ(recorder().log, std::vector<std::string>{"w:WM_THEMECHANGED"}) << "told at once";
  DestroyWindow(w);
  const HWND next = make("next", WS_OVERLAPPEDWINDOW, HWND(), {0, 0, 200, 100});
  EXPECT_FALSE(caption_dark(next)) << "a new window does not inherit a dead one's look";
}

TEST_F(Compositor, AFrameIsPaintedAgainOnlyWhenWhatItShowsChanges) {
  const HWND w = make("w", WS_OVERLAPPEDWINDOW | WS_VISIBLE, HWND(), {0, 0, 200, 100});
  // The recorder logs messages as "name:MESSAGE", so counting one exact string gives the number of
  // frame paints for this window.
  auto count_ncpaint = [] {
    const auto& log = recorder().log;
    return std::count(log.begin(), log.end(), std::string("w:WM_NCPAINT"));
  };
  paint_stale_frames();
  EXPECT_EQ(count_ncpaint(), 1);
  paint_stale_frames();
  EXPECT_EQ(count_ncpaint(), 1) << "nothing changed";
  // Each change is followed by one paint_stale_frames() and must add exactly one WM_NCPAINT,
  // whether it reaches the frame through a message, an attribute, a resize or a redraw flag.
  struct Change {
    std::function<void()> make_change;
    const char* what;
  } changes[] = {{[&] { SetWindowTextW(w, u"Title"); }, "title"},
                 {[&] { SendMessageW(w, WM_NCACTIVATE, TRUE, 0); }, "activation"},
                 {[&] { const BOOL on = TRUE; DwmSetWindowAttribute(w, DWMWA_USE_IMMERSIVE_DARK_MODE, &on, sizeof on); }, "dark"},
                 {[&] { SetWindowPos(w, HWND(), 0, 0, 300, 120, SWP_NOMOVE | SWP_NOZORDER); }, "size"},
                 {[&] { RedrawWindow(w, nullptr, HRGN(), RDW_INVALIDATE | RDW_FRAME); }, "RDW_FRAME"},
                 {[&] { SetWindowTheme(w, u"DarkMode_Explorer", nullptr); }, "a theme (its bars and edges)"}};
  long expected = 1;
  for (const Change& c : changes) {
    c.make_change();
    paint_stale_frames();
    // `expected` grows by one per row, so a missing paint and a surplus one both fail. A wrong row
    // also shifts the total for the rows after it, so read the first failure.
    EXPECT_EQ(count_ncpaint(), ++expected) << c.what;
  }
  SetWindowPos(w, HWND(), 50, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  paint_stale_frames();
  EXPECT_EQ(count_ncpaint(), expected) << "a move alone keeps the frame";
}

TEST(MessageBox, WritesCaptionAndTextOnStandardErrorAndAnswersAtOnce) {
  reset_dialog_answers();
  // Answers from this variable come before scripted ones, so one left in the environment would be
  // returned instead of the IDCANCEL set below.
  unsetenv("KIV_DIALOG_ANSWERS");
  script_dialog_answer(IDCANCEL);
  testing::internal::CaptureStderr();
  const int answer = MessageBoxW(HWND(), u"Something failed\nbadly", u"Kiv \u00e9", MB_OKCANCEL | MB_ICONERROR);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, IDCANCEL);
  // The caption and the text each end with a line feed and are written as UTF-8: U+00E9 becomes
  // the two bytes C3 A9. The line break inside the text is kept.
  EXPECT_EQ(err, "Kiv \xc3\xa9\nSomething failed\nbadly\n");
  // With no scripted answer left, the default button answers. MB_DEFBUTTON2 makes that No in a
  // Yes/No box, while asking for a third button in a box that has just OK still gives IDOK.
  struct Case {
    UINT type;
    int expected;
  } cases[] = {{MB_OK, IDOK},          {MB_OKCANCEL, IDOK},          {MB_YESNO, IDYES},
               {MB_YESNO | MB_DEFBUTTON2, IDNO}, {MB_RETRYCANCEL, IDRETRY}, {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
               {MB_OK | MB_DEFBUTTON3, IDOK}};
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxW(HWND(), u"t", nullptr, c.type), c.expected) << c.type;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error\nt\n") << "a null caption";
  }
  EXPECT_EQ(MessageBoxW(HWND(0x00010FFF), u"t", u"c", MB_OK), 0) << "a bad owner";
}

TEST(MessageBox, ScriptedAnswersComeFromTheEnvironmentFirstThenFromCalls) {
  // Names and numbers may be mixed, and spaces around an item are ignored: 7 is IDNO and 1 is
  // IDOK. One bad item rejects the whole text, so "1,,2" gives nothing rather than two answers.
  struct Case {
    const char* text;
    std::optional<std::vector<int>> expected;
  } cases[] = {{"IDCANCEL,7", std::vector<int>{IDCANCEL, IDNO}},
               {" IDYES , 1", std::vector<int>{IDYES, IDOK}},
               {"IDCONTINUE", std::vector<int>{IDCONTINUE}},
               {"", std::nullopt},
               {"IDMAYBE", std::nullopt},
               {"1,,2", std::nullopt},
               {"0", std::nullopt},
               {"70000", std::nullopt},
               {"2x", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(parse_dialog_answers(c.text), c.expected) << c.text;
  reset_dialog_answers();
  setenv("KIV_DIALOG_ANSWERS", "IDNO,IDRETRY", 1);
  // This answer is scripted before the first take, yet it comes out third: the two from the
  // variable go first, in their written order, and after it nothing is left.
  script_dialog_answer(IDABORT);
  EXPECT_EQ(take_dialog_answer(), IDNO);
  EXPECT_EQ(take_dialog_answer(), IDRETRY);
  EXPECT_EQ(take_dialog_answer(), IDABORT);
  EXPECT_EQ(take_dialog_answer(), std::nullopt);
  reset_dialog_answers();
  setenv("KIV_DIALOG_ANSWERS", "IDMAYBE", 1);
  // A variable that cannot be parsed counts as no answer, but its name must appear on standard
  // error so that a typing mistake in it does not go unnoticed.
  testing::internal::CaptureStderr();
  EXPECT_EQ(take_dialog_answer(), std::nullopt);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("KIV_DIALOG_ANSWERS"), std::string::npos) << "reported";
  // The environment belongs to the whole process, so the variable is removed again to keep it away
  // from message boxes in later tests.
  unsetenv("KIV_DIALOG_ANSWERS");
  reset_dialog_answers();
}

}  // namespace
}  // namespace kiv::win::test
