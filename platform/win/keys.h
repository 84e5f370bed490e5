#pragma once
// The keyboard side of the input router, and TranslateMessage.
//
// The presenters (and test hooks) hand over raw key events: the virtual key, the set-1 scan code, the extended
// flag and the text the key types under the current modifiers. route_key queues the key message for the focus
// window, else for the active one, else for none:
//  - WM_SYSKEYDOWN / WM_SYSKEYUP while Alt is down without Ctrl, for F10, for an Alt pressed and released
//    alone, and for every key when no window has the focus (the active window gets them, context bit 0);
//    otherwise WM_KEYDOWN / WM_KEYUP. Ctrl with Alt is AltGr: plain key messages.
//  - lParam: repeat count (bits 0-15), scan code (16-23), extended (24), context (29: Alt down, system
//    messages only), previous state (30) and transition (31). A down of a key already down is an auto-repeat.
//  - wParam is the generic Shift, Ctrl or Alt for a left or right one; the right side is told by the scan code
//    0x36 (Shift) or the extended bit (Ctrl, Alt), which the router supplies when the event lacks it.
// route_text delivers text that no key typed (an input method, a paste) as VK_PACKET down, up, one pair per
// character; TranslateMessage of that down makes the character's WM_CHARs.
//
// TranslateMessage posts, for a key-down it recognises, the characters the key types, so they arrive before the
// next input message: plain and Shift give the key's text (Backspace 0x08, Tab 0x09, Enter 0x0D, Escape
// 0x1B); Ctrl+A..Z gives 1..26, Ctrl+[ \ ] 27..29, Ctrl+Backspace 0x7F, Ctrl+Enter 0x0A, any other Ctrl key
// nothing; Ctrl with Alt types the key's text (AltGr); a WM_SYSKEYDOWN gives WM_SYSCHAR instead of WM_CHAR.
// Characters above U+FFFF come as two messages, one per UTF-16 unit. A key-down the router did not make (a
// program's own message) has no recorded text: it types what its key types on the US layout.

#include <string>
#include <string_view>

#include "platform/win/queue.h"

namespace kiv::win {

enum : int {
  VK_BACK = 0x08,
  VK_TAB = 0x09,
  VK_RETURN = 0x0D,
  VK_ESCAPE = 0x1B,
  VK_SPACE = 0x20,
  VK_PRIOR = 0x21,
  VK_NEXT = 0x22,
  VK_END = 0x23,
  VK_HOME = 0x24,
  VK_LEFT = 0x25,
  VK_UP = 0x26,
  VK_RIGHT = 0x27,
  VK_DOWN = 0x28,
  VK_INSERT = 0x2D,
  VK_DELETE = 0x2E,
  VK_F4 = 0x73,
  VK_F10 = 0x79,
  VK_OEM_4 = 0xDB,  // [ on the US layout
  VK_OEM_5 = 0xDC,  // backslash
  VK_OEM_6 = 0xDD,  // ]
  VK_PACKET = 0xE7,
};

struct KeyEvent {
  int vk = 0;
  UINT scan = 0;
  bool extended = false;
  bool down = true;
  std::u16string text;  // what the key types with the modifiers held; empty for none
};

void route_key(const KeyEvent& key);
void route_text(std::u16string_view text);

BOOL TranslateMessage(const MSG* msg);

// The key-state table's call when a key message leaves the queue: the text routed with it becomes the one
// TranslateMessage uses.
void note_key_taken(const MSG& msg);
// Forgets routed texts and the last key pressed (tests start clean).
void reset_key_router();

}  // namespace kiv::win
