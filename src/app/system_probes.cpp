#include "app/system_probes.hpp"

#include <boost/asio/post.hpp>

namespace app {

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
