#pragma once
// The notch HUD's panel: a top-level window hung from the top edge of the
// screen with the menu bar, above every window and never taking focus. The
// presenter drives it from the host thread; it draws on the GUI thread. No
// Qt types here.
#include <functional>
#include <memory>

#include "presentation/hud_presenter.hpp"

namespace ui {

// The name the HUD's QML knows a leading icon by.
const char* hudIconName(presentation::HUDLeadingIcon icon);

// Any thread. `activated` runs on the GUI thread when the HUD is clicked.
std::unique_ptr<presentation::HUDPanel> makeHUDPanelWindow(std::function<void()> activated);

}  // namespace ui
