#include "ui/hud_panel_window.hpp"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>

#include <atomic>
#include <cmath>

#include "presentation/hud_view.hpp"
#include "ui/gui_thread_window.hpp"
#include "ui/hud_click_relay.hpp"

namespace ui {

const char* hudIconName(presentation::HUDLeadingIcon icon) {
  using I = presentation::HUDLeadingIcon;
  switch (icon) {
    case I::phone: return "phone";
    case I::orbThinking: return "orbThinking";
    case I::orbWorkingFast: return "orbWorkingFast";
    case I::orbResearching: return "orbResearching";
    case I::orbWaiting: return "orbWaiting";
    case I::orbWorking: return "orbWorking";
    case I::shield: return "shield";
    case I::done: return "done";
    case I::stopped: return "stopped";
    case I::blocked: return "blocked";
    case I::failed: return "failed";
    case I::partial: return "partial";
    case I::needsAction: return "needsAction";
    case I::paused: return "paused";
  }
  return "";
}

namespace {

struct View {
  explicit View(std::function<void()> activated) {
    prepareFloatingPanel(view, QStringLiteral("MacHUDPanel.qml"));
    // A click brings the main window forward.
    relay.activated = std::move(activated);
    if (auto* root = view.rootObject()) QObject::connect(root, SIGNAL(activated()), &relay, SLOT(run()));
  }
  void show(const presentation::HUDViewValues& values) {
    auto* root = view.rootObject();
    if (!root) return;
    const auto row = presentation::hudRow(values);
    const auto& measures = presentation::HUDSpec::standard();
    root->setProperty("shownRow", row.has_value());
    if (!row) return;
    root->setProperty("text", QString::fromStdString(row->text));
    root->setProperty("accessibilityLabel", QString::fromStdString(row->accessibilityLabel));
    root->setProperty("icon", QString::fromLatin1(hudIconName(row->icon)));
    root->setProperty("hudState", QString::fromUtf8(presentation::rawValue(row->state).data(), qsizetype(presentation::rawValue(row->state).size())));
    root->setProperty("iconSize", row->iconSize);
    root->setProperty("appIcon", row->appIcon ? QByteArray(reinterpret_cast<const char*>(row->appIcon->data()),
                                                           qsizetype(row->appIcon->size()))
                                              : QByteArray());
    root->setProperty("wordColor", QColor(row->wordColor.red, row->wordColor.green, row->wordColor.blue));
    root->setProperty("calm", row->calm);
    root->setProperty("bodyWidth", row->bodyWidth);
    root->setProperty("topSpacer", row->topSpacer);
    root->setProperty("rowHeight", measures.rowHeight);
    root->setProperty("bottomPadding", measures.bottomPadding);
    root->setProperty("sidePadding", measures.sidePadding);
    root->setProperty("ear", measures.ear);
    root->setProperty("bottomRadius", measures.bottomRadius);
    fitting = root->implicitWidth();
  }
  void place(const presentation::ScreenRect& frame) {
    // The frame counts y upwards from the primary screen's bottom.
    const auto* primary = QGuiApplication::primaryScreen();
    const double bottom = primary ? primary->geometry().y() + primary->geometry().height() : 0;
    double width = frame.width;
    double x = frame.x;
    if (auto* root = view.rootObject(); root && root->implicitWidth() > width) {
      x -= (root->implicitWidth() - width) / 2;
      width = root->implicitWidth();
    }
    view.setGeometry(int(std::lround(x)), int(std::lround(bottom - frame.y - frame.height)), int(std::lround(width)),
                     int(std::lround(frame.height)));
  }

  QQuickView view;
  ClickRelay relay;
  std::atomic<double> fitting{0};
};

class HUDPanelWindow final : public presentation::HUDPanel {
 public:
  explicit HUDPanelWindow(std::function<void()> activated)
      : window_([activated = std::move(activated)] { return std::make_unique<View>(activated); }) {}
  double fittingWidth() const override { return fitting_->load(); }
  void show(const presentation::HUDViewValues& values) override {
    window_.post([fitting = fitting_, values](View& view) {
      view.show(values);
      fitting->store(view.fitting.load());
    });
  }
  void place(const presentation::ScreenRect& frame) override { window_.place(frame); }
  void orderFront() override { window_.orderFront(); }
  void orderOut() override { window_.orderOut(); }

 private:
  GuiThreadWindow<View> window_;
  std::shared_ptr<std::atomic<double>> fitting_ = std::make_shared<std::atomic<double>>(0);
};

}  // namespace

std::unique_ptr<presentation::HUDPanel> makeHUDPanelWindow(std::function<void()> activated) {
  return std::make_unique<HUDPanelWindow>(std::move(activated));
}

}  // namespace ui
