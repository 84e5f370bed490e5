#pragma once
// The desktop window manager's calls the backend makes, and window themes. Composition is always on and a
// flush returns at once (the layer composes when asked); attribute 20 (immersive dark mode) darkens a
// window's caption; SetWindowTheme keeps the names given for the controls that read them, sends the window
// WM_THEMECHANGED and has it drawn again, frame included.

#include <string>

#include "platform/win/types.h"

namespace kiv::win {

enum : DWORD { DWMWA_USE_IMMERSIVE_DARK_MODE = 20 };

HRESULT DwmIsCompositionEnabled(BOOL* enabled);
HRESULT DwmFlush();
// Attribute 20 with a BOOL; other attributes are accepted and ignored; a bad window is E_HANDLE.
HRESULT DwmSetWindowAttribute(HWND hwnd, DWORD attribute, const void* value, DWORD size);
HRESULT DwmGetWindowAttribute(HWND hwnd, DWORD attribute, void* value, DWORD size);
HRESULT SetWindowTheme(HWND hwnd, LPCWSTR app_name, LPCWSTR id_list);

// Whether the window's caption is dark, and the theme names SetWindowTheme gave it (empty when none).
bool caption_dark(HWND hwnd);
std::u16string window_theme(HWND hwnd);

}  // namespace kiv::win
