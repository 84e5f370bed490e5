#pragma once
// The layer's process-wide calls: the last error, the program's module, the owning process of a window.
//
// Invariants of the layer (every file of platform/win/ keeps them):
// - Window procedures run on the GUI thread only, inside the call that sent them their message.
// - A handle that names nothing (null, stale, of another kind) makes a call fail as Windows does, with the
//   documented last error, and never reaches another object.
// - Any C++ exception may leave a window procedure (the runtime's system throw is one). It passes every
//   layer call unchanged; the call restores its state on the way out, and a window that was being created
//   or destroyed is freed without further messages.

#include "platform/win/types.h"

namespace kiv::win {

DWORD GetLastError();
void SetLastError(DWORD code);

// The program's own module for a null name; any other name fails (ERROR_MOD_NOT_FOUND).
HINSTANCE GetModuleHandleW(LPCWSTR module_name);

// The Windows version the layer reports: 10.0 (build 19045, a workstation), so that callers take their
// Windows 8 and later branches; KIV_WINVER=major.minor (tests only) reports another, 6.1 with build 7601.
BOOL GetVersionExW(OSVERSIONINFOEXW* info);
DWORD GetCurrentProcessId();

// The thread and process of a window: ours for our windows; the desktop window belongs to no process of
// ours (process 0). Answers 0 for an invalid window.
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* process_id);

// Every message a window procedure receives, as a test's message log sees it: sent (SendMessageW and the
// layer's own sends) or posted (taken from the queue by DispatchMessageW), with how many deliveries were
// already running when it came. The observer is told before the procedure runs.
struct Delivery {
  bool posted = false;
  int depth = 0;
  HWND hwnd;
  UINT message = 0;
  WPARAM wparam = 0;
  LPARAM lparam = 0;
};
using DeliveryObserver = void (*)(const Delivery& delivery);
void set_delivery_observer(DeliveryObserver observer);

}  // namespace kiv::win
