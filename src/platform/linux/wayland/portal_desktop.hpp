#pragma once
// The desktop as a portal session shows it: its monitors as the display
// list and capture, and its remote-desktop devices as the pointer and
// keyboard the input path posts to. What Wayland keeps from applications (a
// global window list and activation, showing the desktop) answers "not
// available". Host thread, except where an interface says otherwise.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "input/keyboard_posting.hpp"
#include "input/pointer_injection.hpp"
#include "input/running_applications.hpp"
#include "input/system_commands.hpp"
#include "platform/linux/wayland/compositor_keymap.hpp"
#include "platform/linux/wayland/desktop_session.hpp"
#include "platform/linux/wayland/pipewire_capture.hpp"
#include "platform/linux/wayland/portal_session.hpp"
#include "session/input_effects.hpp"
#include "video/capture_session.hpp"
#include "video/display_catalog.hpp"
#include "video/video_streamer.hpp"

namespace platform::wayland {

// The pointer as the portal's streams show it, for streamers whose phone
// draws the pointer itself: where the cursor metadata last put it, in the
// desktop's logical layout, and its last image.
class PortalPointer final : public video::PointerPlatform, private video::CursorSource {
 public:
  // `origin` gives a stream's place and logical size by its node.
  PortalPointer(std::shared_ptr<CursorFeed> feed, std::function<std::optional<PortalStream>(std::uint32_t)> stream)
      : feed_(std::move(feed)), stream_(std::move(stream)), reader_(*this) {}
  std::optional<protocol::Point> currentLocation() override;
  std::optional<video::PointerShapeReader::Shape> readShape() override { return reader_.read(); }
  std::optional<protocol::Bytes> encodePNG(const video::CursorImage& image) override;

 private:
  std::optional<video::CursorImage> currentCursor() override { return feed_->image(); }
  std::shared_ptr<CursorFeed> feed_;
  std::function<std::optional<PortalStream>(std::uint32_t)> stream_;
  video::PointerShapeReader reader_;
};

// Display identifiers are the stream's place in the grant, from 1; the
// first stream is the main display. Until a session is attached (the owner
// has not answered, or refused) there is no monitor to list or capture and
// input goes nowhere.
class PortalDesktop final : public video::DisplaySource,
                            public video::DisplayBoundsSource,
                            public session::DisplayLayoutSource,
                            public input::PointerEventSink,
                            public input::KeyEventSink,
                            public input::KeyboardLayoutSource,
                            public input::SystemActions,
                            public input::RunningApplicationsSource {
 public:
  using PowerRequest = std::function<void(input::PowerAction)>;
  explicit PortalDesktop(PowerRequest power);

  // The session the owner granted, in place of an earlier one (revoked).
  void attach(std::unique_ptr<PortalSession> session);
  bool attached() const { return session_ != nullptr; }
  // The attached grant's devices, none without one.
  std::uint32_t devices() const { return session_ ? session_->grant().devices : 0; }
  // What the attached grant leaves out or how long it holds.
  PortalGrantNotes notes() const;
  // Whether the attached session is over: the portal ended it (the owner
  // revoked it, the portal went) or the compositor ended its stream.
  bool sessionClosed();

  PipeWireCaptureBackend& capture() { return capture_; }
  video::PointerPlatform& pointer() { return pointer_; }

  // video::DisplaySource
  bool hasScreenCaptureAccess() override;
  void fetchShareableContent(std::function<void(video::ContentResult)> done) override;
  std::uint32_t mainDisplayID() override { return 1; }
  std::vector<video::ScreenDescription> screens() override;
  // Called when a session is attached.
  void observeScreenParameterChanges(std::function<void()> onChange) override { onChange_ = std::move(onChange); }
  // video::DisplayBoundsSource
  std::map<std::uint32_t, video::DisplayRect> displayBounds() override;
  // session::DisplayLayoutSource
  std::optional<input::DisplayLayout> displayLayout() override;

  // input::PointerEventSink
  std::vector<input::DisplayRect> activeDisplayBounds() override;
  std::optional<input::DisplayRect> mainDisplayBounds() override;
  std::optional<protocol::Point> currentLocation() override { return location_; }
  void postMouse(input::PointerEventKind kind, protocol::MouseButton button, protocol::Point at,
                 int clickState) override;
  void postScroll(std::int32_t vertical, std::int32_t horizontal) override;

  // input::KeyEventSink: evdev key codes.
  std::optional<std::uint16_t> defaultKeyCode(input::SpecialKey key) override;
  void postKey(std::uint16_t keyCode, bool down, input::ModifierKeys modifiers, bool autorepeat) override;
  void postUnicode(std::string_view chunk) override;
  // Where the compositor's keyboard map is known, only what it has: GNOME
  // types nothing for a keysym its map lacks.
  bool canPostUnicode(std::string_view character) override;
  // input::KeyboardLayoutSource: the compositor keeps the layout to itself,
  // so text goes as keysyms, which it types in its own layout.
  std::optional<std::string> currentSourceID() override { return std::nullopt; }
  std::optional<input::KeyboardLayoutMap> buildCurrentMap() override { return std::nullopt; }

  // input::SystemActions
  void postMediaKey(input::MediaKey key) override;
  void requestPower(input::PowerAction action) override;
  void toggleShowDesktop() override;
  void reportUnavailable(input::SystemCommand command) override;

  // input::RunningApplicationsSource: no window list on Wayland.
  std::vector<input::RunningApplication> runningApplications() override { return {}; }
  protocol::Bytes iconPNG(const input::RunningApplication&) override { return {}; }
  void activate(const input::RunningApplication&, std::function<void(bool)> done) override { done(false); }

 private:
  void tap(std::int32_t keycode);
  // Whether the grant has the device; a session without it is not sent
  // what the portal would only turn away.
  bool has(std::uint32_t device) const { return session_ && (session_->grant().devices & device) != 0; }

  // Capture's threads open PipeWire connections and read the nodes: they
  // take the session and streams under the lock; the host thread changes
  // them under it.
  std::mutex lock_;
  std::shared_ptr<PortalSession> session_;
  std::vector<PortalStream> streams_;
  std::function<void()> onChange_;
  std::shared_ptr<CursorFeed> cursor_ = std::make_shared<CursorFeed>();
  PowerRequest power_;
  PipeWireCaptureBackend capture_;
  PortalPointer pointer_;
  std::optional<protocol::Point> location_;
  // The compositor's keyboard map, once a session with a keyboard came.
  std::unique_ptr<CompositorKeymap> keymap_;
};

// Keysym of one Unicode scalar value (Latin-1 as itself, the rest in the
// Unicode keysym range).
std::int32_t keysymOf(char32_t codePoint);

}  // namespace platform::wayland
