/*
 * Reads the login session, lid, power and display state on request, watches the buses for changes,
 * and holds off idling. The probes take the shared lock for each bus question and turn a missing
 * answer into a fixed value. The watch runs its own thread, whose sd-bus callbacks turn signals
 * into notifications; deliver() passes these, and those of the X11 display watch, to the observers
 * of that kind. The idle inhibitor stands apart and opens a connection for each begin(). Stopping
 * the watch ends both sources of notifications before its members go.
 */
#include "platform/linux/system_dbus/system_bus.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "platform/executor.hpp"
#include "platform/linux/login_session_id.hpp"
#include "platform/linux/system_dbus/bus_connection.hpp"
#include "platform/linux/system_dbus/login_session.hpp"
#include "platform/log.hpp"

namespace platform::system_dbus {

namespace {
constexpr const char* upower = "org.freedesktop.UPower";
constexpr const char* upowerPath = "/org/freedesktop/UPower";
}  // namespace

std::string BusAddresses::defaultSessionID() { return loginSessionID(); }

// ---- probes

struct SystemBusProbes::Buses : SessionBuses {
  using SessionBuses::SessionBuses;
};

SystemBusProbes::SystemBusProbes(BusAddresses addresses, std::chrono::milliseconds timeout, std::string drmFolder)
    : buses_(std::make_unique<Buses>(std::move(addresses), timeout)), drmFolder_(std::move(drmFolder)) {}

SystemBusProbes::~SystemBusProbes() = default;

bool SystemBusProbes::screenIsLocked() {
  std::lock_guard guard(buses_->lock);
  return buses_->locked();
}

bool SystemBusProbes::sessionIsOnConsole() {
  std::lock_guard guard(buses_->lock);
  return buses_->onConsole();
}

bool SystemBusProbes::consoleScreenIsLocked() {
  std::lock_guard guard(buses_->lock);
  // Both answers are read under one hold of the lock, so no other probe call comes between them.
  // The lock state is not asked for when the session is off the console.
  return buses_->onConsole() && buses_->locked();
}

bool SystemBusProbes::lidIsClosed() {
  std::lock_guard guard(buses_->lock);
  auto& b = *buses_;
  // The login manager's lid switch, which the lock-screen sign-in reads too;
  // UPower's where the login manager has none.
  if (auto closed = b.managerBool("LidClosed")) return *closed;
  // False is also the answer when neither service reports a lid, as on a desktop machine.
  return b.systemRead(getBool(b.systemBus(), upower, upowerPath, upower, "LidIsClosed")).value_or(false);
}

bool SystemBusProbes::externalDisplayOnline() { return externalDisplayConnected(drmFolder_); }

// Seconds since logind marked the session idle: 0 while the idle hint is off, infinity when the
// hint, the session path or the start time cannot be read. A caller comparing against a threshold
// therefore sees an unknown state as idle for longer than any finite limit.
double SystemBusProbes::hidIdleSeconds() {
  constexpr double unknown = std::numeric_limits<double>::infinity();
  std::lock_guard guard(buses_->lock);
  auto& b = *buses_;
  const auto idle = b.sessionBool("IdleHint");
  if (!idle) return unknown;
  if (!*idle) return 0;
  const char* path = b.sessionObjectPath();
  const auto since = path ? b.systemRead(getUInt64(b.systemBus(), login1, path, login1Session, "IdleSinceHintMonotonic"))
                          : std::nullopt;
  if (!since) return unknown;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // The hint is in microseconds on CLOCK_MONOTONIC, so the current time is brought to the same
  // unit. At 100.5 s the clock gives 100,500,000; a hint of 40,000,000 then yields 60.5 seconds.
  // The lower bound of 0 covers a start time that reads later than now.
  const double nowUs = static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
  return std::max(0.0, (nowUs - static_cast<double>(*since)) / 1e6);
}

std::optional<bool> SystemBusProbes::providingPowerIsBattery() {
  std::lock_guard guard(buses_->lock);
  auto& b = *buses_;
  return b.systemRead(getBool(b.systemBus(), upower, upowerPath, upower, "OnBattery"));
}

bool externalDisplayConnected(const std::string& drmFolder) {
  // With the error code, a folder that cannot be opened gives an empty iteration and so false, not
  // an exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(drmFolder, ec)) {
    const auto name = entry.path().filename().string();
    // Connectors are named card<N>-<type>-<index>.
    const auto dash = name.find('-');
    // "card0" is the graphics card itself and has no dash, so it is skipped. "card1-HDMI-A-1" is
    // cut at its first dash into the type "HDMI-A-1", while "card0-eDP-1" gives "eDP-1" and is
    // passed over below.
    if (name.rfind("card", 0) != 0 || dash == std::string::npos) continue;
    const auto type = name.substr(dash + 1);
    if (type.rfind("eDP", 0) == 0 || type.rfind("LVDS", 0) == 0 || type.rfind("DSI", 0) == 0) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    // The whole line must match: a search for the word inside it would also accept "disconnected".
    if (std::getline(status, line) && line == "connected") return true;
  }
  return false;
}

// ---- notifications

std::vector<std::pair<std::string, bool>> changedBooleanProperties(sd_bus_message* m) {
  // Moves the message's read position forward, so a signal can be read this way once. A changed
  // set with LockedHint true and a numeric property beside it gives one pair, ("LockedHint",
  // true). Whatever was found before a read error is still returned.
  std::vector<std::pair<std::string, bool>> found;
  const char* interface = nullptr;
  if (sd_bus_message_read(m, "s", &interface) < 0) return found;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return found;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* name = nullptr;
    if (sd_bus_message_read(m, "s", &name) < 0) return found;
    const char* contents = nullptr;
    // The variant's type is looked at before reading. A value of another type must still be
    // skipped, because the dictionary entry can be left only once its contents are consumed.
    if (sd_bus_message_peek_type(m, nullptr, &contents) >= 0 && contents && std::string_view(contents) == "b") {
      // sd-bus writes a D-Bus boolean as an int; a C++ bool here would be too small for it.
      int value = 0;
      if (sd_bus_message_read(m, "v", "b", &value) < 0) return found;
      found.emplace_back(name, value != 0);
    } else if (sd_bus_message_skip(m, "v") < 0) {
      return found;
    }
    if (sd_bus_message_exit_container(m) < 0) return found;
  }
  return found;
}

// The state of the watch thread. The owner fills in the plain fields before the thread starts and
// the thread only reads them; the two ready flags are written by the thread and read from others,
// hence atomic.
struct SystemBusWatch::Loop {
  SystemBusWatch* owner = nullptr;
  BusAddresses addresses;
  int stopFd = -1;
  std::atomic<bool> systemReady{false};
  std::atomic<bool> sessionReady{false};
  std::thread thread;

  static int onSleep(sd_bus_message* m, void* data, sd_bus_error*) {
    int start = 0;
    // PrepareForSleep carries true before the machine sleeps and false after it resumes, so one
    // signal gives both notifications. A message that does not read delivers nothing.
    if (sd_bus_message_read(m, "b", &start) >= 0)
      static_cast<Loop*>(data)->owner->deliver(start ? app::SystemNotification::willSleep
                                                     : app::SystemNotification::didWake);
    return 0;
  }
  static int onActiveChanged(sd_bus_message* m, void* data, sd_bus_error*) {
    int active = 0;
    if (sd_bus_message_read(m, "b", &active) >= 0)
      static_cast<Loop*>(data)->owner->deliver(active ? app::SystemNotification::screenLocked
                                                      : app::SystemNotification::screenUnlocked);
    return 0;
  }
  template <typename F>
  static void changedBools(sd_bus_message* m, F found) {
    for (const auto& [name, value] : changedBooleanProperties(m)) found(std::string_view(name), value);
  }
  static int onSessionProperties(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* loop = static_cast<Loop*>(data);
    changedBools(m, [&](std::string_view name, bool value) {
      if (name == "LockedHint")
        loop->owner->deliver(value ? app::SystemNotification::screenLocked : app::SystemNotification::screenUnlocked);
    });
    return 0;
  }
  static int onPowerProperties(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* loop = static_cast<Loop*>(data);
    bool power = false;
    // The value is ignored: the notification says only that the source changed, and it is sent at
    // most once per signal.
    changedBools(m, [&](std::string_view name, bool) { power = power || name == "OnBattery"; });
    if (power) loop->owner->deliver(app::SystemNotification::powerSourceChanged);
    return 0;
  }

  static bool match(sd_bus* bus, const std::string& rule, sd_bus_message_handler_t handler, void* data) {
    return sd_bus_add_match(bus, nullptr, rule.c_str(), handler, data) >= 0;
  }

  // Both connections are opened, used and closed on this thread, since an sd-bus connection must
  // not be used by several threads at once. The stop descriptor is first looked at after the
  // connections and subscriptions are done, so a stop during startup waits for them.
  void run() {
    platform::setCurrentThreadName("system-bus");
    const auto timeout = std::chrono::milliseconds(5000);
    Bus system = openBus(addresses.system, true, timeout);
    Bus session = openBus(addresses.session, false, timeout);
    if (system) {
      bool ok = match(system.bus,
                      "type='signal',sender='org.freedesktop.login1',path='/org/freedesktop/login1',"
                      "interface='org.freedesktop.login1.Manager',member='PrepareForSleep'",
                      onSleep, this);
      // The call stands before "&& ok" so that this subscription is attempted even when the one
      // before it failed.
      ok = match(system.bus,
                 "type='signal',sender='org.freedesktop.UPower',path='/org/freedesktop/UPower',"
                 "interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',arg0='org.freedesktop.UPower'",
                 onPowerProperties, this) && ok;
      if (const auto path = sessionPath(system.bus, addresses.sessionID)) {
        ok = match(system.bus,
                   "type='signal',sender='org.freedesktop.login1',path='" + *path +
                       "',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
                       "arg0='org.freedesktop.login1.Session'",
                   onSessionProperties, this) && ok;
      } else {
        platform::Logger::power().error("No login session to follow for the screen lock");
      }
      systemReady = ok;
    }
    if (session) {
      sessionReady = match(session.bus,
                           "type='signal',sender='org.freedesktop.ScreenSaver',"
                           "interface='org.freedesktop.ScreenSaver',member='ActiveChanged'",
                           onActiveChanged, this);
    }
    for (;;) {
      for (sd_bus* bus : {system.bus, session.bus}) {
        if (!bus) continue;
        // Handles queued messages until none is left, before waiting. Messages that sd-bus has
        // already read from the socket no longer make it readable, so poll alone would not wake
        // for them.
        while (sd_bus_process(bus, nullptr) > 0) {
        }
      }
      // Slot 0 is always the stop descriptor. A bus that did not open takes no slot, so n is
      // between 1 and 3.
      pollfd fds[3] = {{stopFd, POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
      int n = 1;
      for (sd_bus* bus : {system.bus, session.bus}) {
        if (!bus) continue;
        const int events = sd_bus_get_events(bus);
        if (events < 0) continue;
        fds[n++] = {sd_bus_get_fd(bus), static_cast<short>(events), 0};
      }
      if (::poll(fds, static_cast<nfds_t>(n), 1000) < 0 && errno != EINTR) return;
      if (fds[0].revents & POLLIN) return;
    }
  }
};

SystemBusWatch::SystemBusWatch(BusAddresses addresses, std::optional<std::string> x11Display)
    : loop_(std::make_unique<Loop>()) {
  // The thread uses these fields without a lock, so they must be set before it starts. The
  // constructor does not wait for the subscriptions: the watching functions can still answer false
  // just after it returns.
  loop_->owner = this;
  loop_->addresses = std::move(addresses);
  loop_->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  loop_->thread = std::thread([loop = loop_.get()] { loop->run(); });
  if (x11Display)
    displaySleep_ = std::make_unique<X11DisplaySleepWatch>(
        std::move(*x11Display), [this](app::SystemNotification kind) { deliver(kind); });
}

SystemBusWatch::~SystemBusWatch() {
  // The display watch goes first because its thread calls deliver() on this object; its destructor
  // joins that thread. The stop descriptor is closed only after the join, while nothing polls it
  // any more. Destroying the watch from one of its own handlers would make a thread join itself.
  displaySleep_.reset();
  const std::uint64_t one = 1;
  if (::write(loop_->stopFd, &one, sizeof one) < 0) {
    // The loop also wakes every second; it sees the stop then.
  }
  loop_->thread.join();
  ::close(loop_->stopFd);
}

bool SystemBusWatch::watchingSystemBus() const { return loop_->systemReady; }
bool SystemBusWatch::watchingSessionBus() const { return loop_->sessionReady; }

namespace {
// Removes its observer when destroyed. The release function holds a plain pointer to the watch, so
// the token must be gone before the watch is.
struct ObserverToken final : app::Token {
  std::function<void()> release;
  ~ObserverToken() override {
    if (release) release();
  }
};
}  // namespace

app::ScopedToken SystemBusWatch::addObserver(app::SystemNotification kind, std::function<void()> handler) {
  std::lock_guard guard(lock_);
  // Ids count up and are not reused, so a token removes its own entry and no later one.
  const auto id = nextID_++;
  observers_[id] = {kind, std::make_shared<std::function<void()>>(std::move(handler))};
  auto token = std::make_unique<ObserverToken>();
  token->release = [this, id] { remove(id); };
  return token;
}

void SystemBusWatch::remove(std::uint64_t id) {
  std::lock_guard guard(lock_);
  observers_.erase(id);
}

// Copies the matching handlers under the lock and calls them without it, so a handler may add or
// remove observers without a deadlock. The shared pointer keeps a handler alive if it is removed
// meanwhile. Handlers run in the order they were added. The bus thread and the display thread both
// come here, so two handlers can run at the same time.
void SystemBusWatch::deliver(app::SystemNotification kind) {
  std::vector<std::shared_ptr<std::function<void()>>> handlers;
  {
    std::lock_guard guard(lock_);
    for (const auto& [id, entry] : observers_)
      if (entry.first == kind) handlers.push_back(entry.second);
  }
  for (const auto& h : handlers) (*h)();
}

// ---- idle inhibitor

namespace {
// logind keeps the inhibitor until the last copy of this descriptor is closed, so closing it ends
// the hold.
struct InhibitorToken final : app::Token {
  int fd;
  explicit InhibitorToken(int f) : fd(f) {}
  ~InhibitorToken() override { ::close(fd); }
};
}  // namespace

LogindIdleInhibitor::LogindIdleInhibitor(std::optional<std::string> systemBus, std::chrono::milliseconds timeout)
    : systemBus_(std::move(systemBus)), timeout_(timeout) {}

app::ScopedToken LogindIdleInhibitor::begin(std::string_view reason) {
  Bus bus = openBus(systemBus_, true, timeout_);
  if (!bus) return nullptr;
  // sd-bus needs a terminated C string, which a string_view does not promise.
  const std::string why(reason);
  sd_bus_error error{};
  sd_bus_message* reply = nullptr;
  int fd = -1;
  if (sd_bus_call_method(bus.bus, login1, login1Path, login1Manager, "Inhibit", &error, &reply, "ssss", "idle",
                         "MacTavrin", why.c_str(), "block") >= 0) {
    // The descriptor is duplicated because freeing the reply closes the one it carries. The copy
    // is close-on-exec, so a program started later does not keep the inhibitor alive, and is
    // numbered 3 or higher, clear of the standard streams.
    int received = -1;
    // The message owns the descriptor it carries.
    if (sd_bus_message_read(reply, "h", &received) >= 0 && received >= 0)
      fd = ::fcntl(received, F_DUPFD_CLOEXEC, 3);
  } else {
    platform::Logger::power().error("The login manager refused the idle inhibitor: %{public}s",
                                    error.message ? error.message : "no answer");
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  // Reached by a refused call, a reply that does not read and a failed duplication alike: the
  // caller gets a null token and no hold.
  if (fd < 0) return nullptr;
  return std::make_unique<InhibitorToken>(fd);
}

}  // namespace platform::system_dbus
