/*
 * Maps event words and raw values to the four activity words and picks the one to show at a given
 * moment. The pick in shownState is a replay: it works out the times at which the shown word could
 * change and walks through them up to now. Because it is computed afresh from the recorded
 * changes, the same input gives the same answer and no state is kept between calls.
 */
#include "task/product_state.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <vector>

namespace presentation {

std::string_view rawValue(ProductState state) {
  switch (state) {
    case ProductState::thinking: return "thinking";
    case ProductState::researching: return "researching";
    case ProductState::working: return "working";
    case ProductState::waiting: return "waiting";
  }
  return "thinking";
}

std::optional<ProductState> productStateFromRaw(std::string_view raw) {
  for (auto state : allProductStates)
    if (rawValue(state) == raw) return state;
  return std::nullopt;
}

// Can't simply use productStateFromRaw, which would accept "waiting" as well. The string check
// must come before get_ref, which throws on a value of another type.
std::optional<ProductState> productStateFromAnyValue(const nlohmann::json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  if (text == "thinking") return ProductState::thinking;
  if (text == "researching") return ProductState::researching;
  if (text == "working") return ProductState::working;
  return std::nullopt;
}

// Words outside these lists, such as "completed", imply no state and give none.
std::optional<ProductState> productStateForPhase(std::string_view event, std::optional<ProductState> stated) {
  if (stated) return stated;
  if (event == "waiting_for_approval" || event == "needs_user" || event == "paused" || event == "authorization_hold")
    return ProductState::waiting;
  if (event == "received" || event == "understanding" || event == "resumed") return ProductState::thinking;
  if (event == "acting" || event == "inspecting") return ProductState::working;
  return std::nullopt;
}

namespace ProductPresenter {

// Changes must come oldest first, as the backward search below takes the last one recorded by a
// given time. With settle 1 and hold 3, thinking at 0 and working at 2, thinking shows from 1;
// working has settled at 3 but is held back until 4.
std::optional<ProductState> shownState(std::span<const Change> changes, double now, double settle, double hold) {
  // Sums such as at + settle can land just beside the exact value; the margin keeps a change from
  // missing its own due time.
  constexpr double epsilon = 1e-9;
  const double nowLimit = now + epsilon;

  std::vector<Change> kept;
  for (const auto& change : changes) {
    if (change.at > now) continue;
    // A repeated state keeps the time of its first report, so repeats don't restart the settle
    // time.
    if (kept.empty() || kept.back().state != change.state) kept.push_back(change);
  }
  if (kept.empty()) return std::nullopt;

  std::vector<double> times;
  for (const auto& change : kept) {
    const double due = change.state == ProductState::waiting ? change.at : change.at + settle;
    if (due <= nowLimit) times.push_back(due);
  }
  std::sort(times.begin(), times.end());

  // A later decision time goes after the current position, before the first
  // time greater than it, so that the visit stays in ascending order.
  auto insertAfter = [&times](std::size_t position, double time) {
    auto it = times.begin() + static_cast<std::ptrdiff_t>(position) + 1;
    while (it != times.end() && !(*it > time)) ++it;
    times.insert(it, time);
  };
  auto isActive = [](ProductState s) { return s != ProductState::waiting; };

  std::optional<ProductState> shown;
  double shownSince = -std::numeric_limits<double>::infinity();
  // Walks by index because insertAfter may grow the vector and invalidate iterators; v is a copy
  // for the same reason.
  for (std::size_t i = 0; i < times.size(); ++i) {
    const double v = times[i];
    const Change* candidate = nullptr;
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
      if (it->at <= v + epsilon) {
        candidate = &*it;
        break;
      }
    }
    if (!candidate) continue;
    if (shown && candidate->state == *shown) continue;

    if (shown && isActive(*shown) && candidate->state != ProductState::waiting) {
      // The newest change is the one judged. With settle 1, working at 2 and researching at 2.5,
      // nothing changes at 3, as researching has lasted half a second; working is passed over.
      if (v - candidate->at < settle - epsilon) continue;
      if (v - shownSince < hold - epsilon) {
        // Comes back when the hold ends, or the settled change would have no later time at which
        // to be shown.
        if (shownSince + hold <= nowLimit) insertAfter(i, shownSince + hold);
        continue;
      }
    } else if (!(candidate->state == ProductState::waiting || v - candidate->at >= settle - epsilon)) {
      continue;
    }
    shown = candidate->state;
    shownSince = v;
    if (v + hold <= nowLimit) insertAfter(i, v + hold);
  }
  return shown;
}

}  // namespace ProductPresenter

}  // namespace presentation
