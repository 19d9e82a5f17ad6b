#pragma once
// Windows that the host thread drives and only the GUI thread touches: what
// the host thread asks of one is handed to the GUI thread, in the order asked.
#include <atomic>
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

// Places a floating panel's view with its top edge at `top`, counted like
// the presenters' frames upwards from the primary screen's bottom.
void placeFromTop(QQuickView& view, double x, double top, double width, double height);

// A floating panel the host thread drives through `Interface` (a
// presentation::FloatingPanel): its placing, showing and hiding go to the
// GUI thread's `View`, and the size the view last fitted its content to
// (`fittingWidth` and `fittingHeight`, atomics of the view) is read back on
// any thread once an update() ran.
template <typename Interface, typename View>
class FloatingPanelWindow : public Interface {
 public:
  // `make` runs on the GUI thread; the fitting size is `width` × `height`
  // until the view has measured its content.
  template <typename Make>
  FloatingPanelWindow(Make make, double width, double height)
      : window_(std::move(make)), fitting_(std::make_shared<Fitting>(width, height)) {}

  double fittingWidth() const override { return fitting_->width.load(); }
  double fittingHeight() const override { return fitting_->height.load(); }
  void place(const presentation::ScreenRect& frame) override { window_.place(frame); }
  void orderFront() override { window_.orderFront(); }
  void orderOut() override { window_.orderOut(); }

 protected:
  // `job(view)` on the GUI thread, then the view's fitting size read back.
  template <typename Job>
  void update(Job job) {
    window_.post([fitting = fitting_, job = std::move(job)](View& view) {
      job(view);
      fitting->width.store(view.fittingWidth.load());
      fitting->height.store(view.fittingHeight.load());
    });
  }
  // `job(view)` on the GUI thread.
  template <typename Job>
  void post(Job job) {
    window_.post(std::move(job));
  }

 private:
  struct Fitting {
    Fitting(double w, double h) : width(w), height(h) {}
    std::atomic<double> width, height;
  };
  GuiThreadWindow<View> window_;
  std::shared_ptr<Fitting> fitting_;
};

// Readies the view of a floating panel, loaded from the module's `qml`: above
// every window, never focused, out of the window manager's hands, see-through
// and sized by its root item.
void prepareFloatingPanel(QQuickView& view, const QString& qml);

}  // namespace ui
