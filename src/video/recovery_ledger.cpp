/*
 * Counts restart cycles and answers with the rung to use or that restarts are blocked. record()
 * climbs the ladder, noteSituation() can restart it when the surroundings change, and
 * noteHealthy() clears everything after a long enough healthy spell.
 */
#include "video/recovery_ledger.hpp"

#include <algorithm>

namespace video {

// With rungs {3, 2} and unchanged evidence, calls 1 to 3 answer rung 0, calls 4 and 5 rung 1, and
// the sixth blocks. Any failure also ends the healthy spell.
RecoveryLedger::Answer RecoveryLedger::record(const std::string& failure, const std::string& evidence, double at) {
  restoredAt.reset();
  if (isBlocked) return {0, true};

  if (std::find(situations.begin(), situations.end(), evidence) == situations.end()) {
    if (situations.empty()) {
      situations.push_back(evidence);
    } else if (static_cast<int>(situations.size()) < policy.maxSituations) {
      // New evidence starts again at the lowest rung, but uses up one of the maxSituations places.
      situations.push_back(evidence);
      rung = 0;
      cyclesAtRung = 0;
    } else {
      isBlocked = true;
      appendCycle(failure, evidence, at);
      return {0, true};
    }
  }

  cyclesAtRung += 1;
  if (isValidRung(rung) && cyclesAtRung > policy.rungs[static_cast<std::size_t>(rung)]) {
    // Rungs that allow no cycles are skipped; past the last one, rung becomes rungCount(), which
    // marks the ladder as exhausted.
    int next = rung + 1;
    while (isValidRung(next) && policy.rungs[static_cast<std::size_t>(next)] <= 0) ++next;
    rung = isValidRung(next) ? next : rungCount();
    cyclesAtRung = 1;
  }
  appendCycle(failure, evidence, at);

  if (isValidRung(rung)) return {rung, false};
  isBlocked = true;
  return {0, true};
}

void RecoveryLedger::appendCycle(const std::string& failure, const std::string& evidence, double at) {
  history.push_back({failure, std::min(rung, rungCount()), evidence, at});
  if (history.size() > maxHistory) history.erase(history.begin(), history.end() - maxHistory);
}

bool RecoveryLedger::noteSituation(const std::optional<std::string>& situation) {
  if (!situation) {
    reset();
    return true;
  }
  const bool known = std::find(situations.begin(), situations.end(), *situation) != situations.end();
  // A known situation, or one beyond the limit, changes nothing, so a block stays in force.
  if (known || static_cast<int>(situations.size()) >= policy.maxSituations) return !isBlocked;
  situations.push_back(*situation);
  rung = 0;
  cyclesAtRung = 0;
  isBlocked = false;
  return true;
}

bool RecoveryLedger::noteHealthy(double at) {
  // restoredAt is cleared by record(). Restored at 10 with healthyAfter 5, this returns false
  // until 15.
  if (!restoredAt || at - *restoredAt < policy.healthyAfter) return false;
  reset();
  return true;
}

void RecoveryLedger::reset() {
  // The policy is moved out first because the assignment replaces the whole object, history
  // included.
  Policy kept = std::move(policy);
  *this = RecoveryLedger(std::move(kept));
}

std::string RecoveryLedger::summary() const {
  if (history.empty()) return "recovery none";
  const Cycle& last = history.back();
  return "recovery failure=" + last.failure + " rung=" + std::to_string(last.rung) +
         " cycle=" + std::to_string(history.size()) + " situations=" + std::to_string(situations.size()) +
         " blocked=" + (isBlocked ? "true" : "false");
}

std::chrono::milliseconds RecoveryLedger::backoff(int rung, int cycles) {
  const std::int64_t base = rung == 0 ? 500 : 4000;
  // The shift is capped at 4: rung 0 waits 500, 1000, 2000 ms and so on up to 8000, other rungs
  // 4000 up to 64000.
  const int k = std::clamp(cycles - 1, 0, 4);
  return std::chrono::milliseconds(base << k);
}

}  // namespace video
