/*
 * Feeds HUD values to a QML root item and keeps the window's shape in step with the drawn body. A
 * shown set of values is copied, passed through `update` to the `View`, turned into a row and
 * written as root properties. The root's outline signal and the window's width and visibility
 * changes lead back to `reshape`, which picks between a see-through window and a cut-out one.
 * Clicks travel the other way, from the root through a relay to the caller's callback.
 */
#include "ui/hud_panel_window.hpp"

#include <QQuickItem>
#include <QQuickView>

#include <atomic>

#include "presentation/hud_view.hpp"
#include "ui/gui_thread_window.hpp"
#include "ui/hud_click_relay.hpp"
#include "ui/window_shape.hpp"

namespace ui {

// There is no default case, so compilers that check switches can point out an icon added to the
// enum but not here. A value outside the cases gives the empty name.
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
    // The root item is looked up after this call. If there is none, both connections to it are
    // skipped.
    prepareFloatingPanel(view, QStringLiteral("MacHUDPanel.qml"));
    // A click brings the main window forward.
    relay.activated = std::move(activated);
    // The signal is declared in QML and has no C++ member pointer, so it is connected by its text.
    // A renamed signal therefore shows up at run time, not when compiling.
    if (auto* root = view.rootObject()) QObject::connect(root, SIGNAL(activated()), &relay, SLOT(run()));
    // The outline follows the body, the window's size and its coming onto
    // the server.
    outlineRelay.activated = [this] { reshape(); };
    if (auto* root = view.rootObject()) QObject::connect(root, SIGNAL(outlineChanged()), &outlineRelay, SLOT(run()));
    QObject::connect(&view, &QWindow::widthChanged, &outlineRelay, &ClickRelay::run);
    QObject::connect(&view, &QWindow::visibleChanged, &outlineRelay, &ClickRelay::run);
    // On the server before it first shows, so that it is shaped before it is
    // ever mapped.
    view.create();
    reshape();
  }
  // Where no compositing manager draws its see-through pixels, the window
  // shows only the body's outline, drawn opaque, instead of a black
  // rectangle round it.
  void reshape() {
    auto* root = view.rootObject();
    // Without a platform window there is nothing to shape. Signals that come before `create()` end
    // here, and the constructor's own call makes up for them.
    if (!root || !view.handle()) return;
    // Asked again on each call, so a compositing manager that starts or stops is noticed at the
    // next change.
    const bool composited = compositingManagerRuns();
    root->setProperty("composited", composited);
    if (composited) {
      if (shaped) shapeWindow(view, std::nullopt);
      shaped = false;
      return;
    }
    const bool shown = root->property("shownRow").toBool();
    // The empty list for a hidden row is not the same as `nullopt`, which stands for no shape.
    // Sizes are in logical units and the result in pixels, hence the scale: at a ratio of 2, a
    // width of 300 covers 600 pixels.
    shapeWindow(view, shown ? presentation::hudOutlinePixels({.windowWidth = double(view.width()),
                                                               .bodyWidth = root->property("bodyDrawnWidth").toDouble(),
                                                               .bodyHeight = root->property("bodyDrawnHeight").toDouble(),
                                                               .scale = view.devicePixelRatio()})
                                  : std::vector<presentation::PixelRect>{});
    shaped = true;
  }
  void show(const presentation::HUDViewValues& values) {
    auto* root = view.rootObject();
    if (!root) return;
    const auto row = presentation::hudRow(values);
    const auto& measures = presentation::HUDSpec::standard();
    root->setProperty("shownRow", row.has_value());
    // With no row, just `shownRow` changes; the last text, icon and sizes stay on the root.
    if (!row) return;
    root->setProperty("text", QString::fromStdString(row->text));
    root->setProperty("accessibilityLabel", QString::fromStdString(row->accessibilityLabel));
    root->setProperty("icon", QString::fromLatin1(hudIconName(row->icon)));
    root->setProperty("hudState", QString::fromUtf8(presentation::rawValue(row->state).data(), qsizetype(presentation::rawValue(row->state).size())));
    root->setProperty("iconSize", row->iconSize);
    // The array copies the bytes, so the property outlives the local row. A row without an app
    // icon clears the previous one.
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
    // Read after the properties above, since the implicit width may depend on them.
    fittingWidth = root->implicitWidth();
  }
  void place(const presentation::ScreenRect& frame) {
    // Widened about its middle to what the words need.
    double width = frame.width;
    double x = frame.x;
    // For example, a frame at x 800 and 200 wide with content needing 260 moves to x 770 and keeps
    // its middle at 900.
    if (auto* root = view.rootObject(); root && root->implicitWidth() > width) {
      x -= (root->implicitWidth() - width) / 2;
      width = root->implicitWidth();
    }
    placeFromTop(view, x, frame.maxY(), width, frame.height);
  }

  // Members are destroyed in reverse order, so the relays go before the window and take their
  // connections along. Signals from the window's own teardown then no longer reach `reshape`.
  QQuickView view;
  ClickRelay relay;
  ClickRelay outlineRelay;
  bool shaped = false;
  // Its height is the frame's: only the width follows the content.
  std::atomic<double> fittingWidth{0}, fittingHeight{0};
};

class HUDPanelWindow final : public FloatingPanelWindow<presentation::HUDPanel, View> {
 public:
  explicit HUDPanelWindow(std::function<void()> activated)
      : FloatingPanelWindow([activated = std::move(activated)] { return std::make_unique<View>(activated); }, 0, 0) {}
  void show(const presentation::HUDViewValues& values) override {
    // Captured by value, so the work does not lean on the caller's reference after this call
    // returns.
    update([values](View& view) { view.show(values); });
  }
};

}  // namespace

std::unique_ptr<presentation::HUDPanel> makeHUDPanelWindow(std::function<void()> activated) {
  return std::make_unique<HUDPanelWindow>(std::move(activated));
}

}  // namespace ui
