#include "platform/win/layer.h"

#include <unistd.h>

#include "platform/win/classes.h"
#include "platform/win/record.h"

namespace kiv::win {

namespace {

// The program's module handle: a fixed id outside every handle table.
constexpr HINSTANCE program_instance{0x00400000};

DWORD last_error = ERROR_SUCCESS;
LayerState* state = nullptr;  // made on first use, kept for the life of the process
pid_t gui_thread = 0;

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
  state->presenter = std::make_unique<HeadlessPresenter>(screens_from_environment());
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

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* process_id) {
  Window* w = window_of(hwnd);
  if (!w) return 0;
  const bool ours = !w->is_desktop();
  if (process_id) *process_id = ours ? static_cast<DWORD>(getpid()) : 0;
  return ours ? static_cast<DWORD>(gui_thread) : 0;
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

LRESULT deliver(Window& w, UINT msg, WPARAM wparam, LPARAM lparam) {
  // The shared reference keeps the record for a procedure that destroys its own window.
  auto keep = layer().windows.share(w.hwnd);
  if (!keep || !w.proc) return 0;
  return w.proc(w.hwnd, msg, wparam, lparam);
}

}  // namespace kiv::win
