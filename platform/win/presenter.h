#pragma once
// The presenter: what puts the layer's windows in front of someone. Headless keeps them in memory (tests, no
// display); the X11 presenter gives each top-level window an X window. The layer asks the presenter for the
// monitors and the descriptors its message wait must watch, and tells it when a top-level window changes;
// the presenter feeds raw input back through `deliver_input` and reports monitor changes through
// `display_changed` (monitors.h).

#include <cairo.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/clipboard_store.h"
#include "platform/win/presenter_snapshot.h"
#include "platform/win/types.h"

namespace kiv::win {

struct MonitorDesc {
  std::string name;  // stable while the monitor exists: a monitor keeps its HMONITOR across changes by it
  RECT rect;         // in virtual-screen pixels
  UINT dpi = 96;
  RECT work{};  // what panels and docks leave free, within `rect`; empty: all of `rect`
};

enum class TopLevelChange { created, destroyed, shown, hidden, moved, text };

// One raw input event as a presenter or a test hook reports it, before routing turns it into messages.
struct RawInput {
  enum class Kind { key_down, key_up, text, pointer_move, button_down, button_up, wheel, pointer_leave } kind;
  UINT vk = 0;             // keys: virtual-key code
  UINT scan = 0;           // keys: set-1 scan code
  bool extended = false;   // keys: the extended-key flag
  std::u16string text;     // keys and text: what the key types
  POINT point;             // pointer: screen position
  int button = 0;          // buttons: 1 left, 2 right, 3 middle, 4 and 5 the extra buttons
  int notches = 0;         // wheel: positive away from the user
  DWORD time = 0;          // buttons: when it happened, on the layer's clock (0: now)
};

class Presenter {
 public:
  virtual ~Presenter() = default;
  virtual const char* name() const = 0;
  virtual std::vector<MonitorDesc> monitors() = 0;
  // Readable descriptors that the message wait polls; `on_wake` is called for each that became readable.
  virtual std::vector<int> wake_fds() const = 0;
  virtual void on_wake(int fd) = 0;
  virtual void top_level_changed(HWND hwnd, TopLevelChange change) = 0;
  // The cursor to show now (null: none); SetCursor and ShowCursor report changes.
  virtual void cursor_changed(HCURSOR) {}
  // A cursor made from a picture is gone (never the one shown): what the presenter made of it can go too.
  virtual void cursor_destroyed(HCURSOR) {}
  // The capture window now (null: none), after SetCapture or ReleaseCapture.
  virtual void capture_changed(HWND) {}
  // Once the loop is idle: the top-level window has new pixels (compose_window gives them).
  virtual void frame_changed(HWND) {}
  // The clipboard this presenter serves; unless a presenter has the desktop's, one kept in the process.
  virtual ClipboardStore& clipboard() { return in_process_clipboard_; }
  // Bits per pixel of the screen, as WM_DISPLAYCHANGE reports them.
  virtual UINT bits_per_pixel() const { return 32; }
  // An area of the screen as the display shows it (the area's size, the caller's to destroy); null: the layer
  // composes it from its own top-level windows.
  virtual cairo_surface_t* screen_pixels(const RECT&) { return nullptr; }
  // Whether another program's window is the topmost one at a screen point.
  virtual bool foreign_window_at(POINT) { return false; }

 private:
  InProcessClipboard in_process_clipboard_;
};

// The headless presenter: monitors from a KIV_SCREENS text, changeable while running; no descriptors.
class HeadlessPresenter final : public Presenter {
 public:
  explicit HeadlessPresenter(std::vector<MonitorDesc> screens) : screens_(std::move(screens)) {}
  const char* name() const override { return "headless"; }
  std::vector<MonitorDesc> monitors() override { return screens_; }
  std::vector<int> wake_fds() const override { return {}; }
  void on_wake(int) override {}
  void top_level_changed(HWND, TopLevelChange) override {}
  // Replaces the monitors and tells the layer (WM_DISPLAYCHANGE, and WM_DPICHANGED where a window's
  // monitor changed its DPI).
  void set_screens(std::vector<MonitorDesc> screens);
  // Keeps the window's composed pixels (frame included) in memory as its latest frame.
  void frame_changed(HWND hwnd) override;
  // The latest frame presented for a top-level window (null when none was), and how many were presented.
  const Snapshot* presented(HWND hwnd) const;
  size_t presentations() const { return presentations_; }
  // The cursor last reported shown (null: none, or none reported yet).
  void cursor_changed(HCURSOR cursor) override { cursor_shown_ = cursor; }
  HCURSOR cursor_shown() const { return cursor_shown_; }

 private:
  HCURSOR cursor_shown_;
  std::vector<MonitorDesc> screens_;
  std::map<uint32_t, Snapshot> frames_;
  size_t presentations_ = 0;
};

// Reads a screens text, "x,y,WxH@dpi" entries separated by ';' ("0,0,1920x1080@96;1920,0,1280x1024@144");
// "@dpi" may be left out (then `default_dpi`). Answers an empty list for a malformed text.
std::vector<MonitorDesc> parse_screens(std::string_view text, UINT default_dpi);

// The monitors of KIV_SCREENS (default one 1280x1024 screen; KIV_DPI sets the DPI of entries without one).
// A malformed value is reported as one line on standard error and the default is used.
std::vector<MonitorDesc> screens_from_environment();

// What opens a display's presenter (linked in by programs that can show windows): null, after one line on
// standard error, when the display cannot be reached.
using DisplayPresenterMaker = std::unique_ptr<Presenter> (*)(const char* display_name);
void set_display_presenter_maker(DisplayPresenterMaker maker);
// The presenter the layer starts with: the display's when DISPLAY is set, a maker is linked in and the display
// answers; headless when KIV_HEADLESS=1 or otherwise.
std::unique_ptr<Presenter> presenter_from_environment();

// Installs the presenter the layer uses from now on (the layer starts with a headless one) and takes its
// monitors.
void use_presenter(std::unique_ptr<Presenter> presenter);
Presenter& presenter();

// The presenter's descriptors (none before the layer starts; the queue's own wake descriptor is not among
// them), and serving one that became readable: a terminal prompt polls them while it waits, so that the
// display's requests (a paste of what the program copied) are answered.
std::vector<int> presenter_fds();
void serve_presenter_fd(int fd);

// A presenter hands every raw event to the router: the layer's own (route_input) unless a test hook sets another;
// with a null one the event is dropped.
using InputRouter = void (*)(const RawInput&);
void set_input_router(InputRouter router);
void deliver_input(const RawInput& input);

}  // namespace kiv::win
