// Renders every kit component and window state into PNG files of one
// folder, from one fixture snapshot, on still clocks and with reduce motion
// on, so a reviewer can look at them and a test can compare them.
//
//   ui-gallery <folder> [picture...]   only the named pictures, when given
//   ui-gallery --list                  the name of every picture
#include <QGuiApplication>
#include <QStyleHints>
#include <cstdio>
#include <set>
#include <string>

#include "ui/gallery/gallery_renderer.hpp"
#include "ui/theme.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ui-gallery <folder> [picture...] | ui-gallery --list\n");
    return 2;
  }
  const auto pictures = gallery::pictures();
  if (std::string_view(argv[1]) == "--list") {
    for (const auto& picture : pictures) std::printf("%s\n", picture.name.c_str());
    return 0;
  }
  std::set<std::string> wanted(argv + 2, argv + argc);
  const bool all = wanted.empty();
  // The basic render loop draws on this thread, so every animation reads
  // the gallery's own stepped clock rather than the render thread's.
  qputenv("QSG_RHI_BACKEND", "opengl");
  qputenv("QSG_RENDER_LOOP", "basic");
  // Distance-field glyphs come out a shade different from one run to the
  // next; the rasterised glyphs of native text rendering do not.
  qputenv("QML_DISABLE_DISTANCEFIELD", "1");
  QGuiApplication application(argc, argv);
  gallery::installSteppedAnimationClock();
  // A text field's caret stays drawn rather than blinking on the wall clock.
  QGuiApplication::styleHints()->setCursorFlashTime(0);
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  QDir().mkpath(folder.path());
  gallery::Renderer renderer(folder);
  const auto base = gallery::fixture();
  int failures = 0;
  for (const auto& picture : pictures) {
    if (!all && !wanted.erase(picture.name)) continue;
    if (!renderer.render(picture, base)) ++failures;
  }
  for (const auto& name : wanted) {
    std::fprintf(stderr, "%s: no such picture\n", name.c_str());
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}
