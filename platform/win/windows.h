#pragma once
// Windows: creation and destruction with their message order, messages sent as direct calls, window memory,
// text, visibility, and the parent, owner and sibling relations.
//
// Creation sends WM_NCCREATE (lParam the CREATESTRUCTW with the creation parameter), WM_GETMINMAXINFO (top-
// level windows), WM_NCCALCSIZE, WM_CREATE, WM_SIZE and WM_MOVE, and for WS_VISIBLE then WM_SHOWWINDOW,
// WM_WINDOWPOSCHANGING and WM_WINDOWPOSCHANGED, all before CreateWindowExW returns. WM_NCCREATE answering
// FALSE or WM_CREATE answering -1 fails the creation after WM_NCDESTROY.
//
// DestroyWindow hides the window, destroys the windows it owns, sends WM_DESTROY to it and then to its
// children (parents first), and WM_NCDESTROY to the children (children first) and then to it. A procedure
// may destroy its own window: the record lives until the last call running on it returns.
//
// Window memory: cbWndExtra / 4 slots, each wide enough for a pointer, addressed by the byte index Windows
// would use (a multiple of 4); other indexes fail with ERROR_INVALID_INDEX.

#include "platform/win/types.h"

namespace kiv::win {

HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
LONG GetWindowLongW(HWND hwnd, int index);
LONG SetWindowLongW(HWND hwnd, int index, LONG value);

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text);
int GetWindowTextW(HWND hwnd, LPWSTR buffer, int room);
int GetWindowTextLengthW(HWND hwnd);

// Answers whether the window was visible before.
BOOL ShowWindow(HWND hwnd, int command);
BOOL IsWindowVisible(HWND hwnd);
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);
BOOL IsIconic(HWND hwnd);
BOOL IsZoomed(HWND hwnd);

// Relations. GetParent answers a child's parent and a popup's owner; top-level windows are children of the
// desktop window, which is not one of ours.
HWND GetParent(HWND hwnd);
HWND SetParent(HWND hwnd, HWND new_parent);
HWND GetAncestor(HWND hwnd, UINT flags);
HWND GetWindow(HWND hwnd, UINT command);
HWND GetDesktopWindow();
BOOL IsChild(HWND parent, HWND hwnd);

// DefWindowProcW's WM_ERASEBKGND fills the client area with the class brush through FillRect, which the
// painting module installs here. A brush of COLOR_x + 1 stands for that system colour.
using FillRectProc = int (*)(HDC dc, const RECT* rect, HBRUSH brush);
void set_fill_rect(FillRectProc fill);
bool system_color_of_brush(HBRUSH brush, COLORREF* color);

// Windows alive now, the desktop not counted (tests check that nothing leaks).
size_t live_window_count();

}  // namespace kiv::win
