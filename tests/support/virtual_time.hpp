#pragma once
// Virtual time for tests: a clock that moves only when told, and timers on
// it that fire in deadline order as time is advanced.
//
//   boost::asio::io_context io;
//   support::VirtualClock clock;
//   support::VirtualTimers timers(io, clock);
//   co_spawn(io, codeUnderTest(timers), detached);
//   timers.advance(5s);       // both clocks move; due timers fire in order
//   timers.suspend(1h);       // only the continuous and wall clocks jump
//
// Each firing is followed by running the io_context until it is idle, so
// whatever the woken coroutine does (including new sleeps) happens before
// the next timer fires.
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/clock.hpp"
#include "platform/timers.hpp"

namespace support {

class VirtualClock final : public platform::Clock {
 public:
  // Running faster than real time: `factor` times the kernel's clocks from
  // the moment it is made, for code that meets real sockets and servers (so
  // time cannot stand still while they answer) but whose waits are long.
  struct Running {
    double factor;
  };

  // Stands still at 1000 s of machine time on 2025-01-01 until moved.
  VirtualClock();
  // Stands still with both machine clocks at `machineTime`: for code that
  // counts in bare nanoseconds from a known start.
  explicit VirtualClock(std::chrono::nanoseconds machineTime);
  explicit VirtualClock(Running running);

  platform::ContinuousClock::time_point continuousNow() const override { return continuous_ + running(); }
  platform::UptimeClock::time_point uptimeNow() const override { return uptime_ + running(); }
  platform::WallClock::time_point wallNow() const override {
    return wall_ + std::chrono::duration_cast<platform::WallClock::duration>(running());
  }
  // How much faster than real time it runs; 0 when it moves only when told.
  double factor() const { return factor_; }

  // All three clocks move on together.
  void advance(std::chrono::nanoseconds duration);
  // The machine sleeps: continuous and wall time pass, uptime does not.
  void suspend(std::chrono::nanoseconds duration);
  void setWall(platform::WallClock::time_point wall) { wall_ = wall - (wallNow() - wall_); }

 private:
  std::chrono::nanoseconds running() const;

  double factor_ = 0;
  std::chrono::steady_clock::time_point realStart_;
  platform::ContinuousClock::time_point continuous_;
  platform::UptimeClock::time_point uptime_;
  platform::WallClock::time_point wall_;
};

class VirtualTimers final : public platform::Timers {
 public:
  VirtualTimers(boost::asio::io_context& io, VirtualClock& clock);
  ~VirtualTimers() override;

  boost::asio::awaitable<platform::SleepResult> sleepFor(platform::ContinuousClock::duration duration) override;
  boost::asio::awaitable<platform::SleepResult> sleepForUptime(platform::UptimeClock::duration duration) override;
  const platform::Clock& clock() const override { return clock_; }
  VirtualClock& virtualClock() { return clock_; }

  // Moves time on by `duration`, firing every timer that falls due on the
  // way, in deadline order (ties in the order the sleeps began).
  void advance(std::chrono::nanoseconds duration);
  // A simulated sleep of the machine: continuous timers that fall due fire on
  // wake, uptime timers only see the time they would have anyway.
  void suspend(std::chrono::nanoseconds duration);
  // Runs ready work without moving time.
  void runUntilIdle();

  std::size_t pendingCount() const;

 private:
  struct Waiter;
  boost::asio::awaitable<platform::SleepResult> sleep(bool continuous, std::chrono::nanoseconds duration);
  std::shared_ptr<Waiter> nextDue(std::chrono::nanoseconds limit, std::chrono::nanoseconds& wait) const;
  void fire(const std::shared_ptr<Waiter>& waiter);

  boost::asio::io_context& io_;
  VirtualClock& clock_;
  std::vector<std::shared_ptr<Waiter>> waiters_;
  std::uint64_t nextSequence_ = 0;
};

// Timers that really wait, on a running clock: with a factor of 10 a 5 s
// time-out is half a second of real waiting, and the code under test still
// sees, and logs, 5 s.
//
//   auto timers = std::make_shared<support::ScaledTimers>(10);
//   co_await timers->sleepFor(5s);   // returns after 0.5 s
class ScaledTimers final : public platform::Timers {
 public:
  explicit ScaledTimers(double factor) : clock_(VirtualClock::Running{factor}) {}
  boost::asio::awaitable<platform::SleepResult> sleepFor(platform::ContinuousClock::duration duration) override;
  boost::asio::awaitable<platform::SleepResult> sleepForUptime(platform::UptimeClock::duration duration) override;
  const platform::Clock& clock() const override { return clock_; }

 private:
  std::chrono::nanoseconds real(std::chrono::nanoseconds scaled) const;
  VirtualClock clock_;
  platform::SystemTimers system_;
};

}  // namespace support
