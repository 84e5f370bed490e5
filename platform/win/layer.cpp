#include "platform/win/layer.h"

#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/win/classes.h"
#include "platform/win/record.h"

namespace kiv::win {

namespace {

// The program's module handle: a fixed id outside every handle table.
constexpr HINSTANCE program_instance{0x00400000};

DWORD last_error = ERROR_SUCCESS;
LayerState* state = nullptr;  // made on first use, kept for the life of the process
std::atomic<pid_t> gui_thread{0};  // read by posts from other threads

void make_desktop(LayerState& s) {
  auto desktop = std::make_shared<Window>();
  desktop->cls = find_class(HINSTANCE(), u"#32769");
  desktop->proc = desktop->cls->proc;
  desktop->style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
  desktop->life = Window::Life::alive;
  desktop->hwnd = s.windows.insert(desktop);
  s.desktop = desktop;
}

void start_layer() {
  state = new LayerState;
  gui_thread = gettid();
  state->presenter = presenter_from_environment();
  register_builtin_classes();
  make_desktop(*state);
  load_monitors();
  state->system_dpi = dpi_of_rect(state->desktop->window_rect);
}

}  // namespace

LayerState::LayerState() = default;
LayerState::~LayerState() = default;

LayerState& layer() {
  if (!state) start_layer();
  return *state;
}

bool Window::is_desktop() const { return this == layer().desktop.get(); }
bool Window::is_top_level() const { return parent != nullptr && parent->is_desktop(); }

DWORD GetLastError() { return last_error; }
void SetLastError(DWORD code) { last_error = code; }

HINSTANCE GetModuleHandleW(LPCWSTR module_name) {
  if (module_name) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return HINSTANCE();
  }
  return program_instance;
}

namespace {

struct Version {
  DWORD major, minor, build;
};

// KIV_WINVER as major.minor; anything else is reported once on standard error and the default stands.
Version reported_version() {
  constexpr Version windows10{10, 0, 19045};
  const char* text = std::getenv("KIV_WINVER");
  if (!text || !*text) return windows10;
  const std::string_view s(text);
  Version v{0, 0, 0};
  const auto dot = s.find('.');
  const auto major = std::from_chars(s.data(), s.data() + (dot == std::string_view::npos ? s.size() : dot), v.major);
  const bool ok = dot != std::string_view::npos && major.ec == std::errc() && major.ptr == s.data() + dot &&
                  std::from_chars(s.data() + dot + 1, s.data() + s.size(), v.minor).ptr == s.data() + s.size() &&
                  v.major >= 5 && v.major <= 10 && v.minor <= 3;
  if (!ok) {
    std::fprintf(stderr, "KIV_WINVER: expected major.minor such as 6.1: %s (reporting 10.0)\n", text);
    return windows10;
  }
  v.build = v.major == 10 ? 19045 : v.major == 6 && v.minor == 1 ? 7601 : v.major == 6 ? 9200 : 2600;
  return v;
}

}  // namespace

BOOL GetVersionExW(OSVERSIONINFOEXW* info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const Version version = reported_version();
  info->dwMajorVersion = version.major;
  info->dwMinorVersion = version.minor;
  info->dwBuildNumber = version.build;
  info->dwPlatformId = 2;  // VER_PLATFORM_WIN32_NT
  info->szCSDVersion[0] = 0;
  info->wServicePackMajor = info->wServicePackMinor = 0;
  info->wSuiteMask = 0x0100;  // VER_SUITE_SINGLEUSERTS
  info->wProductType = 1;     // VER_NT_WORKSTATION
  return TRUE;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* process_id) {
  Window* w = window_of(hwnd);
  if (!w) return 0;
  const bool ours = !w->is_desktop();
  if (process_id) *process_id = ours ? static_cast<DWORD>(getpid()) : 0;
  return ours ? static_cast<DWORD>(gui_thread.load()) : 0;
}

DWORD gui_thread_id() { return static_cast<DWORD>(gui_thread.load()); }

bool on_gui_thread() {
  const pid_t gui = gui_thread.load();
  return gui == 0 || gui == gettid();
}

Window* window_of(HWND hwnd) {
  Window* w = layer().windows.find(hwnd);
  if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

std::shared_ptr<Window> share_window(HWND hwnd) {
  auto w = layer().windows.share(hwnd);
  if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

namespace {

DeliveryObserver delivery_observer = nullptr;
int delivery_depth = 0;

LRESULT deliver_as(Window& w, bool posted, UINT msg, WPARAM wparam, LPARAM lparam) {
  // The shared reference keeps the record for a procedure that destroys its own window.
  auto keep = layer().windows.share(w.hwnd);
  if (!keep || !w.proc) return 0;
  if (delivery_observer) delivery_observer({posted, delivery_depth, w.hwnd, msg, wparam, lparam});
  ++delivery_depth;
  struct Unnest {
    ~Unnest() { --delivery_depth; }
  } unnest;
  return w.proc(w.hwnd, msg, wparam, lparam);
}

}  // namespace

LRESULT deliver(Window& w, UINT msg, WPARAM wparam, LPARAM lparam) { return deliver_as(w, false, msg, wparam, lparam); }

LRESULT deliver_posted(Window& w, UINT msg, WPARAM wparam, LPARAM lparam) {
  return deliver_as(w, true, msg, wparam, lparam);
}

void set_delivery_observer(DeliveryObserver observer) { delivery_observer = observer; }

}  // namespace kiv::win
