/*
 * Decides from session reasons, the current task and two flags whether a display idle assertion is
 * wanted, and acquires or releases it through a backend. Changes end in update(), which compares
 * the wanted state with heldID and does nothing when they agree. Agent reports give the task a
 * deadline that each new report pushes back, and a scheduled check drops the task once reports
 * stop. There is no locking, so calls and scheduled actions must share one thread.
 */
#include "app/display_idle_assertion.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/log.hpp"

namespace app {

IdleAssertion::IdleAssertion(IdleAssertionBackend& backend, Now now, Schedule schedule)
    : backend(backend), now(std::move(now)), schedule(std::move(schedule)),
      self_(std::make_shared<IdleAssertion*>(this)) {}

IdleAssertion::~IdleAssertion() {
  // The exchange empties the member before the call, so the same cancel function cannot run twice.
  if (cancelExpiry) std::exchange(cancelExpiry, nullptr)();
  if (heldID) backend.release(*heldID);
}

void IdleAssertion::agentEvent(protocol::ByteView line) {
  auto json = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return;
  auto type = json.find("type");
  auto task = json.find("task_id");
  auto event = json.find("event");
  // Types are checked before get_ref, which throws on a mismatch.
  if (type == json.end() || !type->is_string() || type->get_ref<const std::string&>() != "agent.activity") return;
  if (task == json.end() || !task->is_string() || event == json.end() || !event->is_string()) return;
  const auto& taskText = task->get_ref<const std::string&>();
  const auto& eventText = event->get_ref<const std::string&>();
  if (eventText == "completed" || eventText == "failed" || eventText == "cancelled") {
    // The end of a task other than the current one is ignored: with "a" current, "completed" for
    // "b" leaves "a" in place.
    if (!taskID || *taskID == taskText) endTask();
    return;
  }
  if (ended) return;
  taskID = taskText;
  taskUntil = now() + taskWindow;
  // A pending check is not moved by later reports; it fires early and rearms itself. With reports
  // at 0 and 400 seconds, the check at 600 finds a deadline of 1000 and waits 400 more.
  if (!cancelExpiry) armExpiry(taskWindow);
  update();
}

void IdleAssertion::endTask() {
  taskID.reset();
  taskUntil.reset();
  if (cancelExpiry) std::exchange(cancelExpiry, nullptr)();
  update();
}

void IdleAssertion::armExpiry(double seconds) {
  std::weak_ptr<IdleAssertion*> weak = self_;
  cancelExpiry = schedule(seconds, [weak] {
    if (auto self = weak.lock()) (*self)->expiryCheck();
  });
}

void IdleAssertion::expiryCheck() {
  // This belonged to the timer that just fired. Left set, it would make agentEvent() believe a
  // check is still pending and arm none for the next task.
  cancelExpiry = nullptr;
  if (taskUntil) {
    const double remaining = *taskUntil - now();
    if (remaining > 0) {
      armExpiry(remaining);
    } else {
      platform::Logger::power().notice(
          "Idle assertion: no task report for 10 minutes; the task no longer keeps the display awake");
      taskUntil.reset();
      taskID.reset();
    }
  }
  update();
}

void IdleAssertion::update() {
  const auto& log = platform::Logger::power();
  if (!ended && !locked) {
    // A copy, so the task counts for this decision without entering the set that the owner
    // maintains.
    auto reasons = sessionReasons;
    if (taskUntil && now() < *taskUntil) reasons.insert(Reason::task());
    if (!reasons.empty()) {
      if (heldID) return;
      heldID = backend.acquire(assertionType, assertionReason);
      // After a refusal heldID stays empty, so the next update() that still finds a reason tries
      // again.
      if (!heldID) {
        log.error("Idle assertion: macOS refused it; the display may sleep while Tavrin works");
      } else {
        log.notice("Idle assertion held (%{public}s)", describeReasons(reasons));
      }
      return;
    }
  }
  if (heldID) {
    backend.release(*std::exchange(heldID, std::nullopt));
    log.notice("Idle assertion released%{public}s", locked && !ended ? " (screen locked)" : "");
  }
}

std::string describeReasons(const std::set<IdleAssertion::Reason>& reasons) {
  std::vector<std::string> names;
  for (const auto& reason : reasons) {
    const char* name = reason.kind == IdleAssertion::Reason::Kind::video      ? "video"
                       : reason.kind == IdleAssertion::Reason::Kind::takeOver ? "take over"
                                                                               : "task";
    // Two devices watching are two reasons in the set but one "video" in the text.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  std::string text;
  for (const auto& name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

IdleAssertion::Now IdleAssertion::uptimeSeconds(const platform::Clock& clock) {
  // The clock is captured by reference and must outlive the returned function.
  return [&clock] { return std::chrono::duration<double>(clock.uptimeNow().time_since_epoch()).count(); };
}

IdleAssertion::Schedule IdleAssertion::afterUptimeDelay(platform::Executor executor, platform::Timers& timers) {
  return [executor, &timers](double seconds, std::function<void()> action) -> Cancel {
    auto cancelled = std::make_shared<bool>(false);
    const auto delay = std::chrono::duration_cast<platform::UptimeClock::duration>(
        std::chrono::duration<double>(std::max(seconds, 0.0)));
    // The lambda captures nothing: its values go in as parameters, which live in the coroutine
    // frame, while the lambda object itself is gone after this statement. The timers are passed by
    // reference and must outlive the task.
    auto task = platform::spawnTask(
        executor, [](platform::Timers& timers, platform::UptimeClock::duration delay, std::shared_ptr<bool> cancelled,
                     std::function<void()> action) -> boost::asio::awaitable<void> {
          auto result = co_await timers.sleepForUptime(delay);
          if (result == platform::SleepResult::elapsed && !*cancelled) action();
        }(timers, delay, cancelled, std::move(action)));
    // Cancelled on the host thread, like the action runs: the flag alone
    // already keeps a sleep that ends meanwhile from acting.
    return [cancelled, task] {
      *cancelled = true;
      task.cancel();
    };
  };
}

}  // namespace app
