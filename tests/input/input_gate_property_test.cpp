// Random message sequences from several phones under changing facts: every
// button or key that applied input pressed is let go exactly once when its
// phone is demoted or leaves, and the gate's record of held controls always
// matches what its effects did to the Mac.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "gate_fixtures.hpp"
#include "input/input_gate.hpp"

namespace input::testing {
namespace {

using S = AuthorityState;

const Uuid phones[] = {phoneA, phoneB, phoneC};
const MouseButton buttons[] = {MouseButton::left, MouseButton::right};
const SpecialKey keys[] = {SpecialKey::delete_, SpecialKey::tab, SpecialKey::a, SpecialKey::f12};

// Plays random steps against a gate and keeps a model of the Mac beside it. The model changes
// through the effects the gate returns, so a missing, doubled or misplaced release shows up as a
// difference between the two records.
class Simulation {
 public:
  explicit Simulation(std::uint64_t seed) : rng_(seed) {}

  void run(int steps) {
    for (int i = 0; i < steps && !::testing::Test::HasFatalFailure(); ++i) {
      // Steps of up to 1.2 s let a queue pass the two-second limit within a few steps, so both
      // fresh and stale replays occur.
      now_ += pick(0, 1200) * ms;
      const int action = pick(0, 99);
      if (action < 70) {
        const Uuid& phone = phones[pick(0, 2)];
        execute(gate_.admit(randomMessage(), phone, facts_, now_, layout()));
      } else if (action < 85) {
        // admit uses the new facts at once, but each phone joins the evaluation with a chance of
        // three in four. A phone's published standing can therefore lag behind the facts, as can
        // its release.
        facts_ = randomFacts();
        std::vector<Uuid> set;
        for (const auto& p : phones)
          if (pick(0, 3) > 0) set.push_back(p);
        execute(gate_.reevaluate(set, facts_, now_, boundsFunction()));
      } else if (action < 90) {
        const Uuid& phone = phones[pick(0, 2)];
        execute(gate_.releaseAll(phone, now_));
        // The gate forgets the standing on leaving, so the model must too. Otherwise the phone's
        // next first evaluation, which publishes without a release, could look like a demotion
        // that left controls pressed.
        published_.erase(phone);
        EXPECT_FALSE(macButtons_.contains(phone)) << "left with buttons pressed";
        EXPECT_FALSE(macKeys_.contains(phone)) << "left with keys pressed";
      } else if (action < 94) {
        const Uuid& phone = phones[pick(0, 2)];
        std::set<MouseButton> bs;
        std::set<SpecialKey> ks;
        for (auto b : buttons)
          if (pick(0, 1)) bs.insert(b);
        for (auto k : keys)
          if (pick(0, 1)) ks.insert(k);
        execute(pick(0, 1) ? gate_.release(phone, bs, ks) : gate_.releaseEffects(phone));
      } else if (action < 97) {
        // Runs and targets draw from the same few display and generation numbers, so that matching
        // and stale aims both come up often.
        gate_.noteRun(phones[pick(0, 2)], pick(0, 1) ? linkV1 : linkV2, std::uint32_t(pick(1, 2)),
                      std::uint32_t(pick(0, 2)));
      } else {
        gate_.forget(phones[pick(0, 2)], pick(0, 1) ? linkV1 : linkV2);
      }
      // Whole maps are compared, so a phone with an empty set counts as different from a phone
      // without an entry. This is why the model prunes its entries.
      ASSERT_EQ(gate_.heldButtons, macButtons_) << "step " << i;
      ASSERT_EQ(gate_.heldKeys, macKeys_) << "step " << i;
      for (const auto& [phone, input] : gate_.held) {
        ASSERT_FALSE(input.items.empty());
        ASSERT_LE(input.items.size(), HeldInput::capacity);
      }
    }
  }

  int releasesSeen() const { return releases_; }

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  double coordinate() {
    // About one coordinate in fifty is NaN; apply checks that none of these gets through.
    if (pick(0, 49) == 0) return std::nan("");
    return pick(0, 100) / 100.0;
  }

  ProtocolMessage randomMessage() {
    const MouseButton b = buttons[pick(0, 1)];
    const SpecialKey k = keys[pick(0, 3)];
    switch (pick(0, 13)) {
      case 0: return button(b, pick(0, 1), coordinate(), coordinate());
      case 1: return buttonCurrent(b, pick(0, 1));
      case 2: return button(b, pick(0, 1));
      case 3: return key(k, pick(0, 1));
      case 4: return key(k, pick(0, 1));
      case 5: return pick(0, 1) ? click(b) : clickCurrent(b);
      case 6: return move(coordinate(), coordinate());
      case 7: return pick(0, 1) ? relMove() : scroll();
      case 8: return drag();
      case 9: return keyboardText(std::uint64_t(pick(1, 9)));
      case 10: return target(std::uint32_t(pick(0, 2)), std::uint32_t(pick(0, 2)));
      case 11: return command(pick(0, 1) ? protocol::SystemCommand::mute : protocol::SystemCommand::sleep);
      case 12: return text();
      default: return ProtocolMessage::qualityPreference({});
    }
  }

  A::State randomState() {
    switch (pick(0, 10)) {
      case 0: return A::Working{};
      case 1: return A::AwaitingApproval{"ok?"};
      case 2: return A::Finished{""};
      case 3: return A::CouldNotFinish{""};
      case 4: return A::Ended{"", "", false};
      case 5: return A::Idle{};
      case 6: return A::ControlledByPhone{};
      case 7: return A::Resuming{};
      case 8: return A::PausedForUsage{};
      case 9: return A::PausedByUser{};
      default: return A::DisconnectedWhilePaused{};
    }
  }

  Gate::Facts randomFacts() {
    Gate::Facts f;
    f.screenLocked = pick(0, 9) == 0;
    if (pick(0, 4) > 1) {
      std::optional<Uuid> owner;
      if (pick(0, 5) > 0) owner = phones[pick(0, 2)];
      // The task is mostly T1 and sometimes T2, while activities name T1 or no task. Activities
      // that do not belong to the current task are thus part of the mix.
      f.task.task = agent::MacTaskAuthority::Task{pick(0, 5) ? "T1" : "T2", owner};
    }
    for (const auto& p : phones) {
      if (pick(0, 4) == 0) continue;
      f.activities[p] = activity(randomState(), pick(0, 5) ? std::optional<std::string>("T1") : std::nullopt,
                                 pick(0, 1), pick(0, 3) == 0);
    }
    return f;
  }

  static bool demoted(S before, S after) {
    return (before == S::takeoverActive && after != S::takeoverActive) ||
           (before == S::allowed && after != S::allowed && after != S::takeoverActive);
  }

  // Mirrors a list of effects onto the model in order. A demoting publication is handled together
  // with the release right behind it, so the check that nothing stays pressed runs before later
  // effects, such as replayed input, are applied.
  void execute(const Gate::Effects& effects) {
    for (std::size_t i = 0; i < effects.size(); ++i) {
      const auto& effect = effects[i];
      if (const auto* publish = std::get_if<Gate::Publish>(&effect)) {
        auto previous = published_.find(publish->device);
        const bool wasDemoted = previous != published_.end() && demoted(previous->second, publish->state);
        published_[publish->device] = publish->state;
        if (!wasDemoted) continue;
        // What the phone still holds goes with the very next effect.
        if (i + 1 < effects.size()) {
          const auto* next = std::get_if<Gate::Release>(&effects[i + 1]);
          // Advancing i here consumes the release; otherwise the loop would apply it a second time
          // and report it as released twice.
          if (next && next->device == publish->device) apply(effects[++i]);
        }
        EXPECT_FALSE(macButtons_.contains(publish->device)) << "demoted with buttons pressed";
        EXPECT_FALSE(macKeys_.contains(publish->device)) << "demoted with keys pressed";
        continue;
      }
      apply(effect);
    }
  }

  void apply(const Gate::Effect& effect) {
    if (const auto* release = std::get_if<Gate::Release>(&effect)) {
      ++releases_;
      EXPECT_FALSE(release->buttons.empty() && release->keys.empty());
      for (auto b : release->buttons) {
        // erase returns how many elements it removed, so 0 means that the control was not pressed
        // in the model.
        EXPECT_TRUE(macButtons_[release->device].erase(b)) << "button released twice or never pressed";
      }
      for (auto k : release->keys) {
        EXPECT_TRUE(macKeys_[release->device].erase(k)) << "key released twice or never pressed";
      }
      prune(release->device);
      return;
    }
    const auto* apply = std::get_if<Gate::Apply>(&effect);
    if (!apply) return;
    const ProtocolMessage& m = apply->message;
    EXPECT_TRUE(hasFiniteGeometry(m));
    const Uuid& p = apply->device;
    if (const auto* mb = m.payloadAs<protocol::MouseButtonPayload>()) press(macButtons_, p, mb->button, mb->isDown);
    if (const auto* mb = m.payloadAs<protocol::MouseButtonCurrentPayload>())
      press(macButtons_, p, mb->button, mb->isDown);
    if (const auto* sk = m.payloadAs<protocol::SpecialKeyPayload>()) press(macKeys_, p, sk->key, sk->isDown);
    std::optional<MouseButton> clicked;
    if (const auto* c = m.payloadAs<protocol::MouseClickPayload>()) clicked = c->button;
    if (const auto* c = m.payloadAs<protocol::MouseClickCurrentPayload>()) clicked = c->button;
    // A click ends with the button up, whichever phone had pressed it, so the button is cleared
    // for all three phones.
    if (clicked)
      for (const auto& other : phones) {
        macButtons_[other].erase(*clicked);
        prune(other);
      }
    // operator[] creates an entry even for a release that finds nothing to erase, so empty sets
    // have to be removed again here.
    prune(p);
  }

  template <typename T>
  static void press(std::map<Uuid, std::set<T>>& pressed, const Uuid& phone, T control, bool isDown) {
    if (isDown)
      pressed[phone].insert(control);
    else
      pressed[phone].erase(control);
  }

  void prune(const Uuid& phone) {
    if (auto it = macButtons_.find(phone); it != macButtons_.end() && it->second.empty()) macButtons_.erase(it);
    if (auto it = macKeys_.find(phone); it != macKeys_.end() && it->second.empty()) macKeys_.erase(it);
  }

  // A seed gives the same sequence on every run with one standard library. The distribution's
  // algorithm is left to the implementation, so another library may produce different steps.
  std::mt19937_64 rng_;
  Gate gate_;
  Gate::Facts facts_;
  Instant now_ = 0;
  std::map<Uuid, S> published_;
  std::map<Uuid, std::set<MouseButton>> macButtons_;
  std::map<Uuid, std::set<SpecialKey>> macKeys_;
  int releases_ = 0;
};

TEST(InputGateProperty, EveryPressIsReleasedExactlyOnceOnDemotionOrLeave) {
  int releases = 0;
  // Stops at the first failing seed, whose number SCOPED_TRACE adds to the failure message.
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    Simulation simulation(seed);
    simulation.run(400);
    releases += simulation.releasesSeen();
    if (HasFailure()) break;
  }
  // The sequences must actually exercise the releases.
  EXPECT_GT(releases, 1000);
}

}  // namespace
}  // namespace input::testing
