// The real host's window draws nothing while nothing it shows moves: with
// a dialog over the sidebar or under another window, the frames the window
// has shown stay as they were; the sidebar glow's timeline stands under a
// dialog, under the pairing code screen, under the sign-in screen and under
// another window, and once uncovered it drifts again and frames come.
// Frames and the glow's timeline are read from what the host writes into
// its accessibility dump for tests.
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "e2e_account/configured_host.hpp"
#include "e2e_window/window_fixture.hpp"
#include "support/backend/fake_backend.hpp"
#include "support/wait_for.hpp"
// Last: Xlib's macros would clash with the test framework's names.
#include "e2e_window/window_cover.hpp"

namespace {

using namespace std::chrono_literals;

class StillWindow : public e2e_window::WindowHostFixture {
 protected:
  std::optional<long> frames() const {
    const auto tree = read();
    if (!tree || !tree->contains("frames")) return std::nullopt;
    return (*tree)["frames"].get<long>();
  }
  // Frames shown over `span`, once the frames have stood still for two
  // seconds in a row (whatever was fading has ended; on a busy machine that
  // takes longer than it should) or `settle` has gone by. Both stretch with
  // the machine: a starved host can go a second without a frame, or without
  // writing the count, while it still fades.
  long framesOver(std::chrono::milliseconds span, std::chrono::milliseconds settle = 12s) const {
    const auto giveUp = std::chrono::steady_clock::now() + testsupport::scaled(settle);
    auto before = frames();
    for (int stillLooks = 0; stillLooks < 2 && std::chrono::steady_clock::now() <= giveUp;) {
      std::this_thread::sleep_for(testsupport::scaled(1s));
      const auto now = frames();
      stillLooks = now == before ? stillLooks + 1 : 0;
      before = now;
    }
    std::this_thread::sleep_for(span);
    const auto after = frames();
    return before && after ? *after - *before : -1;
  }
  // Whether the dump comes to say the glow's timeline runs (or stands).
  bool glowComesTo(bool moves) const {
    return until([&](const nlohmann::json& t) { return t.contains("glowMoves") && t["glowMoves"] == moves; })
        .has_value();
  }
  // The window draws again: the glow's next frames come.
  bool drawsAgain() const {
    const auto from = frames();
    return from && until([&](const nlohmann::json& t) { return t.value("frames", 0L) >= *from + 3; }).has_value();
  }
  bool clickShown(const std::string& name, int role) {
    const auto t = until([&](const nlohmann::json& tree) { return item(tree, name, role) != nullptr; });
    if (!t) return false;
    click(item(*t, name, role));
    return true;
  }
  bool gone(const std::string& name, int role) const {
    return until([&](const nlohmann::json& t) { return !item(t, name, role); }).has_value();
  }
  // The host program in a bundle whose settings name the fake backend, signed out.
  std::unique_ptr<e2e_input::HostChild> startSignedOut() {
    const auto program = e2e_input::bundledProgram(
        root_ / "MacTavrin.app", {{"CFBundleName", "MacTavrin"},
                                  {"MacTavrinSupabaseHost", server_.host()},
                                  {"MacTavrinSupabasePublishableKey", backend::FakeBackend::publishableKey}});
    environment_["MACTAVRIN_TEST_TRUST_ANCHOR"] = server_.caFile().string();
    return std::make_unique<e2e_input::HostChild>(std::vector<std::string>{program.string()}, environment_,
                                                  root_ / "host.log");
  }

  backend::FakeBackend server_{root_ / "backend"};
};

TEST_F(StillWindow, TheGlowStandsAndNothingIsDrawnWhileSomethingCoversIt) {
  phone::TestPhone::Identity phone;
  phone.name = "Ana's phone";
  ASSERT_TRUE(trust(phone));
  auto host = start();
  auto home = until([](const nlohmann::json& t) { return t["visible"] == true && item(t, "Phones", pageTabRole); });
  ASSERT_TRUE(home) << log();
  ASSERT_TRUE(frames()) << "the dump counts frames";
  EXPECT_TRUE(glowComesTo(true)) << "Home's glow drifts";
  EXPECT_TRUE(drawsAgain()) << "Home's glow draws";
  ASSERT_TRUE(clickShown("Phones", pageTabRole));

  std::optional<e2e_window::Cover> cover;
  struct Case {
    const char* name;
    std::function<bool()> cover;    // brings what covers the glow
    std::function<bool()> uncover;  // takes it away
    // Nothing else moves: no frame at all while covered. The pairing code
    // screen counts its code's seconds down.
    bool still;
  };
  const Case cases[] = {
      {"the Forget dialog over the sidebar",
       [&] { return clickShown("Forget Ana's phone", buttonRole) && until([](const nlohmann::json& t) {
                      return item(t, "Forget phone", buttonRole);
                    }).has_value(); },
       [&] { return clickShown("Cancel", buttonRole) && gone("Forget phone", buttonRole); }, true},
      {"the pairing code screen",
       [&] { return clickShown("Pair another phone", buttonRole) && until([](const nlohmann::json& t) {
                      return item(t, "Pairing QR code", graphicRole);
                    }).has_value(); },
       [&] { return clickShown("Cancel", buttonRole) && gone("Pairing QR code", graphicRole); }, false},
      {"another window over the whole window",
       [&] { return cover.emplace(xvfb_.name()).shown(); },
       [&] {
         cover.reset();
         return true;
       },
       true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.cover()) << c.name << "\n" << log();
    EXPECT_TRUE(glowComesTo(false)) << c.name;
    if (c.still) {
      EXPECT_EQ(framesOver(2s), 0) << c.name;
    }
    ASSERT_TRUE(c.uncover()) << c.name << "\n" << log();
    EXPECT_TRUE(glowComesTo(true)) << c.name << " gone";
    EXPECT_TRUE(drawsAgain()) << c.name << " gone";
  }
}

TEST_F(StillWindow, TheGlowStandsUnderTheSignInScreen) {
  auto host = startSignedOut();
  ASSERT_TRUE(until([](const nlohmann::json& t) {
    return t["visible"] == true && item(t, "Continue with email", buttonRole);
  })) << log();
  std::this_thread::sleep_for(1500ms);
  const auto tree = read();
  ASSERT_TRUE(tree && tree->contains("glowMoves")) << "the signed-in layout stands behind the sign-in screen";
  EXPECT_FALSE((*tree)["glowMoves"].get<bool>());
}

}  // namespace
