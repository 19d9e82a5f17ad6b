#pragma once
// The host's knowledge of its displays for streaming: the remembered display
// list (served for up to 120 s, refreshed in the background after 15 s, never
// replaced by a fetch that began before an invalidation), one shared fetch,
// and a refresh-rate table that never calls the platform.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "protocol/payloads/video.hpp"
#include "video/shared_callback_fetch.hpp"

namespace video {

// A display as the capture side sees it; sizes in points.
struct CaptureDisplay {
  std::uint32_t id = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const CaptureDisplay&) const = default;
};

// The platform's shareable content: the displays in the capture side's order.
struct ShareableContent {
  std::vector<CaptureDisplay> displays;
  bool operator==(const ShareableContent&) const = default;
};

enum class DisplaySourceError { noAccess, unavailable };

using ContentResult = std::expected<ShareableContent, DisplaySourceError>;

// One screen of the platform's screen list.
struct ScreenDescription {
  std::optional<std::uint32_t> screenNumber;  // the display identifier, when the screen has one
  int maximumFramesPerSecond = 60;
};

// What the catalogue needs of the platform (X11: XRandR outputs).
class DisplaySource {
 public:
  virtual ~DisplaySource() = default;
  // Never prompts.
  virtual bool hasScreenCaptureAccess() = 0;
  // The displays, leaving out desktop windows and off-screen windows. Does
  // its work off the caller's thread where it can block; may complete on any
  // thread, also before it returns.
  virtual void fetchShareableContent(std::function<void(ContentResult)> done) = 0;
  virtual std::uint32_t mainDisplayID() = 0;
  // Host thread.
  virtual std::vector<ScreenDescription> screens() = 0;
  // Host thread; `onChange` is delivered on the host thread.
  virtual void observeScreenParameterChanges(std::function<void()> onChange) = 0;
};

// A rectangle in global display coordinates (points). Null: no rectangle.
struct DisplayRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool isNull() const;
  bool isEmpty() const;  // null, or no area
  bool operator==(const DisplayRect&) const = default;
};

// The rectangle of `display` (or of `fallback` when none is given), unless
// it is absent, null or empty.
std::optional<DisplayRect> boundsOfDisplay(std::optional<std::uint32_t> display, std::uint32_t fallback,
                                           const std::map<std::uint32_t, DisplayRect>& rects);

class DisplayCatalog {
 public:
  struct DisplayInfo {
    std::uint32_t id = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool isMain = false;
    std::string name;
    bool operator==(const DisplayInfo&) const = default;
  };

  using ContentCompletion = std::function<void(const ContentResult&)>;
  using DisplayResult = std::expected<std::optional<CaptureDisplay>, DisplaySourceError>;
  using DisplayCompletion = std::function<void(const DisplayResult&)>;

  static constexpr std::uint64_t refreshAfterMs = 15'000;
  static constexpr std::uint64_t rememberForMs = 120'000;

  struct WarmUps {
    // Starts the encoder's warm-up; must not block.
    std::function<void()> encoder;
    // Runs the display list's warm-up off the host thread (a platform whose
    // list is read synchronously would hold up the start of listening);
    // none: on it.
    std::function<void(std::function<void()>)> inBackground;
  };

  DisplayCatalog(DisplaySource& source, const platform::Clock& clock, WarmUps warmUps = {});

  // Host thread, at every start of listening for phones: rebuilds the
  // refresh rates, watches screen changes (the first call only; each change
  // invalidates, then runs `afterChange`), and warms the display list (with
  // capture access) and the encoder, so the first phone that asks for video
  // waits on neither.
  void observeScreenChanges(std::function<void()> afterChange);
  // Host thread: forgets the content and rebuilds the refresh rates.
  void invalidate();
  // Any thread: forgets the remembered content only.
  void forgetContent();

  // Completions run on the thread the platform completes on (or at once, on
  // the caller's, for remembered content); a streamer hops back to its strand.
  void content(ContentCompletion done);
  void display(std::uint32_t id, DisplayCompletion done);
  void freshDisplay(std::uint32_t id, DisplayCompletion done);

  std::vector<DisplayInfo> displays(const ShareableContent& content);
  std::optional<int> refreshRate(std::uint32_t id) const;
  void rebuildRefreshRates();

  std::int64_t generation() const;

 private:
  // Fetches through the shared fetch and stores under the generation rule.
  void fetchAndStore(ContentCompletion done);
  void store(const ContentResult& result, std::int64_t generationAtStart);

  DisplaySource& source_;
  const platform::Clock& clock_;
  const WarmUps warmUps_;
  bool observing_ = false;  // host thread only

  mutable std::mutex rememberedLock_;
  std::optional<ShareableContent> remembered_;
  std::uint64_t fetchedAtMs_ = 0;
  std::int64_t generation_ = 0;

  SharedCallbackFetch<ContentResult> fetch_;

  mutable std::mutex ratesLock_;
  std::map<std::uint32_t, int> rates_;
};

// The phone's form of the list.
protocol::DisplayListPayload displayListPayload(const std::vector<DisplayCatalog::DisplayInfo>& displays);

}  // namespace video
