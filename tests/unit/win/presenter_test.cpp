// What the layer tells its presenter about top-level windows, and the monitors it takes from it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/win/metrics.h"
#include "platform/win/presenter.h"
#include "support.h"

namespace kiv::win::test {
namespace {

// Stands in for the real presenter and writes each change it is told of as "name:change" into a
// vector the test owns, so that vector must outlive it. Its single 1024x768 monitor at 120 DPI
// gives the first test numbers to find again through GetDpiForWindow and GetSystemMetrics. The
// second test needs no presenter: it sets KIV_WINVER and reads the version back through
// GetVersionExW.
struct RecordingPresenter final : Presenter {
  std::vector<std::string>* changes;
  explicit RecordingPresenter(std::vector<std::string>* out) : changes(out) {}
  const char* name() const override { return "recording"; }
  std::vector<MonitorDesc> monitors() override { return {{"one", {0, 0, 1024, 768}, 120}}; }
  std::vector<int> wake_fds() const override { return {}; }
  void on_wake(int) override {}
  void top_level_changed(HWND hwnd, TopLevelChange change) override {
    // Indexed by the enumerator's value, so the order here must follow that of TopLevelChange.
    static const char* const names[] = {"created", "destroyed", "shown", "hidden", "moved", "text"};
    changes->push_back(recorder().name_of(hwnd) + ":" + names[static_cast<int>(change)]);
  }
};

TEST(Presenter, HearsOfTopLevelWindowsOnlyAndGivesTheMonitors) {
  fresh_recorder();
  std::vector<std::string> changes;
  use_presenter(std::make_unique<RecordingPresenter>(&changes));
  EXPECT_EQ(GetDpiForWindow(GetDesktopWindow()), 120u);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
  const HWND w = make("w", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  // The child is created visible, retitled and moved just as w is, yet the expected list has no
  // "c:" entry, not even when it goes with its parent.
  const HWND c = make("c", WS_CHILD | WS_VISIBLE, w, {0, 0, 10, 10});
  SetWindowTextW(w, u"title");
  SetWindowTextW(c, u"child");
  SetWindowPos(c, HWND(), 5, 5, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  SetWindowPos(w, HWND(), 5, 5, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ShowWindow(w, SW_HIDE);
  DestroyWindow(w);
  EXPECT_EQ(changes, (std::vector<std::string>{"w:created", "w:shown", "w:text", "w:moved", "w:hidden", "w:destroyed"}));
  // Replaces the recording presenter before changes, which it points to, goes out of scope.
  use_presenter(std::make_unique<HeadlessPresenter>(screens_from_environment()));
}


TEST(Version, TheLayerReportsWindows10UnlessToldOtherwise) {
  // A null winver means the variable is unset; "seven" is no version number and must give the same
  // answer as unset.
  const struct {
    const char* winver;
    DWORD major, minor, build;
  } cases[] = {{nullptr, 10, 0, 19045}, {"6.1", 6, 1, 7601}, {"6.2", 6, 2, 9200}, {"seven", 10, 0, 19045}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.winver ? c.winver : "unset");
    if (c.winver) setenv("KIV_WINVER", c.winver, 1);
    else unsetenv("KIV_WINVER");
    OSVERSIONINFOEXW info;
    ASSERT_TRUE(GetVersionExW(&info));
    EXPECT_EQ(info.dwMajorVersion, c.major);
    EXPECT_EQ(info.dwMinorVersion, c.minor);
    EXPECT_EQ(info.dwBuildNumber, c.build);
    EXPECT_EQ(info.wProductType, 1);
  }
  // The environment belongs to the whole process, so the last case's "seven" would otherwise stay
  // for later tests.
  unsetenv("KIV_WINVER");
}

}  // namespace
}  // namespace kiv::win::test
