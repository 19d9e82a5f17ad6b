#pragma once
// Windows that the host thread drives and only the GUI thread touches: what
// the host thread asks of one is handed to the GUI thread, in the order asked.
#include <functional>
#include <memory>

#include "presentation/hud_geometry.hpp"

class QQuickView;
class QString;

namespace ui {

// Runs `job` on the GUI thread after the jobs handed over before it; nothing
// while there is no application.
void onGuiThread(std::function<void()> job);

// A window made, used and dropped on the GUI thread. What is asked of it
// before it is made there, or after it is gone, does nothing.
template <typename Window>
class GuiThreadWindow {
 public:
  // `make` runs on the GUI thread and returns the window.
  template <typename Make>
  explicit GuiThreadWindow(Make make) {
    onGuiThread([slot = slot_, make = std::move(make)] { *slot = make(); });
  }
  ~GuiThreadWindow() {
    onGuiThread([slot = slot_] { slot->reset(); });
  }
  GuiThreadWindow(const GuiThreadWindow&) = delete;
  GuiThreadWindow& operator=(const GuiThreadWindow&) = delete;

  // `job(window)` on the GUI thread.
  template <typename Job>
  void post(Job job) const {
    onGuiThread([slot = slot_, job = std::move(job)] {
      if (*slot) job(**slot);
    });
  }

  // For a floating panel: a Window with place(frame) and its QQuickView `view`.
  void place(const presentation::ScreenRect& frame) const {
    post([frame](Window& window) { window.place(frame); });
  }
  void orderFront() const {
    post([](Window& window) {
      // Shown without activation: the window being typed into keeps the keys.
      window.view.show();
      window.view.raise();
    });
  }
  void orderOut() const {
    post([](Window& window) { window.view.hide(); });
  }

 private:
  std::shared_ptr<std::unique_ptr<Window>> slot_ = std::make_shared<std::unique_ptr<Window>>();
};

// Readies the view of a floating panel, loaded from the module's `qml`: above
// every window, never focused, out of the window manager's hands, see-through
// and sized by its root item.
void prepareFloatingPanel(QQuickView& view, const QString& qml);

}  // namespace ui
