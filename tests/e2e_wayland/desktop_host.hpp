#pragma once
// The host program in a real desktop of the test's own, with a Wayland
// client of the test's that paints the screen one colour and writes down
// what reaches it.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "e2e_input/host_fixture.hpp"
#include "support/child_process.hpp"
#include "support/phone/video_decoder.hpp"
#include "support/phone/video_watch.hpp"
#include "support/text_file.hpp"

namespace e2e_wayland {

// The painted colour; the phone's decoded picture is within a coder's
// rounding of it.
inline constexpr int paintedRed = 192, paintedGreen = 32, paintedBlue = 48;

class HostInDesktop : public e2e_input::HostFixture {
 protected:
  // The painter as a program of the desktop `launch` starts.
  template <typename Desktop>
  void startPainterIn(const Desktop& desktop) {
    events_ = root_ / "painter-events";
    painter_ = desktop.launch({"/usr/bin/python3", PAINTER_PATH, events_.string(), std::to_string(paintedRed),
                               std::to_string(paintedGreen), std::to_string(paintedBlue)});
  }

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

  std::filesystem::path events_;
  testsupport::Child painter_;
};

}  // namespace e2e_wayland
