// Classes, superclasses, window memory and handles that name nothing.
#include <gtest/gtest.h>

#include <set>

#include "platform/win/metrics.h"

#include "support.h"

namespace kiv::win::test {
namespace {

// The procedures that saw WM_USER, outermost first, as each one adds its name before it forwards.
std::vector<std::string> chain;

// The three procedures add 100, 1 and 10 to the answer on its way back. DefWindowProcW gives 0 for
// WM_USER, so the digits of the sum tell which of them ran and that none ran twice.
LRESULT system_button_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_USER) chain.push_back("system");
  return DefWindowProcW(hwnd, msg, wparam, lparam) + (msg == WM_USER ? 100 : 0);
}

// What each superclass forwards to. Both must be set before a window of these classes is made,
// because creation already sends messages through the procedures.
WNDPROC saved_system = nullptr;
WNDPROC saved_own = nullptr;

LRESULT sub_of_system(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_USER) chain.push_back("sub-of-system");
  return CallWindowProcW(saved_system, hwnd, msg, wparam, lparam) + (msg == WM_USER ? 1 : 0);
}

LRESULT own_area_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_USER) chain.push_back("own");
  return CallWindowProcW(saved_own, hwnd, msg, wparam, lparam) + (msg == WM_USER ? 10 : 0);
}

// What the backend's superclass operation does: copy a class's info and register it under a new name.
WNDPROC superclass(const char16_t* name, const char16_t* copied, WNDPROC proc, bool system) {
  WNDCLASSEXW wc;
  if (!GetClassInfoExW(system ? HINSTANCE() : GetModuleHandleW(nullptr), copied, &wc)) return nullptr;
  const WNDPROC kept = wc.lpfnWndProc;
  // Room for window memory is set on the copy alone; the class copied keeps its own size. The test
  // reads the 80 back through GCL_CBWNDEXTRA.
  wc.cbWndExtra = 80;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = name;
  if (proc) wc.lpfnWndProc = proc;
  EXPECT_NE(RegisterClassExW(&wc), 0);
  return kept;
}

TEST(WindowClasses, SuperclassesOfSystemAndOwnClassesForwardThroughCallWindowProc) {
  // Classes stay registered for the life of the process, so a repeated run registers nothing again.
  static const bool first_run = [] {
    WNDCLASSEXW sys;
    sys.lpfnWndProc = system_button_proc;
    sys.lpszClassName = u"TestButton";
    EXPECT_NE(register_system_class(sys), 0);
    // The system class is found from the null instance and from the program's.
    saved_system = superclass(u"KivTestArea", u"TestButton", sub_of_system, true);
    EXPECT_EQ(saved_system, system_button_proc);
    saved_own = superclass(u"KivTestOwnArea", u"KivTestArea", own_area_proc, false);
    EXPECT_EQ(saved_own, sub_of_system);
    // A copy without a procedure of its own runs the copied class's (KivField copies KivArea so).
    EXPECT_EQ(superclass(u"KivTestField", u"KivTestOwnArea", nullptr, false), own_area_proc);
    return true;
  }();
  ASSERT_TRUE(first_run);

  const struct {
    const char16_t* cls;
    std::vector<std::string> chain;
    LRESULT answer;
  } cases[] = {
      {u"KivTestArea", {"sub-of-system", "system"}, 101},
      {u"KivTestOwnArea", {"own", "sub-of-system", "system"}, 111},
      {u"kivtestfield", {"own", "sub-of-system", "system"}, 111},
  };
  // KivTestArea gives 0 + 100 + 1 = 101, and the own area adds 10 for 111. The field adds nothing,
  // having no procedure of its own, and is asked for in lower case to show that case doesn't
  // matter.
  for (const auto& c : cases) {
    chain.clear();
    const HWND h = CreateWindowExW(0, c.cls, nullptr, WS_POPUP, 0, 0, 10, 10, HWND(), HMENU(), GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(h);
    EXPECT_EQ(SendMessageW(h, WM_USER, 0, 0), c.answer);
    EXPECT_EQ(chain, c.chain);
    EXPECT_EQ(GetClassLongPtrW(h, GCL_CBWNDEXTRA), 80u);
    DestroyWindow(h);
  }
}

// One class under several spellings: lookup, creation and the duplicate check must all treat them
// as the same name.
TEST(WindowClasses, NamesCompareWithoutCaseAndDuplicatesFail) {
  WNDCLASSEXW wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = u"KivTabpanelTest";
  ASSERT_NE(RegisterClassExW(&wc), 0);
  WNDCLASSEXW found;
  EXPECT_TRUE(GetClassInfoExW(GetModuleHandleW(nullptr), u"KIVTABPANELTEST", &found));
  const HWND h = CreateWindowExW(0, u"KivTabPanelTest", nullptr, WS_POPUP, 0, 0, 10, 10, HWND(), HMENU(),
                                 GetModuleHandleW(nullptr), nullptr);
  EXPECT_TRUE(h);
  char16_t name[32];
  GetClassNameW(h, name, 32);
  // The name comes back as it was registered, not as CreateWindowExW spelled it.
  EXPECT_EQ(std::u16string(name), u"KivTabpanelTest");

  wc.lpszClassName = u"kivtabpanelTEST";
  EXPECT_EQ(RegisterClassExW(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  // Own classes are not found from the null instance, which means system classes only.
  EXPECT_FALSE(GetClassInfoExW(HINSTANCE(), u"KivTabpanelTest", &found));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
  // A class with windows stays.
  EXPECT_FALSE(UnregisterClassW(u"KivTabpanelTest", GetModuleHandleW(nullptr)));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  // With its last window gone the class can be unregistered, which also frees the name for a
  // repeated run.
  DestroyWindow(h);
  EXPECT_TRUE(UnregisterClassW(u"KivTabpanelTest", GetModuleHandleW(nullptr)));
  EXPECT_FALSE(CreateWindowExW(0, u"KivTabpanelTest", nullptr, WS_POPUP, 0, 0, 10, 10, HWND(), HMENU(),
                               GetModuleHandleW(nullptr), nullptr));
  // Creation reports a missing class with another code than GetClassInfoExW, which gave
  // ERROR_CLASS_DOES_NOT_EXIST above.
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

// An index names a slot rather than a byte offset into packed memory. Hence 76, the last multiple
// of four below 80, holds a whole 8-byte pointer, while 80 is out of range and 62, 2 and -2 are
// not slots.
TEST(WindowMemory, SlotsAtMultiplesOfFourHoldPointersAndOtherIndexesFail) {
  fresh_recorder();
  const HWND h = make("w", WS_OVERLAPPEDWINDOW);
  int target = 0;
  const LONG_PTR pointer = reinterpret_cast<LONG_PTR>(&target);
  const struct {
    int index;
    bool valid;
  } cases[] = {{60, true}, {12, true}, {0, true}, {76, true}, {62, false}, {80, false}, {2, false}, {-2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    // Set returns the old value, which is 0 for a fresh slot and also 0 on failure. Only the last
    // error tells the two apart, so it has to start cleared.
    SetLastError(0);
    EXPECT_EQ(SetWindowLongPtrW(h, c.index, pointer), 0);
    EXPECT_EQ(GetLastError(), c.valid ? ERROR_SUCCESS : DWORD{ERROR_INVALID_INDEX});
    EXPECT_EQ(GetWindowLongPtrW(h, c.index), c.valid ? pointer : 0);
  }
  // The slots are independent: 60 and 56 do not overlap although a pointer is 8 bytes.
  SetWindowLongPtrW(h, 56, -1);
  EXPECT_EQ(GetWindowLongPtrW(h, 60), pointer);
  // The 32-bit calls see the slot's low half, sign-extended on the way in.
  EXPECT_EQ(SetWindowLongW(h, 56, -5), -1);
  EXPECT_EQ(GetWindowLongPtrW(h, 56), -5);
  destroy_all();
}

TEST(WindowMemory, StandardIndexesReadAndWriteTheWindow) {
  fresh_recorder();
  const HWND p = make("p", WS_OVERLAPPEDWINDOW);
  // For a WS_CHILD window the menu argument carries the child's id, which GWLP_ID reads back
  // below.
  const HWND c = CreateWindowExW(0, recorder_class(), nullptr, WS_CHILD, 0, 0, 5, 5, p, HMENU(42),
                                 GetModuleHandleW(nullptr), const_cast<char*>("c"));
  EXPECT_EQ(GetWindowLongPtrW(c, GWLP_ID), 42);
  EXPECT_EQ(GetWindowLongPtrW(c, GWLP_HWNDPARENT), to_lparam(p));
  EXPECT_EQ(GetWindowLongPtrW(c, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(recording_proc));
  EXPECT_EQ(GetWindowLongPtrW(c, GWLP_HINSTANCE), to_lparam(GetModuleHandleW(nullptr)));
  SetWindowLongPtrW(c, GWLP_USERDATA, 77);
  EXPECT_EQ(GetWindowLongPtrW(c, GWLP_USERDATA), 77);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(c, GWL_STYLE)), DWORD{WS_CHILD});
  // The enabled state is the WS_DISABLED bit of the style, so writing the style is enough to
  // disable the window without EnableWindow.
  SetWindowLongW(c, GWL_STYLE, static_cast<LONG>(WS_CHILD | WS_DISABLED));
  EXPECT_FALSE(IsWindowEnabled(c));
  destroy_all();
}

TEST(Handles, ADestroyedWindowFailsEverywhereAndItsIdIsNeverIssuedAgain) {
  fresh_recorder();
  const HWND live = make("live", WS_OVERLAPPEDWINDOW);
  const HWND gone = make("gone", WS_OVERLAPPEDWINDOW);
  ASSERT_TRUE(DestroyWindow(gone));
  RECT r;
  POINT pt;
  char16_t text[8];
  // Each entry returns true when its call failed as it should, with zero, null or FALSE depending
  // on the call. The live window serves as a bystander and as the new parent in SetParent.
  const struct {
    const char* call;
    std::function<bool()> fails;
  } calls[] = {
      {"IsWindow", [&] { return !IsWindow(gone); }},
      {"DestroyWindow", [&] { return !DestroyWindow(gone); }},
      {"SendMessageW", [&] { return SendMessageW(gone, WM_USER, 0, 0) == 0; }},
      {"DefWindowProcW", [&] { return DefWindowProcW(gone, WM_GETTEXTLENGTH, 0, 0) == 0; }},
      {"GetWindowLongPtrW", [&] { return GetWindowLongPtrW(gone, GWL_STYLE) == 0; }},
      {"SetWindowLongPtrW", [&] { return SetWindowLongPtrW(gone, 60, 1) == 0; }},
      {"SetWindowTextW", [&] { return !SetWindowTextW(gone, u"x"); }},
      {"GetWindowTextW", [&] { return GetWindowTextW(gone, text, 8) == 0; }},
      {"ShowWindow", [&] { return !ShowWindow(gone, SW_SHOW); }},
      {"GetParent", [&] { return !GetParent(gone); }},
      {"GetAncestor", [&] { return !GetAncestor(gone, GA_ROOT); }},
      {"GetWindow", [&] { return !GetWindow(gone, GW_HWNDNEXT); }},
      {"SetParent", [&] { return !SetParent(gone, live); }},
      {"GetWindowRect", [&] { return !GetWindowRect(gone, &r); }},
      {"GetClientRect", [&] { return !GetClientRect(gone, &r); }},
      {"ClientToScreen", [&] { return !ClientToScreen(gone, &pt); }},
      {"SetWindowPos", [&] { return !SetWindowPos(gone, HWND(), 0, 0, 1, 1, 0); }},
      {"EnableWindow", [&] { return !EnableWindow(gone, FALSE) && !IsWindowEnabled(gone); }},
      {"GetClassLongPtrW", [&] { return GetClassLongPtrW(gone, GCL_STYLE) == 0; }},
      {"GetDpiForWindow", [&] { return GetDpiForWindow(gone) == 0; }},
      {"MonitorFromWindow", [&] { return !MonitorFromWindow(gone, MONITOR_DEFAULTTONEAREST); }},
      {"a monitor id as a window", [&] { return !IsWindow(HWND(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY).value)) &&
                                                SendMessageW(HWND(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY).value), WM_USER, 0, 0) == 0; }},
      {"a window id with bit 31", [&] { return !IsWindow(HWND(live.value | 0x80000000u)); }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.call);
    // Cleared before each call, so an error left by the row before can't pass for this one's.
    SetLastError(0);
    EXPECT_TRUE(c.fails());
    // These two rows call nothing but IsWindow, which answers a question and isn't expected to set
    // an error. The monitor row also sends a message, so it stays under the check.
    if (std::string(c.call) != "IsWindow" && std::string(c.call) != "a window id with bit 31") {
      EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    }
  }
  // Nothing reached the live window.
  EXPECT_EQ(GetWindowLongPtrW(live, 60), 0);
  // Windows made and destroyed after it never get its id, nor one another's, even once a slot's generations
  // run out.
  std::set<uint32_t> seen{gone.value, live.value};
  // Each window is destroyed at once, so a freed slot can be taken again right away and its
  // generations are used up fast. insert gives false in second for an id already seen, which would
  // be a stale handle coming to life.
  for (int i = 0; i < 10000; ++i) {
    const HWND h = CreateWindowExW(0, recorder_class(), nullptr, WS_POPUP, 0, 0, 1, 1, HWND(), HMENU(), GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(h);
    EXPECT_TRUE(seen.insert(h.value).second);
    DestroyWindow(h);
  }
  destroy_all();
}


// Filled from the return value of the call that installs subclassing_proc, so no message may reach
// the window before that assignment.
WNDPROC replaced = nullptr;

LRESULT subclassing_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_USER) return 1000 + CallWindowProcW(replaced, hwnd, msg, wparam, lparam);
  // Everything else goes on unchanged, so the recorder still sees the messages of the window's
  // destruction.
  return CallWindowProcW(replaced, hwnd, msg, wparam, lparam);
}

TEST(WindowClasses, AWindowSubclassedThroughGwlpWndprocForwardsToTheProcedureItReplaced) {
  Recorder& r = fresh_recorder();
  const HWND w = make("w", WS_OVERLAPPEDWINDOW);
  r.react("w", WM_USER, [](HWND, WPARAM, LPARAM) { return std::optional<LRESULT>(5); });
  replaced = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(subclassing_proc)));
  EXPECT_EQ(replaced, recording_proc);
  // Drops what was logged while the window was made, so the log below holds the one message sent
  // next.
  r.clear_log();
  // The recorder's reaction answers 5 and the subclass adds 1000, so both ran, and the log shows
  // the inner one ran once.
  EXPECT_EQ(SendMessageW(w, WM_USER, 0, 0), 1005);
  EXPECT_EQ(r.log, std::vector<std::string>{"w:WM_USER"});
  // The class keeps its own procedure.
  EXPECT_EQ(GetClassLongPtrW(w, GCLP_WNDPROC), reinterpret_cast<uintptr_t>(recording_proc));
  destroy_all();
}

// One call of the fill hook. The rectangle is kept by value, because the hook gets just a pointer
// to it.
struct Fill {
  HDC dc;
  RECT rect;
  HBRUSH brush;
};
std::vector<Fill> fills;

TEST(DefaultProcessing, EraseFillsTheClientAreaWithTheClassBrush) {
  // Takes the place of the real fill for this test, so no drawing surface is needed and HDC(7) can
  // be a mere number to recognise.
  set_fill_rect([](HDC dc, const RECT* rect, HBRUSH brush) {
    fills.push_back({dc, *rect, brush});
    return 1;
  });
  WNDCLASSEXW bare;
  bare.lpfnWndProc = DefWindowProcW;
  bare.lpszClassName = u"KivTestNoBrush";
  RegisterClassExW(&bare);
  fresh_recorder();
  const HWND painted = make("painted", WS_POPUP, HWND(), {0, 0, 30, 20});
  const HWND bare_window =
      CreateWindowExW(0, u"KivTestNoBrush", nullptr, WS_POPUP, 0, 0, 30, 20, HWND(), HMENU(), GetModuleHandleW(nullptr), nullptr);
  // Forgets fills made while the windows were created, so the count of 1 below speaks for the two
  // messages sent here.
  fills.clear();
  EXPECT_EQ(SendMessageW(painted, WM_ERASEBKGND, 7, 0), 1);
  // Without a class brush nothing is filled, and 0 tells the sender that the background wasn't
  // erased.
  EXPECT_EQ(SendMessageW(bare_window, WM_ERASEBKGND, 7, 0), 0);
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].dc, HDC(7));
  EXPECT_EQ(fills[0].rect, (RECT{0, 0, 30, 20}));
  // A class brush may be a system colour index plus one in place of a handle; the one is added so
  // that index 0 doesn't look like no brush. system_color_of_brush undoes this and refuses a value
  // that isn't such an index.
  EXPECT_EQ(fills[0].brush, HBRUSH(COLOR_BTNFACE + 1));
  COLORREF color = 0;
  EXPECT_TRUE(system_color_of_brush(fills[0].brush, &color));
  EXPECT_EQ(color, GetSysColor(COLOR_BTNFACE));
  EXPECT_FALSE(system_color_of_brush(HBRUSH(0x00150001), &color));
  // The hook is global to the process and would go on recording fills in later tests.
  set_fill_rect(nullptr);
  DestroyWindow(bare_window);
  destroy_all();
}

TEST(DefaultProcessing, WindowTextRoundTripsAndIsCutToTheRoom) {
  fresh_recorder();
  const HWND w = make("w", WS_OVERLAPPEDWINDOW);
  EXPECT_TRUE(SetWindowTextW(w, u"Kiv \xD83D\xDE00 window"));
  // Lengths count UTF-16 units: 4 for "Kiv ", 2 for the surrogate pair and 7 for " window".
  EXPECT_EQ(GetWindowTextLengthW(w), 13);
  char16_t text[6];
  // Room for 6 units means 5 of text and the closing null. The cut goes by units and may split a
  // pair: here the high surrogate stays and the low one is dropped.
  EXPECT_EQ(GetWindowTextW(w, text, 6), 5);
  EXPECT_EQ(std::u16string(text), u"Kiv \xD83D");
  destroy_all();
}

}  // namespace
}  // namespace kiv::win::test
