#pragma once
// Window classes. Names compare without regard to case. A class belongs to the instance that registered it;
// system classes (buttons, edits, lists ...) are registered at start under the null instance and are found
// from any instance. A class is never freed while a window of it exists.

#include "platform/win/types.h"

namespace kiv::win {

// Registers a class; fails with ERROR_CLASS_ALREADY_EXISTS when the instance already has one of that name.
// Answers the class atom, 0 on failure.
ATOM RegisterClassExW(const WNDCLASSEXW* wc);
BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE instance);

// Fills `wc` from the class of that name registered by `instance`, or from a system class (a null instance
// finds system classes only). Fails with ERROR_CLASS_DOES_NOT_EXIST.
BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR class_name, WNDCLASSEXW* wc);

// The class of a window: one of its values (GCLP_*, GCL_*, GCW_ATOM), or its name.
uintptr_t GetClassLongPtrW(HWND hwnd, int index);
int GetClassNameW(HWND hwnd, LPWSTR buffer, int room);

// Registers a system class (instance null). The layer registers its controls' classes at start; the
// controls' modules and tests add theirs through here.
ATOM register_system_class(const WNDCLASSEXW& wc);

}  // namespace kiv::win
