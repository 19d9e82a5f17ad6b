// A key held on the phone repeats on the desktop until it is let go.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>
#include <vector>

#include "e2e_input/probed_host.hpp"
#include "support/phone/test_phone.hpp"
#include "x11_input/x11_input_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using protocol::ProtocolMessage;
using x11input_test::ProbeEvent;
using x11input_test::waitFor;

constexpr unsigned long keysymBackSpace = 0xff08;

class HostKeyRepeatOnXvfb : public e2e_input::ProbedHostFixture {
 protected:
  static std::size_t backSpacePresses(const std::vector<ProbeEvent>& events) {
    std::size_t n = 0;
    for (const auto& e : events)
      if (e.kind == ProbeEvent::Kind::keyPress && e.keysym == keysymBackSpace) ++n;
    return n;
  }
};

TEST_F(HostKeyRepeatOnXvfb, AHeldDeleteRepeatsAndStopsOnRelease) {
  ASSERT_TRUE(phone->sendSealed(ProtocolMessage::specialKey({protocol::SpecialKey::delete_, {}, true})));
  // Held for 1.4 s: after the 0.4 s delay, about 20 repeats at 50 ms.
  const auto held = probe->collect(1400ms);
  ASSERT_TRUE(phone->sendSealed(ProtocolMessage::specialKey({protocol::SpecialKey::delete_, {}, false})));
  const auto whileHeld = backSpacePresses(held);
  EXPECT_GE(whileHeld, 8u) << log();
  EXPECT_LE(whileHeld, 30u) << log();

  // A repeat already on its way may land right after the release; none later.
  const auto settling = backSpacePresses(probe->collect(300ms));
  EXPECT_LE(settling, 3u);
  EXPECT_EQ(backSpacePresses(probe->collect(1000ms)), 0u) << "the repeat stopped with the release";

  // A short tap does not repeat.
  ASSERT_TRUE(phone->sendSealed(ProtocolMessage::specialKey({protocol::SpecialKey::delete_, {}, true})));
  ASSERT_TRUE(phone->sendSealed(ProtocolMessage::specialKey({protocol::SpecialKey::delete_, {}, false})));
  EXPECT_EQ(backSpacePresses(probe->collect(1000ms)), 1u) << log();
  EXPECT_TRUE(stopsCleanly()) << log();
}

TEST_F(HostKeyRepeatOnXvfb, AKeyHeldWhenTheHostWasKilledIsLetGoAndRepeatsAgainOnceTheHostStarts) {
  const auto repeats = [this] { return x11input_test::serverRepeatsKey(xvfb.name(), keysymBackSpace); };
  ASSERT_EQ(repeats(), true);
  ASSERT_TRUE(phone->sendSealed(ProtocolMessage::specialKey({protocol::SpecialKey::delete_, {}, true})));
  probe->collectUntil([](const auto& seen) { return backSpacePresses(seen) > 0; });
  EXPECT_TRUE(waitFor([&] { return repeats() == false; }, std::chrono::seconds(3)));  // held: the host repeats it

  host_->signal(SIGKILL);
  ASSERT_TRUE(host_->wait(5s).has_value());
  EXPECT_EQ(repeats(), false);  // what the killed host left
  const auto down = [this] { return x11input_test::serverKeyDown(xvfb.name(), keysymBackSpace); };
  EXPECT_EQ(down(), true);

  host_ = start();
  EXPECT_TRUE(waitFor([&] { return repeats() == true; }, std::chrono::seconds(10))) << log();
  EXPECT_EQ(down(), false);  // and let go of
  EXPECT_TRUE(stopsCleanly()) << log();
}

}  // namespace
