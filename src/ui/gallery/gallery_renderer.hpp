#pragma once
// Draws one gallery picture: the fixture with the picture's changes, handed
// to the window's models, a QML item over them in an offscreen-sized view,
// and the grabbed frame written as PNG. Every animation runs on a clock the
// renderer steps by hand, so the same picture comes out byte for byte.
#include <QByteArray>
#include <QDir>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "ui/gallery/gallery_fixture.hpp"

namespace gallery {

// One picture of the gallery: its file name, its size, the QML item that
// draws it and what of the fixture differs for it.
//
// The QML sees the window's models as context properties: `fixture` (the
// window state), `homeState`, `pairingFixture`, `fileQuestionFixture`,
// `updates`, `signInFixture` and `reviewFixture`.
struct Picture {
  std::string name;
  int width = 1200, height = 780;  // 0 x 0: the item's implicit size
  QByteArray qml;
  std::function<void(Fixture&)> change = {};
};

// Every picture, in the order the gallery draws them.
std::vector<Picture> pictures();
// Those of the kit, the lane, the brand, the HUD and the activity card, and those of
// the window and its pages.
std::vector<Picture> componentPictures();
std::vector<Picture> windowPictures();
// Those of the update views, the signed-out screens and the Review Pairing window.
std::vector<Picture> screenPictures();

class Renderer {
 public:
  // Writes into `folder`; the Qt application must exist.
  explicit Renderer(QDir folder);
  // Draws `picture` over `base` into "<name>.png"; false, with the reason
  // on stderr, when it could not.
  bool render(const Picture& picture, const Fixture& base);

 private:
  QDir folder_;
};

// Installs the hand-stepped animation clock for the whole process; before
// any view exists.
void installSteppedAnimationClock();

}  // namespace gallery
