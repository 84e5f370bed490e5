// Composition answers, dark captions and window themes.
#include "platform/win/dwm.h"

#include <cstring>
#include <map>

#include "platform/win/constants.h"
#include "platform/win/layer.h"
#include "platform/win/paint.h"
#include "platform/win/record.h"
#include "platform/win/windows.h"

namespace kiv::win {

namespace {

inline constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006u);

struct Look {
  bool dark = false;
  std::u16string theme;
};

std::map<uint32_t, Look>& looks() {
  static std::map<uint32_t, Look> all;
  return all;
}

Look* look_of(HWND hwnd, bool make) {
  auto& all = looks();
  for (auto it = all.begin(); it != all.end();) {
    if (layer().windows.find(HWND(it->first))) ++it;
    else it = all.erase(it);
  }
  auto it = all.find(hwnd.value);
  if (it != all.end()) return &it->second;
  return make ? &all[hwnd.value] : nullptr;
}

bool ours(HWND hwnd) {
  const Window* w = layer().windows.find(hwnd);
  return w && !w->is_desktop();
}

}  // namespace

HRESULT DwmIsCompositionEnabled(BOOL* enabled) {
  if (!enabled) return E_INVALIDARG;
  *enabled = TRUE;
  return S_OK;
}

HRESULT DwmFlush() { return S_OK; }

HRESULT DwmSetWindowAttribute(HWND hwnd, DWORD attribute, const void* value, DWORD size) {
  if (!ours(hwnd)) return E_HANDLE;
  if (!value) return E_INVALIDARG;
  if (attribute != DWMWA_USE_IMMERSIVE_DARK_MODE) return S_OK;
  if (size != sizeof(BOOL)) return E_INVALIDARG;
  BOOL dark;
  std::memcpy(&dark, value, sizeof dark);
  look_of(hwnd, true)->dark = dark != FALSE;
  return S_OK;
}

HRESULT DwmGetWindowAttribute(HWND hwnd, DWORD attribute, void* value, DWORD size) {
  if (!ours(hwnd)) return E_HANDLE;
  if (!value || attribute != DWMWA_USE_IMMERSIVE_DARK_MODE || size != sizeof(BOOL)) return E_INVALIDARG;
  const BOOL dark = caption_dark(hwnd) ? TRUE : FALSE;
  std::memcpy(value, &dark, sizeof dark);
  return S_OK;
}

HRESULT SetWindowTheme(HWND hwnd, LPCWSTR app_name, LPCWSTR id_list) {
  if (!ours(hwnd)) return E_HANDLE;
  // The names are kept as one text, "app;ids", as the controls that theme themselves read them.
  std::u16string theme = app_name ? std::u16string(app_name) : std::u16string();
  if (id_list) theme += u";" + std::u16string(id_list);
  look_of(hwnd, true)->theme = std::move(theme);
  // The window hears of it (controls drop what they drew with the old theme) and is drawn again, frame and
  // bars included, so a theme given after the first paint shows without the caller asking.
  SendMessageW(hwnd, WM_THEMECHANGED, 0, 0);
  RedrawWindow(hwnd, nullptr, HRGN(), RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
  return S_OK;
}

bool caption_dark(HWND hwnd) {
  const Look* look = look_of(hwnd, false);
  return look && look->dark;
}

std::u16string window_theme(HWND hwnd) {
  const Look* look = look_of(hwnd, false);
  return look ? look->theme : std::u16string();
}

}  // namespace kiv::win
