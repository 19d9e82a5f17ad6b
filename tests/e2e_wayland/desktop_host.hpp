#pragma once
// The host program in a real desktop of the test's own, with a Wayland
// client of the test's that paints the screen one colour and writes down
// what reaches it.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e_input/host_fixture.hpp"
#include "e2e_wayland/phone_status.hpp"
#include "support/child_process.hpp"
#include "support/phone/video_decoder.hpp"
#include "support/phone/video_watch.hpp"
#include "support/text_file.hpp"
#include "support/wait_for.hpp"

namespace e2e_wayland {

// The painted colour; the phone's decoded picture is within a coder's
// rounding of it.
inline constexpr int paintedRed = 192, paintedGreen = 32, paintedBlue = 48;

class HostInDesktop : public e2e_input::HostFixture {
 protected:
  // Starts `desktop` at 1280x720 (skips where it cannot be had), puts the
  // host into it, and the painter; the caller returns on a skip or failure.
  template <typename Desktop>
  void enterDesktop(Desktop& desktop) {
    const auto failed = desktop.start(1280, 720);
    if (desktop.missingProgram()) GTEST_SKIP() << failed;
    ASSERT_TRUE(failed.empty()) << failed;
    desktop.enter(environment_);
    // The host and the painter run as the desktop's account, in this home.
    hostAccount_ = desktop.account();
    if (hostAccount_) {
      // A checkout below a private home (root's, say) is not the account's
      // to reach: it runs a copy of the bundle and the painter instead.
      if (!reaches(*hostAccount_)) {
        ASSERT_NO_FATAL_FAILURE(stageForAccount());
      }
      handOver(root_, *hostAccount_);
      ASSERT_TRUE(reaches(*hostAccount_)) << testsupport::desktopUser << " cannot run " << hostProgram_ << " or read "
                                          << painterPath_;
    }
    launchPainter(desktop);
  }

  // The painter as a program of `desktop`; `animated`: a new shade every
  // frame.
  template <typename Desktop>
  void launchPainter(const Desktop& desktop, bool animated = false) {
    events_ = root_ / "painter-events";
    std::vector<std::string> painter{"/usr/bin/python3", painterPath_, events_.string(), std::to_string(paintedRed),
                                     std::to_string(paintedGreen), std::to_string(paintedBlue)};
    if (animated) painter.push_back("animated");
    painter_ = desktop.launch(painter);
  }

  bool reaches(const testsupport::Account& account) const {
    return testsupport::run({"setpriv", "--reuid=" + std::to_string(account.uid),
                             "--regid=" + std::to_string(account.gid), "--init-groups", "--", "test", "-x",
                             hostProgram_, "-a", "-r", painterPath_}) == 0;
  }

  // Copies the host's bundle (found above the program: .app/Contents/MacOS)
  // and the painter into the test's own folder.
  void stageForAccount() {
    namespace fs = std::filesystem;
    const fs::path program = MACTAVRIN_PATH;
    const auto bundle = program.parent_path().parent_path().parent_path();
    const auto staged = root_ / "staged";
    std::error_code error;
    fs::create_directories(staged, error);
    fs::copy(bundle, staged / bundle.filename(), fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    ASSERT_FALSE(error) << "copying " << bundle << ": " << error.message();
    fs::copy_file(PAINTER_PATH, staged / "painter.py", error);
    ASSERT_FALSE(error) << "copying the painter: " << error.message();
    hostProgram_ = (staged / fs::relative(program, bundle.parent_path())).string();
    painterPath_ = (staged / "painter.py").string();
  }

  std::string painterPath_ = PAINTER_PATH;

  std::string events() const { return testsupport::readText(events_); }
  bool heard(const std::string& line) const { return events().find(line + "\n") != std::string::npos; }

  // The acknowledgement of item `sequence` of a keyboard stream.
  static std::optional<protocol::KeyboardAckPayload> ackFor(phone::TestPhone& phone, std::uint64_t sequence) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      auto message = phone.receiveSealed(std::chrono::milliseconds(500));
      if (!message || message->kind != protocol::MessageKind::keyboardAck) continue;
      auto ack = message->payloadAs<protocol::KeyboardAckPayload>();
      if (ack && ack->sequence == sequence) return *ack;
    }
    return std::nullopt;
  }

  // The colour at the middle of the first picture the phone decodes.
  std::optional<phone::Rgb> middleColour(phone::TestPhone& control) {
    auto video = openLink(control, protocol::ChannelPurpose::video);
    if (!video) return std::nullopt;
    phone::VideoDecoder decoder;
    phone::WatchedVideo seen;
    phone::watchVideo(*video, decoder, seen, std::chrono::seconds(10), [&] { return decoder.pictures() > 0; });
    if (decoder.pictures() == 0) return std::nullopt;
    return decoder.colourAt(0.5, 0.5);
  }

  // The phone's first picture shows the painted colour at its middle.
  void expectThePaintedColour(phone::TestPhone& control) {
    const auto colour = middleColour(control);
    ASSERT_TRUE(colour) << log();
    EXPECT_NEAR(colour->r, paintedRed, 12);
    EXPECT_NEAR(colour->g, paintedGreen, 12);
    EXPECT_NEAR(colour->b, paintedBlue, 12);
  }

  // A click at the middle, wheel steps and US-layout text reach the
  // painter; a letter the US map lacks is not typed, and the phone hears so.
  void expectInputReachesThePainter(phone::TestPhone& phone) {
    using protocol::ProtocolMessage;
    const auto limit = std::chrono::seconds(10);
    ASSERT_TRUE(
        phone.sendSealed(ProtocolMessage::mouseClick({{0.5, 0.5}, protocol::MouseButton::left, 1, std::nullopt})));
    EXPECT_TRUE(testsupport::waitFor([&] { return heard("press 1 640 360") && heard("release 1"); }, limit))
        << events() << log();
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(phone.sendSealed(ProtocolMessage::scroll({0, 10, std::nullopt})));
    EXPECT_TRUE(testsupport::waitFor([&] { return heard("scroll down"); }, limit)) << events() << log();
    const auto stream = protocol::Uuid::random();
    ASSERT_TRUE(
        phone.sendSealed(ProtocolMessage::keyboardInput({stream, 1, protocol::KeyboardInputPayload::Text{"hello"}})));
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return events().find("text h\ntext e\ntext l\ntext l\ntext o\n") != std::string::npos; }, limit))
        << events() << log();
    const auto typed = ackFor(phone, 1);
    ASSERT_TRUE(typed) << log();
    EXPECT_EQ(typed->outcome, protocol::KeyboardAckPayload::Outcome{protocol::KeyboardAckPayload::Applied{}});
    expectTextRefused(phone, {stream, 2, protocol::KeyboardInputPayload::Text{"\u00e9"}});
  }

  // The phone hears that `text` was not typed, as where input is not allowed.
  void expectTextRefused(phone::TestPhone& phone, const protocol::KeyboardInputPayload& text) {
    ASSERT_TRUE(phone.sendSealed(protocol::ProtocolMessage::keyboardInput(text)));
    const auto refused = ackFor(phone, text.sequence);
    ASSERT_TRUE(refused) << log();
    EXPECT_EQ(refused->outcome,
              protocol::KeyboardAckPayload::Outcome{protocol::KeyboardAckPayload::ProtectedWindow{}});
  }

  // Once `killCompositor` ran, the rows turn, the video link is told as
  // when any capture stops, and the last picture is not sent again as if
  // the screen were still live.
  template <typename Kill>
  void expectAKilledCompositorEndsTheCapture(phone::TestPhone& control, Kill killCompositor) {
    using namespace std::chrono_literals;
    auto video = openLink(control, protocol::ChannelPurpose::video);
    ASSERT_TRUE(video) << log();
    phone::VideoDecoder decoder;
    phone::WatchedVideo seen;
    phone::watchVideo(*video, decoder, seen, 10s, [&] { return decoder.pictures() > 0; });
    ASSERT_GT(decoder.pictures(), 0) << log();

    killCompositor();
    const auto turned = statusWhen(control, [](const auto& s) { return !s.screenRecording && !s.accessibility; }, 15s);
    EXPECT_TRUE(turned) << log();
    phone::watchVideo(*video, decoder, seen, 10s, [&] { return !seen.errors.empty(); });
    ASSERT_FALSE(seen.errors.empty()) << log();
    const auto frames = seen.sequences.size();
    phone::watchVideo(*video, decoder, seen, 3s);
    EXPECT_EQ(seen.sequences.size(), frames) << log();
  }

  std::filesystem::path events_;
  testsupport::Child painter_;
};

}  // namespace e2e_wayland
