#pragma once
// Drawing the system cursor into captured frames. The cursor comes from the
// X server, so its size, hot spot and position are whatever it says.
#include <cstdint>

namespace platform::x11 {

// A cursor image as XFixes hands it out: premultiplied ARGB in the low 32
// bits of each unsigned long, width * height of them, row-major.
struct CursorPixels {
  int x = 0;  // the pointer, in root coordinates
  int y = 0;
  int xhot = 0;
  int yhot = 0;
  int width = 0;
  int height = 0;
  const unsigned long* pixels = nullptr;
};

// Draws the cursor over a BGRA picture of `width` x `height` whose top left
// is at (originX, originY) of the root window; what falls outside is left out.
void compositeCursor(std::uint8_t* pixels, int bytesPerRow, int width, int height, const CursorPixels& cursor,
                     int originX, int originY);

}  // namespace platform::x11
