#pragma once
#include <QIcon>

namespace ui {

// The application's icon as the bundle carries it (Contents/Resources),
// drawn at the sizes window managers and task bars ask for; the copy built
// into the window's module where the bundle has none.
QIcon applicationIcon();

}  // namespace ui
