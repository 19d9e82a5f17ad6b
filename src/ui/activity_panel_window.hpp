#pragma once
// The floating activity panel: a top-level window at the top right of the
// main screen, above every window and never taking focus. The presenter
// drives it from the host thread; it draws on the GUI thread. No Qt types
// here.
#include <memory>

#include "presentation/activity_presenter.hpp"

namespace ui {

// Any thread.
std::unique_ptr<presentation::ActivityPanel> makeActivityPanelWindow();

}  // namespace ui
