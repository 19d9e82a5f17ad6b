#include "app/system_probes.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <cstring>

namespace app {

namespace {
// 103 bytes and the terminating zero: the path field the agent socket's
// contract was laid out for, kept although Linux's field is a little larger.
constexpr std::size_t maxSocketPathBytes = 103;
}  // namespace

bool unixSocketAcceptsConnections(std::string_view path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (path.size() > maxSocketPathBytes || path.size() >= sizeof(sockaddr_un::sun_path) ||
      path.find('\0') != std::string_view::npos) {
    ::close(fd);
    return false;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (r != 0 && errno == EINTR);
  ::close(fd);
  return r == 0;
}

boost::asio::awaitable<bool> unixSocketAcceptsConnections(platform::Executor worker, std::string path) {
  co_return co_await platform::runOn(
      std::move(worker), [](std::string p) -> boost::asio::awaitable<bool> {
        co_return unixSocketAcceptsConnections(p);
      }(std::move(path)));
}

SystemStateWatch::SystemStateWatch(platform::Executor host, platform::Timers& timers, SystemProbes& probes,
                                   SystemNotifications& notifications)
    : host_(std::move(host)), timers_(timers), probes_(probes), notifications_(notifications) {}

SystemStateWatch::~SystemStateWatch() {
  *alive_ = false;
  observers_.clear();
  for (auto& loop : loops_) loop.cancel();
}

void SystemStateWatch::start() {
  if (started_) return;
  started_ = true;
  lock_.start(probes_.screenIsLocked());
  sessionOnConsole_ = probes_.sessionIsOnConsole();
  lidClosed_ = probes_.lidIsClosed();
  power_.read(probes_.providingPowerIsBattery());

  // The observer runs on the source's thread, possibly while this object
  // ends on the host thread: it touches only its own copies.
  auto observe = [this](SystemNotification kind, std::function<void()> handler) {
    observers_.push_back(notifications_.addObserver(
        kind, [host = host_, alive = alive_, handler = std::move(handler)] {
          boost::asio::post(host, [alive, handler] {
            if (*alive) handler();
          });
        }));
  };
  observe(SystemNotification::screenLocked, [this] { lockNotified(true); });
  observe(SystemNotification::screenUnlocked, [this] { lockNotified(false); });
  observe(SystemNotification::willSleep, [this] { setGoingToSleep(true); });
  observe(SystemNotification::didWake, [this] { setGoingToSleep(false); });
  observe(SystemNotification::powerSourceChanged, [this] { readPower(); });

  auto every = [this](std::chrono::seconds interval, void (SystemStateWatch::*step)()) {
    loops_.push_back(platform::spawnTask(host_, [](SystemStateWatch* self, std::chrono::seconds interval,
                                                   void (SystemStateWatch::*step)(),
                                                   std::shared_ptr<bool> alive) -> boost::asio::awaitable<void> {
      for (;;) {
        if (co_await self->timers_.sleepForUptime(interval) == platform::SleepResult::cancelled) co_return;
        if (!*alive) co_return;
        (self->*step)();
      }
    }(this, interval, step, alive_)));
  };
  every(lockPollInterval, &SystemStateWatch::pollLock);
  every(powerPollInterval, &SystemStateWatch::readPower);
}

void SystemStateWatch::lockNotified(bool locked) {
  if (lock_.screenLocked() != locked) objectWillChange.announce();
  lock_.notified(locked);
  readSession();
  updated();
}

void SystemStateWatch::pollLock() {
  auto next = lock_;
  if (next.polled(probes_.screenIsLocked())) objectWillChange.announce();
  lock_ = next;
  readSession();
  updated();
}

void SystemStateWatch::readSession() {
  const bool onConsole = probes_.sessionIsOnConsole();
  const bool lid = probes_.lidIsClosed();
  if (onConsole == sessionOnConsole_ && lid == lidClosed_) return;
  objectWillChange.announce();
  sessionOnConsole_ = onConsole;
  lidClosed_ = lid;
}

void SystemStateWatch::readPower() {
  auto next = power_;
  if (next.read(probes_.providingPowerIsBattery())) objectWillChange.announce();
  power_ = next;
  updated();
}

void SystemStateWatch::setGoingToSleep(bool value) {
  if (goingToSleep_ != value) objectWillChange.announce();
  goingToSleep_ = value;
  updated();
}

void SystemStateWatch::updated() {
  if (onUpdate) onUpdate();
}

}  // namespace app
