#pragma once
// Mouse cursors: the standard shapes (LoadCursorW with a null instance and an IDC_ id; each id is one shared
// cursor that DestroyCursor leaves alone), the cursor shown (SetCursor, ShowCursor's display count), and
// DefWindowProcW's WM_SETCURSOR: the parent decides first; then in the client area the class cursor, on the
// sizing border the matching size cursor, elsewhere the arrow. The presenter hears of every change and shows
// the shape.
//
// Icons and cursors made from pictures (GdipCreateHICONFromBitmap) live in the same table as the standard
// cursors, so any of them can be shown and no two live handles are alike. Destroying the cursor shown puts
// the arrow in its place first: the display never shows a cursor whose handle is gone. Cursors are the GUI
// thread's: from another thread every call fails (ShowCursor answers -1) and changes nothing.

#include <cairo.h>

#include "platform/win/gdi.h"
#include "platform/win/types.h"

namespace kiv::win {

enum : WORD {
  IDC_ARROW = 32512,
  IDC_IBEAM = 32513,
  IDC_WAIT = 32514,
  IDC_CROSS = 32515,
  IDC_UPARROW = 32516,
  IDC_SIZENWSE = 32642,
  IDC_SIZENESW = 32643,
  IDC_SIZEWE = 32644,
  IDC_SIZENS = 32645,
  IDC_SIZEALL = 32646,
  IDC_NO = 32648,
  IDC_HAND = 32649,
  IDC_APPSTARTING = 32650,
  IDC_HELP = 32651,
};

enum : DWORD {
  ERROR_INVALID_CURSOR_HANDLE = 1402,
  ERROR_RESOURCE_NAME_NOT_FOUND = 1814,
};

inline LPCWSTR MAKEINTRESOURCEW(WORD id) { return reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(id)); }

struct ICONINFO {
  BOOL fIcon = TRUE;
  DWORD xHotspot = 0;
  DWORD yHotspot = 0;
  HBITMAP hbmMask;
  HBITMAP hbmColor;
};

// The program has no cursor resources of its own: a named or numbered cursor of a module fails.
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
// A standard cursor is shared and stays; one made from a picture is freed (DestroyIcon is the same call).
BOOL DestroyCursor(HCURSOR cursor);
BOOL DestroyIcon(HICON icon);
// An icon or cursor of the colour bitmap's pixels, taken as premultiplied ARGB (GetIconInfo's); a cursor's hot
// spot is the record's, an icon's its centre. The mask is not read: pictures without a colour bitmap fail.
HICON CreateIconIndirect(ICONINFO* info);
// A picture's icon or cursor: the hot spot and a copy of the colour bitmap, premultiplied ARGB (the caller
// deletes it). The standard cursors have no picture here and fail.
BOOL GetIconInfo(HICON icon, ICONINFO* info);
// A null cursor shows none; a handle that names no cursor fails (ERROR_INVALID_CURSOR_HANDLE) and changes nothing.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
// The display count: the cursor shows while it is 0 or more.
int ShowCursor(BOOL show);

// The standard id a cursor stands for, 0 for none; and its name in the X cursor font, for presenters.
WORD cursor_id(HCURSOR cursor);
const char* cursor_shape_name(HCURSOR cursor);

// An icon (or cursor) of premultiplied ARGB32 pixels, which it takes over; null, the surface destroyed, when
// the table is full.
HICON make_picture_cursor(cairo_surface_t* pixels, POINT hotspot, bool icon);
// The pixels (kept by the cursor while it lives) and hot spot of a cursor made from a picture; false for the
// standard cursors and for handles that name nothing.
bool cursor_picture(HCURSOR cursor, cairo_surface_t** pixels, POINT* hotspot);

bool default_cursor_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* answer);

// The arrow again, shown, count 0 (tests start clean).
void reset_cursor();

}  // namespace kiv::win
