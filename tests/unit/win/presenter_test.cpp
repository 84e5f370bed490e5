// What the layer tells its presenter about top-level windows, and the monitors it takes from it.
#include <gtest/gtest.h>

#include "platform/win/metrics.h"
#include "platform/win/presenter.h"
#include "support.h"

namespace kiv::win::test {
namespace {

struct RecordingPresenter final : Presenter {
  std::vector<std::string>* changes;
  explicit RecordingPresenter(std::vector<std::string>* out) : changes(out) {}
  const char* name() const override { return "recording"; }
  std::vector<MonitorDesc> monitors() override { return {{"one", {0, 0, 1024, 768}, 120}}; }
  std::vector<int> wake_fds() const override { return {}; }
  void on_wake(int) override {}
  void top_level_changed(HWND hwnd, TopLevelChange change) override {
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
  const HWND c = make("c", WS_CHILD | WS_VISIBLE, w, {0, 0, 10, 10});
  SetWindowTextW(w, u"title");
  SetWindowTextW(c, u"child");
  SetWindowPos(c, HWND(), 5, 5, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  SetWindowPos(w, HWND(), 5, 5, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ShowWindow(w, SW_HIDE);
  DestroyWindow(w);
  EXPECT_EQ(changes, (std::vector<std::string>{"w:created", "w:shown", "w:text", "w:moved", "w:hidden", "w:destroyed"}));
  use_presenter(std::make_unique<HeadlessPresenter>(screens_from_environment()));
}

}  // namespace
}  // namespace kiv::win::test
