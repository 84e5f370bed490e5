#pragma once
// The X11 presenter: the layer's windows on an X display. This slice serves the clipboard (the CLIPBOARD
// selection) and the monitors (XRandR outputs, DPI from Xft.dpi or KIV_DPI); top-level windows stay in memory
// as headless ones do until they get X windows of their own.
//
// Built into a separate object library: only what links it needs the X libraries. Linking it registers the
// maker that presenter_from_environment (presenter.h) calls when DISPLAY is set.

#include <X11/Xlib.h>

#include <memory>
#include <vector>

#include "platform/present/x11_clipboard.h"
#include "platform/win/presenter.h"

namespace kiv::present {

class X11Presenter final : public win::Presenter {
 public:
  explicit X11Presenter(Display* display);
  ~X11Presenter() override;
  const char* name() const override { return "x11"; }
  std::vector<win::MonitorDesc> monitors() override;
  std::vector<int> wake_fds() const override;
  void on_wake(int fd) override;
  void top_level_changed(win::HWND, win::TopLevelChange) override {}
  win::ClipboardStore& clipboard() override { return clipboard_; }
  Display* display() const { return display_; }
  X11Clipboard& x11_clipboard() { return clipboard_; }
  // Serves every event already read or readable now.
  void serve_events();

 private:
  Display* display_;
  X11Clipboard clipboard_;
  int queued_fd_;  // readable while Xlib holds events that a clipboard wait read past
  int randr_event_base_ = -1;
};

// Opens the display (null: $DISPLAY); null, after one line on standard error, when it cannot be reached.
std::unique_ptr<win::Presenter> open_x11_presenter(const char* display_name);

// The DPI in an X resource text's Xft.dpi line, else 0.
unsigned dpi_of_resources(const char* resources);

}  // namespace kiv::present
