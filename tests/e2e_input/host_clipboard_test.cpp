// The host program's clipboard on a private Xvfb: a desktop copy reaches the
// phone once, and the phone's text becomes pasteable without coming back.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_input/host_fixture.hpp"
#include "support/phone/test_phone.hpp"
#include "x11_input/x11_input_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using protocol::ProtocolMessage;

class HostClipboardOnXvfb : public e2e_input::HostFixture {
 protected:
  void SetUp() override {
    if (!xvfb.running()) GTEST_SKIP() << "Xvfb is not available";
    if (x11input_test::run({"xclip", "-version"}) != 0) GTEST_SKIP() << "xclip is not available";
    environment_["DISPLAY"] = xvfb.name();
    phone = startAndAuthenticate();
    ASSERT_TRUE(phone) << log();
  }

  // The clipboard texts the phone hears within `window`.
  std::vector<std::string> clipboardUpdates(std::chrono::milliseconds window) {
    std::vector<std::string> texts;
    const auto deadline = std::chrono::steady_clock::now() + window;
    while (std::chrono::steady_clock::now() < deadline) {
      auto message = phone->receiveSealed(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
      if (!message) continue;
      if (const auto* clip = message->payloadAs<protocol::ClipboardPayload>()) texts.push_back(clip->text);
    }
    return texts;
  }

  std::optional<std::string> pasted() {
    std::string out;
    if (x11input_test::run({"xclip", "-o", "-selection", "clipboard"}, {{"DISPLAY", xvfb.name()}}, std::nullopt,
                           &out) != 0)
      return std::nullopt;
    return out;
  }

  x11input_test::Xvfb xvfb;
  std::unique_ptr<phone::TestPhone> phone;
};

TEST_F(HostClipboardOnXvfb, ADesktopCopyReachesThePhoneAndThePhonesTextIsPasteable) {
  // Let the host's first look at the clipboard pass.
  clipboardUpdates(1500ms);
  ASSERT_EQ(x11input_test::run({"xclip", "-selection", "clipboard"}, {{"DISPLAY", xvfb.name()}},
                               std::string("copied on the desktop")),
            0);
  // Several poll rounds: the copy arrives, and only once.
  const auto heard = clipboardUpdates(4000ms);
  EXPECT_EQ(heard, std::vector<std::string>{"copied on the desktop"}) << log();

  ASSERT_TRUE(phone->sendSealed(ProtocolMessage::clipboardUpdate({"typed on the phone ✓"})));
  std::optional<std::string> text;
  for (int i = 0; i < 50 && text != "typed on the phone ✓"; ++i) {
    std::this_thread::sleep_for(100ms);
    text = pasted();
  }
  EXPECT_EQ(text, "typed on the phone ✓") << log();
  EXPECT_TRUE(clipboardUpdates(3000ms).empty()) << "the phone's own text is not echoed back";
  EXPECT_TRUE(stopsCleanly()) << log();
}

}  // namespace
