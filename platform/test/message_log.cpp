// The test hooks' message log: every delivery as one line that is the same at every run.
#include "platform/test/message_log.h"

#include <cstdio>
#include <map>

#include "platform/test/hooks.h"
#include "platform/win/classes.h"
#include "platform/win/fonts.h"
#include "platform/win/layer.h"

namespace kiv::test_hooks {

namespace {

using win::UINT;

// How a parameter is written: its value, or what it stands for where the value changes from run to run.
enum class Param { value, window, handle, pointer };

struct Known {
  const char* name;
  Param wparam = Param::value, lparam = Param::value;
};

const std::map<UINT, Known>& known_messages() {
  constexpr Param V = Param::value, W = Param::window, H = Param::handle, P = Param::pointer;
  static const std::map<UINT, Known> table = {
      {0x0000, {"WM_NULL"}},
      {0x0001, {"WM_CREATE", V, P}},
      {0x0002, {"WM_DESTROY"}},
      {0x0003, {"WM_MOVE"}},
      {0x0005, {"WM_SIZE"}},
      {0x0006, {"WM_ACTIVATE", V, W}},
      {0x0007, {"WM_SETFOCUS", W, V}},
      {0x0008, {"WM_KILLFOCUS", W, V}},
      {0x000A, {"WM_ENABLE"}},
      {0x000B, {"WM_SETREDRAW"}},
      {0x000C, {"WM_SETTEXT", V, P}},
      {0x000D, {"WM_GETTEXT", V, P}},
      {0x000E, {"WM_GETTEXTLENGTH"}},
      {0x000F, {"WM_PAINT"}},
      {0x0010, {"WM_CLOSE"}},
      {0x0011, {"WM_QUERYENDSESSION"}},
      {0x0012, {"WM_QUIT"}},
      {0x0014, {"WM_ERASEBKGND", H, V}},
      {0x0015, {"WM_SYSCOLORCHANGE"}},
      {0x0016, {"WM_ENDSESSION"}},
      {0x0018, {"WM_SHOWWINDOW"}},
      {0x001A, {"WM_SETTINGCHANGE", V, P}},
      {0x001C, {"WM_ACTIVATEAPP"}},
      {0x001D, {"WM_FONTCHANGE"}},
      {0x001F, {"WM_CANCELMODE"}},
      {0x0020, {"WM_SETCURSOR", W, V}},
      {0x0021, {"WM_MOUSEACTIVATE", W, V}},
      {0x0022, {"WM_CHILDACTIVATE"}},
      {0x0024, {"WM_GETMINMAXINFO", V, P}},
      {0x0028, {"WM_NEXTDLGCTL"}},
      {0x002B, {"WM_DRAWITEM", V, P}},
      {0x002C, {"WM_MEASUREITEM", V, P}},
      {0x0030, {"WM_SETFONT", H, V}},
      {0x0031, {"WM_GETFONT"}},
      {0x003D, {"WM_GETOBJECT"}},
      {0x0046, {"WM_WINDOWPOSCHANGING", V, P}},
      {0x0047, {"WM_WINDOWPOSCHANGED", V, P}},
      {0x004A, {"WM_COPYDATA", W, P}},
      {0x004E, {"WM_NOTIFY", V, P}},
      {0x0051, {"WM_INPUTLANGCHANGE"}},
      {0x0053, {"WM_HELP", V, P}},
      {0x0055, {"WM_NOTIFYFORMAT", W, V}},
      {0x007B, {"WM_CONTEXTMENU", W, V}},
      {0x007C, {"WM_STYLECHANGING", V, P}},
      {0x007D, {"WM_STYLECHANGED", V, P}},
      {0x007E, {"WM_DISPLAYCHANGE"}},
      {0x007F, {"WM_GETICON"}},
      {0x0080, {"WM_SETICON", V, H}},
      {0x0081, {"WM_NCCREATE", V, P}},
      {0x0082, {"WM_NCDESTROY"}},
      {0x0083, {"WM_NCCALCSIZE", V, P}},
      {0x0084, {"WM_NCHITTEST"}},
      {0x0085, {"WM_NCPAINT"}},
      {0x0086, {"WM_NCACTIVATE"}},
      {0x0087, {"WM_GETDLGCODE", V, P}},
      {0x00A0, {"WM_NCMOUSEMOVE"}},
      {0x00A1, {"WM_NCLBUTTONDOWN"}},
      {0x00A2, {"WM_NCLBUTTONUP"}},
      {0x00A3, {"WM_NCLBUTTONDBLCLK"}},
      {0x00A4, {"WM_NCRBUTTONDOWN"}},
      {0x00A5, {"WM_NCRBUTTONUP"}},
      {0x00A6, {"WM_NCRBUTTONDBLCLK"}},
      {0x00A7, {"WM_NCMBUTTONDOWN"}},
      {0x00A8, {"WM_NCMBUTTONUP"}},
      {0x00A9, {"WM_NCMBUTTONDBLCLK"}},
      {0x00AB, {"WM_NCXBUTTONDOWN"}},
      {0x00AC, {"WM_NCXBUTTONUP"}},
      {0x00AD, {"WM_NCXBUTTONDBLCLK"}},
      {0x0100, {"WM_KEYDOWN"}},
      {0x0101, {"WM_KEYUP"}},
      {0x0102, {"WM_CHAR"}},
      {0x0103, {"WM_DEADCHAR"}},
      {0x0104, {"WM_SYSKEYDOWN"}},
      {0x0105, {"WM_SYSKEYUP"}},
      {0x0106, {"WM_SYSCHAR"}},
      {0x0109, {"WM_UNICHAR"}},
      {0x010D, {"WM_IME_STARTCOMPOSITION"}},
      {0x010E, {"WM_IME_ENDCOMPOSITION"}},
      {0x010F, {"WM_IME_COMPOSITION"}},
      {0x0110, {"WM_INITDIALOG", W, V}},
      {0x0111, {"WM_COMMAND", V, W}},
      {0x0112, {"WM_SYSCOMMAND"}},
      {0x0113, {"WM_TIMER", V, P}},
      {0x0114, {"WM_HSCROLL", V, W}},
      {0x0115, {"WM_VSCROLL", V, W}},
      {0x0116, {"WM_INITMENU", H, V}},
      {0x0117, {"WM_INITMENUPOPUP", H, V}},
      {0x0119, {"WM_GESTURE"}},
      {0x011F, {"WM_MENUSELECT", V, H}},
      {0x0120, {"WM_MENUCHAR", V, H}},
      {0x0121, {"WM_ENTERIDLE", V, W}},
      {0x0125, {"WM_UNINITMENUPOPUP", H, V}},
      {0x0126, {"WM_MENUCOMMAND", V, H}},
      {0x0127, {"WM_CHANGEUISTATE"}},
      {0x0128, {"WM_UPDATEUISTATE"}},
      {0x0129, {"WM_QUERYUISTATE"}},
      {0x0132, {"WM_CTLCOLORMSGBOX", H, W}},
      {0x0133, {"WM_CTLCOLOREDIT", H, W}},
      {0x0134, {"WM_CTLCOLORLISTBOX", H, W}},
      {0x0135, {"WM_CTLCOLORBTN", H, W}},
      {0x0136, {"WM_CTLCOLORDLG", H, W}},
      {0x0137, {"WM_CTLCOLORSCROLLBAR", H, W}},
      {0x0138, {"WM_CTLCOLORSTATIC", H, W}},
      {0x0200, {"WM_MOUSEMOVE"}},
      {0x0201, {"WM_LBUTTONDOWN"}},
      {0x0202, {"WM_LBUTTONUP"}},
      {0x0203, {"WM_LBUTTONDBLCLK"}},
      {0x0204, {"WM_RBUTTONDOWN"}},
      {0x0205, {"WM_RBUTTONUP"}},
      {0x0206, {"WM_RBUTTONDBLCLK"}},
      {0x0207, {"WM_MBUTTONDOWN"}},
      {0x0208, {"WM_MBUTTONUP"}},
      {0x0209, {"WM_MBUTTONDBLCLK"}},
      {0x020A, {"WM_MOUSEWHEEL"}},
      {0x020B, {"WM_XBUTTONDOWN"}},
      {0x020C, {"WM_XBUTTONUP"}},
      {0x020D, {"WM_XBUTTONDBLCLK"}},
      {0x020E, {"WM_MOUSEHWHEEL"}},
      {0x0210, {"WM_PARENTNOTIFY"}},
      {0x0211, {"WM_ENTERMENULOOP"}},
      {0x0212, {"WM_EXITMENULOOP"}},
      {0x0214, {"WM_SIZING", V, P}},
      {0x0215, {"WM_CAPTURECHANGED", V, W}},
      {0x0216, {"WM_MOVING", V, P}},
      {0x0219, {"WM_DEVICECHANGE"}},
      {0x0231, {"WM_ENTERSIZEMOVE"}},
      {0x0232, {"WM_EXITSIZEMOVE"}},
      {0x0233, {"WM_DROPFILES", H, V}},
      {0x0240, {"WM_TOUCH"}},
      {0x0281, {"WM_IME_SETCONTEXT"}},
      {0x0282, {"WM_IME_NOTIFY"}},
      {0x0286, {"WM_IME_CHAR"}},
      {0x02A0, {"WM_NCMOUSEHOVER"}},
      {0x02A1, {"WM_MOUSEHOVER"}},
      {0x02A2, {"WM_NCMOUSELEAVE"}},
      {0x02A3, {"WM_MOUSELEAVE"}},
      {0x02E0, {"WM_DPICHANGED", V, P}},
      {0x0300, {"WM_CUT"}},
      {0x0301, {"WM_COPY"}},
      {0x0302, {"WM_PASTE"}},
      {0x0303, {"WM_CLEAR"}},
      {0x0304, {"WM_UNDO"}},
      {0x0305, {"WM_RENDERFORMAT"}},
      {0x0307, {"WM_DESTROYCLIPBOARD"}},
      {0x0312, {"WM_HOTKEY"}},
      {0x0317, {"WM_PRINT", H, V}},
      {0x0318, {"WM_PRINTCLIENT", H, V}},
      {0x031A, {"WM_THEMECHANGED"}},
      {0x031D, {"WM_CLIPBOARDUPDATE"}},
      {0x031E, {"WM_DWMCOMPOSITIONCHANGED"}},
  };
  return table;
}

struct Log {
  bool on = false;
  std::vector<std::string> lines;
};

Log& log() {
  static Log l;
  return l;
}

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

std::string class_of(win::HWND hwnd) {
  char16_t name[64];
  const int n = win::GetClassNameW(hwnd, name, 64);
  return n > 0 ? win::to_utf8(std::u16string_view(name, static_cast<size_t>(n))) : "?";
}

std::string param_text(Param kind, uint64_t value) {
  if (value == 0 || kind == Param::value) return hex(value);
  switch (kind) {
    case Param::window: return class_of(win::HWND(static_cast<uint32_t>(value)));
    case Param::handle: return "handle";
    default: return "ptr";
  }
}

void observe(const win::Delivery& d) {
  if (!log().on) return;
  const auto& table = known_messages();
  const auto it = table.find(d.message);
  const Known known = it != table.end() ? it->second : Known{nullptr};
  std::string line = d.posted ? "posted " : "sent ";
  line += std::to_string(d.depth) + " " + class_of(d.hwnd) + " " + message_name(d.message) + " ";
  line += param_text(known.wparam, d.wparam) + " " + param_text(known.lparam, static_cast<uint64_t>(d.lparam));
  log().lines.push_back(std::move(line));
}

}  // namespace

bool start_log() {
  if (!enabled()) return false;
  log() = Log{true, {}};
  win::set_delivery_observer(observe);
  return true;
}

void stop_log() {
  log().on = false;
  win::set_delivery_observer(nullptr);
}

const std::vector<std::string>& log_lines() { return log().lines; }

std::string log_text() {
  std::string out;
  for (const std::string& line : log().lines) out += line + "\n";
  return out;
}

std::string message_name(UINT message) {
  const auto& table = known_messages();
  const auto it = table.find(message);
  if (it != table.end()) return it->second.name;
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", message);
  return text;
}

}  // namespace kiv::test_hooks
