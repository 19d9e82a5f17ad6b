#pragma once
// What a fresh process of the host may record: the host's own executable,
// started with one argument, answers one byte, "1" or "0".
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/executor.hpp"

namespace app {

struct ScreenRecordingProbe {
  static constexpr std::string_view argument = "--probe-screen-recording";
  static constexpr std::string_view ownExecutable = "/proc/self/exe";
  static constexpr auto timeLimit = std::chrono::milliseconds(3000);

  // The first thing `main` calls. With the probe argument among `argv`, writes
  // the answer of `screenCaptureAllowed` and ends the process with status 0;
  // otherwise returns.
  static void screenRecordingProbeMode(int argc, char** argv, const std::function<bool()>& screenCaptureAllowed);
  static bool isProbeInvocation(int argc, char** argv);

  // Starts `executable` with the probe argument and reads its answer; none
  // for no start, other output, a crash, or no end within `limit` (then the
  // child is killed). Blocks.
  static std::optional<bool> probeScreenRecordingInChild(const std::string& executable,
                                                         std::chrono::milliseconds limit = timeLimit);
  // The probe of this program, run on `worker`; resumes on the caller's executor.
  static boost::asio::awaitable<std::optional<bool>> current(platform::Executor worker);
};

}  // namespace app
