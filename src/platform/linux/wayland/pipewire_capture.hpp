#pragma once
// Display capture from a portal session's PipeWire streams: shared-memory
// buffers of BGRx or BGRA pixels copied into owned pictures, the rows named
// by the stream's damage metadata recorded as the picture's changes (all of
// it when a buffer carries none). Each stream has its own PipeWire thread,
// which is its serial output thread.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "video/capture_session.hpp"

namespace platform::wayland {

inline constexpr const char* pipeWireCaptureErrorDomain = "PipeWireCapture";

enum class PipeWireCaptureCode : int {
  remoteUnavailable = 1,  // the portal gave no PipeWire connection
  unknownDisplay = 2,     // no stream of the session shows that display
  connectFailed = 3,
  streamFailed = 4,       // the stream ended or failed on its own
  alreadyStarted = 5,
};

class PipeWireCaptureBackend final : public video::CaptureBackend {
 public:
  // `openRemote` hands out a new PipeWire connection fd (the caller owns
  // it) or none; `nodeFor` names the PipeWire node of a display.
  PipeWireCaptureBackend(std::function<std::optional<int>()> openRemote,
                         std::function<std::optional<std::uint32_t>(std::uint32_t display)> nodeFor);
  std::expected<std::unique_ptr<video::CaptureStream>, video::CaptureFailure> makeStream(
      const video::StreamConfiguration& configuration) override;

 private:
  std::function<std::optional<int>()> openRemote_;
  std::function<std::optional<std::uint32_t>(std::uint32_t)> nodeFor_;
};

}  // namespace platform::wayland
