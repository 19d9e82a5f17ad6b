/*
 * Keeps a queue of pushes for each phone and task and delivers it through a coroutine of its own.
 * Reported changes are gathered for 400 ms; evaluate then asks the trackers for decisions and
 * replaces the queue of a registration that has something to send, while deliver sends from the
 * front. Both share the maps without locks because they run on the host thread, but the maps can
 * change during an await, so deliver looks its entries up again afterwards. The watchdog evaluates
 * too and restarts senders for pushes left waiting. Registrations are saved through the store;
 * queued pushes are not.
 */
#include "live_activity/pusher.hpp"

#include <algorithm>
#include <cmath>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "live_activity/log.hpp"

namespace live_activity {

namespace {

using Event = LiveActivityPush::Event;
using Kind = LiveActivityPushOutcome::Kind;

double secondsBetween(Date from, Date to) { return std::chrono::duration<double>(to - from).count(); }

Date later(Date t, double seconds) {
  return t + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
}

// The pointer leads into the given map, so it is valid only while that map lives; callers keep the
// map in a local variable.
const agent::AgentActivity* activityOf(const LiveActivityPusher::Activities& activities, const protocol::Uuid& device) {
  const auto it = activities.find(device);
  return it == activities.end() ? nullptr : &it->second;
}

}  // namespace

std::shared_ptr<LiveActivityPusher> LiveActivityPusher::make(Dependencies dependencies) {
  return std::shared_ptr<LiveActivityPusher>(new LiveActivityPusher(std::move(dependencies)));
}

LiveActivityPusher::LiveActivityPusher(Dependencies dependencies)
    : deps_(std::move(dependencies)), launchedAt_(now()) {}

Date LiveActivityPusher::now() const { return deps_.timers->clock().wallNow(); }

void LiveActivityPusher::restore() {
  if (!deps_.store) return;
  auto loaded = deps_.store->load();
  // Kept as loaded, skipped entries included, so that the next persist sees a difference and
  // writes the list without them.
  saved_ = loaded;
  const auto t = now();
  for (auto& entry : loaded) {
    // Entries older than twelve hours are left out, as are those without a token. The environment
    // byte is checked here because it is cast to the enum below.
    if (secondsBetween(entry.since, t) > maxAgeSeconds || entry.token.empty() || entry.environment > 1) continue;
    protocol::LiveActivityTokenPayload token;
    token.taskID = entry.taskID;
    token.token = entry.token;
    token.environment = protocol::LiveActivityTokenPayload::Environment(entry.environment);
    token.bundleID = entry.bundleID;
    token.sentAt = entry.sentAt;
    LiveActivityPushTracker tracker;
    tracker.taskID = entry.taskID;
    tracker.skew = entry.skew;
    tracker.since = entry.since;
    const auto state = entry.state ? presentation::hudStateFromRaw(*entry.state) : std::nullopt;
    // Without both a known state and its content the tracker starts as not followed, and advance
    // treats the next sighting as a first one.
    if (state && entry.content) {
      const auto& c = *entry.content;
      auto wall = [](const std::optional<presentation::ReferenceDate>& d) -> std::optional<Date> {
        if (!d) return std::nullopt;
        return d->wallTime();
      };
      tracker.shown = LiveActivityPushTracker::Shown{*state, c.phase, wall(c.startedAt), wall(c.pausedAt),
                                                    c.pausedSeconds, wall(c.endedAt)};
      tracker.lastContent = c;
      tracker.lastTimestamp = entry.lastTimestamp;
      tracker.followed = true;
    }
    // The last flag marks the entry as restored, which gives its task time to show up again before
    // evaluate closes it.
    registrations_[Key{entry.device, entry.taskID}] = Registration{std::move(token), std::move(tracker), false, true};
  }
  if (!registrations_.empty())
    pushLog().notice("live activities from before the relaunch: %{public}ld", long(registrations_.size()));
}

void LiveActivityPusher::follow(const protocol::LiveActivityTokenPayload& token, const protocol::Uuid& device) {
  const Key key{device, token.taskID};
  // An empty token withdraws the registration.
  if (token.tokenIsEmpty()) return drop(key);
  const auto activities = deps_.activities ? deps_.activities() : Activities{};
  if (auto it = registrations_.find(key); it != registrations_.end()) {
    // A renewed token keeps the tracker, and with it the skew and the rising timestamps.
    it->second.token = token;
    // While pushes are queued the phone has not caught up with the tracker, so the current
    // activity is not taken as already shown.
    if (!pending_.contains(key)) it->second.tracker.adopt(activityOf(activities, device), deps_.macName, now());
    return persist();
  }
  const auto t = now();
  auto tracker = LiveActivityPushTracker::following(token.taskID, token.sentAt, t);
  tracker.adopt(activityOf(activities, device), deps_.macName, t);

  std::vector<std::pair<Date, Key>> ofPhone;
  for (const auto& [other, registration] : registrations_)
    if (other.device == device) ofPhone.emplace_back(registration.tracker.since, other);
  std::sort(ofPhone.begin(), ofPhone.end());
  // Leaves the three newest of this phone's registrations, so the new one makes four at most. With
  // four present only index 0, the oldest, goes. Adding 3 to i, rather than subtracting it from
  // the size, avoids unsigned wrap-around on short lists.
  for (std::size_t i = 0; i + 3 < ofPhone.size(); ++i) {
    remove(ofPhone[i].second);
    persist();
  }
  registrations_[key] = Registration{token, std::move(tracker), false, false};
  pushLog().notice("live activity followed (%{public}ld in all)", long(registrations_.size()));
  persist();
}

void LiveActivityPusher::forget(const protocol::Uuid& device) {
  // The keys are gathered first because remove erases from the map being walked.
  std::vector<Key> keys;
  for (const auto& [key, registration] : registrations_)
    if (key.device == device) keys.push_back(key);
  for (const auto& key : keys) {
    remove(key);
    persist();
  }
}

// The sender's handle is left in place: a running deliver finds its registration gone, stops, and
// erases its own entry.
void LiveActivityPusher::remove(const Key& key) {
  registrations_.erase(key);
  pending_.erase(key);
  queuedAt_.erase(key);
  endRetryAt_.erase(key);
}

void LiveActivityPusher::drop(const Key& key) {
  remove(key);
  persist();
}

void LiveActivityPusher::activityChanged() {
  // While an evaluation is waiting, further changes need none of their own, since it reads the
  // activities only after the wait.
  if (registrations_.empty() || evaluation_) return;
  evaluation_ = platform::spawnTask(deps_.executor, debounced(weak_from_this()));
}

boost::asio::awaitable<void> LiveActivityPusher::debounced(std::weak_ptr<LiveActivityPusher> weak) {
  {
    auto self = weak.lock();
    if (!self) co_return;
    auto* timers = self->deps_.timers;
    // The strong reference is given up before sleeping so that the wait does not keep the pusher
    // alive. The timers are held by plain pointer and must outlive the sleep.
    self.reset();
    (void)co_await timers->sleepFor(std::chrono::milliseconds(400));
  }
  auto self = weak.lock();
  if (!self) co_return;
  // Cleared before evaluating, so a change reported from here on can schedule the next evaluation.
  self->evaluation_.reset();
  self->evaluate();
}

void LiveActivityPusher::evaluate() {
  const auto t = now();
  const auto activities = deps_.activities ? deps_.activities() : Activities{};
  std::vector<Key> keys;
  // Works on a copy of the keys because the loop may erase registrations.
  for (const auto& [key, registration] : registrations_) keys.push_back(key);
  for (const auto& key : keys) {
    auto it = registrations_.find(key);
    if (it == registrations_.end()) continue;
    auto registration = it->second;
    if (secondsBetween(registration.tracker.since, t) > maxAgeSeconds) {
      remove(key);
      persist();
      continue;
    }
    // Its closing push has been decided already; asking the tracker again would queue another.
    if (registration.retiring) continue;
    const auto* activity = activityOf(activities, key.device);
    if (registration.restored) {
      // For the first 20 seconds after launch, a restored task that is not reported yet is left
      // alone. After that, advance sees it as missing and closes it.
      if (activity && activity->taskID == key.taskID) registration.restored = false;
      else if (secondsBetween(launchedAt_, t) < restoreGraceSeconds) continue;
    }
    auto decision = registration.tracker.advance(activity, deps_.macName, t);
    // The advanced copy is stored before anything is queued, as the branches below set retiring on
    // the stored entry.
    it->second = registration;

    auto queue = [&](std::vector<LiveActivityPush> pushes) {
      // Newer pushes replace waiting ones, so an undelivered update is overtaken, not sent late. A
      // sender already running picks up the new front by itself.
      pending_[key] = std::deque<LiveActivityPush>(pushes.begin(), pushes.end());
      queuedAt_[key] = t;
      endRetryAt_.erase(key);
      startSender(key);
    };
    if (auto* send = std::get_if<LiveActivityPushTracker::Send>(&decision)) {
      queue(std::move(send->pushes));
    } else if (auto* close = std::get_if<LiveActivityPushTracker::Close>(&decision)) {
      pushLog().notice("live activity closed: its task no longer runs on this Mac");
      it->second.retiring = true;
      queue(std::move(close->pushes));
    } else if (std::holds_alternative<LiveActivityPushTracker::Finished>(decision)) {
      const auto queued = pending_.find(key);
      // A queued end still needs the registration's token, and deliver stops without a
      // registration. It is therefore retired and dropped once the end is delivered or refused.
      const bool endQueued =
          queued != pending_.end() && std::ranges::any_of(queued->second, [](const auto& p) { return p.event == Event::end; });
      if (endQueued) it->second.retiring = true;
      else drop(key);
    }
  }
  persist();
}

void LiveActivityPusher::watchdog() {
  evaluate();
  const auto t = now();
  // While the server counts as not configured no sender is started; the end pushes kept by
  // dropQueuedUpdates wait here.
  if (disabledUntil_ && *disabledUntil_ > t) return;
  std::vector<Key> keys;
  for (const auto& [key, queue] : pending_) keys.push_back(key);
  for (const auto& key : keys) {
    if (senders_.contains(key)) continue;
    const auto retry = endRetryAt_.find(key);
    // A queue without a retry time, such as one left by a cancelled sender, is taken up at once.
    if (retry == endRetryAt_.end() || retry->second <= t) startSender(key);
  }
}

void LiveActivityPusher::persist() {
  if (!deps_.store) return;
  std::vector<SavedRegistration> list;
  for (const auto& [key, registration] : registrations_) {
    SavedRegistration saved;
    saved.device = key.device;
    saved.taskID = key.taskID;
    saved.token = registration.token.token;
    saved.environment = protocol::wireByte(registration.token.environment);
    saved.bundleID = registration.token.bundleID;
    saved.sentAt = registration.token.sentAt;
    saved.since = registration.tracker.since;
    saved.skew = registration.tracker.skew;
    saved.lastTimestamp = registration.tracker.lastTimestamp;
    if (registration.tracker.shown) saved.state = std::string(presentation::rawValue(registration.tracker.shown->state));
    saved.content = registration.tracker.lastContent;
    list.push_back(std::move(saved));
  }
  // A fixed order makes the comparison with saved_ meaningful, so an unchanged list is not written
  // again. Entries equal in both fields keep the map's order by device.
  std::ranges::stable_sort(list, [](const auto& a, const auto& b) {
    if (a.since != b.since) return a.since < b.since;
    return a.taskID < b.taskID;
  });
  if (list == saved_) return;
  saved_ = list;
  deps_.store->save(list);
}

void LiveActivityPusher::startSender(const Key& key) {
  if (senders_.contains(key)) return;
  senders_[key] = platform::spawnTask(deps_.executor, deliver(weak_from_this(), key));
}

void LiveActivityPusher::dropQueuedUpdates(const Key& key) {
  auto it = pending_.find(key);
  if (it == pending_.end()) return;
  // End pushes are kept because without them the phone would go on showing an activity that is
  // over.
  std::erase_if(it->second, [](const LiveActivityPush& push) { return push.event != Event::end; });
  if (it->second.empty()) pending_.erase(it);
}

boost::asio::awaitable<void> LiveActivityPusher::deliver(std::weak_ptr<LiveActivityPusher> weak, Key key) {
  // Spawning on the host thread may run the task at once; it starts only
  // after startSender has recorded it, so that its own removal at the end
  // is never undone.
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  // Counts this sender's failed tries in a row. It carries on when evaluate replaces the queue in
  // the meantime.
  int attempt = 0;
  auto front = [&](LiveActivityPusher& self) -> const LiveActivityPush* {
    const auto it = self.pending_.find(key);
    return it == self.pending_.end() || it->second.empty() ? nullptr : &it->second.front();
  };
  // Removes the push only while it is still the first of the queue.
  auto removeFront = [&](LiveActivityPusher& self, const LiveActivityPush& push) {
    // The queue may have been replaced during the send; popping blindly would then lose a newer
    // push.
    const auto it = self.pending_.find(key);
    if (it == self.pending_.end() || it->second.empty() || !(it->second.front() == push)) return;
    it->second.pop_front();
    if (it->second.empty()) self.pending_.erase(it);
  };
  auto finish = [&] {
    if (auto self = weak.lock()) {
      self->senders_.erase(key);
      self->persist();
    }
  };

  for (;;) {
    // Loop head.
    std::function<boost::asio::awaitable<std::optional<agent::AgentSigningIdentity>>()> identityOf;
    {
      auto self = weak.lock();
      if (!self) co_return;
      if (!front(*self) || !self->registrations_.contains(key)) break;
      if (self->disabledUntil_ && *self->disabledUntil_ > self->now()) {
        self->dropQueuedUpdates(key);
        break;
      }
      // Copied so that the callback lives through the await even if the pusher does not.
      identityOf = self->deps_.identity;
    }
    std::optional<agent::AgentSigningIdentity> identity;
    if (identityOf) identity = co_await identityOf();

    auto self = weak.lock();
    if (!self) co_return;
    const auto* first = front(*self);
    const auto registration = self->registrations_.find(key);
    if (!first || registration == self->registrations_.end()) break;
    // A copy, since the queue may be replaced while the push is under way.
    const LiveActivityPush push = *first;
    const auto sentToken = registration->second.token.token;

    std::optional<LiveActivityPushOutcome> outcome;
    std::optional<std::string> body;
    // With no identity or no body nothing is sent, yet it counts as a failed try and follows the
    // same back-off.
    if (identity) {
      auto built = push.body(registration->second.token);
      if (built) body = std::move(*built);
    }
    if (body) {
      auto service = self->deps_.service;
      self.reset();
      outcome = co_await service->send(std::move(*body), std::move(*identity));
      self = weak.lock();
      if (!self) co_return;
      // If the registration was removed during the send, the outcome no longer matters. The check
      // also ensures that the lookup by at() below finds its entry.
      if (!self->registrations_.contains(key)) break;
    } else {
      outcome = LiveActivityPushOutcome::retry();
    }
    const auto eventName = rawValue(push.event);

    switch (outcome->kind) {
      case Kind::delivered: {
        attempt = 0;
        if (const auto queued = self->queuedAt_.find(key); queued != self->queuedAt_.end())
          pushLog().notice("live activity %{public}s sent %{public}ld ms after the change was queued", eventName,
                           long(std::llround(secondsBetween(queued->second, self->now()) * 1000)));
        removeFront(*self, push);
        if (push.event == Event::end) {
          self->drop(key);
          continue;
        }
        // Pushes that follow each other, such as an alerting update and its end, are sent a second
        // apart.
        if (front(*self)) {
          self.reset();
          if (auto owner = weak.lock()) {
            auto* timers = owner->deps_.timers;
            owner.reset();
            (void)co_await timers->sleepFor(std::chrono::seconds(1));
          }
        }
        continue;
      }
      case Kind::gone:
        // If a new token arrived during the send, the verdict concerns the old one. The
        // registration stays and the loop sends the same push with the new token.
        if (self->registrations_.at(key).token.token == sentToken) {
          pushLog().notice("live activity token no longer valid; forgotten");
          self->drop(key);
        }
        continue;
      case Kind::refused:
        pushLog().error("live activity %{public}s push refused", eventName);
        // A refused push is not tried again; a refused end also gives up the registration.
        removeFront(*self, push);
        if (push.event == Event::end) self->drop(key);
        continue;
      case Kind::notConfigured:
        pushLog().notice("live activity push is not configured on the server");
        // The loop head sees this time and ends the sender. An end push stays queued until the
        // watchdog may start senders again, after ten minutes.
        self->disabledUntil_ = later(self->now(), disabledSeconds);
        self->dropQueuedUpdates(key);
        continue;
      case Kind::retry: {
        ++attempt;
        pushLog().notice("live activity %{public}s not delivered (attempt %{public}ld); trying again", eventName,
                         long(attempt));
        if (attempt < attemptLimit) {
          // A delay given by the outcome goes first. Otherwise the waits are 2, 4, 8, 16, 32, 60
          // and 60 seconds, and the eighth failure gives up.
          const double wait = outcome->retryAfter ? *outcome->retryAfter : std::min(std::pow(2.0, attempt), 60.0);
          auto* timers = self->deps_.timers;
          self.reset();
          const auto waitFor = std::chrono::duration_cast<std::chrono::nanoseconds>(
              std::chrono::duration<double>(std::max(wait, 0.0)));
          // A sleep that was cut short ends the sender but leaves the queue, so a later
          // startSender can go on with it.
          if (co_await timers->sleepFor(waitFor) != platform::SleepResult::elapsed) {
            finish();
            co_return;
          }
          continue;
        }
        if (push.event == Event::update) {
          pushLog().error("live activity push gave up after %{public}ld attempts", long(attempt));
          // Giving up on an update lets the next push in the queue have its own eight tries.
          removeFront(*self, push);
          attempt = 0;
          continue;
        }
        pushLog().error("live activity end not delivered after %{public}ld attempts; the watchdog sends it again",
                        long(attempt));
        // The end stays queued with its registration, and the watchdog starts a new sender once
        // this time has passed.
        self->endRetryAt_[key] = later(self->now(), endRetryDelaySeconds);
        break;
      }
    }
    break;  // only the given-up end push leaves the switch
  }
  finish();
}

}  // namespace live_activity
