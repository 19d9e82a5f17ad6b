/*
 * Holds one power activity, turns sleep and wake notifications into two flags and two callbacks,
 * and separately reads on-by-default switches from a defaults file. start() registers the
 * observers; each notification is posted to the host executor and ends in handle(). A shared flag
 * lets posted work outlive the keeper without touching it. The switches share a process-wide cache
 * under a mutex, keyed by file path and key, and parse the file again when the cached entry no
 * longer matches.
 */
#include "app/availability_keeper.hpp"

#include <boost/asio/post.hpp>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/file_io.hpp"
#include "platform/file_watch.hpp"
#include "platform/log.hpp"
#include "platform/user_defaults.hpp"

namespace app {

SystemAvailabilityKeeper::SystemAvailabilityKeeper(platform::Executor host, PowerActivities& activities,
                                                   SystemNotifications& notifications)
    : host_(std::move(host)), activities_(activities), notifications_(notifications) {}

// The flag goes down first so that handlers already posted skip the dead object. It is a plain
// bool read on the host executor, so destruction has to happen there too.
SystemAvailabilityKeeper::~SystemAvailabilityKeeper() {
  *alive_ = false;
  activityToken_.reset();
  observers_.clear();
}

void SystemAvailabilityKeeper::start() {
  // A refused activity must not let a second start add a second set of observers.
  if (started_) return;
  started_ = true;
  activityToken_ = activities_.begin(activityReason);
  if (activityToken_)
    platform::Logger::power().info("Holding power assertions: system stays awake while the app runs");
  else
    platform::Logger::power().error("The system refused to stay awake while the app runs");

  // Observed even when the activity was refused, so the flags still follow sleep and wake.
  const std::pair<SystemNotification, NotificationKind> kinds[] = {
      {SystemNotification::displaysSlept, NotificationKind::displaySleep},
      {SystemNotification::displaysWoke, NotificationKind::displayWake},
      {SystemNotification::willSleep, NotificationKind::systemSleep},
      {SystemNotification::didWake, NotificationKind::systemWake},
  };
  for (const auto& [notification, kind] : kinds) {
    observers_.push_back(notifications_.addObserver(notification, [this, kind, host = host_, alive = alive_] {
      boost::asio::post(host, [this, kind, alive] {
        if (*alive) handle(kind);
      });
    }));
  }
}

void SystemAvailabilityKeeper::handle(NotificationKind kind) {
  const auto& log = platform::Logger::power();
  auto call = [](const std::function<void()>& callback) {
    if (callback) callback();
  };
  switch (kind) {
    case NotificationKind::displaySleep:
      if (displayIsAsleep_) return;
      setDisplayIsAsleep(true);
      log.notice("Displays asleep — staying reachable");
      call(onDisplaySleep);
      return;
    case NotificationKind::displayWake:
      // The old value is not checked here. If the displays wake before the system's own wake is
      // reported, onWake runs for both, so it must bear a second call.
      setDisplayIsAsleep(false);
      log.notice("Displays awake again");
      call(onWake);
      return;
    case NotificationKind::systemSleep:
      setSystemIsAsleep(true);
      log.notice("System going to sleep (explicit sleep or lid close)");
      return;
    case NotificationKind::systemWake:
      if (!systemIsAsleep_) return;
      setSystemIsAsleep(false);
      // Without this, a displaysSlept after the wake could be taken for a repeat and dropped.
      setDisplayIsAsleep(false);
      log.notice("System woke up");
      call(onWake);
      return;
  }
}

void SystemAvailabilityKeeper::setDisplayIsAsleep(bool value) {
  // Announced before the write, so a listener that reads the flag during the call still sees the
  // old value.
  objectWillChange.announce();
  displayIsAsleep_ = value;
}

void SystemAvailabilityKeeper::setSystemIsAsleep(bool value) {
  objectWillChange.announce();
  systemIsAsleep_ = value;
}

namespace {
// A stored value of another type reads as the defaults system reads it as a
// Bool: numbers by non-zero, text "yes"/"true" or a non-zero number.
bool readOnUnlessStoredOff(const std::filesystem::path& file, std::string_view key) {
  const platform::UserDefaults defaults(file);
  if (auto b = defaults.boolean(key)) return *b;
  if (auto n = defaults.real(key)) return *n != 0;
  if (auto text = defaults.string(key)) {
    std::string lower;
    for (char c : *text) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower == "yes" || lower == "true") return true;
    // strtol stops at the first character that is not part of a whole number: "off" gives 0 and
    // false, "2x" gives 2 and true, "0.5" gives 0 and false.
    return std::strtol(text->c_str(), nullptr, 10) != 0;
  }
  if (defaults.stringList(key)) return false;
  return true;
}

// The switches are read on every status rebuild; the file is parsed again
// only when the watch saw it change (an absent one included), or, where it
// cannot be watched, when its version changed.
bool onUnlessStoredOff(const std::filesystem::path& given, std::string_view key) {
  // The file given is read in place: no copy of its path at every rebuild.
  std::optional<std::filesystem::path> standard;
  if (given.empty()) standard = platform::UserDefaults::standardFile();
  const std::filesystem::path& file = standard ? *standard : given;
  struct Remembered {
    std::optional<platform::FileWatch::Stamp> stamp;
    platform::FileVersion version;
    bool on = true;
  };
  static std::mutex lock;
  static std::map<std::string, std::map<std::string, Remembered, std::less<>>, std::less<>> read;
  auto& watch = platform::FileWatch::shared();
  const std::string& text = file.native();
  {
    std::lock_guard guard(lock);
    if (auto it = read.find(text); it != read.end()) {
      if (auto at = it->second.find(key); at != it->second.end()) {
        // A stamped entry is judged by the watch alone; the file version is compared only for
        // entries stored without a stamp.
        if (at->second.stamp) {
          if (watch.unchanged(*at->second.stamp)) return at->second.on;
        } else if (const auto version = platform::fileVersion(file); version && *version == at->second.version) {
          return at->second.on;
        }
        it->second.erase(at);
      }
    }
  }
  auto remember = [&](Remembered remembered) {
    std::lock_guard guard(lock);
    // At most 16 files with 16 keys each are kept. Past that the answer is still returned but read
    // again next time; keys already present can be refreshed.
    if (read.size() >= 16 && !read.contains(text)) return;
    auto& keys = read[text];
    if (keys.size() < 16 || keys.contains(key)) keys[std::string(key)] = remembered;
  };
  // Taken before the file is read: a write during the read then makes the stamp stale, and the
  // next call reads again. Taken afterwards, it could vouch for the old value.
  const auto stamp = watch.stamp(text);
  // errno is tested right after this call; another call put between them could overwrite it.
  const auto version = platform::fileVersion(file);
  // No file: nothing is stored off.
  if (!version && (errno == ENOENT || errno == ENOTDIR)) {
    if (stamp) remember(Remembered{stamp, {}, true});
    return true;
  }
  // The version failed for a reason other than absence, so the answer is not remembered.
  if (!version) return readOnUnlessStoredOff(file, key);
  const bool on = readOnUnlessStoredOff(file, key);
  if (stamp || version->settled) remember(Remembered{stamp, *version, on});
  return on;
}
}  // namespace

bool clipboardSyncEnabled(const std::filesystem::path& defaultsFile) {
  return onUnlessStoredOff(defaultsFile, "clipboardSyncEnabled");
}

bool lockScreenSignInEnabled(const std::filesystem::path& defaultsFile) {
  return onUnlessStoredOff(defaultsFile, "lockScreenSignInEnabled");
}

}  // namespace app
