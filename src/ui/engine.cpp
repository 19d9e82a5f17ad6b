#include "ui/engine.hpp"

#include <QAccessible>
#include <QByteArray>
#include <cstdlib>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSaveFile>
#include <QWindow>

#include "presentation/decoration.hpp"
#include "ui/brand_launch.hpp"
#include "ui/home_state.hpp"
#include "ui/icon_provider.hpp"

// Generated with the module; referring to it keeps its type registrations
// in a program that links the module statically.
void qml_register_types_MacTavrin_Ui();

namespace ui {

void prepareRendering() {
  // The kit's effects need the scene graph's GL path, also in software GL.
  if (!std::getenv("QSG_RHI_BACKEND")) qputenv("QSG_RHI_BACKEND", "opengl");
  // Mesa's software rasteriser would start a thread per processor; for a
  // window that is mostly still, handing each small frame out to them costs
  // more processor time than it saves. Only llvmpipe reads this.
  if (!std::getenv("LP_NUM_THREADS"))
    qputenv("LP_NUM_THREADS", QByteArray::number(presentation::softwareRasterThreads));
  // The scene is flat: a depth buffer only lets the renderer draw opaque
  // items front to back, and a software rasteriser pays the depth test of
  // every fragment of every frame for it (Home's drifting glow cost an
  // eighth more with it). Drawn in plain order the pictures are the same.
  if (!std::getenv("QSG_NO_DEPTH_BUFFER")) qputenv("QSG_NO_DEPTH_BUFFER", "1");
  // Nor does anything clip to a turned shape, the one use of a stencil
  // buffer. Mesa's software rasteriser draws a frame on its fast path for
  // plain rectangles (the sea's picture scaled over the window, the cards)
  // only into a window with neither buffer: with one, the full-window sea
  // costs two fifths more each frame.
  if (!std::getenv("QSG_NO_STENCIL_BUFFER")) qputenv("QSG_NO_STENCIL_BUFFER", "1");
}

void prepareEngine(QQmlEngine& engine) {
  static void (*volatile keep)() = &qml_register_types_MacTavrin_Ui;
  (void)keep;
  engine.addImportPath(QStringLiteral("qrc:/"));
  if (!engine.imageProvider(QStringLiteral("kiticon"))) engine.addImageProvider(QStringLiteral("kiticon"), new IconProvider);
  // The Home and Phones pages read `homeState`; an empty one until the host
  // or a fixture gives its own.
  auto* context = engine.rootContext();
  if (!context->contextProperty(QStringLiteral("homeState")).isValid())
    context->setContextProperty(QStringLiteral("homeState"), new HomeState(QLocale(), QTimeZone::systemTimeZone(), &engine));
}

QString moduleUrl(const QString& file) { return QStringLiteral("qrc:/MacTavrin/Ui/") + file; }

namespace {

void collect(QAccessibleInterface* node, QJsonArray& out, int depth) {
  if (!node || depth > 64) return;
  const auto state = node->state();
  const QString name = node->text(QAccessible::Name);
  if (!name.isEmpty() && !state.invisible) {
    const QRect r = node->rect();
    // Typed codes and passwords never reach the file.
    const QObject* object = node->object();
    const bool sensitive = state.passwordEdit || (object && object->property("sensitiveValue").toBool());
    QJsonObject item{{"name", name},
                     {"role", int(node->role())},
                     {"value", sensitive ? QString() : node->text(QAccessible::Value)},
                     {"selected", bool(state.selected)},
                     {"checked", bool(state.checked)},
                     {"disabled", bool(state.disabled)},
                     {"x", r.x()}, {"y", r.y()}, {"width", r.width()}, {"height", r.height()}};
    out.append(item);
  }
  for (int i = 0; i < node->childCount(); ++i) collect(node->child(i), out, depth + 1);
}

// The ring drawn for the focused item: inside it, as the kit's focusable
// draws it, or beside it, where a field or list draws its own around the
// frame that holds it.
QQuickItem* focusRingOf(QQuickItem* focused, QQuickItem* top) {
  const auto ring = QStringLiteral("focusRing");
  if (auto* inside = focused->findChild<QQuickItem*>(ring); inside && inside->isVisible()) return inside;
  for (QQuickItem* at = focused->parentItem(); at && at != top; at = at->parentItem())
    for (QQuickItem* child : at->childItems())
      if (child->objectName() == ring && child->isVisible()) return child;
  return nullptr;
}

}  // namespace

bool writeAccessibilityDump(QWindow& window, const QString& path, std::optional<qint64> frames) {
  QAccessible::setActive(true);
  QJsonArray items;
  collect(QAccessible::queryAccessibleInterface(&window), items, 0);
  const QRect frame = window.geometry();
  QJsonObject root{{"title", window.title()},
                   {"visible", window.isVisible()},
                   {"x", frame.x()}, {"y", frame.y()}, {"width", frame.width()}, {"height", frame.height()},
                   {"items", items}};
  if (frames) root.insert(QStringLiteral("frames"), *frames);
  // The launch intro is hidden from accessibility; tests read whether it plays here.
  auto* cover = window.findChild<QQuickItem*>(QStringLiteral("launchCover"));
  if (auto* quick = qobject_cast<QQuickWindow*>(&window); !cover && quick)
    cover = quick->contentItem()->findChild<QQuickItem*>(QStringLiteral("launchCover"));
  if (cover) {
    root.insert(QStringLiteral("launchIntro"), cover->isVisible());
    // How many intros began: a starved machine can show one for less time
    // than passes between two dumps.
    if (auto* driver = qobject_cast<BrandLaunchDriver*>(cover->property("driver").value<QObject*>()))
      root.insert(QStringLiteral("launchIntros"), driver->intros());
  }
  // Decoration too is hidden from accessibility; tests read whether the
  // sidebar glow's timeline runs here.
  auto* glow = window.findChild<QObject*>(QStringLiteral("sidebarGlowTicker"));
  if (auto* quick = qobject_cast<QQuickWindow*>(&window); !glow && quick)
    glow = quick->contentItem()->findChild<QObject*>(QStringLiteral("sidebarGlowTicker"));
  if (glow) root.insert(QStringLiteral("glowMoves"), glow->property("moving").toBool());
  // The control that has the keyboard's focus: the nearest item with an
  // accessible name around the focused one, as a screen reader names it.
  if (auto* quick = qobject_cast<QQuickWindow*>(&window)) {
    for (QQuickItem* at = quick->activeFocusItem(); at && at != quick->contentItem(); at = at->parentItem()) {
      auto* node = QAccessible::queryAccessibleInterface(at);
      if (!node || node->text(QAccessible::Name).isEmpty()) continue;
      const QRect r = node->rect();
      QJsonObject focus{{"name", node->text(QAccessible::Name)}, {"role", int(node->role())},
                        {"x", r.x()}, {"y", r.y()}, {"width", r.width()}, {"height", r.height()}};
      // Where the kit's ring is drawn, in screen coordinates, for a probe of its pixels.
      if (auto* ring = focusRingOf(quick->activeFocusItem(), quick->contentItem())) {
        const QPoint origin = quick->mapToGlobal(ring->mapToScene(QPointF(0, 0)).toPoint());
        focus.insert(QStringLiteral("ring"), QJsonObject{{"x", origin.x()}, {"y", origin.y()},
                                                         {"width", ring->width()}, {"height", ring->height()}});
      }
      root.insert(QStringLiteral("focus"), focus);
      break;
    }
  }
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(QJsonDocument(root).toJson(QJsonDocument::Compact));
  return file.commit();
}

}  // namespace ui
