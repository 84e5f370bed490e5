// Message boxes on standard error, and the scripted answers of modal dialogs.
#include "platform/win/msgbox.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "platform/win/constants.h"
#include "platform/win/fonts.h"
#include "platform/win/layer.h"
#include "platform/win/record.h"

namespace kiv::win {

namespace {

struct Answers {
  bool environment_read = false;
  std::deque<int> queue;
};

Answers& answers() {
  static Answers a;
  return a;
}

void read_environment() {
  Answers& a = answers();
  if (a.environment_read) return;
  a.environment_read = true;
  const char* text = std::getenv("KIV_DIALOG_ANSWERS");
  if (!text || !*text) return;
  const auto parsed = parse_dialog_answers(text);
  if (!parsed) {
    std::fprintf(stderr, "KIV_DIALOG_ANSWERS: expected answers such as IDOK,IDCANCEL,6 separated by commas: %s\n", text);
    return;
  }
  // Answers scripted by calls before the first use come after those of the environment.
  a.queue.insert(a.queue.begin(), parsed->begin(), parsed->end());
}

struct Named {
  std::string_view name;
  int id;
};
constexpr Named answer_names[] = {{"IDOK", IDOK},         {"IDCANCEL", IDCANCEL}, {"IDABORT", IDABORT},
                                  {"IDRETRY", IDRETRY},   {"IDIGNORE", IDIGNORE}, {"IDYES", IDYES},
                                  {"IDNO", IDNO},         {"IDTRYAGAIN", IDTRYAGAIN}, {"IDCONTINUE", IDCONTINUE}};

std::optional<int> parse_answer(std::string_view word) {
  while (!word.empty() && word.front() == ' ') word.remove_prefix(1);
  while (!word.empty() && word.back() == ' ') word.remove_suffix(1);
  for (const Named& n : answer_names)
    if (word == n.name) return n.id;
  int value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (word.empty() || error != std::errc() || end != word.data() + word.size() || value <= 0 || value > 0xFFFF)
    return std::nullopt;
  return value;
}

// The buttons of a box type, left to right.
std::vector<int> buttons_of(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    case MB_CANCELTRYCONTINUE: return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
    default: return {IDOK};
  }
}

}  // namespace

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  if (owner && !window_of(owner)) return 0;
  const std::string head = caption ? to_utf8(caption) : std::string("Error");
  const std::string body = to_utf8(text ? text : u"");
  std::fprintf(stderr, "%s\n%s\n", head.c_str(), body.c_str());
  std::fflush(stderr);
  const std::vector<int> buttons = buttons_of(type);
  if (const auto scripted = take_dialog_answer()) return *scripted;
  // The default button: the first, or the one MB_DEFBUTTONn names when the box has it.
  const size_t chosen = (type & MB_DEFMASK) >> 8;
  return buttons[chosen < buttons.size() ? chosen : 0];
}

void script_dialog_answer(int answer) { answers().queue.push_back(answer); }

std::optional<int> take_dialog_answer() {
  read_environment();
  auto& queue = answers().queue;
  if (queue.empty()) return std::nullopt;
  const int answer = queue.front();
  queue.pop_front();
  return answer;
}

std::optional<std::vector<int>> parse_dialog_answers(std::string_view text) {
  std::vector<int> out;
  for (;;) {
    const size_t comma = text.find(',');
    const auto answer = parse_answer(text.substr(0, comma));
    if (!answer) return std::nullopt;
    out.push_back(*answer);
    if (comma == std::string_view::npos) return out;
    text.remove_prefix(comma + 1);
  }
}

void reset_dialog_answers() { answers() = Answers(); }

}  // namespace kiv::win
