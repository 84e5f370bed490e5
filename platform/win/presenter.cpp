#include "platform/win/presenter.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "platform/win/input.h"
#include "platform/win/monitors.h"
#include "platform/win/record.h"

namespace kiv::win {

namespace {

InputRouter input_router = route_input;

// Reads one number at `at` and moves past it; answers false when there is none.
bool read_number(std::string_view text, size_t& at, long& out) {
  const char* begin = text.data() + at;
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), out);
  if (error != std::errc() || end == begin) return false;
  at += static_cast<size_t>(end - begin);
  return true;
}

bool expect(std::string_view text, size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

bool parse_entry(std::string_view entry, UINT default_dpi, MonitorDesc& out) {
  size_t at = 0;
  long x, y, w, h, dpi = default_dpi;
  if (!read_number(entry, at, x) || !expect(entry, at, ',') || !read_number(entry, at, y) || !expect(entry, at, ',') ||
      !read_number(entry, at, w) || !expect(entry, at, 'x') || !read_number(entry, at, h))
    return false;
  if (at < entry.size() && (!expect(entry, at, '@') || !read_number(entry, at, dpi))) return false;
  constexpr long limit = 1 << 20;
  if (at != entry.size() || w <= 0 || h <= 0 || w > 32767 || h > 32767 || x < -limit || x > limit || y < -limit ||
      y > limit || dpi < 48 || dpi > 960)
    return false;
  out.name = "DISPLAY@" + std::to_string(x) + "," + std::to_string(y);
  out.rect = {static_cast<LONG>(x), static_cast<LONG>(y), static_cast<LONG>(x + w), static_cast<LONG>(y + h)};
  out.dpi = static_cast<UINT>(dpi);
  return true;
}

}  // namespace

std::vector<MonitorDesc> parse_screens(std::string_view text, UINT default_dpi) {
  std::vector<MonitorDesc> out;
  while (!text.empty()) {
    const size_t end = text.find(';');
    MonitorDesc desc;
    if (!parse_entry(text.substr(0, end), default_dpi, desc)) return {};
    // Two monitors at one origin would share a name, and so an HMONITOR.
    for (const MonitorDesc& other : out)
      if (other.name == desc.name) return {};
    out.push_back(std::move(desc));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::vector<MonitorDesc> screens_from_environment() {
  UINT dpi = USER_DEFAULT_SCREEN_DPI;
  if (const char* text = std::getenv("KIV_DPI"); text && *text) {
    long value = 0;
    const std::string_view s(text);
    size_t at = 0;
    if (read_number(s, at, value) && at == s.size() && value >= 48 && value <= 960) dpi = static_cast<UINT>(value);
    else std::fprintf(stderr, "KIV_DPI: not a DPI from 48 to 960: %s (using 96)\n", text);
  }
  std::vector<MonitorDesc> screens;
  if (const char* text = std::getenv("KIV_SCREENS"); text && *text) {
    screens = parse_screens(text, dpi);
    if (screens.empty())
      std::fprintf(stderr, "KIV_SCREENS: expected entries x,y,WxH@dpi separated by ';': %s (using 1280x1024)\n", text);
  }
  if (screens.empty()) screens.push_back({"DISPLAY@0,0", {0, 0, 1280, 1024}, dpi});
  return screens;
}

void HeadlessPresenter::set_screens(std::vector<MonitorDesc> screens) {
  screens_ = std::move(screens);
  if (&presenter() == this) display_changed();
}

void HeadlessPresenter::frame_changed(HWND hwnd) {
  for (auto it = frames_.begin(); it != frames_.end();) {
    if (layer().windows.find(HWND(it->first))) ++it;
    else it = frames_.erase(it);
  }
  Snapshot frame;
  if (!snapshot_window(hwnd, true, &frame, false)) return;
  frames_[hwnd.value] = std::move(frame);
  ++presentations_;
}

const Snapshot* HeadlessPresenter::presented(HWND hwnd) const {
  auto it = frames_.find(hwnd.value);
  return it == frames_.end() ? nullptr : &it->second;
}

namespace {
DisplayPresenterMaker display_presenter_maker = nullptr;
}  // namespace

void set_display_presenter_maker(DisplayPresenterMaker maker) { display_presenter_maker = maker; }

std::unique_ptr<Presenter> presenter_from_environment() {
  const char* headless = std::getenv("KIV_HEADLESS");
  const char* display = std::getenv("DISPLAY");
  if (display_presenter_maker && display && *display && !(headless && std::string_view(headless) == "1"))
    if (std::unique_ptr<Presenter> p = display_presenter_maker(display)) return p;
  return std::make_unique<HeadlessPresenter>(screens_from_environment());
}

void use_presenter(std::unique_ptr<Presenter> next) {
  if (!next) return;
  layer().presenter = std::move(next);
  display_changed();
}

Presenter& presenter() { return *layer().presenter; }

std::vector<int> presenter_fds() { return gui_thread_id() ? presenter().wake_fds() : std::vector<int>{}; }

void serve_presenter_fd(int fd) {
  if (gui_thread_id()) presenter().on_wake(fd);
}

void set_input_router(InputRouter router) { input_router = router; }

void deliver_input(const RawInput& input) {
  if (input_router) input_router(input);
}

}  // namespace kiv::win
