#pragma once
// The displays of an X server: its active RandR outputs. A display's
// identifier is its RandR output id, its bounds those of the output's CRTC,
// the main display the primary output (else the first).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "video/capture_session.hpp"
#include "video/display_catalog.hpp"

namespace platform::x11 {

class X11DisplaySource final : public video::DisplaySource, public video::DisplayBoundsSource {
 public:
  // Runs a piece of work on the host thread.
  using Dispatch = std::function<void(std::function<void()>)>;

  // None when the server cannot be reached. `displayName` none: $DISPLAY.
  static std::unique_ptr<X11DisplaySource> open(const std::optional<std::string>& displayName,
                                                Dispatch toHostThread);
  ~X11DisplaySource() override;

  bool hasScreenCaptureAccess() override;
  // Completes before it returns.
  void fetchShareableContent(std::function<void(video::ContentResult)> done) override;
  std::uint32_t mainDisplayID() override;
  std::vector<video::ScreenDescription> screens() override;
  // Screen, CRTC and output changes, coalesced per burst of events.
  void observeScreenParameterChanges(std::function<void()> onChange) override;

  std::map<std::uint32_t, video::DisplayRect> displayBounds() override;

  struct State;

 private:
  explicit X11DisplaySource(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform::x11
