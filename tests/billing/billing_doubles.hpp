/*
 * Stands in for what the billing and checkout models talk to, so a test decides what each call
 * answers and when. VirtualHost owns the io_context, clock and timers, and both fakes sleep on
 * those timers, so a delayed answer lands only when the test advances the clock. A fake takes its
 * answer from the front of a queue, or a fallback once the queue is empty, and records the call.
 * Answers must therefore be queued before the call that should get them.
 */
#pragma once
// Doubles of the two billing services on virtual time, a recording URL
// opener, and statuses built in code. Every answer is queued by the test;
// each call may take a while of virtual time.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/io_context.hpp>

#include <deque>
#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

#include "billing/billing_requests.hpp"
#include "billing/checkout_model.hpp"
#include "support/virtual_time.hpp"

namespace billingtest {

using namespace std::chrono_literals;
using billing::BillingStatus;
using billing::Date;

// 2026-03-04 12:00:00 UTC.
inline Date referenceNow() { return Date(std::chrono::seconds(1772625600)); }

inline BillingStatus activeStatus(std::string mode = "enforce") {
  auto s = billing::emptyStatus(std::move(mode));
  return s;
}

// The product ID carries the period only for a yearly offer: "pro" with "1 month" gives
// "prod_pro", with "1 year" "prod_pro_year". The price is the same for every plan, so tests must
// not tell offers apart by it.
inline BillingStatus::DodoOffer offer(std::string plan, std::string period = "1 month") {
  BillingStatus::DodoOffer o;
  o.productID = "prod_" + plan + (period.starts_with("1 y") ? "_year" : "");
  o.plan = plan;
  o.planName = plan == "lite" ? "Lite" : plan == "pro" ? "Pro" : plan == "ultra" ? "Ultra" : plan;
  o.period = std::move(period);
  o.price = {900, "USD", "$9"};
  return o;
}

inline BillingStatus::Plan plan(std::string id, std::int64_t rank, bool isDefault = false,
                                std::string interval = "1 month") {
  BillingStatus::Plan p;
  p.id = id;
  p.name = id;
  p.rank = rank;
  p.isDefault = isDefault;
  p.grantInterval = std::move(interval);
  return p;
}

// A virtual clock on the reference time, and the io_context its timers wake.
struct VirtualHost {
  boost::asio::io_context io;
  support::VirtualClock clock;
  // Built from io and clock, so it has to stay declared after both.
  support::VirtualTimers timers{io, clock};
  VirtualHost() {
    clock.setWall(referenceNow());
  }
  void run() { timers.runUntilIdle(); }
  void advance(std::chrono::nanoseconds d) { timers.advance(d); }
  // Starts the work and runs whatever is ready, without moving the clock: work that sleeps is
  // still in flight on return. Being detached, an exception from it does not reach the test.
  template <typename Awaitable>
  void spawn(Awaitable work) {
    boost::asio::co_spawn(io, std::move(work), boost::asio::detached);
    run();
  }
  Date now() const { return clock.wallNow(); }
};

class FakeStatusSource final : public billing::BillingStatusFetching {
 public:
  using Result = std::expected<BillingStatus, billing::BillingStatusFailure>;
  explicit FakeStatusSource(platform::Timers& timers) : timers_(timers) {}

  // Answers in order; once they run out, `standing` answers.
  std::deque<Result> answers;
  Result standing = std::unexpected(billing::BillingStatusFailure::offline);
  std::chrono::nanoseconds delay{0};
  int calls = 0;
  std::vector<Date> callTimes;

  // The answer is chosen when the call starts, before the delay, so what a test queues while a
  // call sleeps goes to the next call. callTimes likewise holds start times.
  boost::asio::awaitable<Result> fetch() override {
    ++calls;
    callTimes.push_back(timers_.clock().wallNow());
    Result answer = standing;
    if (!answers.empty()) {
      answer = answers.front();
      answers.pop_front();
    }
    if (delay > std::chrono::nanoseconds(0)) co_await timers_.sleepFor(delay);
    co_return answer;
  }

 private:
  platform::Timers& timers_;
};

class FakeCheckoutService final : public billing::DodoCheckoutService {
 public:
  template <typename T>
  using R = billing::CheckoutResult<T>;
  explicit FakeCheckoutService(platform::Timers& timers) : timers_(timers) {}

  std::deque<R<billing::DodoCheckoutSession>> creates;
  std::deque<R<billing::DodoCheckoutStatus>> statuses;  // once they run out: pending
  std::deque<R<std::string>> changes;
  std::deque<R<std::string>> portals;
  std::chrono::nanoseconds delay{0};
  bool throwNext = false;          // the next call fails with an error of another kind
  std::vector<std::string> calls;  // "create:P", "status:S", …

  boost::asio::awaitable<R<billing::DodoCheckoutSession>> create(std::string productID) override {
    calls.push_back("create:" + productID);
    co_return co_await answer(creates, R<billing::DodoCheckoutSession>(std::unexpected(offline())));
  }
  boost::asio::awaitable<R<billing::DodoCheckoutStatus>> status(std::string sessionID) override {
    calls.push_back("status:" + sessionID);
    co_return co_await answer(statuses, R<billing::DodoCheckoutStatus>(billing::DodoCheckoutStatus{}));
  }
  boost::asio::awaitable<R<std::string>> changePlan(std::string productID) override {
    calls.push_back("change_plan:" + productID);
    co_return co_await answer(changes, R<std::string>(std::unexpected(offline())));
  }
  boost::asio::awaitable<R<std::string>> portal() override {
    calls.push_back("portal");
    co_return co_await answer(portals, R<std::string>(std::unexpected(offline())));
  }
  // Matches by prefix: "status" counts the calls for every session, "status:cs_1" those whose ID
  // begins that way.
  int count(std::string_view prefix) const {
    int n = 0;
    for (const auto& c : calls) n += c.starts_with(prefix);
    return n;
  }

 private:
  static billing::DodoCheckoutFailure offline() {
    return billing::DodoCheckoutFailure::of(billing::DodoCheckoutFailure::Kind::offline);
  }
  // The queue is a reference to a member of this fake, so the fake must outlive the call.
  template <typename T>
  boost::asio::awaitable<T> answer(std::deque<T>& queue, T fallback) {
    T value = fallback;
    if (!queue.empty()) {
      value = queue.front();
      queue.pop_front();
    }
    if (delay > std::chrono::nanoseconds(0)) co_await timers_.sleepFor(delay);
    // Thrown after the delay and after the queue was popped, so a throwing call uses up a queued
    // answer too. The exchange clears the flag, which limits it to one call.
    if (std::exchange(throwNext, false)) throw std::runtime_error("not a checkout failure");
    co_return value;
  }
  platform::Timers& timers_;
};

struct RecordingOpener {
  std::vector<std::string> opened;
  // The returned function points at this recorder, which must outlive it and stay in place. It
  // reports success for every URL.
  billing::UrlOpener opener() {
    return [this](const std::string& url) {
      opened.push_back(url);
      return true;
    };
  }
};

}  // namespace billingtest
