#pragma once
// A QML snippet in a window of its own, the way the Qt Quick test programs
// show the kit, the pages and the sheets.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>

#include "ui/engine.hpp"

namespace testsupport {

class QuickScene {
 public:
  // Shows `qml` (one item; QtQuick and the kit are imported) in a view of
  // `size` whose context holds `properties`, once the window is exposed and
  // asked to be active. A snippet that does not load fails the test and
  // gives null.
  QQuickItem* show(const QByteArray& qml, QSize size,
                   std::initializer_list<std::pair<const char*, QObject*>> properties = {}) {
    view_ = std::make_unique<QQuickView>();
    ui::prepareEngine(*view_->engine());
    for (const auto& [name, object] : properties)
      view_->rootContext()->setContextProperty(QString::fromLatin1(name), object);
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    view_->resize(size);
    component_ = std::make_unique<QQmlComponent>(view_->engine());
    component_->setData("import QtQuick\nimport MacTavrin.Ui\n" + qml, QUrl(QStringLiteral("test.qml")));
    auto* root = qobject_cast<QQuickItem*>(component_->create(view_->rootContext()));
    if (!root) {
      ADD_FAILURE() << component_->errorString().toStdString();
      return nullptr;
    }
    view_->setContent(QUrl(), component_.get(), root);
    view_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view_.get(), 5000));
    view_->requestActivate();
    return root;
  }

  // Closes the window while what its items read still exists.
  void close() {
    view_.reset();
    component_.reset();
  }

  QQuickView* view() const { return view_.get(); }
  QQuickItem* root() const { return view_ ? view_->rootObject() : nullptr; }

  // The first item under `from`, in the visual tree, for which `test` holds:
  // items made by loaders and repeaters need not be object children of
  // their holders.
  static QQuickItem* search(QQuickItem* from, const std::function<bool(QQuickItem*)>& test) {
    if (!from) return nullptr;
    if (test(from)) return from;
    for (auto* child : from->childItems())
      if (auto* found = search(child, test)) return found;
    return nullptr;
  }
  // The item of that object name under the root.
  QQuickItem* named(const char* name) const {
    const auto wanted = QString::fromLatin1(name);
    return search(root(), [&](QQuickItem* item) { return item->objectName() == wanted; });
  }

 private:
  std::unique_ptr<QQuickView> view_;
  // After the view: the root item it shows is the component's.
  std::unique_ptr<QQmlComponent> component_;
};

}  // namespace testsupport
