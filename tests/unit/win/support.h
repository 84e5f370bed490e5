#pragma once
// A recording window procedure for the layer's tests: every window made through `make` is named by its
// creation parameter, and each message it receives is logged as "name:WM_X" before a test's reaction (or
// DefWindowProcW) answers it.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/classes.h"
#include "platform/win/constants.h"
#include "platform/win/geometry.h"
#include "platform/win/layer.h"
#include "platform/win/monitors.h"
#include "platform/win/windows.h"

namespace kiv::win::test {

// A reaction answers in place of DefWindowProcW; nullopt lets the default run after it.
using Reaction = std::function<std::optional<LRESULT>(HWND, WPARAM, LPARAM)>;

struct Recorder {
  std::vector<std::string> log;
  std::map<uint32_t, std::string> names;
  std::map<std::pair<std::string, UINT>, Reaction> reactions;
  std::vector<UINT> ignored{WM_GETTEXT, WM_GETTEXTLENGTH, WM_SETTEXT, WM_STYLECHANGING, WM_STYLECHANGED};

  void react(const std::string& name, UINT msg, Reaction r) { reactions[{name, msg}] = std::move(r); }
  std::string name_of(HWND h) const;
  void clear_log() { log.clear(); }
};

Recorder& recorder();
// A fresh recorder (log, names and reactions cleared).
Recorder& fresh_recorder();

std::string message_name(UINT msg);
LRESULT recording_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// The recording class of the program (80 bytes of window memory, CS_DBLCLKS, COLOR_BTNFACE + 1).
const char16_t* recorder_class();

// A WM_PAINT reaction that fills the whole client area with one colour between BeginPaint and EndPaint.
Reaction fill_client(COLORREF color);

// Creates a recorded window named `name`.
HWND make(const char* name, DWORD style, HWND parent = HWND(), RECT r = {100, 100, 500, 400}, DWORD ex_style = 0);

// Destroys every window left by a test, so the next starts clean.
void destroy_all();

// A fixture for tests that drive the queue on the virtual clock: a fresh recorder and queue before each test;
// after it every window destroyed, the queue emptied and the real clock back.
class VirtualClockTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace kiv::win::test
