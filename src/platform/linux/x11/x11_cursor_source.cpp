/*
 * Reads the pointer's image and position from the X server over a connection of its own. A source
 * exists only once the connection is open and XFIXES has been found, so the readers need not check
 * for the extension. Both readers hold one lock for their whole exchange with the server, and both
 * give none once the connection is lost.
 */
#include "platform/linux/x11/x11_cursor_source.hpp"

#include <X11/extensions/Xfixes.h>

#include <mutex>

#include "platform/linux/x11/x11_support.hpp"

namespace platform::x11 {

struct X11CursorSource::State {
  std::mutex lock;
  std::unique_ptr<Connection> connection;
};

std::unique_ptr<X11CursorSource> X11CursorSource::open(const std::optional<std::string>& displayName) {
  auto connection = Connection::open(displayName);
  if (!connection) return nullptr;
  int eventBase = 0;
  int errorBase = 0;
  // Returning here destroys the local owner, which closes the connection just opened.
  if (!XFixesQueryExtension(connection->get(), &eventBase, &errorBase)) return nullptr;
  auto state = std::make_unique<State>();
  state->connection = std::move(connection);
  return std::unique_ptr<X11CursorSource>(new X11CursorSource(std::move(state)));
}

X11CursorSource::X11CursorSource(std::unique_ptr<State> state) : state_(std::move(state)) {}
X11CursorSource::~X11CursorSource() = default;

std::optional<video::CursorImage> X11CursorSource::currentCursor() {
  std::lock_guard guard(state_->lock);
  if (state_->connection->lost()) return std::nullopt;
  XFixesCursorImage* cursor = XFixesGetCursorImage(state_->connection->get());
  if (!cursor) return std::nullopt;
  video::CursorImage image;
  image.width = cursor->width;
  image.height = cursor->height;
  image.hotSpotX = cursor->xhot;
  image.hotSpotY = cursor->yhot;
  // Both sides are widened before the multiplication; a 24 by 24 cursor gives 576 pixels.
  const std::size_t count = static_cast<std::size_t>(cursor->width) * static_cast<std::size_t>(cursor->height);
  image.argb.reserve(count);
  // Xlib hands each 32-bit premultiplied ARGB value out in an unsigned long.
  for (std::size_t i = 0; i < count; ++i) image.argb.push_back(static_cast<std::uint32_t>(cursor->pixels[i]));
  // The pixels live in the same allocation as the struct, so this one call frees both and must
  // follow the copy.
  XFree(cursor);
  return image;
}

std::optional<protocol::Point> X11CursorSource::currentLocation() {
  std::lock_guard guard(state_->lock);
  if (state_->connection->lost()) return std::nullopt;
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, winX = 0, winY = 0;
  unsigned int mask = 0;
  // False: the pointer is on another screen of the server, so on none of ours.
  if (!XQueryPointer(state_->connection->get(), state_->connection->root(), &root, &child, &rootX, &rootY, &winX,
                     &winY, &mask))
    return std::nullopt;
  return protocol::Point{static_cast<double>(rootX), static_cast<double>(rootY)};
}

}  // namespace platform::x11
