/*
 * Carries an update through three coroutines on the settings' executor: checkSession reads the
 * feed, downloadSession fetches, verifies and unpacks the archive, and installSession swaps
 * folders and starts the new program. The driver's answer to an offer starts the next stage, whose
 * handle replaces the last one in session_. busy_ holds from beginSession until endSession or
 * fail, through the waits for an answer too, so sessions do not overlap. Coroutines and callbacks
 * carry a weak pointer to self_ and test it before they touch the layer after a wait. start() must
 * succeed before a check can begin.
 */
#include "platform/linux/update/linux_update_layer.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/bundle_settings.hpp"
#include "platform/linux/update/archive_unpack.hpp"
#include "security/crypto.hpp"
#include "updates/update_config.hpp"
#include "updates/update_state.hpp"

extern char** environ;

namespace platform::update {

namespace {

using updates::UpdateChoice;

updates::UpdateError layerError(std::int64_t code, std::string description) {
  return {std::string(updates::updateErrorDomain), code, std::move(description)};
}

// Both paths must exist and lie on one filesystem. Returns 0, or -1 with the reason in errno.
// Calling it again with the same paths undoes the swap, which installSession relies on to go back.
int exchange(const std::filesystem::path& a, const std::filesystem::path& b) {
  return int(::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE));
}

}  // namespace

bool execProgram(const std::filesystem::path& program) {
  const std::string path = program.string();
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  // The sockets this process holds (the listener, phones' links, the relay)
  // are not close-on-exec; carried into the new program they would keep its
  // listener's port taken and old links open.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    // Fallback for a kernel that refuses the call above. Descriptors are marked rather than
    // closed, so that if execv fails this process carries on with its sockets intact.
    for (int fd = 3, most = int(::sysconf(_SC_OPEN_MAX)); fd < most; ++fd) {
      const int flags = ::fcntl(fd, F_GETFD);
      // F_GETFD fails for a number that is not open, and those are passed over.
      if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
  }
  ::execv(path.c_str(), argv);
  // Reached only when execv failed; installSession reads the errno it left.
  return false;
}

namespace {

// lstat does not follow links, so a symbolic link in the program's place is refused even if it
// points to an executable. Only the owner's execute bit counts.
bool isExecutableFile(const std::filesystem::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

}  // namespace

void openInBrowser(const std::string& url) {
  if (!updates::isHTTPSWithHost(url)) return;
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
  // The browser it may start lives on: it gets none of this process's
  // descriptors (the listener among them).
  posix_spawn_file_actions_t actions;
  // From here on the actions object must be destroyed, whether or not the spawn succeeds.
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  const int spawned = ::posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, and pid means something only when that is 0.
  if (spawned == 0) {
    // xdg-open hands the address over and ends; reap it off the caller.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  }
}

LinuxUpdateLayer::LinuxUpdateLayer(Settings settings, updates::UpdateUserDriver& driver)
    : settings_(std::move(settings)), driver_(driver), self_(std::make_shared<LinuxUpdateLayer*>(this)) {
  // Filled in here so that installSession can call relaunch without testing it.
  if (!settings_.relaunch) settings_.relaunch = execProgram;
}

LinuxUpdateLayer::~LinuxUpdateLayer() {
  // Drops the owning pointer before cancelling, so that a coroutine resumed by the cancel, or a
  // driver callback that comes later, finds its weak pointer expired and leaves the members alone.
  self_.reset();
  session_.cancel();
  schedule_.cancel();
}

// For a bundle /opt/App this gives /opt/.App.update-, to which downloadSession adds six
// characters. Staging shares the bundle's parent because the swap cannot cross filesystems.
std::filesystem::path LinuxUpdateLayer::stagingPrefix() const {
  return settings_.bundle.parent_path() / ("." + settings_.bundle.filename().string() + ".update-");
}

// For /opt/App this is /opt/.App.previous. It does not begin with the staging prefix, so start()
// has to remove it separately.
std::filesystem::path LinuxUpdateLayer::previousPath() const {
  return settings_.bundle.parent_path() / ("." + settings_.bundle.filename().string() + ".previous");
}

std::expected<void, updates::UpdateError> LinuxUpdateLayer::start() {
  settings_.bundle = settings_.bundle.lexically_normal();
  // A trailing slash leaves an empty filename: "/opt/App/" becomes "/opt/App". Otherwise
  // parent_path() would be the bundle itself, and the staging folder would land inside the folder
  // to be swapped.
  if (settings_.bundle.filename().empty()) settings_.bundle = settings_.bundle.parent_path();
  // Checked once here; downloadSession later dereferences the decoded key without a test.
  auto key = updates::decodeBase64(settings_.publicEDKey);
  if (!key || !security::crypto::Ed25519PublicKey::fromRaw(protocol::ByteView(
                   reinterpret_cast<const std::uint8_t*>(key->data()), key->size())))
    return std::unexpected(layerError(1, "the update key is not an Ed25519 public key"));
  if (!isExecutableFile(settings_.bundle / "Contents" / "MacOS" / settings_.program))
    return std::unexpected(layerError(2, "the program folder was not found: " + settings_.bundle.string()));
  // Creating the staging folder and swapping it in both change entries of the parent folder, so
  // that is where write permission is needed.
  if (::access(settings_.bundle.parent_path().c_str(), W_OK) != 0)
    return std::unexpected(layerError(3, "the program folder cannot be replaced: " + settings_.bundle.string()));
  // What an installation left behind: the folder it replaced, and staging
  // folders of a process that ended before it swapped.
  std::error_code ignored;
  std::filesystem::remove_all(previousPath(), ignored);
  const auto prefix = stagingPrefix().filename().string();
  for (const auto& entry : std::filesystem::directory_iterator(settings_.bundle.parent_path(), ignored))
    if (entry.path().filename().string().starts_with(prefix)) std::filesystem::remove_all(entry.path(), ignored);
  // Must be set before the next call, which otherwise only stores the interval and starts no loop.
  started_ = true;
  setUpdateCheckInterval(interval_);
  return {};
}

// Empty until a feed has been fetched and decoded once; a failed check does not move the date.
std::optional<WallClock::time_point> LinuxUpdateLayer::lastUpdateCheckDate() const {
  auto seconds = settings_.defaults->real(lastCheckTimeKey);
  if (!seconds) return std::nullopt;
  return fromReferenceDate(*seconds);
}

bool LinuxUpdateLayer::automaticallyChecksForUpdates() const {
  return settings_.defaults->boolean(automaticChecksKey).value_or(true);
}

// scheduleLoop reads this value each time it wakes, so a change needs no restart of the loop.
void LinuxUpdateLayer::setAutomaticallyChecksForUpdates(bool on) {
  (void)settings_.defaults->setBoolean(automaticChecksKey, on);
}

// Before start() the value is only kept. Afterwards the running loop, which holds its own copy of
// the interval, is replaced and the wait begins anew: set 50 minutes into an hour, the next check
// is a full new interval away.
void LinuxUpdateLayer::setUpdateCheckInterval(std::chrono::seconds interval) {
  interval_ = interval;
  if (!started_) return;
  schedule_.cancel();
  schedule_ = spawnTask(settings_.executor, scheduleLoop(self_));
}

void LinuxUpdateLayer::clearSkippedVersion() { (void)settings_.defaults->remove(skippedVersionKey); }

void LinuxUpdateLayer::changed() {
  if (observer_) observer_();
}

boost::asio::awaitable<void> LinuxUpdateLayer::scheduleLoop(std::weak_ptr<LinuxUpdateLayer*> weak) {
  Timers* timers = settings_.timers;
  const auto interval = interval_;
  while (true) {
    // The wait comes first, so with the default 3600 seconds the first scheduled check runs an
    // hour after start().
    const auto slept = co_await timers->sleepFor(interval);
    if (slept == SleepResult::cancelled || weak.expired()) co_return;
    // A turn that falls into a running session is dropped, not queued; the next chance comes one
    // interval later.
    if (automaticallyChecksForUpdates() && canCheckForUpdates()) beginSession(false);
  }
}

void LinuxUpdateLayer::checkForUpdates() {
  if (!canCheckForUpdates()) return;
  beginSession(true);
}

void LinuxUpdateLayer::checkForUpdatesInBackground() {
  if (!canCheckForUpdates()) return;
  beginSession(false);
}

void LinuxUpdateLayer::beginSession(bool userInitiated) {
  // Set before observers are told, so that they already see canCheckForUpdates() as false.
  busy_ = true;
  changed();
  if (userInitiated) {
    // The cancel callback ends the session itself, because checkSession returns silently when its
    // request was cancelled.
    driver_.showUserInitiatedUpdateCheck([weak = std::weak_ptr<LinuxUpdateLayer*>(self_)] {
      if (auto self = weak.lock()) {
        (*self)->session_.cancel();
        (*self)->endSession();
      }
    });
  }
  session_ = spawnTask(settings_.executor, checkSession(self_));
}

void LinuxUpdateLayer::endSession() {
  busy_ = false;
  changed();
}

// Ends the session with an error. Callers pass `staging` only while that folder exists and should
// go; an empty path removes nothing. busy_ is cleared before the driver hears of the error, so a
// new check is already possible from there.
void LinuxUpdateLayer::fail(std::int64_t code, std::string description, std::filesystem::path staging) {
  if (!staging.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(staging, ignored);
  }
  busy_ = false;
  driver_.showUpdaterError(layerError(code, std::move(description)), [] {});
  changed();
}

boost::asio::awaitable<void> LinuxUpdateLayer::checkSession(std::weak_ptr<LinuxUpdateLayer*> weak) {
  HttpsRequest request;
  request.url = settings_.feedURL;
  request.headers.push_back({"Accept", "application/json"});
  request.timeout = feedTimeLimit;
  request.maxBodyBytes = 1024 * 1024;
  // A copy of the shared pointer keeps the client alive during the request even if the layer is
  // destroyed meanwhile.
  auto client = settings_.client;
  auto answer = co_await client->send(std::move(request));
  if (weak.expired()) co_return;
  if (!answer) {
    if (answer.error().kind == HttpsErrorKind::cancelled) co_return;
    fail(1000, std::string("The update feed could not be fetched: ") + describe(answer.error().kind));
    co_return;
  }
  if (answer->status != 200) {
    fail(1000, "The update feed could not be fetched: HTTP " + std::to_string(answer->status));
    co_return;
  }
  auto items = updates::decodeAppcast(answer->body);
  if (!items) {
    fail(1001, "The update feed could not be read: " + items.error());
    co_return;
  }
  (void)settings_.defaults->setReal(lastCheckTimeKey, secondsSinceReferenceDate(settings_.timers->clock().wallNow()));
  const auto skipped = settings_.defaults->string(skippedVersionKey).value_or("");
  auto item = updates::newestItem(*items, settings_.runningVersion, settings_.runningBuild, skipped);
  if (!item) {
    // The session stays busy until the driver calls back, so no other check starts while the
    // answer is still showing.
    driver_.showUpdateNotFound([weak] {
      if (auto self = weak.lock()) (*self)->endSession();
    });
    changed();
    co_return;
  }
  changed();
  driver_.showUpdateFound({item->shortVersion, item->version, item->description},
                          [weak, item = *item](UpdateChoice choice) {
                            auto self = weak.lock();
                            if (!self) return;
                            LinuxUpdateLayer& layer = **self;
                            if (choice == UpdateChoice::install) {
                              // busy_ stays set across the handover. Storing the new handle makes
                              // a later cancel reach the download.
                              layer.session_ = spawnTask(layer.settings_.executor, layer.downloadSession(weak, item));
                              return;
                            }
                            if (choice == UpdateChoice::skip)
                              (void)layer.settings_.defaults->setString(skippedVersionKey, item.version);
                            layer.endSession();
                            layer.driver_.dismissUpdateInstallation();
                          });
}

boost::asio::awaitable<void> LinuxUpdateLayer::downloadSession(std::weak_ptr<LinuxUpdateLayer*> weak,
                                                              updates::AppcastItem item) {
  driver_.showDownloadInitiated([weak] {
    // Only cancels: unlike in the check, the coroutine sees the cancelled result below and ends
    // the session itself.
    if (auto self = weak.lock()) (*self)->session_.cancel();
  });
  driver_.showDownloadDidReceiveExpectedContentLength(item.length);
  HttpsRequest request;
  request.url = item.url;
  request.timeout = downloadTimeLimit;
  // The announced length is the cap, and a shorter body is caught below: with 1000 announced, a
  // body of 999 bytes ends in error 2002.
  request.maxBodyBytes = std::size_t(item.length);
  // Progress comes on the client's thread; the driver hears it on ours.
  request.onBodyBytes = [executor = settings_.executor, weak](std::size_t n) {
    boost::asio::post(executor, [weak, n] {
      // A posted count may run after the session has ended; it is then dropped.
      if (auto self = weak.lock())
        if ((*self)->busy_) (*self)->driver_.showDownloadDidReceiveData(n);
    });
  };
  auto client = settings_.client;
  auto answer = co_await client->send(std::move(request));
  if (weak.expired()) co_return;
  if (!answer) {
    if (answer.error().kind == HttpsErrorKind::cancelled) {
      endSession();
      driver_.dismissUpdateInstallation();
      co_return;
    }
    if (answer.error().kind == HttpsErrorKind::bodyTooLarge) {
      fail(2003, "The download is longer than the feed announced");
      co_return;
    }
    fail(2001, std::string("The download failed: ") + describe(answer.error().kind));
    co_return;
  }
  if (answer->status != 200) {
    fail(2001, "The download failed: HTTP " + std::to_string(answer->status));
    co_return;
  }
  if (answer->body.size() != item.length) {
    fail(2002, "The download ended early");
    co_return;
  }
  // Nothing of the archive is written before its signature holds.
  const auto rawKey = *updates::decodeBase64(settings_.publicEDKey);
  auto key = security::crypto::Ed25519PublicKey::fromRaw(
      protocol::ByteView(reinterpret_cast<const std::uint8_t*>(rawKey.data()), rawKey.size()));
  const protocol::ByteView signature(reinterpret_cast<const std::uint8_t*>(item.signature.data()), item.signature.size());
  const protocol::ByteView archive(reinterpret_cast<const std::uint8_t*>(answer->body.data()), answer->body.size());
  if (!key || !key->verify(signature, archive)) {
    fail(3001, "The update's signature is not valid");
    co_return;
  }
  driver_.showDownloadDidStartExtractingUpdate();
  std::string pattern = stagingPrefix().string() + "XXXXXX";
  // mkdtemp writes the chosen name over the X characters in `pattern`, so the path may be built
  // only after it. It returns null with errno set on failure, when there is no folder to hand to
  // fail().
  if (!::mkdtemp(pattern.data())) {
    fail(3003, std::string("The update could not be unpacked: ") + std::strerror(errno));
    co_return;
  }
  const std::filesystem::path staging(pattern);
  auto unpacked = unpackArchive(answer->body, staging);
  // The archive has been held in memory whole and is not needed again; clear() alone would keep
  // the capacity.
  answer->body.clear();
  answer->body.shrink_to_fit();
  if (!unpacked) {
    const bool unsafe = unpacked.error().error == UnpackError::unsafeEntry;
    // Passing `staging` also removes whatever was unpacked before the failure.
    fail(unsafe ? 3002 : 3003,
         std::string(unsafe ? "The update holds an unsafe entry: " : "The update could not be unpacked: ") +
             unpacked.error().detail,
         staging);
    co_return;
  }
  if (!isExecutableFile(staging / "Contents" / "MacOS" / settings_.program)) {
    fail(3004, "The update holds no program", staging);
    co_return;
  }
  // The signature covers the archive, not the feed's label for it: an older
  // signed archive offered as a newer version is known by its own settings.
  const auto staged = BundleSettings::load(staging / "Contents" / "Info.json");
  // An equal version compares as 0 and is refused as well.
  if (updates::compareVersions(staged.text("CFBundleShortVersionString").value_or(""),
                               staged.text("CFBundleVersion").value_or(""), settings_.runningVersion,
                               settings_.runningBuild) <= 0) {
    fail(3005, "The update is not newer than the running version", staging);
    co_return;
  }
  driver_.showExtractionReceivedProgress(1.0);
  // The unpacked folder waits on disk for the choice. If the layer is gone by then, the callback
  // does nothing and the next start() sweeps the folder away by its prefix.
  driver_.showReadyToInstallAndRelaunch([weak, staging](UpdateChoice choice) {
    auto self = weak.lock();
    if (!self) return;
    LinuxUpdateLayer& layer = **self;
    if (choice == UpdateChoice::install) {
      layer.session_ = spawnTask(layer.settings_.executor, layer.installSession(weak, staging));
      return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(staging, ignored);
    layer.endSession();
    layer.driver_.dismissUpdateInstallation();
  });
}

boost::asio::awaitable<void> LinuxUpdateLayer::installSession(std::weak_ptr<LinuxUpdateLayer*> weak,
                                                             std::filesystem::path staging) {
  driver_.showInstallingUpdate(false, [] {});
  if (settings_.confirmAgentStopped) {
    // The local copy keeps the callable alive while its coroutine is suspended, even if the layer
    // and its settings go.
    auto confirm = settings_.confirmAgentStopped;
    const bool stopped = co_await confirm();
    if (weak.expired()) co_return;
    if (!stopped) {
      fail(4003, "The agent did not stop", staging);
      co_return;
    }
  }
  // Until this succeeds the installed folder is untouched, so the failures up to here need only
  // drop the staging folder.
  if (exchange(staging, settings_.bundle) != 0) {
    fail(4001, std::string("The update could not be installed: ") + std::strerror(errno), staging);
    co_return;
  }
  // The replaced folder now sits at the staging path; keep it until the new
  // program runs (the next start removes it).
  std::error_code ignored;
  // A rename onto a folder that is not empty fails, so an older leftover goes first.
  std::filesystem::remove_all(previousPath(), ignored);
  // Tracks where the old version really is. If the rename fails it stays under the staging name,
  // which start() also cleans up.
  std::filesystem::path previous = staging;
  if (::rename(staging.c_str(), previousPath().c_str()) == 0) previous = previousPath();
  // Keeps an unrelated earlier error out of the message when relaunch returns false without
  // setting errno.
  errno = 0;
  if (settings_.relaunch(settings_.bundle / "Contents" / "MacOS" / settings_.program)) co_return;
  // Still here: the new program did not start. Put the old folder back.
  const int error = errno;
  // After the swap back, `previous` holds the version that did not start, and it is deleted. If
  // the swap fails, that path still holds the old version and must be kept.
  if (exchange(previous, settings_.bundle) == 0) std::filesystem::remove_all(previous, ignored);
  fail(4002, std::string("The new version did not start: ") + std::strerror(error));
}

}  // namespace platform::update
