#pragma once
// The layer's own records and state, shared by the files of platform/win/ and by nothing else.

#include <memory>
#include <string>
#include <vector>

#include "platform/win/constants.h"
#include "platform/win/handles.h"
#include "platform/win/presenter.h"
#include "platform/win/region.h"

namespace kiv::win {

struct WindowClass {
  std::u16string name;
  std::u16string menu_name;
  bool has_menu_name = false;
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int class_extra = 0;
  int window_extra = 0;
  HINSTANCE instance;  // null for a system class
  HICON icon, small_icon;
  HCURSOR cursor;
  HBRUSH background;
  size_t windows = 0;  // windows of the class that still have their handle
};

struct Window {
  enum class Life : uint8_t { creating, alive, destroying, gone };

  HWND hwnd;
  std::shared_ptr<WindowClass> cls;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD ex_style = 0;
  HINSTANCE instance;
  LONG_PTR id = 0;  // a child's identifier, a top-level window's menu
  LONG_PTR user_data = 0;
  std::vector<LONG_PTR> memory;  // one slot per 4 bytes of cbWndExtra
  std::u16string text;
  Window* parent = nullptr;  // the desktop for top-level windows; null for the desktop and once gone
  Window* owner = nullptr;
  std::vector<Window*> children;  // in z-order, topmost first
  RECT window_rect;               // in the parent's client coordinates
  RECT client_rect;               // in the parent's client coordinates
  RECT restore_rect;              // the normal rectangle of a minimized or maximized window
  UINT dpi = USER_DEFAULT_SCREEN_DPI;
  Life life = Life::creating;
  bool in_dpi_change = false;
  Region update;                     // the update region in client coordinates
  bool erase_pending = false;
  bool internal_paint = false;       // RedrawWindow's RDW_INTERNALPAINT: one WM_PAINT with nothing invalid
  uint64_t paint_hold_until_ns = 0;  // a WM_PAINT left unvalidated comes again only after this

  bool is_child() const { return (style & WS_CHILD) != 0; }
  bool is_desktop() const;
  bool is_top_level() const;
};

struct Monitor {
  HMONITOR handle;
  MonitorDesc desc;
};

struct DeferBatch {
  std::vector<WINDOWPOS> entries;
};

struct LayerState {
  LayerState();
  ~LayerState();
  HandleTable<HWND, Window> windows{HandleKind::window};
  HandleTable<HMONITOR, Monitor> monitors{HandleKind::monitor};
  HandleTable<HDWP, DeferBatch> batches{HandleKind::defer_batch};
  std::vector<std::shared_ptr<WindowClass>> classes;
  std::vector<std::shared_ptr<Monitor>> monitor_order;  // as the presenter lists them
  std::shared_ptr<Window> desktop;
  std::unique_ptr<Presenter> presenter;
  UINT system_dpi = USER_DEFAULT_SCREEN_DPI;
  ATOM next_atom = 0xC000;
};

// The layer, started on first use (headless presenter, system classes, monitors, desktop window).
LayerState& layer();

// The thread that runs window procedures (0 before the layer starts), and whether the caller is it (or the
// layer has not started, so that the first caller becomes it).
DWORD gui_thread_id();
bool on_gui_thread();

// The window of a handle, or null after setting ERROR_INVALID_WINDOW_HANDLE.
Window* window_of(HWND hwnd);
std::shared_ptr<Window> share_window(HWND hwnd);

// Calls the window's procedure; the record stays alive until the call returns.
LRESULT deliver(Window& w, UINT msg, WPARAM wparam, LPARAM lparam);
// The same for a message taken from the queue (DispatchMessageW).
LRESULT deliver_posted(Window& w, UINT msg, WPARAM wparam, LPARAM lparam);

// Frees a window and its subtree and owned windows without any message (a throw left them half made).
void release_silently(Window& w);

// Geometry shared by creation and SetWindowPos (geometry.cpp).
POINT client_origin_on_screen(const Window& w);
RECT client_from_window_rect(const Window& w, RECT window_rect);
MINMAXINFO default_min_max(const Window& w);
// Whether the WM_GETMINMAXINFO track sizes bound the window: top-level windows with a sizing border or a caption.
bool has_size_limits(const Window& w);
void send_size_and_move(Window& w);
BOOL set_window_pos(Window& w, WINDOWPOS pos);
void link_child(Window& parent, Window& child, bool at_top);
void unlink_child(Window& child);
std::vector<std::shared_ptr<Window>> top_level_windows();
void for_subtree(Window& w, void (*f)(Window&, UINT), UINT value);

// Monitors (monitors.cpp).
void load_monitors();
UINT dpi_of_rect(const RECT& screen_rect);
// Sends WM_DPICHANGED when a top-level window's monitor has another DPI than the window.
void check_window_dpi(Window& w);

// Case-insensitive class lookup (classes.cpp): the instance's class, else a system class.
std::shared_ptr<WindowClass> find_class(HINSTANCE instance, LPCWSTR name);
void register_builtin_classes();

// Focus, activation and capture leave a window that is hidden, disabled or destroyed (focus.cpp); `how` says
// which, for the choice of where the focus goes.
enum class LeaveReason : uint8_t { hidden, disabled, destroyed };
void leave_focus_and_capture(Window& w, LeaveReason how);
// DefWindowProcW's WM_ACTIVATE: an activated window that is not minimized takes the focus.
void default_activate(Window& w, WPARAM wparam);

// Text helpers.
std::u16string text_of(LPCWSTR s);

}  // namespace kiv::win
