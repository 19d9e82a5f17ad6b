/*
 * Shows the agent's activity as a floating QML card. Calls on the window become closures that post
 * and update hand over to run with the PanelView, which turns the computed content into properties
 * of the QML root. Signals of the root come back through click relays: close and stop reach the
 * callbacks given to setActions, while a progress signal redraws the phase, step and wait line
 * from the stored activity and a fresh clock reading.
 */
#include "ui/activity_panel_window.hpp"

#include <QQuickItem>
#include <QQuickView>
#include <QVariantList>

#include <atomic>

#include "platform/clock.hpp"
#include "presentation/activity_panel_view.hpp"
#include "ui/gui_thread_window.hpp"
#include "ui/hud_click_relay.hpp"

namespace ui {

namespace {

QString text(const std::optional<std::string>& value) {
  return value ? QString::fromStdString(*value) : QString();
}

struct PanelView {
  PanelView() {
    prepareFloatingPanel(view, QStringLiteral("MacActivityPanel.qml"));
    if (auto* root = view.rootObject()) {
      // These signals are declared in QML and have no C++ member pointers, so they are connected
      // by name, which Qt checks only at run time.
      QObject::connect(root, SIGNAL(closeRequested()), &close, SLOT(run()));
      QObject::connect(root, SIGNAL(stopRequested()), &stop, SLOT(run()));
      QObject::connect(root, SIGNAL(progressDue()), &progress, SLOT(run()));
    }
    progress.activated = [this] { drawProgress(); };
  }
  void fill(const std::string& deviceName, const agent::AgentActivity& next) {
    // Stored before the root is checked, because drawProgress works from this copy at later ticks,
    // without a new setContent.
    activity = next;
    auto* root = view.rootObject();
    if (!root) return;
    const auto c = presentation::activityPanelContent(deviceName, activity, nullptr,
                                                      presentation::FormatLocale::current());
    root->setProperty("iconName", QString::fromStdString(c.icon.kitName));
    // The colour channels run from 0 to 255 and are scaled to 0–1, so 51 becomes 0.2; the opacity
    // is passed on unscaled.
    root->setProperty("iconColor", QColor::fromRgbF(c.icon.color.red / 255.0, c.icon.color.green / 255.0,
                                                    c.icon.color.blue / 255.0, c.icon.color.opacity));
    root->setProperty("title", QString::fromStdString(c.title));
    root->setProperty("subtitle", text(c.subtitle));
    root->setProperty("detail", text(c.detail));
    root->setProperty("stopTitle", text(c.stopTitle));
    QVariantList quoted;
    for (const auto& line : c.quotedLines) quoted.push_back(QString::fromStdString(line));
    root->setProperty("quotedLines", quoted);
    root->setProperty("showsProgress", c.showsProgress);
    drawProgress();
    // Measured last, once the texts and the progress lines that can change the card's size are
    // set.
    fittingWidth = root->implicitWidth();
    fittingHeight = root->implicitHeight();
  }
  void drawProgress() {
    auto* root = view.rootObject();
    if (!root) return;
    const double uptime = std::chrono::duration<double>(platform::UptimeClock::now().time_since_epoch()).count();
    const auto p = presentation::activityPanelProgress(activity, uptime);
    root->setProperty("phaseWord", p ? QString::fromStdString(p->phaseWord) : QString());
    root->setProperty("step", p ? text(p->step) : QString());
    root->setProperty("waitLine", p ? text(p->waitLine) : QString());
  }
  // Anchored by its top right corner: the card's height is known only here.
  void place(const presentation::ScreenRect& frame) {
    auto* root = view.rootObject();
    const double width = root ? root->implicitWidth() : frame.width;
    const double height = root ? root->implicitHeight() : frame.height;
    // With maxX at 1400, a card 378 wide starts at x = 1022; a wider one grows to the left.
    placeFromTop(view, frame.maxX() - width, frame.maxY(), width, height);
  }
  QQuickView view;
  ClickRelay close, stop, progress;
  agent::AgentActivity activity;
  std::atomic<double> fittingWidth{378}, fittingHeight{150};
};

class ActivityPanelWindow final : public FloatingPanelWindow<presentation::ActivityPanel, PanelView> {
 public:
  ActivityPanelWindow() : FloatingPanelWindow([] { return std::make_unique<PanelView>(); }, 378, 150) {}
  void setActions(std::function<void()> close, std::function<void()> stop) override {
    post([close = std::move(close), stop = std::move(stop)](PanelView& view) {
      view.close.activated = close;
      view.stop.activated = stop;
    });
  }
  void setContent(const std::string& deviceName, const agent::AgentActivity& activity) override {
    // Captured by value, since the closure may outlive the caller's references.
    update([deviceName, activity](PanelView& view) { view.fill(deviceName, activity); });
  }
};

}  // namespace

std::unique_ptr<presentation::ActivityPanel> makeActivityPanelWindow() {
  return std::make_unique<ActivityPanelWindow>();
}

}  // namespace ui
