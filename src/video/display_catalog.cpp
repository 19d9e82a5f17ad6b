/*
 * Answers which displays exist, how large they are and how fast they refresh. Requests go through
 * content(), which serves a remembered list while it is young enough and otherwise fetches one
 * from the source. A screen change drops that list and raises the generation, which keeps a fetch
 * already under way from storing its outdated result. Refresh rates live in a separate map under
 * their own lock and are rebuilt on the same event.
 */
#include "video/display_catalog.hpp"

#include <algorithm>
#include <cmath>

#include "platform/log.hpp"

namespace video {

namespace {

std::uint64_t uptimeMs(const platform::Clock& clock) {
  auto count = std::chrono::duration_cast<std::chrono::milliseconds>(clock.uptimeNow().time_since_epoch()).count();
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

std::optional<CaptureDisplay> findDisplay(const ShareableContent& content, std::uint32_t id) {
  for (const auto& d : content.displays)
    if (d.id == id) return d;
  return std::nullopt;
}

}  // namespace

bool DisplayRect::isNull() const {
  return !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height);
}

// Written as !(width > 0) so that zero and negative sizes both count as empty.
bool DisplayRect::isEmpty() const { return isNull() || !(width > 0) || !(height > 0); }

std::optional<DisplayRect> boundsOfDisplay(std::optional<std::uint32_t> display, std::uint32_t fallback,
                                           const std::map<std::uint32_t, DisplayRect>& rects) {
  // The fallback applies only when no display was named; a named display that is missing from the
  // map gives no bounds.
  auto found = rects.find(display.value_or(fallback));
  if (found == rects.end() || found->second.isEmpty()) return std::nullopt;
  return found->second;
}

DisplayCatalog::DisplayCatalog(DisplaySource& source, const platform::Clock& clock, WarmUps warmUps)
    : source_(source), clock_(clock), warmUps_(std::move(warmUps)) {}

void DisplayCatalog::observeScreenChanges(std::function<void()> afterChange) {
  rebuildRefreshRates();
  // The observer is registered once; later calls repeat the rate rebuild and the warm-up but do
  // not register their afterChange.
  if (!observing_) {
    observing_ = true;
    source_.observeScreenParameterChanges([this, afterChange = std::move(afterChange)] {
      // Invalidates first, so that afterChange does not get the old list from content().
      invalidate();
      if (afterChange) afterChange();
    });
  }
  if (source_.hasScreenCaptureAccess()) {
    const std::uint64_t startedMs = uptimeMs(clock_);
    auto warmUp = [this, startedMs] {
      // A failed list is dropped: the first phone's request fetches again.
      fetchAndStore([this, startedMs](const ContentResult& result) {
        if (!result) return;
        platform::Logger::capture().info("Display list ready in %{public}llu ms (warm-up)",
                                         static_cast<unsigned long long>(uptimeMs(clock_) - startedMs));
      });
    };
    if (warmUps_.inBackground)
      warmUps_.inBackground(std::move(warmUp));
    else
      warmUp();
  }
  if (warmUps_.encoder) warmUps_.encoder();
}

void DisplayCatalog::invalidate() {
  forgetContent();
  rebuildRefreshRates();
}

void DisplayCatalog::forgetContent() {
  std::lock_guard guard(rememberedLock_);
  remembered_.reset();
  // Raised even when nothing was remembered, since a fetch may be under way.
  generation_ += 1;
}

std::int64_t DisplayCatalog::generation() const {
  std::lock_guard guard(rememberedLock_);
  return generation_;
}

void DisplayCatalog::content(ContentCompletion done) {
  std::optional<ShareableContent> value;
  bool refresh = false;
  {
    std::lock_guard guard(rememberedLock_);
    if (remembered_) {
      const std::uint64_t now = uptimeMs(clock_);
      // A clock reading not past the fetch time counts as age 0, which avoids an unsigned wrap to
      // a huge age.
      const std::uint64_t age = now > fetchedAtMs_ ? now - fetchedAtMs_ : 0;
      if (age < rememberForMs) {
        value = remembered_;
        refresh = age >= refreshAfterMs;
      }
    }
  }
  if (value) {
    // An ageing list is still served at once, while a fetch renews it for later callers. The lock
    // is already released here, because a completion may call back into the catalog and std::mutex
    // is not recursive.
    if (refresh) fetchAndStore([](const ContentResult&) {});
    done(ContentResult(std::move(*value)));
    return;
  }
  fetchAndStore(std::move(done));
}

void DisplayCatalog::fetchAndStore(ContentCompletion done) {
  // Read before the fetch begins, so that store() can detect a display change that happened during
  // it.
  const std::int64_t startGeneration = generation();
  fetch_.run(
      [this](SharedCallbackFetch<ContentResult>::Completion finished) {
        source_.fetchShareableContent([finished = std::move(finished)](ContentResult result) { finished(result); });
      },
      [this, startGeneration, done = std::move(done)](const ContentResult& result) {
        // Stores before completing, so that a completion that asks again can be served from the
        // new list.
        store(result, startGeneration);
        done(result);
      });
}

void DisplayCatalog::store(const ContentResult& result, std::int64_t generationAtStart) {
  // A failed fetch leaves the remembered list and its age untouched.
  if (!result) return;
  std::lock_guard guard(rememberedLock_);
  // A display change during the fetch: its caller still gets the result, but
  // it must not become what later callers are served.
  if (generation_ != generationAtStart) return;
  remembered_ = *result;
  fetchedAtMs_ = uptimeMs(clock_);
}

void DisplayCatalog::display(std::uint32_t id, DisplayCompletion done) {
  content([this, id, done = std::move(done)](const ContentResult& result) {
    if (result) {
      if (auto found = findDisplay(*result, id)) {
        done(DisplayResult(found));
        return;
      }
    } else {
      done(std::unexpected(result.error()));
      return;
    }
    // The list may predate a newly connected display, so a missing id gets one fresh fetch before
    // it is reported as unknown; an error is passed on without a retry.
    freshDisplay(id, std::move(done));
  });
}

void DisplayCatalog::freshDisplay(std::uint32_t id, DisplayCompletion done) {
  fetchAndStore([id, done = std::move(done)](const ContentResult& result) {
    if (!result) {
      done(std::unexpected(result.error()));
      return;
    }
    // An unknown id is a successful result holding no display, distinct from a failed fetch.
    done(DisplayResult(findDisplay(*result, id)));
  });
}

std::vector<DisplayCatalog::DisplayInfo> DisplayCatalog::displays(const ShareableContent& content) {
  const std::uint32_t mainID = source_.mainDisplayID();
  std::vector<DisplayInfo> list;
  list.reserve(content.displays.size());
  std::size_t position = 0;
  for (const auto& d : content.displays) {
    // The position counts the main display too: with the main display second of three, the names
    // are "Display 1", "Main Display" and "Display 3".
    ++position;
    const bool isMain = d.id == mainID;
    list.push_back({d.id, d.width, d.height, isMain, isMain ? "Main Display" : "Display " + std::to_string(position)});
  }
  return list;
}

std::optional<int> DisplayCatalog::refreshRate(std::uint32_t id) const {
  std::lock_guard guard(ratesLock_);
  auto found = rates_.find(id);
  if (found == rates_.end()) return std::nullopt;
  return found->second;
}

void DisplayCatalog::rebuildRefreshRates() {
  std::map<std::uint32_t, int> rates;
  for (const auto& screen : source_.screens()) {
    if (!screen.screenNumber) continue;
    // Reported rates are held within 30 to 120, so 0 becomes 30 and 144 becomes 120. Screens
    // without a number are skipped, as there is no id to file them under.
    rates[*screen.screenNumber] = std::clamp(screen.maximumFramesPerSecond, 30, 120);
  }
  // Locked only for the swap, so refreshRate() does not wait while the source lists its screens.
  std::lock_guard guard(ratesLock_);
  rates_ = std::move(rates);
}

// Negative sizes become 0 before the cast, because -1 would turn into 4,294,967,295 as an unsigned
// value.
protocol::DisplayListPayload displayListPayload(const std::vector<DisplayCatalog::DisplayInfo>& displays) {
  protocol::DisplayListPayload payload;
  payload.displays.reserve(displays.size());
  for (const auto& d : displays)
    payload.displays.push_back({d.id, static_cast<std::uint32_t>(std::max(d.width, 0)),
                                static_cast<std::uint32_t>(std::max(d.height, 0)), d.isMain, d.name});
  return payload;
}

}  // namespace video
