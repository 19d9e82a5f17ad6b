/*
 * Drives DisplayCatalog against a hand-operated display source and a virtual clock, so each test
 * picks both the moment a fetch finishes and the age of its result. A catalog call that needs a
 * list parks a callback in the source; the test can then look at the fetch count before complete()
 * sends an answer back through the catalog to the waiting callers. Screen changes are raised by
 * calling the stored onChange. The last test covers boundsOfDisplay, which needs none of this.
 */
#include "video/display_catalog.hpp"

#include <gtest/gtest.h>

#include "nanos.hpp"
#include "support/virtual_time.hpp"
#include "support/capturing_log_sink.hpp"

namespace video {
namespace {

using namespace std::chrono_literals;

using testing::ms;

// Fetches complete only when the test says so.
class FakeDisplaySource final : public DisplaySource {
 public:
  bool access = true;
  std::uint32_t mainID = 1;
  // complete() without an argument answers with what this holds at that moment, not when the fetch
  // began, so a test may edit it while a fetch is pending.
  ShareableContent next{{{1, 1440, 900}, {2, 1920, 1080}}};
  std::vector<std::function<void(ContentResult)>> pending;
  std::vector<ScreenDescription> screenList;
  std::function<void()> onChange;
  int fetches = 0;
  int observers = 0;

  bool hasScreenCaptureAccess() override { return access; }
  void fetchShareableContent(std::function<void(ContentResult)> done) override {
    ++fetches;
    pending.push_back(std::move(done));
  }
  std::uint32_t mainDisplayID() override { return mainID; }
  std::vector<ScreenDescription> screens() override { return screenList; }
  void observeScreenParameterChanges(std::function<void()> change) override {
    ++observers;
    onChange = std::move(change);
  }

  void complete(ContentResult result) {
    // The callbacks are moved out before any of them runs, because one may start another fetch.
    // That new entry then lands in the emptied `pending` and waits for the next complete(),
    // instead of growing the vector being looped over.
    auto waiting = std::move(pending);
    pending.clear();
    for (auto& done : waiting) done(result);
  }
  void complete() { complete(next); }
};

struct CatalogFixture : ::testing::Test {
  support::VirtualClock clock{1000s};
  FakeDisplaySource source;
  int warmUps = 0;
  // Must stay below the clock, the source and warmUps: members are built in declaration order and
  // destroyed in reverse, and the catalog is constructed from all three.
  DisplayCatalog catalog{source, clock, {[this] { ++warmUps; }, {}}};

  std::optional<ContentResult> contentNow() {
    std::optional<ContentResult> got;
    catalog.content([&](const ContentResult& r) { got = r; });
    return got;
  }
  // Remembers `source.next`, fetched `ageMs` ago.
  void remember(std::uint64_t ageMs) {
    // Use this when nothing is remembered. With a young list in place the catalog would not fetch,
    // and the old list would merely grow older.
    catalog.content([](const ContentResult&) {});
    source.complete();
    clock.advance(std::chrono::milliseconds(ageMs));
  }
};

TEST_F(CatalogFixture, RememberedContentByAge) {
  struct Case {
    std::uint64_t ageMs;
    bool servedAtOnce;
    int fetches;  // after the remembering fetch
  };
  // The ages sit on both sides of two limits. Below 15'000 ms the list is served with no fetch;
  // from there to 119'999 ms it is still served at once but one refresh starts behind it; at
  // 120'000 ms the caller has to wait for the new fetch.
  const Case cases[] = {{14'999, true, 0}, {15'000, true, 1}, {119'999, true, 1}, {120'000, false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ageMs);
    // The catalog is shared by all the rows, so the previous row's list has to go or remember()
    // would not fetch a new one.
    catalog.forgetContent();
    source.fetches = 0;
    remember(c.ageMs);
    const auto got = contentNow();
    EXPECT_EQ(got.has_value(), c.servedAtOnce);
    // The 1 is the fetch made by remember(), which runs after the counter is reset.
    EXPECT_EQ(source.fetches, 1 + c.fetches);
    source.complete();
  }
}

TEST_F(CatalogFixture, ConcurrentCallersShareOneFetch) {
  int delivered = 0;
  for (int i = 0; i < 3; ++i)
    catalog.content([&](const ContentResult& r) {
      // ASSERT_TRUE returns from the lambda only, so a failed result shows up again below as too
      // few deliveries.
      ASSERT_TRUE(r);
      EXPECT_EQ(r->displays.size(), 2u);
      ++delivered;
    });
  EXPECT_EQ(source.fetches, 1);
  source.complete();
  EXPECT_EQ(delivered, 3);
  ASSERT_TRUE(contentNow());  // remembered now
  EXPECT_EQ(source.fetches, 1);
}

TEST_F(CatalogFixture, AnInvalidationDuringAFetchKeepsItsResultFromLaterCallers) {
  std::optional<ContentResult> got;
  catalog.content([&](const ContentResult& r) { got = r; });
  // The invalidation lands between the request and its answer. The caller already waiting still
  // gets that answer, but the catalog must not remember it, since it may describe the screens as
  // they were before.
  catalog.invalidate();
  source.complete();
  // The outer optional tells whether the callback ran, the inner value whether the fetch
  // succeeded.
  ASSERT_TRUE(got && *got);
  EXPECT_FALSE(contentNow());  // fetches again
  EXPECT_EQ(source.fetches, 2);
}

TEST_F(CatalogFixture, AFailedFetchKeepsTheRememberedValue) {
  remember(20'000);
  ASSERT_TRUE(contentNow());  // served, and a background refresh starts
  ASSERT_EQ(source.pending.size(), 1u);
  // The list is 20 seconds old, so it was served while a refresh ran. The failure of that refresh
  // must not wipe it: the clock has not moved, and the next caller still gets both displays.
  source.complete(std::unexpected(DisplaySourceError::unavailable));
  const auto again = contentNow();
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->displays.size(), 2u);
}

TEST_F(CatalogFixture, DisplayLookupFallsBackToAFreshList) {
  remember(0);
  std::vector<DisplayCatalog::DisplayResult> results;
  const auto record = [&](const DisplayCatalog::DisplayResult& r) { results.push_back(r); };
  // Display 2 is in the remembered list, so the answer arrives during the call and the count stays
  // at the one fetch made by remember().
  catalog.display(2, record);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], DisplayCatalog::DisplayResult(CaptureDisplay{2, 1920, 1080}));
  EXPECT_EQ(source.fetches, 1);

  source.next.displays.push_back({3, 800, 600});
  // Display 3 is missing from the remembered list, which may just be out of date, so the catalog
  // fetches once more before it answers.
  catalog.display(3, record);
  EXPECT_EQ(source.fetches, 2);
  source.complete();
  EXPECT_EQ(results.back(), DisplayCatalog::DisplayResult(CaptureDisplay{3, 800, 600}));

  catalog.display(9, record);
  source.complete();
  // A display that even the new list lacks is a successful but empty answer, distinct from the
  // error passed on below.
  EXPECT_EQ(results.back(), DisplayCatalog::DisplayResult(std::nullopt));

  // Display 1 is in the remembered list, yet freshDisplay() waits for the source, which is why the
  // fetch error reaches the caller.
  catalog.freshDisplay(1, record);
  source.complete(std::unexpected(DisplaySourceError::noAccess));
  EXPECT_EQ(results.back(), DisplayCatalog::DisplayResult(std::unexpected(DisplaySourceError::noAccess)));
}

TEST_F(CatalogFixture, DisplayNames) {
  ShareableContent content{{{1, 1440, 900}, {2, 1920, 1080}}};
  auto list = catalog.displays(content);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (DisplayCatalog::DisplayInfo{1, 1440, 900, true, "Main Display"}));
  EXPECT_EQ(list[1].name, "Display 2");
  EXPECT_FALSE(list[1].isMain);

  // The main display is looked up at each displays() call, so the same content yields other names
  // once the ID changes.
  source.mainID = 2;
  list = catalog.displays(content);
  EXPECT_EQ(list[0].name, "Display 1");
  EXPECT_EQ(list[1].name, "Main Display");

  const auto payload = displayListPayload(list);
  ASSERT_EQ(payload.displays.size(), 2u);
  EXPECT_EQ(payload.displays[1], (protocol::DisplayDescriptor{2, 1920, 1080, true, "Main Display"}));
}

TEST_F(CatalogFixture, RefreshRates) {
  // Rates are held between 30 and 120: 24 becomes 30 and 144 becomes 120. The entry without an ID
  // belongs to no display, and of the two entries for display 3 the 90 is kept. Display 4 has no
  // entry and so no rate.
  source.screenList = {{1, 24}, {2, 144}, {std::nullopt, 75}, {3, 60}, {3, 90}};
  catalog.rebuildRefreshRates();
  EXPECT_EQ(catalog.refreshRate(1), 30);
  EXPECT_EQ(catalog.refreshRate(2), 120);
  EXPECT_EQ(catalog.refreshRate(3), 90);
  EXPECT_EQ(catalog.refreshRate(4), std::nullopt);
}

TEST_F(CatalogFixture, InvalidatingForgetsTheListAndRereadsTheRates) {
  source.screenList = {{1, 60}};
  catalog.rebuildRefreshRates();
  remember(0);
  ASSERT_TRUE(contentNow());
  EXPECT_EQ(catalog.refreshRate(1), 60);

  // A screen change forgets the list and re-reads the rates.
  const auto before = catalog.generation();
  source.screenList = {{1, 144}};
  catalog.invalidate();
  EXPECT_EQ(catalog.generation(), before + 1);
  EXPECT_EQ(catalog.refreshRate(1), 120);
  EXPECT_FALSE(contentNow());
}

// Each start of listening warms the list (with capture access) and the
// encoder; the screen watcher is registered once and follows every change
// with the caller's reaction after the list is forgotten.
TEST_F(CatalogFixture, ListeningStartsWarmTheListAndTheEncoderAndWatchTheScreensOnce) {
  support::CapturingLogSink log;
  source.screenList = {{1, 60}};
  int reactions = 0;
  std::int64_t generationSeen = -1;
  const auto react = [&] {
    ++reactions;
    generationSeen = catalog.generation();
  };
  catalog.observeScreenChanges(react);
  EXPECT_EQ(source.observers, 1);
  EXPECT_EQ(warmUps, 1);
  EXPECT_EQ(catalog.refreshRate(1), 60);
  ASSERT_EQ(source.pending.size(), 1u);
  // The warm-up is timed with the virtual clock, so advancing it between the request and the
  // answer gives exactly the 42 ms in the log line.
  clock.advance(42ms);
  source.complete();
  EXPECT_EQ(log.messages("Capture"), std::vector<std::string>{"Display list ready in 42 ms (warm-up)"});
  // The first phone is served the warmed list without a fetch of its own.
  ASSERT_TRUE(contentNow());
  EXPECT_EQ(source.fetches, 1);

  // A failed warm-up says nothing; without capture access none is tried.
  log.clear();
  catalog.invalidate();
  catalog.observeScreenChanges(react);
  source.complete(std::unexpected(DisplaySourceError::unavailable));
  source.access = false;
  catalog.observeScreenChanges(react);
  EXPECT_TRUE(source.pending.empty());
  // One fetch from the first warm-up and one from the failed one. The call without access adds
  // none, though the encoder is still warmed, which makes warmUps 3.
  EXPECT_EQ(source.fetches, 2);
  EXPECT_EQ(source.observers, 1);
  EXPECT_EQ(warmUps, 3);
  EXPECT_TRUE(log.messages("Capture").empty());

  // A screen change forgets the list, then the reaction runs.
  const auto before = catalog.generation();
  // Set before onChange runs, because the rates are read again while the change is handled.
  source.screenList = {{1, 144}};
  source.onChange();
  // observeScreenChanges() ran three times, but a single registered observer means a single
  // reaction.
  EXPECT_EQ(reactions, 1);
  EXPECT_EQ(generationSeen, before + 1);
  EXPECT_EQ(catalog.refreshRate(1), 120);
}

TEST(BoundsOfDisplayTest, LooksUpTheDisplayOrTheFallback) {
  const std::map<std::uint32_t, DisplayRect> rects = {
      {1, {0, 0, 1440, 900}},
      {2, {1440, 0, 0, 1080}},
      {3, {std::numeric_limits<double>::infinity(), 0, 10, 10}},
  };
  EXPECT_EQ(boundsOfDisplay(1, 2, rects), (DisplayRect{0, 0, 1440, 900}));
  EXPECT_EQ(boundsOfDisplay(std::nullopt, 1, rects), (DisplayRect{0, 0, 1440, 900}));
  // The fallback applies only when no display is asked for. Display 2 has zero width, display 3 an
  // infinite origin and display 4 no entry; each gives nothing, even though the fallback 1 is
  // usable.
  EXPECT_EQ(boundsOfDisplay(2, 1, rects), std::nullopt);
  EXPECT_EQ(boundsOfDisplay(3, 1, rects), std::nullopt);
  EXPECT_EQ(boundsOfDisplay(4, 1, rects), std::nullopt);
}

}  // namespace
}  // namespace video
