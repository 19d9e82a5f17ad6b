// The updater against a scripted update framework and a scripted manifest
// fetcher, on virtual time: the installation flow around a running agent
// task, the relaunch, error classification, and the web path's schedule,
// throttle and stored manifest.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <deque>
#include <filesystem>

#include "support/capturing_log_sink.hpp"
#include "support/virtual_time.hpp"
#include "updates/mac_updater.hpp"
#include "support/base64.hpp"

namespace updates {
namespace {

using namespace std::chrono_literals;
using State = MacUpdateState;
using PK = State::Phase::Kind;

// Does nothing by itself: calls are counted or stored, and the tests play the framework's part by
// calling the driver it was given. A check therefore finds something only when a test calls
// showUpdateFound or showUpdaterError.
class FakeFramework final : public UpdateFramework {
 public:
  explicit FakeFramework(UpdateUserDriver& driver) : driver(driver) {}
  std::expected<void, UpdateError> start() override {
    // The message comes back in the log line that the fallback test compares word for word.
    if (failStart) return std::unexpected(UpdateError{"x", 1, "no bundle folder"});
    return {};
  }
  bool canCheckForUpdates() const override { return canCheck; }
  std::optional<platform::WallClock::time_point> lastUpdateCheckDate() const override { return lastCheck; }
  bool automaticallyChecksForUpdates() const override { return automatic; }
  void setAutomaticallyChecksForUpdates(bool on) override { automatic = on; }
  std::chrono::seconds updateCheckInterval() const override { return interval; }
  void setUpdateCheckInterval(std::chrono::seconds s) override { interval = s; }
  void checkForUpdates() override { ++userChecks; }
  void checkForUpdatesInBackground() override { ++backgroundChecks; }
  void clearSkippedVersion() override { skippedCleared = true; }
  // Keeps the updater's callback. After changing canCheck a test must call observer itself, since
  // nothing here watches the fields.
  void observe(Callback changed) override { observer = std::move(changed); }

  UpdateUserDriver& driver;
  bool failStart = false;
  bool canCheck = true;
  std::optional<platform::WallClock::time_point> lastCheck;
  bool automatic = true;
  // Differs from the 21600 seconds checked later, which proves that the updater sets the interval
  // instead of leaving the framework's own.
  std::chrono::seconds interval{3600};
  int userChecks = 0;
  int backgroundChecks = 0;
  bool skippedCleared = false;
  Callback observer;
};

// Hands out queued answers in order, one for each fetch, and reports "offline" once the queue is
// empty. Tests that want a failed check simply queue nothing.
class FakeFetcher final : public MacUpdateManifestFetching {
 public:
  explicit FakeFetcher(platform::Timers& timers) : timers(timers) {}
  boost::asio::awaitable<std::expected<ManifestAnswer, std::string>> fetch(std::string url) override {
    // Recorded before the wait, so a test can see that a request has gone out while its answer is
    // still a second away. That gap is where the checking flag is tested.
    urls.push_back(url);
    co_await timers.sleepFor(1s);  // the network takes a while
    if (answers.empty()) co_return std::unexpected(std::string("offline"));
    // Copied before pop_front, which destroys the queued element.
    auto answer = answers.front();
    answers.pop_front();
    co_return answer;
  }
  platform::Timers& timers;
  std::deque<ManifestAnswer> answers;
  std::vector<std::string> urls;
};

// The address and the 64-character hash are fixed and pass validation, so a test decides the
// outcome through version, build and HTTP status alone.
std::string manifestJSON(const std::string& version, const std::string& build) {
  return R"({"version":")" + version + R"(","build":")" + build +
         R"(","downloadURL":"https://downloads.example/t.tar.xz","sha256":")" + std::string(64, 'c') + "\"}";
}

// Runs a real MacUpdater on virtual time with defaults kept in a folder of its own. timers_ is
// built from io_ and clock_, so it must be declared after them. Everything the updater points to
// is declared before updater_ and so outlives it.
class Updater : public ::testing::Test {
 protected:
  Updater() {
    // The process id and the test name keep tests that run in parallel from sharing a defaults
    // file; the folder is also emptied first in case an earlier run left one.
    folder_ = std::filesystem::temp_directory_path() /
              ("updater-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    defaults_ = std::make_unique<platform::UserDefaults>(folder_ / "defaults.json");
    fetcher_ = std::make_shared<FakeFetcher>(timers_);
  }
  ~Updater() override {
    // The updater goes first: it holds plain pointers to the timers and the defaults, and its
    // hooks capture this fixture.
    updater_.reset();
    std::filesystem::remove_all(folder_);
  }

  // Acts as one launch of the app. Anything a test wants found at launch must be put in defaults_
  // beforehand, and a second call launches again over the same defaults. Without framework the
  // feed settings are left out, which puts the updater on the web path.
  void make(bool framework = true, bool failStart = false) {
    std::map<std::string, std::string, std::less<>> texts{{"CFBundleShortVersionString", "1.4.0"},
                                                          {"CFBundleVersion", "140"}};
    if (framework) {
      texts["MacTavrinUpdateFeedURL"] = "https://127.0.0.1:1/appcast.json";
      // The framework path takes only a key that decodes to exactly 32 bytes, so this one is made
      // to that length.
      texts["MacTavrinUpdatePublicEDKey"] = testsupport::encodeBase64(std::string(32, 'k'));
    }
    // Set in both modes, so a framework that fails to start still has the web path to fall back
    // on.
    texts["MacTavrinUpdateManifestURL"] = "https://127.0.0.1:1/latest";
    MacUpdater::Dependencies deps;
    deps.executor = io_.get_executor();
    deps.timers = &timers_;
    deps.defaults = defaults_.get();
    deps.fetcher = fetcher_;
    deps.bundle = platform::BundleSettings(texts);
    // Ownership passes to the updater. framework_ is only a look inside and is valid just as long
    // as the updater keeps the framework.
    deps.makeFramework = [this, failStart](UpdateUserDriver& driver) {
      auto f = std::make_unique<FakeFramework>(driver);
      f->failStart = failStart;
      framework_ = f.get();
      return f;
    };
    deps.openURL = [this](const std::string& url) { opened_.push_back(url); };
    updater_ = std::make_unique<MacUpdater>(std::move(deps));
    // Reads the flag at the moment of asking, so a test can end the task between two polls by
    // clearing taskRunning_.
    updater_->isTaskRunning = [this] { return taskRunning_; };
    // Records the call but leaves taskRunning_ as it is, so an answer given afterwards cannot be
    // the result of the poll noticing that the task ended.
    updater_->stopTask = [this] { events_.push_back("stopTask"); };
    // Runs what is due now without moving the clock. The first check, due 10 seconds after launch,
    // is still ahead when this returns.
    timers_.runUntilIdle();
  }
  // Needs a make with the framework path first; framework_ is null until then.
  UpdateUserDriver& driver() { return framework_->driver; }
  const State& state() { return updater_->state(); }
  // Offers 1.5.0 (150) and answers install; returns to where the framework
  // would start downloading.
  void offerAndInstall() {
    // The reply logs to events_, so its place among later entries shows when the updater answered.
    driver().showUpdateFound({"1.5.0", "150", "<li>Faster</li>"},
                             [this](UpdateChoice c) { events_.push_back(c == UpdateChoice::install ? "install" : "other"); });
    updater_->install();
  }
  // Uses names of its own, so that the answer to "ready to install" cannot be mistaken for the
  // earlier answer to the offer.
  Reply readyReply() {
    return [this](UpdateChoice c) { events_.push_back(c == UpdateChoice::install ? "readyInstall" : "readyOther"); };
  }

  boost::asio::io_context io_;
  support::VirtualClock clock_;
  support::VirtualTimers timers_{io_, clock_};
  std::filesystem::path folder_;
  std::unique_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<FakeFetcher> fetcher_;
  FakeFramework* framework_ = nullptr;
  std::unique_ptr<MacUpdater> updater_;
  bool taskRunning_ = false;
  std::vector<std::string> events_;
  std::vector<std::string> opened_;
};

TEST_F(Updater, AReadyUpdateWaitsForTheAgentsTaskAndInstallsWithinAPollOfItsEnd) {
  make();
  offerAndInstall();
  EXPECT_EQ(events_, std::vector<std::string>{"install"});
  // The phase moves to downloading with the answer itself, before the framework has reported any
  // download.
  EXPECT_EQ(state().phase, State::Phase::downloading(0, std::nullopt));
  driver().showDownloadInitiated([] {});
  // With the sheet open, progress has two places to reach. The checks below want the same 400 of
  // 1000 in the phase and in the sheet.
  updater_->setSheet(State::Sheet::downloading(*state().available, 0, std::nullopt));
  driver().showDownloadDidReceiveExpectedContentLength(1000);
  driver().showDownloadDidReceiveData(400);
  EXPECT_EQ(state().phase, State::Phase::downloading(400, 1000));
  EXPECT_EQ(state().sheet, State::Sheet::downloading(*state().available, 400, 1000));
  EXPECT_EQ(state().sidebar().kind, State::Sidebar::Kind::downloading);
  driver().showDownloadDidStartExtractingUpdate();
  EXPECT_EQ(state().phase->kind, PK::verifying);

  taskRunning_ = true;
  // A task is running, so the updater must keep this reply instead of calling it, and move to
  // waitingForTask.
  driver().showReadyToInstallAndRelaunch(readyReply());
  EXPECT_EQ(state().phase->kind, PK::waitingForTask);
  EXPECT_TRUE(updater_->holdsInstallReply());
  // The framework dismissing its interface leaves the wait alone.
  driver().dismissUpdateInstallation();
  EXPECT_EQ(state().phase->kind, PK::waitingForTask);
  // Ten seconds cover several polls, yet events_ still holds just the first "install".
  timers_.advance(10s);
  EXPECT_EQ(events_.size(), 1u);
  taskRunning_ = false;
  // Enough for one poll after the task's end; the held reply is then called.
  timers_.advance(2s);
  EXPECT_EQ(state().phase->kind, PK::installing);
  EXPECT_EQ(events_.back(), "readyInstall");
  // Written for the next launch, which compares it with its own version to decide whether to show
  // "updated".
  EXPECT_EQ(defaults_->string(installingVersionKey), "1.5.0");
  EXPECT_FALSE(updater_->holdsInstallReply());
  timers_.advance(10s);
  // Time goes on after the answer to show that the poll has ended and the reply is not called
  // again.
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "readyInstall"), 1);
}

TEST_F(Updater, ConfirmingTheRelaunchStopsTheTaskBeforeTheFrameworkIsAnswered) {
  make();
  offerAndInstall();
  updater_->stopTaskAndRelaunch();  // nothing held: nothing happens
  EXPECT_EQ(events_, std::vector<std::string>{"install"});
  taskRunning_ = true;
  driver().showReadyToInstallAndRelaunch(readyReply());
  updater_->stopTaskAndRelaunch();
  // The order is the point: the task is stopped first, then the framework is told to install.
  // taskRunning_ is still true here, so the answer comes from the confirmation and not from a
  // poll.
  EXPECT_EQ(events_, (std::vector<std::string>{"install", "stopTask", "readyInstall"}));
  EXPECT_EQ(state().phase->kind, PK::installing);
  timers_.advance(4s);  // the poll ended with the answer
  EXPECT_EQ(events_.size(), 3u);
}

TEST_F(Updater, TheRelaunchedHostShowsUpdatedForEightSecondsOnlyForItsOwnVersion) {
  (void)defaults_->setString(installingVersionKey, "1.4.0");
  make();
  // The stored version equals the running 1.4.0, so this launch counts as the finished update. The
  // entry is removed at once, so a later launch will not show it again.
  EXPECT_EQ(state().phase, State::Phase::updated("1.4.0"));
  EXPECT_FALSE(defaults_->string(installingVersionKey));
  // 7900 ms lies just inside the eight seconds; the next 100 ms reach exactly 8000 and clear the
  // phase.
  timers_.advance(7900ms);
  EXPECT_EQ(state().sidebar().kind, State::Sidebar::Kind::updated);
  timers_.advance(100ms);
  EXPECT_FALSE(state().phase);

  // The first updater is destroyed before the entry is written again, so that it cannot touch what
  // the second launch is to read.
  updater_.reset();
  (void)defaults_->setString(installingVersionKey, "1.3.0");
  make();
  EXPECT_FALSE(state().phase);
  // 1.3.0 is not the running version, so nothing is shown, but the entry is removed all the same.
  EXPECT_FALSE(defaults_->string(installingVersionKey));
}

TEST_F(Updater, ErrorsEndEitherACheckOrAnInstallation) {
  support::CapturingLogSink log;
  make();
  const std::string domain(updateErrorDomain);
  // A failed check.
  driver().showUpdaterError({domain, 1001, "the feed could not be read"}, [] {});
  EXPECT_EQ(state().lastResult, State::LastResult::failed);
  EXPECT_EQ(defaults_->string(lastUpdateCheckResultKey), "failed");
  EXPECT_TRUE(log.contains("Session", platform::LogLevel::error, "Update failed: the feed could not be read"));

  // A failed download.
  offerAndInstall();
  (void)defaults_->setString(installingVersionKey, "1.5.0");
  driver().showDownloadInitiated([] {});
  driver().showUpdaterError({domain, 2002, "the download ended early"}, [] {});
  // The same callback now arrives during a download, so it ends the installation. The offer stays,
  // which is why the last result is still updateAvailable and the card can name 1.5.0.
  EXPECT_EQ(state().phase, State::Phase::failed(State::Failure::download));
  EXPECT_EQ(state().lastResult, State::LastResult::updateAvailable);
  // Removed with the failure; otherwise a later launch of 1.5.0 would claim an update that did not
  // finish here.
  EXPECT_FALSE(defaults_->string(installingVersionKey));
  EXPECT_EQ(state().sidebar().kind, State::Sidebar::Kind::failed);
  EXPECT_EQ(state().sidebar().version, "1.5.0");

  // An installation called off is no failure.
  updater_->retryUpdate();
  driver().showUpdateFound({"1.5.0", "150", std::nullopt}, [](UpdateChoice) {});
  updater_->install();
  driver().showInstallingUpdate(false, [] {});
  // State::failure gives no failure for 4007 in this domain, so the phase is cleared instead of
  // set to failed.
  driver().showUpdaterError({domain, 4007, "aborted"}, [] {});
  EXPECT_FALSE(state().phase);

  // While updated with the running version, an error is a failed check.
  updater_.reset();
  (void)defaults_->setString(installingVersionKey, "1.4.0");
  make();
  // "Updated" is a phase but not a running installation. The error must therefore go to the check
  // result and leave the message about 1.4.0 standing.
  driver().showUpdaterError({domain, 2001, "offline"}, [] {});
  EXPECT_EQ(state().phase, State::Phase::updated("1.4.0"));
  EXPECT_EQ(state().lastResult, State::LastResult::failed);
}

TEST_F(Updater, InstallBeforeAnOfferChecksAndAnswersTheOfferAtOnce) {
  make();
  // There is nothing to install yet, so the wish is remembered and a user check starts in its
  // place.
  updater_->install();
  EXPECT_TRUE(updater_->installRequested());
  EXPECT_EQ(framework_->userChecks, 1);
  driver().showUserInitiatedUpdateCheck([] {});
  EXPECT_TRUE(state().checking);
  bool answered = false;
  // The remembered wish is answered inside this call, with no second install() from the test. The
  // checking flag falls and the download phase begins in the same step.
  driver().showUpdateFound({"1.5.0", "150", std::nullopt}, [&](UpdateChoice c) { answered = c == UpdateChoice::install; });
  EXPECT_TRUE(answered);
  EXPECT_FALSE(state().checking);
  EXPECT_EQ(state().phase, State::Phase::downloading(0, std::nullopt));
  // Missing release notes give an empty list, not an absent one.
  EXPECT_EQ(state().available->notes, std::vector<std::string>{});
  // Cancelling the download calls the framework's cancel once.
  int cancels = 0;
  driver().showDownloadInitiated([&] { ++cancels; });
  updater_->cancelDownload();
  // The second call must find the cancel callback already used up: the count stays at 1.
  updater_->cancelDownload();
  EXPECT_EQ(cancels, 1);
  EXPECT_FALSE(state().phase);
}

TEST_F(Updater, TheFrameworkPathStartsChecksAtLaunchAndReadsTheStoredResult) {
  support::CapturingLogSink log;
  (void)defaults_->setString(lastUpdateCheckResultKey, "updateAvailable");
  make();
  EXPECT_TRUE(state().configured);
  EXPECT_FALSE(state().web);
  EXPECT_TRUE(framework_->skippedCleared);
  // Six hours, replacing the 3600 seconds the fake starts with.
  EXPECT_EQ(framework_->interval, 21600s);
  EXPECT_EQ(state().lastResult, State::LastResult::updateAvailable);
  // Observed changes reach the state.
  framework_->canCheck = false;
  // Changing the field alone reaches nobody; the updater reads it again when its observer is
  // called.
  framework_->observer();
  EXPECT_FALSE(state().canCheck);
  framework_->canCheck = true;
  framework_->observer();
  // Nine seconds and then one more pin the launch check to the tenth second.
  timers_.advance(9s);
  EXPECT_EQ(framework_->backgroundChecks, 0);
  timers_.advance(1s);
  EXPECT_EQ(framework_->backgroundChecks, 1);
  EXPECT_TRUE(log.contains("Session", platform::LogLevel::info, "Update check (launch), every 6 h"));
  // Returning within 900 s is throttled, after it not.
  updater_->notifyReturn(MacUpdater::Return::activate);
  timers_.runUntilIdle();
  EXPECT_EQ(framework_->backgroundChecks, 1);
  timers_.advance(900s);
  updater_->notifyReturn(MacUpdater::Return::wake);
  timers_.runUntilIdle();
  EXPECT_EQ(framework_->backgroundChecks, 2);
  EXPECT_TRUE(log.contains("Session", platform::LogLevel::info, "Update check (wake), every 6 h"));
  // No background check while a choice is held.
  timers_.advance(1000s);
  // A thousand seconds have passed, so the throttle is no longer in the way. The unanswered offer
  // is the one thing left to hold the check back.
  driver().showUpdateFound({"1.5.0", "150", std::nullopt}, [](UpdateChoice) {});
  updater_->notifyReturn(MacUpdater::Return::activate);
  timers_.runUntilIdle();
  EXPECT_EQ(framework_->backgroundChecks, 2);
}

TEST_F(Updater, AFrameworkThatFailsToStartLeavesTheWebPath) {
  support::CapturingLogSink log;
  (void)defaults_->setString(lastUpdateCheckResultKey, "upToDate");
  make(true, true);
  EXPECT_TRUE(state().configured);
  EXPECT_TRUE(state().web);
  EXPECT_FALSE(state().lastResult);  // the framework's stored result is not the web path's
  // Read before any check has run, so the failed start is the one line expected in this category.
  EXPECT_EQ(log.messages("Session"), std::vector<std::string>{"Updater did not start: no bundle folder"});
  fetcher_->answers.push_back({manifestJSON("1.5.0", "150"), 200});
  // Ten seconds until the first check and one for the fake network.
  timers_.advance(11s);
  EXPECT_EQ(fetcher_->urls, std::vector<std::string>{"https://127.0.0.1:1/latest"});
  EXPECT_TRUE(state().canOpenDownload());
}

TEST_F(Updater, TheWebPathAppliesTheStoredManifestBeforeAnyFetchAndChecksOnItsSchedule) {
  support::CapturingLogSink log;
  (void)defaults_->setString(webLatestKey, manifestJSON("1.5.0", "150"));
  make(false);
  EXPECT_TRUE(state().configured && state().web && state().canCheck && state().automaticChecks);
  // The offer comes from the stored manifest alone; no address has been fetched at this point.
  EXPECT_EQ(state().available, (State::Update{"1.5.0", "150", {}}));
  EXPECT_EQ(state().downloadSHA256, std::string(64, 'c'));
  EXPECT_TRUE(state().canOpenDownload());
  EXPECT_TRUE(fetcher_->urls.empty());
  // On the web path install opens the download address. The hook records it and no installation
  // phase is involved.
  updater_->install();
  EXPECT_EQ(opened_, std::vector<std::string>{"https://downloads.example/t.tar.xz"});

  // The first check 10 s after start, then every 6 hours.
  fetcher_->answers.push_back({manifestJSON("1.4.0", "140"), 200});
  // Stops at the moment the request has gone out and its answer is still a second away, so
  // checking is true.
  timers_.advance(10s);
  EXPECT_EQ(fetcher_->urls, std::vector<std::string>{"https://127.0.0.1:1/latest"});
  EXPECT_TRUE(state().checking);
  updater_->checkNow();  // a second request while one runs does nothing
  updater_->openDownload();
  // Still the single entry from before: the offer is there, but a download does not open while a
  // check runs.
  EXPECT_EQ(opened_.size(), 1u);
  timers_.advance(1s);
  EXPECT_FALSE(state().checking);
  EXPECT_EQ(state().lastResult, State::LastResult::upToDate);
  EXPECT_FALSE(state().available);
  // 1.4.0 (140) is the running version, so the offer goes away, and the fresh answer replaces the
  // stored 1.5.0 manifest.
  EXPECT_EQ(defaults_->string(webLatestKey), manifestJSON("1.4.0", "140"));
  const auto checkedAt = state().lastChecked;
  ASSERT_TRUE(checkedAt);
  EXPECT_EQ(fetcher_->urls.size(), 1u);

  // The body is a valid, newer manifest, so the 404 status alone must reject it.
  fetcher_->answers.push_back({manifestJSON("1.6.0", "160"), 404});
  timers_.advance(21600s);
  EXPECT_EQ(fetcher_->urls.size(), 2u);
  timers_.advance(1s);
  EXPECT_EQ(state().lastResult, State::LastResult::failed);
  // A failed check changes the result but not the date: lastChecked remains that of the last check
  // that succeeded.
  EXPECT_EQ(state().lastChecked, checkedAt);
  EXPECT_TRUE(log.contains("Session", platform::LogLevel::error, "Update check failed: HTTP 404 or an invalid manifest"));

  // Switched off: the schedule stops and returns do not check; the button still does.
  updater_->setAutomaticChecks(false);
  EXPECT_EQ(defaults_->boolean(webAutomaticChecksKey), false);
  // Twelve hours hold two scheduled checks, and neither may happen while the setting is off.
  timers_.advance(21600s * 2);
  updater_->notifyReturn(MacUpdater::Return::activate);
  timers_.runUntilIdle();
  EXPECT_EQ(fetcher_->urls.size(), 2u);
  // The answer queue is empty by now, so this check by hand goes out and ends as "offline".
  updater_->checkNow();
  timers_.advance(1s);
  EXPECT_EQ(fetcher_->urls.size(), 3u);
  EXPECT_TRUE(log.contains("Session", platform::LogLevel::error, "Update check failed: offline"));
  // On again: the next scheduled check 10 s later.
  updater_->setAutomaticChecks(true);
  timers_.advance(10s);
  EXPECT_EQ(fetcher_->urls.size(), 4u);
  // Lets the last request finish before the fixture is torn down.
  timers_.advance(1s);
}

TEST_F(Updater, AStoredLastCheckNoCalendarHoldsIsNoDate) {
  // Among these are the largest finite double, 2^64, and a value below the smallest 64-bit signed
  // integer, so turning one into a date without a range check could overflow.
  const double hostile[] = {1e300, -1e300, 1.7976931348623157e308, 1.8446744073709552e19, -9.3e18, 8.1e9};
  for (double seconds : hostile) {
    // Must succeed, or the missing date below would merely show that nothing was stored.
    ASSERT_TRUE(defaults_->setReal(webLastCheckedKey, seconds));
    make(false);
    EXPECT_FALSE(state().lastChecked) << seconds;
  }
  ASSERT_TRUE(defaults_->setReal(webLastCheckedKey, 788918400));
  make(false);
  // An ordinary value still reads back as a date, so the loop above cannot pass by refusing
  // everything.
  EXPECT_EQ(state().lastChecked, platform::fromReferenceDate(788918400));
}

TEST_F(Updater, WithoutAManifestAddressThereIsNoWebPath) {
  // Set up by hand because make always gives a manifest address. The built-in address is empty in
  // this build, so nothing is left to fall back on.
  MacUpdater::Dependencies deps;
  deps.executor = io_.get_executor();
  deps.timers = &timers_;
  deps.defaults = defaults_.get();
  deps.fetcher = fetcher_;
  deps.bundle = platform::BundleSettings(std::map<std::string, std::string, std::less<>>{{"CFBundleShortVersionString", "1.4.0"}});
  updater_ = std::make_unique<MacUpdater>(std::move(deps));
  EXPECT_FALSE(updater_->state().configured);
  timers_.advance(30s);
  // Neither the schedule, given 30 seconds for its 10-second start, nor a check by hand may fetch
  // anything.
  updater_->checkNow();
  timers_.advance(30s);
  EXPECT_TRUE(fetcher_->urls.empty());
}

TEST_F(Updater, TheWebPathThrottlesReturnsAndIgnoresAStoredManifestThatFailsItsChecks) {
  support::CapturingLogSink log;
  (void)defaults_->setString(webLatestKey, R"({"version":"v2","build":"1","downloadURL":"https://a.example/x","sha256":"00"})");
  (void)defaults_->setBoolean(webAutomaticChecksKey, true);
  make(false);
  EXPECT_FALSE(state().available);
  EXPECT_FALSE(state().lastResult);
  timers_.advance(11s);  // the scheduled first check, which finds nothing to fetch
  // Leaves the launch check out of the counts below.
  fetcher_->urls.clear();
  updater_->notifyReturn(MacUpdater::Return::activate);
  timers_.advance(1s);
  // The launch check a second earlier does not hold this return back; the 900 seconds are counted
  // from the check that starts here.
  EXPECT_EQ(fetcher_->urls.size(), 1u);
  EXPECT_TRUE(log.contains("Session", platform::LogLevel::info, "Update check (activate), every 0 h"));
  updater_->notifyReturn(MacUpdater::Return::activate);
  timers_.advance(898s);  // 899 s after that check began
  updater_->notifyReturn(MacUpdater::Return::wake);
  timers_.runUntilIdle();
  EXPECT_EQ(fetcher_->urls.size(), 1u);
  // The returns refused at 1 s and at 899 s did not start the window anew: at exactly 900 s the
  // next one passes.
  timers_.advance(1s);
  updater_->notifyReturn(MacUpdater::Return::wake);  // exactly 900 s after it
  timers_.advance(1s);
  EXPECT_EQ(fetcher_->urls.size(), 2u);
  // The stored bytes that failed stay stored.
  EXPECT_EQ(defaults_->string(webLatestKey)->substr(0, 16), R"({"version":"v2",)");
}

}  // namespace
}  // namespace updates
