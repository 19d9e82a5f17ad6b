// Decoded phone input through the input path and the X11 injectors reaches a
// window on a private Xvfb.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>

#include "platform/linux/x11_input/x11_input_display.hpp"
#include "platform/linux/x11_input/x11_keyboard.hpp"
#include "platform/linux/x11_input/x11_pointer_sink.hpp"
#include "session/input_doubles.hpp"
#include "session/remote_input_path.hpp"
#include "support/virtual_time.hpp"
#include "x11_input/x11_input_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using protocol::ProtocolMessage;
using protocol::Uuid;
using x11input_test::ProbeEvent;

constexpr unsigned long keysymShiftL = 0xffe1;

using input_doubles::IdleScheduler;
using input_doubles::NoApplications;
using input_doubles::NoSystemActions;

class RandRLayout final : public session::DisplayLayoutSource {
 public:
  explicit RandRLayout(platform::x11input::X11InputDisplay& display) : display_(display) {}
  std::optional<input::DisplayLayout> displayLayout() override {
    display_.pump();
    const auto& displays = display_.displays();
    if (displays.bounds.empty()) return std::nullopt;
    return input::DisplayLayout{displays.main, displays.bounds};
  }

 private:
  platform::x11input::X11InputDisplay& display_;
};

class AllowingHost final : public session::InputPathHost {
 public:
  bool accessAllowed(const Uuid&) const override { return true; }
  std::shared_ptr<session::PhoneLine> controlLine(const Uuid&) override { return nullptr; }
  std::optional<Uuid> controlConnection(const Uuid&) const override { return std::nullopt; }
  bool screenLockedNotified() const override { return false; }
  bool isTrusted(const Uuid&) const override { return true; }
  void logInputDelay(const std::string&, const Uuid&) override {}
  void publishRunningApplications() override {}
  void forwardAgentMessage(const protocol::Bytes&, const Uuid&, const Uuid&) override {}
};

ProtocolMessage decoded(const ProtocolMessage& message) {
  auto result = ProtocolMessage::decode(message.encodedBody());
  EXPECT_TRUE(result);
  return result ? *result : ProtocolMessage{};
}

struct InputPathOnXvfb : ::testing::Test {
  x11input_test::Xvfb xvfb;
  std::unique_ptr<x11input_test::Probe> probe;
  std::unique_ptr<platform::x11input::X11InputDisplay> display;
  std::unique_ptr<platform::x11input::X11Keyboard> keys;
  std::unique_ptr<platform::x11input::X11PointerSink> pointerSink;
  std::unique_ptr<RandRLayout> layout;
  std::unique_ptr<input::PointerInjector> pointer;
  std::unique_ptr<input::KeyboardInjector> keyboard;
  std::unique_ptr<input::KeyRepeater> repeater;
  boost::asio::io_context io;
  support::VirtualClock clock;
  support::VirtualTimers timers{io, clock};
  IdleScheduler scheduler;
  NoSystemActions system;
  NoApplications applications;
  input::InputLedger ledger;
  std::shared_ptr<AllowingHost> host = std::make_shared<AllowingHost>();
  std::unique_ptr<session::RemoteInputPath> path;
  Uuid phone = Uuid::random();
  Uuid connection = Uuid::random();

  void SetUp() override {
    if (!xvfb.running()) GTEST_SKIP() << "Xvfb is not available";
    ASSERT_EQ(x11input_test::run({"setxkbmap", "-display", xvfb.name(), "us"}), 0);
    probe = std::make_unique<x11input_test::Probe>(xvfb.name());
    ASSERT_TRUE(probe->ok());
    display = platform::x11input::X11InputDisplay::open(xvfb.name());
    ASSERT_TRUE(display);
    keys = platform::x11input::X11Keyboard::create(*display);
    ASSERT_TRUE(keys);
    pointerSink = std::make_unique<platform::x11input::X11PointerSink>(*display);
    layout = std::make_unique<RandRLayout>(*display);
    pointer = std::make_unique<input::PointerInjector>(*pointerSink, [this] {
      return static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(clock.uptimeNow().time_since_epoch()).count());
    });
    keyboard = std::make_unique<input::KeyboardInjector>(*keys, *keys);
    repeater = std::make_unique<input::KeyRepeater>(
        scheduler, [this](input::SpecialKey key, input::KeyModifiers m) { keyboard->postRepeat(key, m); });
    timers.advance(10s);
    session::InputDependencies deps{io.get_executor(),
                                    timers,
                                    session::DesktopInput{*pointer, *keyboard, *repeater, system, applications, *layout},
                                    nullptr,
                                    nullptr,
                                    &ledger};
    path = std::make_unique<session::RemoteInputPath>(std::move(deps));
    path->attach(host);
  }
};

TEST_F(InputPathOnXvfb, AClickAtTheFarCornerLandsOnTheLastPixel) {
  path->handleSessionMessage(
      decoded(ProtocolMessage::mouseClick({{1.0, 1.0}, protocol::MouseButton::left, 1, std::nullopt})), phone,
      connection);
  const auto events = probe->collectUntil([](const std::vector<ProbeEvent>& seen) {
    for (const auto& e : seen)
      if (e.kind == ProbeEvent::Kind::buttonRelease) return true;
    return false;
  });
  std::vector<ProbeEvent> buttons;
  for (const auto& e : events)
    if (e.kind == ProbeEvent::Kind::buttonPress || e.kind == ProbeEvent::Kind::buttonRelease) buttons.push_back(e);
  ASSERT_EQ(buttons.size(), 2u);
  for (const auto& e : buttons) {
    EXPECT_EQ(e.x, 1439);
    EXPECT_EQ(e.y, 899);
    EXPECT_EQ(e.detail, 1u);
  }
}

TEST_F(InputPathOnXvfb, AKeyboardItemArrivesAsItsCharacters) {
  const Uuid stream = Uuid::random();
  path->handleSessionMessage(
      decoded(ProtocolMessage::keyboardInput({stream, 1, protocol::KeyboardInputPayload::Text{"Ab"}})), phone,
      connection);
  std::vector<ProbeEvent> presses;
  for (const auto& e : probe->collect(500ms))
    if (e.kind == ProbeEvent::Kind::keyPress && e.keysym != keysymShiftL) presses.push_back(e);
  ASSERT_EQ(presses.size(), 2u);
  EXPECT_EQ(presses[0].text, "A");
  EXPECT_EQ(presses[1].text, "b");
}

}  // namespace
