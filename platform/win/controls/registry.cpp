// The system control classes, registered once when the layer starts: one line per class. A class whose
// module is not there yet gets default processing only, so that windows of it can still be made.
#include "platform/win/controls/control.h"
#include "platform/win/windows.h"

namespace kiv::win {

LRESULT button_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT static_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT scrollbar_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT trackbar_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT progress_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT listbox_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT combolbox_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT combobox_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT tabctrl_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT monthcal_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT edit_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

void register_control_classes() {
  register_control_class(u"BUTTON", button_proc);
  register_control_class(u"STATIC", static_proc);
  register_control_class(u"EDIT", edit_proc);
  register_control_class(u"ListBox", listbox_proc);
  register_control_class(u"ComboLBox", combolbox_proc);
  register_control_class(u"ComboBox", combobox_proc);
  register_control_class(u"SCROLLBAR", scrollbar_proc);
  register_control_class(u"msctls_progress32", progress_proc);
  register_control_class(u"msctls_trackbar32", trackbar_proc);
  register_control_class(u"SysTabControl32", tabctrl_proc);
  register_control_class(u"SysMonthCal32", monthcal_proc);
}

}  // namespace kiv::win
