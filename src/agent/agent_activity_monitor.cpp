/*
 * Keeps one entry per phone and passes nearly every change through update, which edits a copy,
 * stores it only if something changed, and then tells the observers and the authority hook. End
 * states are put back to idle by a delayed job per phone, which writes to the entry directly. The
 * Mac's own task is tracked beside the entries and reaches only the authority hook. Subscriptions
 * and delayed jobs hold weak references, so neither keeps the monitor's objects alive.
 */
#include "agent/agent_activity_monitor.hpp"

#include "agent/agent_relay.hpp"

namespace agent {

// The old observation is ended before the new one is taken over. The source is left empty, so its
// destructor cancels nothing.
AgentActivityMonitor::Subscription& AgentActivityMonitor::Subscription::operator=(Subscription&& other) noexcept {
  cancel();
  slot_ = std::move(other.slot_);
  return *this;
}

AgentActivityMonitor::Subscription::~Subscription() { cancel(); }

// Emptying the shared function, rather than removing it from the list, lets an announcement
// already under way skip it. The next announce removes the empty slot.
void AgentActivityMonitor::Subscription::cancel() {
  if (auto slot = slot_.lock()) *slot = nullptr;
  slot_.reset();
}

// The constructor is private, so std::make_shared cannot reach it. Shared ownership is required
// because scheduleClearing calls weak_from_this.
std::shared_ptr<AgentActivityMonitor> AgentActivityMonitor::make(platform::Executor executor, platform::Timers& timers) {
  return std::shared_ptr<AgentActivityMonitor>(new AgentActivityMonitor(std::move(executor), timers));
}

AgentActivityMonitor::AgentActivityMonitor(platform::Executor executor, platform::Timers& timers)
    : executor_(std::move(executor)), timers_(timers) {}

void AgentActivityMonitor::update(const protocol::Uuid& phone, const std::optional<std::string>& deviceName,
                                  const Step& step) {
  auto found = entries_.find(phone);
  const bool existed = found != entries_.end();
  Entry entry = existed ? found->second
                        : Entry{std::string(defaultDeviceName), AgentActivity{}, timers_.clock().wallNow()};
  if (deviceName) entry.deviceName = *deviceName;
  const AgentActivity before = entry.activity;
  step(entry.activity);
  // A new entry is stored even if the step changed nothing. For an existing one only the activity
  // is compared, so a new device name is kept only along with a changed activity.
  if (existed && entry.activity == before) return;
  entry.updated = timers_.clock().wallNow();
  // Read before the entry is moved into the map.
  const bool settling = entry.activity.isSettling();
  entries_[phone] = std::move(entry);
  // Any stored change stops the pending fall back to idle, and a settling state starts a full
  // delay again. A change 3 s after the first, still settling, means idle at 8 s.
  if (auto job = clearTasks_.find(phone); job != clearTasks_.end()) job->second.cancel();
  if (settling) scheduleClearing(phone);
  announce(phone);
  if (onAuthorityChange) onAuthorityChange();
}

AgentActivityMonitor::Step AgentActivityMonitor::requestStep(std::string line) {
  return [line = std::move(line)](AgentActivity& activity) { activity.noteRequest(line); };
}

AgentActivityMonitor::Step AgentActivityMonitor::agentLineStep(std::string line) const {
  return [line = std::move(line), &clock = timers_.clock()](AgentActivity& activity) {
    activity.applyAgentLine(line, clock);
  };
}

void AgentActivityMonitor::scheduleClearing(const protocol::Uuid& phone) {
  std::weak_ptr<AgentActivityMonitor> weak = weak_from_this();
  // The job takes parameters instead of captures: they are copied into the coroutine's frame,
  // whereas captures would vanish with this local lambda at the first suspension. `timers` remains
  // a reference and must outlive the job.
  auto job = [](std::weak_ptr<AgentActivityMonitor> weak, platform::Timers& timers,
                protocol::Uuid phone) -> boost::asio::awaitable<void> {
    const auto slept = co_await timers.sleepFor(settleDelay);
    if (slept == platform::SleepResult::cancelled) co_return;
    // Locked only after the sleep, so a waiting job does not keep the monitor alive.
    auto self = weak.lock();
    if (!self) co_return;
    auto found = self->entries_.find(phone);
    if (found == self->entries_.end() || !found->second.activity.isSettling()) co_return;
    // Written directly because update would cancel the clearing job, which is this one. `updated`
    // keeps the time of the last real change.
    found->second.activity.state = AgentActivity::Idle{};
    self->announce(phone);
  };
  clearTasks_[phone] = platform::spawnTask(executor_, job(std::move(weak), timers_, phone));
}

void AgentActivityMonitor::noteAgentLine(std::string_view line, const std::optional<protocol::Uuid>& owner) {
  const MacTaskAuthority before = macTask_;
  macTask_.apply(line, owner);
  if (macTask_ != before && onAuthorityChange) onAuthorityChange();
}

void AgentActivityMonitor::noteRemoteInput(const protocol::Uuid& phone) {
  auto found = entries_.find(phone);
  // Checked here as well because update would create an entry for an unknown phone.
  if (found == entries_.end() || !found->second.activity.stateIs<AgentActivity::DisconnectedWhilePaused>()) return;
  update(phone, std::nullopt, [](AgentActivity& activity) {
    if (activity.stateIs<AgentActivity::DisconnectedWhilePaused>() && activity.takeoverRequested)
      activity.state = AgentActivity::ControlledByPhone{};
  });
}

void AgentActivityMonitor::linkEnded(const protocol::Uuid& phone) {
  if (!entries_.contains(phone)) return;
  update(phone, std::nullopt, [](AgentActivity& activity) {
    // Parked approvals and questions are kept, so takeover.end can still restore them from the
    // disconnected state.
    if (activity.stateIs<AgentActivity::ControlledByPhone>()) activity.state = AgentActivity::DisconnectedWhilePaused{};
  });
}

void AgentActivityMonitor::clearAgentTasks() {
  // Reset first, so callbacks run by the updates below already see no acting task.
  macTask_.task.reset();
  std::vector<protocol::Uuid> phones;
  // The phones are copied first because update runs observers that may change the entries; the
  // loop covers those present at the start.
  for (const auto& [phone, entry] : entries_) phones.push_back(phone);
  for (const auto& phone : phones) update(phone, std::nullopt, [](AgentActivity& activity) { activity.failIfOpen(); });
  if (onAuthorityChange) onAuthorityChange();
}

std::optional<std::pair<protocol::Uuid, AgentActivityMonitor::Entry>> AgentActivityMonitor::activeEntry() const {
  const std::pair<const protocol::Uuid, Entry>* best = nullptr;
  for (const auto& item : entries_) {
    const auto& activity = item.second.activity;
    // hasWork outlives the task, so the idle test is needed too. On equal times the entry earlier
    // in map order wins.
    if (activity.stateIs<AgentActivity::Idle>() || !activity.hasWork) continue;
    if (!best || item.second.updated > best->second.updated) best = &item;
  }
  if (!best) return std::nullopt;
  return std::pair{best->first, best->second};
}

std::optional<protocol::Bytes> AgentActivityMonitor::appIconPNG(const std::string& bundleID) const {
  std::string lowered = bundleID;
  for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The check uses the lower-case copy, while the icon source gets the identifier as given.
  if (!appIcons || !AgentRelay::isAllowedBundleID(lowered)) return std::nullopt;
  return appIcons(bundleID);
}

AgentActivityMonitor::Subscription AgentActivityMonitor::observe(std::function<void(const protocol::Uuid&)> didChange) {
  // The monitor owns the function and the subscription only refers to it, so cancelling after the
  // monitor is gone finds nothing to empty.
  auto slot = std::make_shared<std::function<void(const protocol::Uuid&)>>(std::move(didChange));
  observers_.push_back(slot);
  return Subscription(slot);
}

void AgentActivityMonitor::announce(const protocol::Uuid& phone) {
  std::erase_if(observers_, [](const auto& slot) { return !*slot; });
  // An observer may subscribe or cancel while we announce.
  const auto observers = observers_;
  // Walks the copy: an observer added during the pass first hears the next change, and one
  // cancelled during it is skipped by the test below.
  for (const auto& slot : observers)
    if (*slot) (*slot)(phone);
}

}  // namespace agent
