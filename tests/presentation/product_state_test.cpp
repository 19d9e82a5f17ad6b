#include "task/product_state.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace {

using presentation::ProductState;
using presentation::ProductPresenter::Change;
using presentation::ProductPresenter::shownState;
using json = nlohmann::json;

TEST(ProductState, ActivityValuesAndEventWords) {
  const json working = "working", capital = "Working", waiting = "waiting", number = 3, researching = "researching";
  EXPECT_EQ(presentation::productStateFromAnyValue(&working), ProductState::working);
  EXPECT_EQ(presentation::productStateFromAnyValue(&capital), std::nullopt);
  EXPECT_EQ(presentation::productStateFromAnyValue(&waiting), std::nullopt);  // never announced by the agent
  EXPECT_EQ(presentation::productStateFromAnyValue(&number), std::nullopt);
  EXPECT_EQ(presentation::productStateFromAnyValue(nullptr), std::nullopt);
  EXPECT_EQ(presentation::productStateFromRaw("waiting"), ProductState::waiting);
  EXPECT_EQ(presentation::productStateFromRaw("Waiting"), std::nullopt);
  for (auto state : presentation::allProductStates)
    EXPECT_EQ(presentation::productStateFromRaw(presentation::rawValue(state)), state);

  // A stated state wins over the word.
  EXPECT_EQ(presentation::productStateForPhase("acting", presentation::productStateFromAnyValue(&researching)),
            ProductState::researching);
  const std::pair<const char*, std::optional<ProductState>> words[] = {
      {"waiting_for_approval", ProductState::waiting}, {"needs_user", ProductState::waiting},
      {"paused", ProductState::waiting},               {"authorization_hold", ProductState::waiting},
      {"received", ProductState::thinking},            {"understanding", ProductState::thinking},
      {"resumed", ProductState::thinking},             {"acting", ProductState::working},
      {"inspecting", ProductState::working},           {"pausing", std::nullopt},
      {"user_paused", std::nullopt},                   {"completed", std::nullopt},
      {"failed", std::nullopt},                        {"cancelled", std::nullopt},
      {"Acting", std::nullopt},
  };
  for (const auto& [word, state] : words)
    EXPECT_EQ(presentation::productStateForPhase(word, std::nullopt), state) << word;
}

constexpr double settle = 0.8, hold = 1.2;
constexpr auto T = ProductState::thinking, W = ProductState::working, Wait = ProductState::waiting;

TEST(ShownState, SettleHoldAndWaiting) {
  struct Case {
    const char* name;
    std::vector<Change> changes;
    double now;
    std::optional<ProductState> shown;
  };
  const Case cases[] = {
      {"empty", {}, 5, std::nullopt},
      {"all after now", {{T, 2}, {W, 3}}, 1, std::nullopt},
      {"before settle", {{T, 0}}, 0.79, std::nullopt},
      {"settled", {{T, 0}}, 0.8, T},
      {"replaced before settling", {{T, 0}, {W, 0.5}}, 1.0, std::nullopt},
      {"replacement settles", {{T, 0}, {W, 0.5}}, 1.3, W},
      {"hold keeps thinking", {{T, 0}, {W, 1.0}}, 1.9, T},
      {"hold ends", {{T, 0}, {W, 1.0}}, 2.0, W},
      {"hold ends later", {{T, 0}, {W, 1.0}}, 7, W},
      {"waiting at once", {{T, 0}, {Wait, 0.9}}, 0.95, Wait},
      {"waiting left after settle", {{T, 0}, {Wait, 0.9}, {T, 1.0}}, 1.5, Wait},
      {"waiting left", {{T, 0}, {Wait, 0.9}, {T, 1.0}}, 1.8, T},
      {"repeat counts once", {{T, 0}, {T, 0.5}}, 0.8, T},
      {"future change skipped", {{T, 0}, {W, 9}}, 1, T},
  };
  for (const auto& c : cases) EXPECT_EQ(shownState(c.changes, c.now, settle, hold), c.shown) << c.name;
}

}  // namespace
