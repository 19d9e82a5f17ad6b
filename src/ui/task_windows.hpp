#pragma once
// The screens the task HUD and the control frames go on, and the frame
// windows themselves: top-level, frameless, above every other window, never
// taking focus or the pointer. Made on the GUI thread; the presenters use
// them from the host thread. No Qt types here.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "presentation/hud_surfaces.hpp"

namespace ui {

class TaskWindows final : public presentation::ScreenList {
 public:
  // GUI thread. `screensChanged` runs on the GUI thread after every change
  // of the screen configuration.
  explicit TaskWindows(std::function<void()> screensChanged);
  ~TaskWindows() override;
  TaskWindows(const TaskWindows&) = delete;
  TaskWindows& operator=(const TaskWindows&) = delete;

  // Any thread: the primary screen first.
  std::vector<presentation::ScreenInfo> screens() const override;
  std::optional<presentation::ScreenInfo> mainScreen() const override;

  // Any thread: a red frame round `frame`, gone when released. The window
  // is made and removed on the GUI thread, in the order asked.
  static std::unique_ptr<presentation::OverlayWindow> makeEdgeWindow(const presentation::ScreenRect& frame);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ui
