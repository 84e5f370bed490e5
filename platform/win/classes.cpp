#include "platform/win/classes.h"

#include <algorithm>

#include "platform/win/controls/control.h"
#include "platform/win/layer.h"
#include "platform/win/record.h"
#include "platform/win/windows.h"

namespace kiv::win {

namespace {

// Class names compare as Windows compares them, without regard to case; the layer's names are ASCII, so
// other characters compare exactly.
char16_t fold(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

bool same_name(const std::u16string& a, LPCWSTR b) {
  size_t i = 0;
  for (; b[i] != 0; ++i)
    if (i >= a.size() || fold(a[i]) != fold(b[i])) return false;
  return i == a.size();
}

std::shared_ptr<WindowClass> find_exact(HINSTANCE instance, LPCWSTR name) {
  for (const auto& cls : layer().classes)
    if (cls->instance == instance && same_name(cls->name, name)) return cls;
  return nullptr;
}

ATOM add_class(const WNDCLASSEXW& wc, HINSTANCE instance) {
  if (!wc.lpszClassName || !wc.lpszClassName[0] || wc.cbWndExtra < 0 || wc.cbClsExtra < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  LayerState& state = layer();
  if (find_exact(instance, wc.lpszClassName)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto cls = std::make_shared<WindowClass>();
  cls->name = text_of(wc.lpszClassName);
  cls->has_menu_name = wc.lpszMenuName != nullptr;
  if (wc.lpszMenuName) cls->menu_name = text_of(wc.lpszMenuName);
  cls->atom = state.next_atom++;
  cls->style = wc.style;
  cls->proc = wc.lpfnWndProc;
  cls->class_extra = wc.cbClsExtra;
  cls->window_extra = wc.cbWndExtra;
  cls->instance = instance;
  cls->icon = wc.hIcon;
  cls->small_icon = wc.hIconSm;
  cls->cursor = wc.hCursor;
  cls->background = wc.hbrBackground;
  state.classes.push_back(cls);
  return cls->atom;
}

}  // namespace

std::u16string text_of(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

std::shared_ptr<WindowClass> find_class(HINSTANCE instance, LPCWSTR name) {
  if (!name) return nullptr;
  if (instance) {
    if (auto own = find_exact(instance, name)) return own;
  }
  return find_exact(HINSTANCE(), name);
}

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A class registered without an instance belongs to the program.
  return add_class(*wc, wc->hInstance ? wc->hInstance : GetModuleHandleW(nullptr));
}

ATOM register_system_class(const WNDCLASSEXW& wc) { return add_class(wc, HINSTANCE()); }

BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE instance) {
  auto cls = class_name ? find_exact(instance ? instance : GetModuleHandleW(nullptr), class_name) : nullptr;
  if (!cls) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if (cls->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  auto& classes = layer().classes;
  classes.erase(std::find(classes.begin(), classes.end(), cls));
  return TRUE;
}

BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR class_name, WNDCLASSEXW* wc) {
  auto cls = find_class(instance, class_name);
  if (!cls || !wc) {
    SetLastError(cls ? ERROR_INVALID_PARAMETER : ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  wc->style = cls->style;
  wc->lpfnWndProc = cls->proc;
  wc->cbClsExtra = cls->class_extra;
  wc->cbWndExtra = cls->window_extra;
  wc->hInstance = cls->instance;
  wc->hIcon = cls->icon;
  wc->hIconSm = cls->small_icon;
  wc->hCursor = cls->cursor;
  wc->hbrBackground = cls->background;
  wc->lpszMenuName = cls->has_menu_name ? cls->menu_name.c_str() : nullptr;
  wc->lpszClassName = cls->name.c_str();
  return cls->atom;
}

uintptr_t GetClassLongPtrW(HWND hwnd, int index) {
  Window* w = window_of(hwnd);
  if (!w) return 0;
  const WindowClass& cls = *w->cls;
  switch (index) {
    case GCLP_HBRBACKGROUND: return cls.background.value;
    case GCLP_HCURSOR: return cls.cursor.value;
    case GCLP_HICON: return cls.icon.value;
    case GCLP_HMODULE: return cls.instance.value;
    case GCL_CBWNDEXTRA: return static_cast<uintptr_t>(cls.window_extra);
    case GCL_CBCLSEXTRA: return static_cast<uintptr_t>(cls.class_extra);
    case GCLP_WNDPROC: return reinterpret_cast<uintptr_t>(cls.proc);
    case GCL_STYLE: return cls.style;
    case GCW_ATOM: return cls.atom;
    default: SetLastError(ERROR_INVALID_INDEX); return 0;
  }
}

int GetClassNameW(HWND hwnd, LPWSTR buffer, int room) {
  Window* w = window_of(hwnd);
  if (!w || !buffer || room <= 0) {
    if (w) SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::u16string& name = w->cls->name;
  const size_t n = std::min(name.size(), static_cast<size_t>(room - 1));
  std::copy_n(name.begin(), n, buffer);
  buffer[n] = 0;
  return static_cast<int>(n);
}

void register_builtin_classes() {
  // The desktop window's class, then the controls the backend superclasses.
  WNDCLASSEXW wc;
  wc.style = CS_DBLCLKS | CS_PARENTDC;
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"#32769";
  wc.hbrBackground = HBRUSH(COLOR_BTNFACE + 1);
  register_system_class(wc);
  register_control_classes();
}

}  // namespace kiv::win
