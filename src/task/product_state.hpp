#pragma once
// The four coarse words that tell the owner what the agent is doing, the
// timeline of their changes, and the pick of the one to show without flicker.
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace presentation {

enum class ProductState { thinking, researching, working, waiting };

inline constexpr std::array<ProductState, 4> allProductStates{ProductState::thinking, ProductState::researching,
                                                              ProductState::working, ProductState::waiting};

std::string_view rawValue(ProductState state);
std::optional<ProductState> productStateFromRaw(std::string_view raw);
// The "activity" of an event: only thinking, researching and working can be
// announced there; a null pointer stands for an absent value.
std::optional<ProductState> productStateFromAnyValue(const nlohmann::json* value);
// The state an event implies: the one it stated, else the one its word implies.
std::optional<ProductState> productStateForPhase(std::string_view event, std::optional<ProductState> stated);

namespace ProductPresenter {

struct Change {
  ProductState state = ProductState::thinking;
  double at = 0;  // seconds of system uptime
  bool operator==(const Change&) const = default;
};

// The activity to show at `now`: a new one shows after lasting `settle`, a
// shown one stays at least `hold` before another non-waiting one replaces
// it, and waiting shows at once. Pure over the recorded changes.
std::optional<ProductState> shownState(std::span<const Change> changes, double now, double settle, double hold);

}  // namespace ProductPresenter

}  // namespace presentation
