#pragma once
// The Win32 view of the clipboard: OpenClipboard and the rest, over the presenter's store (clipboard_store.h),
// with movable global memory as the data's carrier.
//
// Formats map onto the store's types: CF_UNICODETEXT is the UTF-8 text (CR LF towards the caller, LF in the
// store), CF_HDROP a DROPFILES list of paths (text/uri-list), the registered "PNG", "JFIF" and "GIF" their
// image types. Any other registered format keeps its bytes under its own name, in the process only. Bitmap
// formats (CF_DIB, CF_DIBV5, CF_BITMAP) are not offered: images travel encoded.
//
// Invariants:
// - One window (or the null window) has the clipboard open at a time; data read while open stays valid
//   until CloseClipboard or EmptyClipboard, which free it.
// - Formats set after EmptyClipboard are handed to the store together when the clipboard is closed.
// - The clipboard owns memory given to SetClipboardData; the caller's handle is no longer its to free.

#include <cstddef>

#include "platform/win/types.h"

namespace kiv::win {

using HGLOBAL = Handle<struct GlobalTag>;

enum : UINT {
  CF_TEXT = 1,
  CF_BITMAP = 2,
  CF_DIB = 8,
  CF_UNICODETEXT = 13,
  CF_HDROP = 15,
  CF_DIBV5 = 17,
};

enum : UINT {
  GMEM_FIXED = 0x0000,
  GMEM_MOVEABLE = 0x0002,
  GMEM_ZEROINIT = 0x0040,
  GHND = GMEM_MOVEABLE | GMEM_ZEROINIT,
};

enum : DWORD {
  ERROR_INVALID_HANDLE = 6,
  ERROR_NOT_LOCKED = 158,
  ERROR_CLIPBOARD_NOT_OPEN = 1418,
};

// The header of a CF_HDROP block: the list of NUL-ended paths starts `pFiles` bytes in; fWide says UTF-16.
struct DROPFILES {
  DWORD pFiles;
  POINT pt;
  BOOL fNC;
  BOOL fWide;
};
static_assert(sizeof(DROPFILES) == 20);

HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
void* GlobalLock(HGLOBAL memory);
// TRUE while other locks remain; FALSE with ERROR_SUCCESS at the last unlock, ERROR_NOT_LOCKED when unlocked.
BOOL GlobalUnlock(HGLOBAL memory);
size_t GlobalSize(HGLOBAL memory);
// Null when freed; the handle itself when it names nothing.
HGLOBAL GlobalFree(HGLOBAL memory);

BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
HGLOBAL SetClipboardData(UINT format, HGLOBAL memory);
HGLOBAL GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
// The formats on offer, each after `format` (0 starts); 0 at the end. Needs the clipboard open.
UINT EnumClipboardFormats(UINT format);
int CountClipboardFormats();
UINT RegisterClipboardFormatW(LPCWSTR name);
DWORD GetClipboardSequenceNumber();
HWND GetOpenClipboardWindow();

// The paths of a CF_HDROP block: with index 0xFFFFFFFF the count; else the length of path `index` (without
// its NUL) when `buffer` is null, or the characters copied into `buffer` (at most `size` - 1, then a NUL).
UINT DragQueryFileW(HGLOBAL drop, UINT index, LPWSTR buffer, UINT size);

}  // namespace kiv::win
