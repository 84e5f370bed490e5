#pragma once
// Monitors, as the presenter reports them (headless: KIV_SCREENS), each with its work area: what panels and
// docks leave free, where a maximized window goes. A monitor keeps its HMONITOR for as long
// as it exists, across other changes; a removed monitor's handle fails from then on. A change sends
// WM_DISPLAYCHANGE to every top-level window. A top-level window whose larger part comes to lie on a monitor
// of another DPI (by a move, a resize or a display change) gets one WM_DPICHANGED with its rectangle scaled.

#include "platform/win/constants.h"

namespace kiv::win {

BOOL EnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC proc, LPARAM data);
HMONITOR MonitorFromRect(const RECT* rect, DWORD flags);
HMONITOR MonitorFromPoint(POINT point, DWORD flags);
HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags);
// Fills szDevice too when `info` is a MONITORINFOEXW.
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info);
HRESULT GetDpiForMonitor(HMONITOR monitor, MONITOR_DPI_TYPE type, UINT* dpi_x, UINT* dpi_y);
// A window's DPI: its top-level window's monitor's, as last announced by WM_DPICHANGED; 0 when invalid.
UINT GetDpiForWindow(HWND hwnd);

// The primary monitor's work area (SystemParametersInfoW's SPI_GETWORKAREA).
RECT primary_work_area();

// Takes the presenter's monitors again and tells the windows what changed.
void display_changed();
// Takes the presenter's monitors again after a change of their work areas alone, and tells the windows as a
// change of the setting (WM_SETTINGCHANGE with SPI_SETWORKAREA).
void work_area_changed();

}  // namespace kiv::win
