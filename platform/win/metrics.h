#pragma once
// System metrics and colours. The frame table gives every non-client size at 96 DPI (caption 24, sizing
// border 4, thin border 1, client edge 2, menu bar 20, scroll bars 17); other DPIs scale it, rounded.

#include "platform/win/types.h"

namespace kiv::win {

int GetSystemMetrics(int index);
int GetSystemMetricsForDpi(int index, UINT dpi);
COLORREF GetSysColor(int index);

// The DPI that AdjustWindowRectEx and GetSystemMetrics use: the primary monitor's when the layer started.
UINT GetDpiForSystem();

// The thickness of each side of the frame around the client area of a window of that style.
RECT frame_insets(DWORD style, DWORD ex_style, bool menu, UINT dpi);

// No console window belongs to the process: the console is a window of the program's own.
HWND GetConsoleWindow();

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) { return r | (g << 8) | (b << 16); }

}  // namespace kiv::win
