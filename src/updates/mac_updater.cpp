/*
 * Drives updates over one of two paths chosen in the constructor: an update framework, or, when
 * that is not configured or does not start, a web manifest whose download address is opened for
 * the user. On the framework path the show methods are called back by the framework, turn its
 * progress into state_ and hold its replies until the user, or the end of the running task,
 * answers them. Changes to state_ reach the outside only through publish(). Timed and network work
 * runs in coroutines that carry a weak pointer to self_ and check it after waiting, before they
 * use the updater again.
 */
#include "updates/mac_updater.hpp"

#include "platform/log.hpp"

namespace updates {

namespace {
using Phase = MacUpdateState::Phase;
using PhaseKind = MacUpdateState::Phase::Kind;
const platform::Logger& log() { return platform::Logger::session(); }
}  // namespace

platform::TaskHandle MacUpdater::spawn(boost::asio::awaitable<void> body) {
  return platform::spawnTask(deps_.executor, std::move(body));
}

// self_ owns nothing but a pointer to this object, so its expiry tells a coroutine or callback
// that the updater is gone.
std::weak_ptr<MacUpdater*> MacUpdater::weak() const { return self_; }

boost::asio::awaitable<void> MacUpdater::launchCheckTask(std::weak_ptr<MacUpdater*> weak) {
  co_await deps_.timers->sleepFor(launchDelay);
  if (!weak.expired()) backgroundCheck(true, "launch");
}

boost::asio::awaitable<void> MacUpdater::taskWatchTask(std::weak_ptr<MacUpdater*> weak) {
  // Copied to a local so that the loop can wait without reading members.
  platform::Timers* timers = deps_.timers;
  while (true) {
    const bool cancelledBefore = co_await platform::isCancelled();
    if (cancelledBefore) co_return;
    const auto slept = co_await timers->sleepFor(taskPoll);
    const bool cancelledAfter = co_await platform::isCancelled();
    // This test must stay ahead of any member access: the updater may have been destroyed during
    // the sleep.
    if (slept == platform::SleepResult::cancelled || cancelledAfter || weak.expired()) co_return;
    if (!isTaskRunning() && installReply_) {
      // The call cancels this very watch. The coroutine returns right after it, with no further
      // wait in between.
      rememberInstallingVersion(installReply_);
      co_return;
    }
  }
}

boost::asio::awaitable<void> MacUpdater::updatedTask(std::weak_ptr<MacUpdater*> weak) {
  co_await deps_.timers->sleepFor(updatedShown);
  if (weak.expired()) co_return;
  // The phase may have moved on during the wait, for instance to a new download, and only the
  // "updated" note is cleared here.
  if (state_.phase && state_.phase->kind == PhaseKind::updated) {
    state_.phase.reset();
    publish();
  }
}

boost::asio::awaitable<void> MacUpdater::webCheckTask(std::weak_ptr<MacUpdater*> weak,
                                                      std::shared_ptr<MacUpdateManifestFetching> fetcher,
                                                      std::string url) {
  // Fetcher and address came in by value, so the request does not depend on the updater's members
  // while it is suspended.
  auto answer = co_await fetcher->fetch(url);
  std::optional<MacUpdateManifest> manifest;
  if (answer) {
    manifest = MacUpdateManifest::fromResponse(answer->body, answer->status);
    if (!manifest) log().error("Update check failed: HTTP %{public}ld or an invalid manifest", long(answer->status));
  } else {
    log().error("Update check failed: %{public}s", answer.error());
  }
  // A transport error and an unusable manifest both arrive as nullopt.
  if (!weak.expired()) webCheckSucceeded(std::move(manifest));
}

boost::asio::awaitable<void> MacUpdater::returnTask(std::weak_ptr<MacUpdater*> weak, std::string reason) {
  // Not forced, so quick switches back and forth between applications stay within the throttle.
  if (!weak.expired()) backgroundCheck(false, reason);
  co_return;
}

boost::asio::awaitable<void> MacUpdater::scheduleTask(std::weak_ptr<MacUpdater*> weak) {
  platform::Timers* timers = deps_.timers;
  co_await timers->sleepFor(launchDelay);
  while (true) {
    // Sleep results are ignored in this task; a cancelled sleep is caught here, before another
    // check can start.
    const bool cancelled = co_await platform::isCancelled();
    if (cancelled) co_return;
    if (!weak.expired()) checkNow();
    co_await timers->sleepFor(checkInterval);
  }
}

MacUpdater::MacUpdater(Dependencies dependencies)
    : deps_(std::move(dependencies)), manifestURL_(builtInManifestURL()), self_(std::make_shared<MacUpdater*>(this)) {
  state_.version = deps_.bundle.rawText("CFBundleShortVersionString").value_or("");
  state_.build = deps_.bundle.rawText("CFBundleVersion").value_or("");
  auto config = MacUpdateConfig::fromBundle(deps_.bundle);
  // Without a configuration or a framework factory there is nothing to start, and the web path
  // takes over for the life of this object.
  if (!config || !deps_.makeFramework) {
    restoreWebState();
    publish();
    return;
  }
  auto framework = deps_.makeFramework(*this);
  // A factory that returns null is turned into an error, so it shares the fallback below with a
  // failed start.
  auto started = framework ? framework->start()
                           : std::expected<void, UpdateError>(std::unexpected(UpdateError{
                                 std::string(updateErrorDomain), 1, "the update layer could not be made"}));
  if (!started) {
    // A process whose framework cannot start would otherwise never learn of
    // a new version: the web path stands in.
    log().error("Updater did not start: %{public}s", started.error().description);
    restoreWebState();
    publish();
    return;
  }
  updater_ = std::move(framework);
  state_.configured = true;
  updater_->clearSkippedVersion();
  updater_->setUpdateCheckInterval(checkInterval);
  observeReturns();
  launchCheck_ = spawn(launchCheckTask(weak()));
  // Needs state_.version, set above, and runs before the publish at the end so that the "updated"
  // phase is part of that first state.
  resumeAfterRelaunch();
  if (auto stored = deps_.defaults->string(lastUpdateCheckResultKey)) state_.lastResult = lastResultNamed(*stored);
  // The framework may keep this observer longer than the updater lives, so it holds a weak pointer
  // and does nothing once that has expired.
  updater_->observe([weak = std::weak_ptr<MacUpdater*>(self_)] {
    if (auto self = weak.lock()) {
      (*self)->syncFromUpdater();
      (*self)->publish();
    }
  });
  syncFromUpdater();
  publish();
}

MacUpdater::~MacUpdater() {
  // Reset before the cancels, so that a task which wakes because of them already finds its weak
  // pointer expired.
  self_.reset();
  taskWatch_.cancel();
  schedule_.cancel();
  launchCheck_.cancel();
}

void MacUpdater::publish() {
  if (onStateChange) onStateChange(state_);
}

void MacUpdater::syncFromUpdater() {
  // On the web path these three values are set by the web methods and must not be overwritten.
  if (!updater_) return;
  state_.automaticChecks = updater_->automaticallyChecksForUpdates();
  state_.canCheck = updater_->canCheckForUpdates();
  state_.lastChecked = updater_->lastUpdateCheckDate();
}

// Used on the framework path, where the constructor reads the stored value back. The web path
// instead works its result out again from the stored manifest.
void MacUpdater::storeLastResult(MacUpdateState::LastResult result) {
  state_.lastResult = result;
  (void)deps_.defaults->setString(lastUpdateCheckResultKey, describe(result));
}

// MARK: user driver

void MacUpdater::showUpdatePermissionRequest(std::function<void(bool, bool)> reply) {
  if (reply) reply(true, false);
}

void MacUpdater::showUserInitiatedUpdateCheck(Callback cancel) {
  cancelCheck_ = std::move(cancel);
  state_.checking = true;
  publish();
}

void MacUpdater::showUpdateFound(const UpdateItem& item, Reply reply) {
  state_.checking = false;
  cancelCheck_ = nullptr;
  MacUpdateState::Update update{item.displayVersion, item.version, releaseNotes(item.description)};
  pending_ = update;
  // The reply is held until install() uses it or the framework dismisses the update; while it is
  // held, backgroundCheck() does nothing.
  choice_ = std::move(reply);
  state_.available = update;
  storeLastResult(MacUpdateState::LastResult::updateAvailable);
  syncFromUpdater();
  // install() was called before there was a reply to give, so the user has already decided. The
  // answer goes out at once, and reply() does the publishing.
  if (installRequested_) {
    installRequested_ = false;
    // The parameter hides the method of the same name, hence the explicit this.
    this->reply(UpdateChoice::install);
    return;
  }
  publish();
}

void MacUpdater::showUpdateNotFound(Callback acknowledgement) {
  state_.checking = false;
  cancelCheck_ = nullptr;
  installRequested_ = false;
  state_.phase.reset();
  state_.available.reset();
  storeLastResult(MacUpdateState::LastResult::upToDate);
  syncFromUpdater();
  publish();
  // Acknowledged last, so that any callback the framework makes from here meets the settled state.
  if (acknowledgement) acknowledgement();
}

void MacUpdater::showUpdaterError(const UpdateError& error, Callback acknowledgement) {
  log().error("Update failed: %{public}s", error.description);
  state_.checking = false;
  cancelCheck_ = nullptr;
  cancelDownloadReply_ = nullptr;
  installReply_ = nullptr;
  installRequested_ = false;
  taskWatch_.cancel();
  taskWatch_ = {};
  state_.sheet.reset();
  // With no phase, the error came from a check and not from an installation. The "updated" phase
  // of the running version is only a note left after a relaunch, so an error during it counts as a
  // failed check too.
  const bool endedACheck =
      !state_.phase || (state_.phase->kind == PhaseKind::updated && state_.phase->version == state_.version);
  if (endedACheck) {
    pending_.reset();
    storeLastResult(MacUpdateState::LastResult::failed);
    syncFromUpdater();
  } else {
    // The failure is derived from the phase in which it happened, so it is computed before that
    // phase is replaced. The remembered version is dropped below, or a later launch could report
    // an update that failed here.
    auto failure = MacUpdateState::failure(error.domain, error.code, state_.phase);
    if (failure) state_.phase = Phase::failed(*failure);
    else state_.phase.reset();
    (void)deps_.defaults->remove(installingVersionKey);
  }
  publish();
  if (acknowledgement) acknowledgement();
}

void MacUpdater::showDownloadInitiated(Callback cancel) {
  cancelDownloadReply_ = std::move(cancel);
  // Both counters restart, or a second download would carry on from the first one's bytes.
  received_ = 0;
  expected_.reset();
  state_.phase = Phase::downloading(0, std::nullopt);
  publish();
}

void MacUpdater::showDownloadDidReceiveExpectedContentLength(std::uint64_t length) {
  // A length of 0 means the size is unknown and is passed on as no expected size, not as a total
  // of zero.
  expected_ = length == 0 ? std::nullopt : std::optional(length);
  state_.phase = Phase::downloading(received_, expected_);
  followDownloadInSheet();
  publish();
}

void MacUpdater::showDownloadDidReceiveData(std::uint64_t length) {
  // The argument is the size of one piece, not a running total: pieces of 400 and 600 bytes give
  // 400, then 1000.
  received_ += length;
  state_.phase = Phase::downloading(received_, expected_);
  followDownloadInSheet();
  publish();
}

void MacUpdater::followDownloadInSheet() {
  // The sheet keeps its own copy of the numbers. A sheet of another kind, such as the release
  // notes, is left alone.
  if (state_.sheet && state_.sheet->kind == MacUpdateState::Sheet::Kind::downloading) {
    state_.sheet->received = received_;
    state_.sheet->expected = expected_;
  }
}

void MacUpdater::showDownloadDidStartExtractingUpdate() {
  // The download is over, so its cancel callback is dropped and cancelDownload() can no longer
  // call it.
  cancelDownloadReply_ = nullptr;
  state_.phase = Phase::of(PhaseKind::verifying);
  publish();
}

void MacUpdater::showReadyToInstallAndRelaunch(Reply reply) {
  // With no task running the installation goes ahead at once. Otherwise the reply is kept, and
  // either the task watch or stopTaskAndRelaunch() gives it later.
  if (!isTaskRunning()) {
    rememberInstallingVersion(std::move(reply));
    return;
  }
  installReply_ = std::move(reply);
  state_.phase = Phase::of(PhaseKind::waitingForTask);
  startTaskWatch();
  publish();
}

void MacUpdater::startTaskWatch() {
  // An earlier watch is ended first, so that only one polls for the held reply.
  taskWatch_.cancel();
  taskWatch_ = spawn(taskWatchTask(weak()));
}

void MacUpdater::showInstallingUpdate(bool, Callback) {
  state_.phase = Phase::of(PhaseKind::installing);
  publish();
}

void MacUpdater::showUpdateInstalledAndRelaunched(bool, Callback acknowledgement) {
  if (acknowledgement) acknowledgement();
}

void MacUpdater::showUpdateInFocus() {
  if (deps_.activateApplication) deps_.activateApplication();
}

void MacUpdater::dismissUpdateInstallation() {
  state_.checking = false;
  cancelCheck_ = nullptr;
  cancelDownloadReply_ = nullptr;
  choice_ = nullptr;
  pending_.reset();
  state_.sheet.reset();
  // Three phases outlast the dismissal: the "updated" note, a failure the user should still see,
  // and the wait for a task, whose installReply_ is kept here as well. state_.available also
  // stays, so the update can still be installed through a new check.
  if (state_.phase && state_.phase->kind != PhaseKind::updated && state_.phase->kind != PhaseKind::failed &&
      state_.phase->kind != PhaseKind::waitingForTask)
    state_.phase.reset();
  syncFromUpdater();
  publish();
}

// MARK: installation

void MacUpdater::install() {
  if (state_.web) {
    openDownload();
    return;
  }
  if (choice_) {
    reply(UpdateChoice::install);
    return;
  }
  // Set before the check starts, because showUpdateFound() reads it to answer without asking
  // again.
  installRequested_ = true;
  // A leftover phase, such as an earlier failure, would make showUpdaterError() take an error of
  // the new check for a failed installation.
  state_.phase.reset();
  publish();
  checkNow();
}

void MacUpdater::reply(UpdateChoice choice) {
  auto held = std::move(choice_);
  // A moved-from std::function has an unspecified value, so it is cleared explicitly. With the
  // member empty before the call below, the same reply cannot be given twice.
  choice_ = nullptr;
  state_.sheet.reset();
  state_.phase = Phase::downloading(0, std::nullopt);
  publish();
  // Called last: the framework may report progress from inside this call, and the lines above
  // would overwrite it.
  if (held) held(choice);
}

void MacUpdater::cancelDownload() {
  auto held = std::move(cancelDownloadReply_);
  cancelDownloadReply_ = nullptr;
  state_.phase.reset();
  state_.sheet.reset();
  publish();
  // As in reply(), the member is emptied and the state published before the framework is called.
  if (held) held();
}

// The reply is taken by value, so clearing installReply_ below does not empty the copy that the
// task watch passes in.
void MacUpdater::rememberInstallingVersion(Reply reply) {
  taskWatch_.cancel();
  taskWatch_ = {};
  installReply_ = nullptr;
  state_.phase = Phase::of(PhaseKind::installing);
  // Written before the reply, since the installation may end this process. The next launch reads
  // it in resumeAfterRelaunch().
  if (state_.available) (void)deps_.defaults->setString(installingVersionKey, state_.available->version);
  publish();
  if (reply) reply(UpdateChoice::install);
}

void MacUpdater::resumeAfterRelaunch() {
  auto stored = deps_.defaults->string(installingVersionKey);
  if (!stored) return;
  (void)deps_.defaults->remove(installingVersionKey);
  // The key is already removed, so the note appears for one launch at most. If "1.5.0" was stored,
  // a process running 1.5.0 shows it, while one still running 1.4.0 starts without it.
  if (*stored != state_.version) return;
  state_.phase = Phase::updated(*stored);
  spawn(updatedTask(weak()));
}

// MARK: the window's operations

void MacUpdater::setSheet(std::optional<MacUpdateState::Sheet> sheet) {
  state_.sheet = std::move(sheet);
  publish();
}

void MacUpdater::clearPhase() {
  state_.phase.reset();
  publish();
}

void MacUpdater::showUpdateNotes() {
  if (state_.available) setSheet(MacUpdateState::Sheet::available(*state_.available));
}

void MacUpdater::dismissUpdateSheet() { setSheet(std::nullopt); }

void MacUpdater::installFromSheet() {
  // Closed first, because on the web path install() only opens the download and would leave the
  // sheet up.
  setSheet(std::nullopt);
  install();
}

void MacUpdater::retryUpdate() {
  clearPhase();
  install();
}

void MacUpdater::stopTaskAndRelaunch() {
  // Without an installation waiting, the task is not stopped either.
  if (!installReply_) return;
  // A copy is held across stopTask(), so the answer does not depend on what happens to the member
  // meanwhile.
  auto held = installReply_;
  stopTask();
  rememberInstallingVersion(std::move(held));
}

// MARK: checks and the web path

void MacUpdater::restoreWebState() {
  manifestURL_ = manifestURL(deps_.bundle);
  // A build without a manifest host, in a bundle without its own address,
  // has no web path: no address to ask.
  if (manifestURL_.empty()) return;
  observeReturns();
  state_.configured = true;
  state_.web = true;
  state_.canCheck = true;
  // Automatic checks are on until the user has stored a choice.
  state_.automaticChecks = deps_.defaults->boolean(webAutomaticChecksKey).value_or(true);
  if (auto seconds = deps_.defaults->real(webLastCheckedKey)) state_.lastChecked = platform::fromReferenceDate(*seconds);
  if (auto bytes = deps_.defaults->string(webLatestKey)) {
    auto manifest = MacUpdateManifest::decode(*bytes);
    // The stored manifest is validated and compared again with the running version. After an
    // update to the version it names it is no longer newer, and the old offer disappears without a
    // request.
    if (manifest && manifest->validated()) apply(*manifest);
  }
  // Comes last because it reads the web and automaticChecks flags set above.
  scheduleWebChecks();
}

void MacUpdater::checkNow() {
  if (updater_) {
    if (updater_->canCheckForUpdates()) updater_->checkForUpdates();
    return;
  }
  if (!state_.web || !deps_.fetcher || state_.checking) return;
  // Set before the task is spawned, so a second call returns early until webCheckSucceeded()
  // clears it.
  state_.checking = true;
  publish();
  spawn(webCheckTask(weak(), deps_.fetcher, manifestURL_));
}

void MacUpdater::webCheckSucceeded(std::optional<MacUpdateManifest> manifest) {
  state_.checking = false;
  // Failed checks end here too. Only the result changes: the last check time, the stored manifest
  // and an update already offered all stay.
  if (!manifest) {
    state_.lastResult = MacUpdateState::LastResult::failed;
    publish();
    return;
  }
  const auto now = deps_.timers->clock().wallNow();
  state_.lastChecked = now;
  (void)deps_.defaults->setReal(webLastCheckedKey, platform::secondsSinceReferenceDate(now));
  (void)deps_.defaults->setString(webLatestKey, manifest->encode());
  apply(*manifest);
  publish();
}

// Changes only the state; storing and publishing are left to the callers. The download address and
// checksum are set and cleared together with the offer, so they never belong to another version.
void MacUpdater::apply(const MacUpdateManifest& manifest) {
  if (manifest.isNewer(state_.version, state_.build)) {
    state_.available = MacUpdateState::Update{manifest.version, manifest.build, {}};
    state_.downloadURL = manifest.downloadURL;
    state_.downloadSHA256 = manifest.sha256;
    state_.lastResult = MacUpdateState::LastResult::updateAvailable;
  } else {
    state_.available.reset();
    state_.downloadURL.reset();
    state_.downloadSHA256.reset();
    state_.lastResult = MacUpdateState::LastResult::upToDate;
  }
}

void MacUpdater::backgroundCheck(bool force, const std::string& reason) {
  // An automatic check must not disturb an installation in progress, an unanswered offer or a
  // check already running.
  if (!state_.automaticChecks || state_.phase || choice_ || state_.checking) return;
  const auto now = deps_.timers->clock().continuousNow();
  if (!force && lastReturnCheck_ && now - *lastReturnCheck_ < returnThrottle) return;
  // Forced checks are recorded as well, so a return to the application soon after the launch check
  // is throttled.
  lastReturnCheck_ = now;
  // Whole hours, for the log only: 7200 seconds give 2 and 5400 give 1. The web path logs 0.
  const long hours = updater_ ? long(updater_->updateCheckInterval().count() / 3600) : 0;
  log().info("Update check (%{public}s), every %{public}ld h", reason, hours);
  if (updater_) {
    if (updater_->canCheckForUpdates()) updater_->checkForUpdatesInBackground();
  } else if (state_.web) {
    checkNow();
  }
}

void MacUpdater::observeReturns() { observingReturns_ = true; }

void MacUpdater::notifyReturn(Return what) {
  // The flag stays off when neither path is available, and returns are then ignored.
  if (!observingReturns_) return;
  const std::string reason = what == Return::wake ? "wake" : "activate";
  spawn(returnTask(weak(), reason));
}

void MacUpdater::scheduleWebChecks() {
  // The old loop is cancelled first, so switching the setting repeatedly leaves one loop at most,
  // and switching it off leaves none.
  schedule_.cancel();
  schedule_ = {};
  if (!state_.web || !state_.automaticChecks) return;
  schedule_ = spawn(scheduleTask(weak()));
}

void MacUpdater::setAutomaticChecks(bool on) {
  if (!state_.web) {
    if (updater_) updater_->setAutomaticallyChecksForUpdates(on);
    // The framework owns this setting, so its value is read back instead of being assumed.
    syncFromUpdater();
    publish();
    return;
  }
  // Must be set before scheduleWebChecks(), which decides from it whether to start a loop.
  state_.automaticChecks = on;
  (void)deps_.defaults->setBoolean(webAutomaticChecksKey, on);
  scheduleWebChecks();
  publish();
}

void MacUpdater::openDownload() {
  if (!state_.canOpenDownload() || !state_.downloadURL) return;
  if (deps_.openURL) deps_.openURL(*state_.downloadURL);
}

}  // namespace updates
