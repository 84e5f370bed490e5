#pragma once
// Message boxes without a display: MessageBoxW writes its caption and text on standard error and answers at
// once, with the next scripted answer when there is one, else the box's default button (IDOK for MB_OK and
// MB_OKCANCEL). Scripted answers serve modal dialogs too: first those of KIV_DIALOG_ANSWERS (numbers or ID
// names separated by commas, "IDCANCEL,IDYES,7"), read at first use, then those given by calls.

#include <optional>
#include <string_view>
#include <vector>

#include "platform/win/types.h"

namespace kiv::win {

enum : UINT {
  MB_OK = 0x0,
  MB_OKCANCEL = 0x1,
  MB_ABORTRETRYIGNORE = 0x2,
  MB_YESNOCANCEL = 0x3,
  MB_YESNO = 0x4,
  MB_RETRYCANCEL = 0x5,
  MB_CANCELTRYCONTINUE = 0x6,
  MB_TYPEMASK = 0xF,
  MB_ICONERROR = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONWARNING = 0x30,
  MB_ICONINFORMATION = 0x40,
  MB_DEFBUTTON2 = 0x100,
  MB_DEFBUTTON3 = 0x200,
  MB_DEFMASK = 0xF00,
};
enum : int {
  IDOK = 1,
  IDCANCEL = 2,
  IDABORT = 3,
  IDRETRY = 4,
  IDIGNORE = 5,
  IDYES = 6,
  IDNO = 7,
  IDTRYAGAIN = 10,
  IDCONTINUE = 11,
};

// A null caption reads "Error"; a bad owner window fails (0) as Windows does.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// Appends a scripted answer.
void script_dialog_answer(int answer);
// The next scripted answer, taken from the queue.
std::optional<int> take_dialog_answer();
// Reads an answers text ("IDCANCEL,7"); nullopt for a malformed one.
std::optional<std::vector<int>> parse_dialog_answers(std::string_view text);
// Clears the answers; KIV_DIALOG_ANSWERS is read again at the next use (tests start clean).
void reset_dialog_answers();

}  // namespace kiv::win
