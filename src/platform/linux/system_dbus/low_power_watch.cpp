/*
 * Keeps a current low-power flag by running a thread that subscribes to D-Bus signals and reads
 * the state again after a change. Signal handlers only mark the state as dirty; the loop drains
 * pending messages, does the read and hands the result to publish(), which stores it and notifies
 * observers on that same thread. The flag and the observer map are shared with callers under one
 * mutex, while an eventfd tells the thread to stop.
 */
#include "platform/linux/system_dbus/low_power_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "platform/executor.hpp"
#include "platform/linux/system_dbus/bus_connection.hpp"

namespace platform::system_dbus {

namespace {

struct ProfileService {
  const char* name;
  const char* path;
};
// The daemon's current name first; releases before 0.20 answer only the older one.
constexpr ProfileService profileServices[] = {
    {"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles"},
    {"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles"},
};
constexpr const char* upower = "org.freedesktop.UPower";
constexpr const char* upowerPath = "/org/freedesktop/UPower";

// A chosen power profile wins; without a profile daemon, the battery decides.
bool readLowPower(sd_bus* bus) {
  // The first service that answers settles it: "balanced" gives false even on battery, and UPower
  // is not asked. If nothing can be read, the result is false.
  for (const auto& service : profileServices)
    if (auto profile = getString(bus, service.name, service.path, service.name, "ActiveProfile"))
      return *profile == "power-saver";
  return getBool(bus, upower, upowerPath, upower, "OnBattery").value_or(false);
}

struct ObserverToken final : app::Token {
  std::function<void()> release;
  ~ObserverToken() override {
    if (release) release();
  }
};

}  // namespace

// State of the watch thread. The owner fills in the plain fields before starting it; afterwards
// only `ready` is read from other threads while it runs, which is why it is atomic.
struct LowPowerWatch::Loop {
  LowPowerWatch* owner = nullptr;
  std::optional<std::string> address;
  int stopFd = -1;
  std::atomic<bool> ready{false};
  // Starts true so that the first pass reads the state without waiting for a signal.
  bool dirty = true;
  std::thread thread;

  static int onChange(sd_bus_message*, void* data, sd_bus_error*) {
    // Runs inside sd_bus_process on the watch thread, so the flag needs no lock.
    static_cast<Loop*>(data)->dirty = true;
    return 0;
  }

  bool subscribe(sd_bus* bus) {
    bool ok = true;
    auto match = [&](const std::string& rule) {
      // The match is added before `ok` is tested, so one failed rule does not keep the later ones
      // from being installed. With no slot requested, a match lasts as long as the connection.
      ok = sd_bus_add_match(bus, nullptr, rule.c_str(), onChange, this) >= 0 && ok;
    };
    auto watchName = [&](const std::string& name) {
      match("type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
            "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" + name + "'");
    };
    for (const auto& service : profileServices) {
      match(std::string("type='signal',sender='") + service.name + "',path='" + service.path +
            "',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',arg0='" + service.name + "'");
      // A daemon that starts or exits may send no property change, yet it alters which source
      // readLowPower() uses, so ownership changes trigger a new read too.
      watchName(service.name);
    }
    match(std::string("type='signal',sender='") + upower + "',path='" + upowerPath +
          "',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',arg0='" + upower + "'");
    watchName(upower);
    return ok;
  }

  void run() {
    platform::setCurrentThreadName("low-power");
    Bus bus = openBus(address, true, std::chrono::milliseconds(2000));
    if (!bus) return;
    ready = subscribe(bus.bus);
    for (;;) {
      while (sd_bus_process(bus.bus, nullptr) > 0) {
      }
      // Read after the signals of one wake-up are all in, and outside their handlers.
      if (dirty) {
        dirty = false;
        owner->publish(readLowPower(bus.bus));
        // The blocking reads may have pulled signals into sd-bus's own queue, where poll() on the
        // socket would not notice them. Going round again processes those before sleeping.
        continue;
      }
      const int events = sd_bus_get_events(bus.bus);
      if (events < 0) return;  // the bus went away
      // The events come from sd-bus because it may also need to write; the eventfd comes first and
      // is checked first.
      pollfd fds[2] = {{stopFd, POLLIN, 0}, {sd_bus_get_fd(bus.bus), static_cast<short>(events), 0}};
      if (::poll(fds, 2, 1000) < 0 && errno != EINTR) return;
      if (fds[0].revents & POLLIN) return;
      if (fds[1].revents & (POLLHUP | POLLERR)) return;
    }
  }
};

LowPowerWatch::LowPowerWatch(std::optional<std::string> systemBus) : loop_(std::make_unique<Loop>()) {
  loop_->owner = this;
  loop_->address = std::move(systemBus);
  loop_->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Must come last: the thread uses the fields set above at once, and publish() needs the owner's
  // mutex and map, which are declared before loop_.
  loop_->thread = std::thread([loop = loop_.get()] { loop->run(); });
}

LowPowerWatch::~LowPowerWatch() {
  const std::uint64_t one = 1;
  if (::write(loop_->stopFd, &one, sizeof one) < 0) {
    // The loop also wakes every second; it sees the stop then.
  }
  // The descriptor is closed only after the join, since the thread polls it until then. Destroying
  // the watch from one of its own observers would make the thread join itself.
  loop_->thread.join();
  ::close(loop_->stopFd);
}

bool LowPowerWatch::isOn() const {
  std::lock_guard guard(lock_);
  return on_;
}

bool LowPowerWatch::watching() const { return loop_->ready; }

app::ScopedToken LowPowerWatch::observe(std::function<void(bool)> changed) {
  // The handler is not called with the current value, so a caller that needs it reads isOn(). The
  // returned token refers to this object and must be released before it is destroyed.
  std::lock_guard guard(lock_);
  const auto id = nextID_++;
  observers_[id] = std::make_shared<std::function<void(bool)>>(std::move(changed));
  auto token = std::make_unique<ObserverToken>();
  token->release = [this, id] { remove(id); };
  return token;
}

void LowPowerWatch::remove(std::uint64_t id) {
  std::lock_guard guard(lock_);
  observers_.erase(id);
}

void LowPowerWatch::publish(bool on) {
  std::vector<std::shared_ptr<std::function<void(bool)>>> handlers;
  {
    std::lock_guard guard(lock_);
    // Only changes are announced; as the flag starts false, a first reading of false notifies
    // nobody.
    if (on == on_) return;
    on_ = on;
    for (const auto& [id, handler] : observers_) handlers.push_back(handler);
  }
  // Called without the lock, so a handler may use isOn() or release its own token. The shared
  // pointers keep a handler alive if it is removed meanwhile, and it may therefore still run once
  // after its removal.
  for (const auto& h : handlers) (*h)(on);
}

}  // namespace platform::system_dbus
